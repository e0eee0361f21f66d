// Installed-product queries.
#include "ProductQueries.h"
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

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
