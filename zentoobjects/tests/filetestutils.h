// Test helpers of the path, file and file-system suites: expecting framework exceptions.
// Their scratch folder is CScratchFolder (scratchfolder.h).
#pragma once
#include "UnicodeString.h"
#include "errors.h"
#include "filesystem.h"
#include "virtualfilesystem.h"
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

inline std::string Narrow(const wchar_t* text)
{
    return std::string(CUnicodeString(text).ToNarrow(CP_UTF8).GetString());
}

// Runs the action, expects it to raise a CFileException and hands that to check.
template <class TAction, class TCheck>
void ExpectFileException(TAction action, TCheck check)
{
    try
    {
        action();
        ADD_FAILURE() << "no file error";
    }
    catch (CException* exception)
    {
        CFileException* error = dynamic_cast<CFileException*>(exception);
        EXPECT_NE(nullptr, error) << "not a file error";
        if (error)
            check(*error);
        delete exception;
    }
}

// Expects a CFileException with the code and the file name.
template <class TAction>
void ExpectFileError(TAction action, DWORD code, const CUnicodeString& fileName)
{
    ExpectFileException(action, [&](CFileException& error) {
        EXPECT_EQ(code, error.GetCode());
        EXPECT_EQ(GetFileErrorKind(code), error.GetKind());
        EXPECT_EQ(Narrow(fileName), Narrow(error.GetFileName()));
    });
}

// The same for errors raised by kind (code 0).
template <class TAction>
void ExpectFileErrorKind(TAction action, int kind, const CUnicodeString& fileName)
{
    ExpectFileException(action, [&](CFileException& error) {
        EXPECT_EQ(kind, error.GetKind());
        EXPECT_EQ(Narrow(fileName), Narrow(error.GetFileName()));
    });
}

// Runs the action and expects a consistency failure reported from the source file.
template <class TAction>
void ExpectInternalError(TAction action, const wchar_t* sourceFile)
{
    try
    {
        action();
        ADD_FAILURE() << "no internal error";
    }
    catch (CException* exception)
    {
        CInternalError* error = dynamic_cast<CInternalError*>(exception);
        EXPECT_NE(nullptr, error) << "not an internal error";
        if (error)
            EXPECT_NE(nullptr, wcsstr(error->GetSourceFile(), sourceFile)) << Narrow(error->GetSourceFile());
        delete exception;
    }
}

// Takes the process's in-memory file system out of the registry for the object's life, so
// that a test can register a file system of its own for the paths under VirtualFilesPrefix.
class CInMemoryFileSystemSetAside
{
public:
    CInMemoryFileSystemSetAside() { UnregisterFileSystem(FILE_SYSTEM_VIRTUAL, GetVirtualFileSystem()); }
    ~CInMemoryFileSystemSetAside()
    {
        RegisterFileSystem(FILE_SYSTEM_VIRTUAL, GetVirtualFileSystem(), &ShutdownVirtualFileSystem);
    }
    CInMemoryFileSystemSetAside(const CInMemoryFileSystemSetAside&) = delete;
    CInMemoryFileSystemSetAside& operator=(const CInMemoryFileSystemSetAside&) = delete;
};
