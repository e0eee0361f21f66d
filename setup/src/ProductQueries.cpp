// Installed-product queries.
#include "ProductQueries.h"
#include "MsiLog.h"
#include "SetupApp.h"
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <softpub.h>
#include <wintrust.h>

bool IsProductInstalled(const CUnicodeString& productCode)
{
    return !productCode.IsEmpty() && MsiQueryProductStateW(productCode) == INSTALLSTATE_DEFAULT;
}

CUnicodeString GetInstalledProductLocation(const CUnicodeString& productCode, bool installed)
{
    if (!installed)
        return CUnicodeString();
    DWORD length = 0;
    wchar_t empty[1] = {};
    UINT result = MsiGetProductInfoW(productCode, L"InstallLocation", empty, &length);
    if (result != ERROR_MORE_DATA && result != ERROR_SUCCESS)
        return CUnicodeString();
    if (length == 0)
        return CUnicodeString();
    CUnicodeString location;
    ++length;
    wchar_t* chars = location.GetBuffer(static_cast<int>(length));
    result = MsiGetProductInfoW(productCode, L"InstallLocation", chars, &length);
    if (result != ERROR_SUCCESS)
        chars[0] = 0;
    location.ReleaseBuffer();
    return location;
}

namespace
{
class CMsiHandle
{
public:
    CMsiHandle() : handle(0) {}
    ~CMsiHandle()
    {
        if (handle)
            MsiCloseHandle(handle);
    }
    CMsiHandle(const CMsiHandle&) = delete;
    CMsiHandle& operator=(const CMsiHandle&) = delete;
    MSIHANDLE handle;
};
}  // namespace

CUnicodeString ReadPackageProductCode(const CUnicodeString& packagePath)
{
    CMsiHandle database, view, record;
    if (MsiOpenDatabaseW(packagePath, MSIDBOPEN_READONLY, &database.handle) != ERROR_SUCCESS ||
        MsiDatabaseOpenViewW(database.handle, L"SELECT `Value` FROM `Property` WHERE `Property`='ProductCode'",
                             &view.handle) != ERROR_SUCCESS ||
        MsiViewExecute(view.handle, 0) != ERROR_SUCCESS || MsiViewFetch(view.handle, &record.handle) != ERROR_SUCCESS)
        return CUnicodeString();
    wchar_t code[64] = {};
    DWORD length = 64;
    if (MsiRecordGetStringW(record.handle, 1, code, &length) != ERROR_SUCCESS)
        return CUnicodeString();
    return CUnicodeString(code);
}

namespace
{
// The log lines of a WinVerifyTrust answer; the last is followed by an empty line.
void LogTrustResult(LONG result, DWORD lastError)
{
    static const char* const kTrusted[] = {
        "[Setup] verify succes", "[Setup] - Hash that represents the subject is trusted.",
        "[Setup] - Trusted publisher without any verification errors.",
        "[Setup] - UI was disabled in dwUIChoice. No publisher or time stamp chain errors.",
        "[Setup] - UI was enabled in dwUIChoice and the user clicked 'Yes' when asked to install and run the "
        "signed subject."};
    CMsiLog& log = GetSetupLog();
    if (result == ERROR_SUCCESS)
    {
        for (const char* line : kTrusted)
            log << line << "\r\n";
        log << "\r\n";
        return;
    }
    const char* text = nullptr;
    switch (static_cast<HRESULT>(result))
    {
    case TRUST_E_NOSIGNATURE:
        text = lastError == static_cast<DWORD>(TRUST_E_NOSIGNATURE) ||
                       lastError == static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN) ||
                       lastError == static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN)
                   ? "[Setup] ERROR: The file was not signed"
                   : "[Setup] ERROR: The signature was not valid or there was an error opening the file.";
        break;
    case TRUST_E_EXPLICIT_DISTRUST:
        text = "[Setup] ERROR: The hash that represents the subject or the publisher is not allowed by the admin "
               "or user.";
        break;
    case TRUST_E_SUBJECT_NOT_TRUSTED:
        text = "[Setup] ERROR: The user clicked 'No' when asked to install and run.";
        break;
    case CRYPT_E_SECURITY_SETTINGS:
        text = "[Setup] ERROR: The hash that represents the subject or the publisher was not explicitly trusted by "
               "the admin and the admin policy has disabled user trust. No signature, publisher or time stamp "
               "errors.";
        break;
    default:
        log << "[Setup] ERROR: WinVerifyTrust: " << CUnicodeString::FromUInt(static_cast<unsigned>(result), 16)
            << "\r\n\r\n";
        return;
    }
    log << text << "\r\n\r\n";
}
}  // namespace

bool VerifyFileSignature(const CUnicodeString& path)
{
    GetSetupLog() << "[Setup] verify file: " << path << "\r\n";
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path;
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    DWORD lastError = GetLastError();
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    LogTrustResult(result, lastError);
    return result == ERROR_SUCCESS;
}

void VerifyFile(const CUnicodeString& path)
{
    CheckSetupErrorParam(path, VerifyFileSignature(path), 35);
}
