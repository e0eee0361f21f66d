// Package and product queries through msi.dll, and the signature check.
#include "ServicePackTools.h"
#include "filesystem.h"
#include "frameworkseams.h"
#include "MsiLog.h"
#include "SetupApp.h"
#include "errors.h"
#include <objbase.h>
#include <softpub.h>
#include <wintrust.h>
#include <vector>

namespace
{
// Positional initialisation: each entry fills the SMsiFunctions field in the same position, so
// this order must follow the struct's field order exactly, or calls land in the wrong field.
const SMsiFunctions kMsiDll = {MsiCloseHandle,     MsiDatabaseApplyTransformW, MsiDatabaseCommit,
                               MsiDatabaseOpenViewA, MsiGetProductInfoW,       MsiGetSummaryInformationW,
                               MsiGetUserInfoW,    MsiOpenDatabaseW,           MsiQueryFeatureStateW,
                               MsiRecordGetFieldCount, MsiRecordGetStringA,    MsiSummaryInfoGetPropertyW,
                               MsiViewExecute,     MsiViewFetch,               MsiEnumRelatedProductsW};
// The table every call goes through by way of Msi(); it starts as a copy of kMsiDll, so a test can
// overwrite single entries and restore them from GetMsiDllFunctions().
SMsiFunctions g_msi = kMsiDll;

// A first attempt of 256 characters, terminator included; a longer product property takes the
// second, resized call in GetMsiProductProperty.
const DWORD kProductInfoChars = 256;
const DWORD kUserInfoChars = 201;
const DWORD kPackageCodeChars = 100;
const DWORD kPropertyValueBytes = 1024;
// The summary information's revision number property, which holds the package code as a string.
const UINT kRevisionNumberProperty = 9;

void InitializeCom()
{
    // S_FALSE, returned when COM is already initialised on this thread, is not FAILED, so the
    // repeated calls made for each database open pass.
    HRESULT result = CoInitialize(nullptr);
    if (FAILED(result))
        ThrowComError(result);
}

// Opens the package read-only: setup error 19 when it is no installer database.
void OpenPackage(const CUnicodeString& packagePath, CMsiHandle& database)
{
    InitializeCom();
    // The package is only queried here, so it is opened read-only; a failure of any kind ends the
    // run through CheckSetupError, which throws.
    UINT result = Msi().openDatabase(packagePath, MSIDBOPEN_READONLY, &database.handle);
    CheckSetupError(result == ERROR_SUCCESS, 19);
}

CUnicodeString ReadPackagePropertyOf(const CUnicodeString& packagePath, const char* property)
{
    // The database is opened and closed for each property read; if OpenPackage throws, the handle
    // is still zero and the destructor closes nothing.
    CMsiHandle database;
    OpenPackage(packagePath, database);
    return GetPackageProperty(database.handle, property);
}
}  // namespace

SMsiFunctions& Msi()
{
    return g_msi;
}

const SMsiFunctions& GetMsiDllFunctions()
{
    return kMsiDll;
}

void CMsiHandle::Close()
{
    if (handle)
        Msi().closeHandle(handle);
    // Zeroed after closing so that a later Close or the destructor does not close the same handle
    // twice.
    handle = 0;
}

CUnicodeString GetMsiProductProperty(const CUnicodeString& productCode, const wchar_t* property)
{
    // Example: a 300-character value makes the first call return ERROR_MORE_DATA with length set
    // to 300 (terminator not counted), so the buffer grows to 301 and length is reset to 301 for
    // the second call.
    std::vector<wchar_t> buffer(kProductInfoChars, L'\0');
    DWORD length = kProductInfoChars;
    UINT result = Msi().getProductInfo(productCode, property, buffer.data(), &length);
    if (result == ERROR_MORE_DATA)
    {
        buffer.assign(length + 1, L'\0');
        length = static_cast<DWORD>(buffer.size());
        result = Msi().getProductInfo(productCode, property, buffer.data(), &length);
    }
    // Forces a terminator even when a call failed or filled the whole buffer, so building the
    // string stops inside the vector.
    buffer.back() = L'\0';
    // Any failure, such as an unknown product or property, gives an empty string, which callers
    // cannot tell apart from an empty value.
    return result == ERROR_SUCCESS ? CUnicodeString(buffer.data()) : CUnicodeString();
}

CUnicodeString GetInstalledProductLocation(const CUnicodeString& productCode)
{
    return GetMsiProductProperty(productCode, L"InstallLocation");
}

CUnicodeString GetInstalledProductVersion(const CUnicodeString& productCode)
{
    return GetMsiProductProperty(productCode, L"VersionString");
}

bool IsProductInstalled(const CUnicodeString& productCode)
{
    wchar_t user[kUserInfoChars] = {}, organisation[kUserInfoChars] = {};
    DWORD userLength = kUserInfoChars, organisationLength = kUserInfoChars;
    // Only user and organisation are asked for; the serial number pointers are null.
    USERINFOSTATE state =
        Msi().getUserInfo(productCode, user, &userLength, organisation, &organisationLength, nullptr, nullptr);
    CMsiLog& log = GetSetupLog();
    log << "[Setup] Check installed product: " << productCode << "\r\n";
    // MOREDATA: installed with user information, only longer than the buffers (a user
    // name or organisation of more than 200 characters); what fits is logged.
    if (state == USERINFOSTATE_PRESENT || state == USERINFOSTATE_MOREDATA)
    {
        // On MOREDATA the buffers may be full without a terminator, so the last unit is forced to
        // zero before logging.
        user[kUserInfoChars - 1] = L'\0';
        organisation[kUserInfoChars - 1] = L'\0';
        log << "[Setup] detect installed product." << "\r\n";
        log << "[Setup] User: " << user << "\r\n";
        log << "[Setup] Company: " << organisation << "\r\n";
        return true;
    }
    // Only PRESENT and MOREDATA return true; ABSENT and every other state return false after their
    // log line.
    if (state == USERINFOSTATE_ABSENT)
        log << "[Setup] detect installed product without user info." << "\r\n\r\n";
    else
        log << "USERINFOSTATE: " << static_cast<int>(state) << "\r\n";
    return false;
}

CUnicodeString GetPackageCode(const CUnicodeString& packagePath)
{
    CMsiHandle summary;
    // Database handle 0 makes msi.dll open the summary information by path, and update count 0
    // opens it for reading only; a failure here returns empty without a log line.
    if (Msi().getSummaryInformation(0, packagePath, 0, &summary.handle) != ERROR_SUCCESS)
        return CUnicodeString();
    wchar_t code[kPackageCodeChars] = {};
    DWORD length = kPackageCodeChars;
    UINT type = 0;
    INT number = 0;
    FILETIME time = {};
    // Only code and length matter for this string property; type, number and time are filled but
    // ignored. A code of 100 characters or more fails, and the result number is logged.
    UINT result = Msi().summaryInfoGetProperty(summary.handle, kRevisionNumberProperty, &type, &number, &time, code,
                                               &length);
    if (result != ERROR_SUCCESS)
    {
        GetSetupLog() << "[Setup] GetPackageCode err: " << static_cast<unsigned>(result) << "\r\n";
        return CUnicodeString();
    }
    code[kPackageCodeChars - 1] = L'\0';
    GetSetupLog() << "[Setup] GetPackageCode: " << code << "\r\n";
    return CUnicodeString(code);
}

CUnicodeString GetPackageProperty(MSIHANDLE database, const char* property)
{
    CString query;
    // The property name is placed between quotes in the SQL text; ReadPackageProductCode and
    // ReadPackageProductVersion pass literal names.
    query.Format("SELECT Property, Value FROM Property WHERE Property='%s'", property);
    CMsiHandle view, record;
    ZO_CHECK(Msi().databaseOpenView(database, query, &view.handle) == ERROR_SUCCESS);
    ZO_CHECK(Msi().viewExecute(view.handle, 0) == ERROR_SUCCESS);
    // No fetched row means the package has no such property: the result is empty, not an error.
    if (Msi().viewFetch(view.handle, &record.handle) != ERROR_SUCCESS)
        return CUnicodeString();
    // The row must hold exactly the two selected columns, Property and Value; field 2 is the
    // Value.
    if (!ZO_CHECK(Msi().recordGetFieldCount(record.handle) == 2))
        return CUnicodeString();
    // A value that does not fit into 1024 bytes fails the check below and gives empty; a value
    // that fits is converted from the ANSI code page.
    char value[kPropertyValueBytes] = {};
    DWORD length = kPropertyValueBytes;
    if (!ZO_CHECK(Msi().recordGetString(record.handle, 2, value, &length) == ERROR_SUCCESS))
        return CUnicodeString();
    value[kPropertyValueBytes - 1] = '\0';
    return CUnicodeString(value, CP_ACP);
}

void ReadPackageProductCode(const CUnicodeString& packagePath)
{
    // Throws setup error 19 through OpenPackage when the file does not open as a database; a
    // missing property stores an empty code.
    GetSetupApp()->productCode = ReadPackagePropertyOf(packagePath, "ProductCode");
}

void ReadPackageProductVersion(const CUnicodeString& packagePath)
{
    GetSetupApp()->productVersion = ReadPackagePropertyOf(packagePath, "ProductVersion");
}

void ApplyTransformToLocalPackage(const CUnicodeString& productCode, const CUnicodeString& transformPath)
{
    // LocalPackage is the installed product's cached copy of its package; an unknown product or a
    // missing copy returns without any change or log line.
    CUnicodeString local = GetMsiProductProperty(productCode, L"LocalPackage");
    if (!FileExists(local))
        return;
    InitializeCom();
    CMsiHandle database;
    // MSIDBOPEN_DIRECT opens the database for writing, so the transform changes the cached package
    // itself.
    UINT result = Msi().openDatabase(local, MSIDBOPEN_DIRECT, &database.handle);
    if (!ZO_CHECK(result == ERROR_SUCCESS))
        return;
    result = Msi().databaseApplyTransform(database.handle, transformPath, 0);
    // The file named tells a transform that is missing (or looked for in the wrong place)
    // from one that does not apply.
    if (result != ERROR_SUCCESS)
        GetSetupLog() << "[Setup] ERROR: Transform " << transformPath
                      << " not applied: " << static_cast<unsigned>(result) << "\r\n\r\n";
    if (!ZO_CHECK(result == ERROR_SUCCESS))
        return;
    // Without the commit, closing the handle discards the applied transform.
    Msi().databaseCommit(database.handle);
}

// --- signature ---

namespace
{
// Replaceable through VerifyTrust(); the system's WinVerifyTrust by default.
PFN_VERIFY_TRUST g_verifyTrust = WinVerifyTrust;

// One known WinVerifyTrust result and the log text written for it.
struct SVerifyOutcome
{
    LONG result;
    const char* lines;  // each line ended by CR LF, the last by two
};

// Searched in order by LogVerifyOutcome; TRUST_E_NOSIGNATURE is absent because its text depends on
// the last error code.
const SVerifyOutcome kVerifyOutcomes[] = {
    {0,
     "[Setup] verify succes\r\n"
     "[Setup] - Hash that represents the subject is trusted.\r\n"
     "[Setup] - Trusted publisher without any verification errors.\r\n"
     "[Setup] - UI was disabled in dwUIChoice. No publisher or time stamp chain errors.\r\n"
     "[Setup] - UI was enabled in dwUIChoice and the user clicked 'Yes' when asked to install and run the signed "
     "subject.\r\n\r\n"},
    {static_cast<LONG>(TRUST_E_EXPLICIT_DISTRUST),
     "[Setup] ERROR: The hash that represents the subject or the publisher is not allowed by the admin or user."
     "\r\n\r\n"},
    {static_cast<LONG>(TRUST_E_SUBJECT_NOT_TRUSTED),
     "[Setup] ERROR: The user clicked 'No' when asked to install and run.\r\n\r\n"},
    {static_cast<LONG>(CRYPT_E_SECURITY_SETTINGS),
     "[Setup] ERROR: The hash that represents the subject or the publisher was not explicitly trusted by the admin "
     "and the admin policy has disabled user trust. No signature, publisher or time stamp errors.\r\n\r\n"},
    {static_cast<LONG>(TRUST_E_BAD_DIGEST), "[Setup] ERROR: The signed file was modified.\r\n\r\n"},
};

void LogVerifyOutcome(LONG result, DWORD lastError)
{
    CMsiLog& log = GetSetupLog();
    if (result == static_cast<LONG>(TRUST_E_NOSIGNATURE))
    {
        // For TRUST_E_NOSIGNATURE the last error separates a file with no signature at all (these
        // three codes) from one whose signature could not be read or checked.
        bool unsigned_ = lastError == static_cast<DWORD>(TRUST_E_NOSIGNATURE) ||
                         lastError == static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN) ||
                         lastError == static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN);
        log << (unsigned_ ? "[Setup] ERROR: The file was not signed\r\n\r\n"
                          : "[Setup] ERROR: The signature was not valid or there was an error opening the file."
                            "\r\n\r\n");
        return;
    }
    for (const SVerifyOutcome& outcome : kVerifyOutcomes)
    {
        if (outcome.result == result)
        {
            log << outcome.lines;
            return;
        }
    }
    // Any result not in the table gets this general line followed by the result as a number.
    log << "[Setup] ERROR: The UI was disabled in dwUIChoice or the admin policy has disabled user trust. lStatus "
           "contains the publisher or time stamp chain error.\r\n";
    log << "[Setup] Error is: " << static_cast<int>(result) << "\r\n";
}
}  // namespace

PFN_VERIFY_TRUST& VerifyTrust()
{
    return g_verifyTrust;
}

bool VerifyFileSignature(const CUnicodeString& path)
{
    GetSetupLog() << "[Setup] verify file: " << CString(path, CP_ACP) << "\r\n";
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
    // No UI and no revocation checks, so no dialog stops a silent run and no revocation lookup is
    // made.
    LONG result = VerifyTrust()(nullptr, &action, &data);
    // GetLastError is read as an argument, so its value is taken before any logging runs and can
    // change it.
    LogVerifyOutcome(result, GetLastError());
    // The second call with WTD_STATEACTION_CLOSE releases the state the verify call kept; it runs
    // whatever the result was, and its own result is ignored.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    VerifyTrust()(nullptr, &action, &data);
    // Only 0 (ERROR_SUCCESS) counts as an accepted signature.
    return result == 0;
}

void VerifyFile(const CUnicodeString& path)
{
    // The path fills the %s of setup error 35; the check logs its outcome even when it passes.
    CheckSetupErrorParam(path, VerifyFileSignature(path), 35);
}
