// Questions to Windows Installer about the package and about installed products, and the
// signature check of files that setup is about to run. msi.dll is imported by ordinal;
// every call goes through one table of functions that tests may replace, and the trust
// check through one replaceable function.
#pragma once
#include "UnicodeString.h"
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

// The msi.dll functions setup calls.
struct SMsiFunctions
{
    UINT(WINAPI* closeHandle)(MSIHANDLE);
    UINT(WINAPI* databaseApplyTransform)(MSIHANDLE, LPCWSTR, int);
    UINT(WINAPI* databaseCommit)(MSIHANDLE);
    UINT(WINAPI* databaseOpenView)(MSIHANDLE, LPCSTR, MSIHANDLE*);
    UINT(WINAPI* getProductInfo)(LPCWSTR, LPCWSTR, LPWSTR, LPDWORD);
    UINT(WINAPI* getSummaryInformation)(MSIHANDLE, LPCWSTR, UINT, MSIHANDLE*);
    USERINFOSTATE(WINAPI* getUserInfo)(LPCWSTR, LPWSTR, LPDWORD, LPWSTR, LPDWORD, LPWSTR, LPDWORD);
    UINT(WINAPI* openDatabase)(LPCWSTR, LPCWSTR, MSIHANDLE*);
    INSTALLSTATE(WINAPI* queryFeatureState)(LPCWSTR, LPCWSTR);
    UINT(WINAPI* recordGetFieldCount)(MSIHANDLE);
    UINT(WINAPI* recordGetString)(MSIHANDLE, UINT, LPSTR, LPDWORD);
    UINT(WINAPI* summaryInfoGetProperty)(MSIHANDLE, UINT, PUINT, LPINT, FILETIME*, LPWSTR, LPDWORD);
    UINT(WINAPI* viewExecute)(MSIHANDLE, MSIHANDLE);
    UINT(WINAPI* viewFetch)(MSIHANDLE, MSIHANDLE*);
    UINT(WINAPI* enumRelatedProducts)(LPCWSTR, DWORD, DWORD, LPWSTR);
};

// The table in use (msi.dll's own functions unless a test replaced some).
SMsiFunctions& Msi();
// msi.dll's own functions.
const SMsiFunctions& GetMsiDllFunctions();

// Owns one Windows Installer handle and closes it when not zero.
class CMsiHandle
{
public:
    CMsiHandle() : handle(0) {}
    ~CMsiHandle() { Close(); }
    CMsiHandle(const CMsiHandle&) = delete;
    CMsiHandle& operator=(const CMsiHandle&) = delete;
    void Close();
    MSIHANDLE handle;
};

// A property of an installed product; empty when Windows Installer reports an error.
CUnicodeString GetMsiProductProperty(const CUnicodeString& productCode, const wchar_t* property);
CUnicodeString GetInstalledProductLocation(const CUnicodeString& productCode);
CUnicodeString GetInstalledProductVersion(const CUnicodeString& productCode);
// Installed with user information; logs what it finds.
bool IsProductInstalled(const CUnicodeString& productCode);
// The package code (revision number of the summary information) or empty; logs it.
CUnicodeString GetPackageCode(const CUnicodeString& packagePath);
// The Value of the Property table row, empty when there is none.
CUnicodeString GetPackageProperty(MSIHANDLE database, const char* property);
// The package's ProductCode / ProductVersion into the application object; setup error 19
// when the package does not open.
void ReadPackageProductCode(const CUnicodeString& packagePath);
void ReadPackageProductVersion(const CUnicodeString& packagePath);
// Applies the transform to the installed product's cached package and commits it.
void ApplyTransformToLocalPackage(const CUnicodeString& productCode, const CUnicodeString& transformPath);

// The trust check the signature check calls: WinVerifyTrust unless a test replaced it.
typedef LONG(WINAPI* PFN_VERIFY_TRUST)(HWND, GUID*, LPVOID);
PFN_VERIFY_TRUST& VerifyTrust();

// WinVerifyTrust accepts the file's signature; logs the outcome.
bool VerifyFileSignature(const CUnicodeString& path);
// The same; a failure is setup error 35 naming the file.
void VerifyFile(const CUnicodeString& path);
