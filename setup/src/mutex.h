// The installer mutex: a machine-wide named mutex whose existence tells a second setup
// that one is already running. It is never waited on, only created and tested.
#pragma once
#include "object.h"
#include <windows.h>

class CInstallerMutex : public CObject
{
public:
    CInstallerMutex() : m_handle(nullptr), m_creationError(0) {}
    ~CInstallerMutex() override;

    // Creates (or opens) the mutex with SYNCHRONIZE access only, so that one made by any
    // user or logon session is found too. True when the handle is set.
    bool Create(const wchar_t* name, SECURITY_ATTRIBUTES* attributes);
    // Closes an open handle and forgets the creation error.
    void Close();
    // Closes an open handle and keeps the creation error, so AlreadyExisted still answers.
    void CloseHandleOnly();

    HANDLE GetHandle() const { return m_handle; }
    // The last error right after the creation (ERROR_ALREADY_EXISTS: it existed).
    DWORD GetCreationError() const { return m_creationError; }
    bool AlreadyExisted() const { return m_creationError == ERROR_ALREADY_EXISTS; }

private:
    HANDLE m_handle;
    DWORD m_creationError;
};

// The process's one holder.
CInstallerMutex& GetInstallerMutex();

// Logs "CreateInstallerMutex" and creates the mutex with a security descriptor that lets
// Everyone synchronise and gives full access only to LocalSystem and Administrators.
// True when this call created it (it did not exist before). A mutex that existed already
// is not held: the handle is closed at once (see CreateInstallerMutexUnlogged).
bool CreateInstallerMutex(const wchar_t* name);
// The same two steps apart: the program body creates the mutex before it touches the setup
// log (a second setup must not reset the log of the one that runs) and logs the line after
// the command line, where a run's log has always had it.
bool CreateInstallerMutexUnlogged(const wchar_t* name);
void LogInstallerMutexCreation();
