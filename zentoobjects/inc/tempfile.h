// Temporary files: names of new, empty files handed out in the temporary-files folder,
// a process-wide registry of every name handed out, and their deletion at the
// framework's shut-down unless the debug flag KeepTempFiles asks to keep them.
#pragma once
#include "UnicodeString.h"
#include <windows.h>

// The folder named by the machine setting Temp (stored at start-up), used while it exists.
void SetTempDirectory(const wchar_t* directory);
// The configured folder when it exists, else the system's temporary folder (without a
// trailing separator) when it exists, else the Windows folder.
CUnicodeString GetTempDirectory();

// The full path of a new, empty, closed and registered file "Velmora-out" + five
// characters + ".log". A folder that does not exist raises ERR_CREATE_TEMP_FILE naming it;
// creation failures raise file errors after a bounded number of retries.
CUnicodeString CreateTempFile();
CUnicodeString CreateTempFileIn(const wchar_t* directory);

// Unregisters the path and deletes the file (only unregisters it with KeepTempFiles);
// deletion failures are ignored. An unregistered path is an internal error. Here and in
// IsTempFileRegistered a path is resolved as GetFullName resolves it, so every spelling
// of a registered file names it.
void DeleteTempFile(const wchar_t* path);
// Empties the configured folder and deletes (or, with KeepTempFiles, forgets) every
// registered file, ignoring failures.
void DeleteAllTempFiles();
// The shut-down step: DeleteAllTempFiles, then the registry's memory is freed.
void TerminateTempFiles();
bool IsTempFileRegistered(const wchar_t* path);

// The pieces of the names.
extern const wchar_t kTempNameAlphabet[];  // 40 characters
CUnicodeString EncodeTempNameSuffix(DWORD value);
DWORD NextTempNameValue(DWORD value);  // xorshift 13, 17, 15
// Thread id + low 32 bits of the performance counter * 1089 + process id * 33.
DWORD GetTempNameSeed();

// The seed of the names, replaceable so that tests know the candidates (null: the
// default). Returns the previous source.
typedef DWORD (*PFN_TEMP_NAME_SEED)();
PFN_TEMP_NAME_SEED SetTempNameSeedSource(PFN_TEMP_NAME_SEED source);

// Failed creations that CreateTempFileIn retries before it gives up with the last failure.
const int kMaxTempFileAttempts = 100;
