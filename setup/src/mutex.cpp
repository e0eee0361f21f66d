// The installer mutex.
#include "mutex.h"
#include "frameworkseams.h"
#include "MsiLog.h"
#include "staticorder.h"
#include <sddl.h>

namespace
{
CInstallerMutex g_installerMutex ZO_STATIC_ORDER(ZO_ORDER_PROGRAM_MODULE);

// Everyone: SYNCHRONIZE only; LocalSystem and Administrators: full access. Protected, so
// that no inherited entry widens it.
const wchar_t kMutexSecurity[] = L"D:P(A;;0x00100000;;;WD)(A;;GA;;;SY)(A;;GA;;;BA)";

// Owns the descriptor made from the text above.
class CMutexSecurity
{
public:
    CMutexSecurity() : m_descriptor(nullptr)
    {
        ZO_CHECK_LAST_ERROR(ConvertStringSecurityDescriptorToSecurityDescriptorW(kMutexSecurity, SDDL_REVISION_1,
                                                                                 &m_descriptor, nullptr));
        m_attributes.nLength = sizeof(m_attributes);
        m_attributes.lpSecurityDescriptor = m_descriptor;
        m_attributes.bInheritHandle = FALSE;
    }
    ~CMutexSecurity()
    {
        if (m_descriptor)
            LocalFree(m_descriptor);
    }
    CMutexSecurity(const CMutexSecurity&) = delete;
    CMutexSecurity& operator=(const CMutexSecurity&) = delete;

    SECURITY_ATTRIBUTES* Get() { return m_descriptor ? &m_attributes : nullptr; }

private:
    PSECURITY_DESCRIPTOR m_descriptor;
    SECURITY_ATTRIBUTES m_attributes;
};
}  // namespace

CInstallerMutex::~CInstallerMutex()
{
    Close();
}

bool CInstallerMutex::Create(const wchar_t* name, SECURITY_ATTRIBUTES* attributes)
{
    if (!ZO_CHECK(m_handle == nullptr))
        return false;
    m_handle = CreateMutexExW(attributes, name, 0, SYNCHRONIZE);
    if (!ZO_CHECK_LAST_ERROR(m_handle != nullptr))
        return false;
    m_creationError = GetLastError();
    return m_handle != nullptr;
}

void CInstallerMutex::Close()
{
    CloseHandleOnly();
    m_creationError = 0;
}

void CInstallerMutex::CloseHandleOnly()
{
    if (m_handle)
        CloseHandle(m_handle);
    m_handle = nullptr;
}

CInstallerMutex& GetInstallerMutex()
{
    return g_installerMutex;
}

bool CreateInstallerMutex(const wchar_t* name)
{
    LogInstallerMutexCreation();
    return CreateInstallerMutexUnlogged(name);
}

bool CreateInstallerMutexUnlogged(const wchar_t* name)
{
    CMutexSecurity security;
    g_installerMutex.Create(name, security.Get());
    if (!g_installerMutex.AlreadyExisted())
        return true;
    // This setup only stops with error 25. Held while its box waits for a user, the handle
    // would keep the mutex in being after the setup that made it has ended, and the next
    // setup would be refused as well.
    g_installerMutex.CloseHandleOnly();
    return false;
}

void LogInstallerMutexCreation()
{
    GetSetupLog() << "CreateInstallerMutex" << "\r\n\r\n";
}
