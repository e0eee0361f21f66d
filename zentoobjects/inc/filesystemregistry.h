// The process's two file systems, each registered by its static initialiser before the
// program's entry point: the choice of the one that owns a path, and their shut-down.
#pragma once
#include "UnicodeString.h"

class CFileSystem;

enum
{
    FILE_SYSTEM_NATIVE = 0,
    FILE_SYSTEM_VIRTUAL = 1
};

// Empties a file system's tables at the framework's shut-down.
typedef void (*PFN_TERMINATE_FILE_SYSTEM)();

// Registers the singleton of a kind with the function that empties it at shut-down (the
// native one's tables are cleared directly); a second registration is a consistency failure.
void RegisterFileSystem(int kind, CFileSystem* fileSystem, PFN_TERMINATE_FILE_SYSTEM terminate);
// Drops the registration when it is this file system's.
void UnregisterFileSystem(int kind, CFileSystem* fileSystem);
CFileSystem* GetRegisteredFileSystem(int kind);

// The path as the system reads it: without the blanks around it and without a long-path
// prefix ("\\?\UNC\server\share" is "\\server\share").
CUnicodeString WithoutLongPathSpelling(const CUnicodeString& path);
// Whether the path is the in-memory file system's: spelled under VirtualFilesPrefix, or
// resolved there as GetFullName resolves it ("\\Velmora\ZentoObjects\x\..\VirtualFiles$\a"),
// so that one path reaches one entry whichever way it is spelled.
bool IsInVirtualFileSystem(const CUnicodeString& path);
// The in-memory file system for the paths IsInVirtualFileSystem accepts, else the native one.
CFileSystem* GetFileSystemForPath(const CUnicodeString& path);
// The native file system only when neither path is the in-memory file system's.
CFileSystem* GetFileSystemForPaths(const CUnicodeString& first, const CUnicodeString& second);

// The framework's shut-down: empties the native, then the in-memory file system (through
// the function it registered with, else ShutdownVirtualFileSystem).
void TerminateFileSystems();
