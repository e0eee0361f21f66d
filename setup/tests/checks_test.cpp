// The install run's checks, piece by piece: version comparisons, the Windows version range,
// the engine version texts, the package choice, the commands setup runs, the msi.dll
// queries through their replaceable table, and the signature check of real files and,
// through the replaceable trust check, of every result it tells apart.
#include "CheckKB.h"
#include "InstallRunChecks.h"
#include "ServicePackTools.h"
#include "SupportedOperatingSystemsInfo.h"
#include "setuptestkit.h"
#include <gmock/gmock.h>
#include <vector>
#include <wintrust.h>

using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace
{
// Gives a CUnicodeString's text back as std::wstring, so EXPECT_EQ can compare it with wide
// literals and print it when a case fails.
std::wstring Text(const CUnicodeString& text)
{
    return text.GetString();
}

// Narrows a wide C string for gtest's failure messages, which stream std::string.
std::string ToUtf8(const wchar_t* text)
{
    return Narrow(CUnicodeString(text));
}

TEST(CompareVersions, FirstDifferingPartDecides)
{
    // The expected codes read as: 0 when the first three parts are equal, 2 when a is greater, 255
    // when a is smaller, and 254 when a part that has to be compared reads as -1.
    struct
    {
        const wchar_t* a;
        const wchar_t* b;
        int expected;
    } cases[] = {
        {L"5.0.1", L"5.0.1.7", 0},   {L"5.0.0", L"5.0.1", 255}, {L"5.0", L"5.0.1", 254},
        {L"5.0", L"4.9.9", 2},       {L"6.1.2", L"6.1.10", 255}, {L"10.0", L"9.0", 2},
        {L"x.1.2", L"1.1.2", 254},   {L"1.2.x", L"1.2.3", 255},  {L"1.2.3", L"1.2", 254},
        {L"", L"1.0", 254},          {L"2.3.4.5", L"2.3.4.6", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, CompareVersions(c.a, c.b)) << ToUtf8(c.a) << " vs " << ToUtf8(c.b);
    // Major and minor read as -1 unless a dot closes them, while a missing build reads as 0. So in
    // "5.0" against "5.0.1" the majors match, "5.0" gives minor -1, and the result is 254. In
    // "5.0" against "4.9.9" the majors already differ (5 > 4), so the result is 2.
    EXPECT_EQ(-1, GetVersionMajor(L"5"));
    EXPECT_EQ(-1, GetVersionMinor(L"5.1"));
    EXPECT_EQ(0, GetVersionBuild(L"5.1"));
    EXPECT_EQ(101, GetVersionBuild(L"5.1.101.7"));
}

// Fills only major, minor, service pack and build, leaving every other field zero. The default
// build of 1 shows that the build never decides support.
OSVERSIONINFOEXW Windows(DWORD major, DWORD minor, WORD servicePack, DWORD build = 1)
{
    OSVERSIONINFOEXW version = {};
    version.dwMajorVersion = major;
    version.dwMinorVersion = minor;
    version.wServicePackMajor = servicePack;
    version.dwBuildNumber = build;
    return version;
}

// The third part of a bound is the service pack, not the build: a minimum of "6.1.1" turns away
// 6.1 SP0, and a minimum of "6.1" turns away 6.0 SP2 because the minor decides first.
TEST(SupportedOperatingSystems, BoundsAreInclusiveAndOnlyMajorMinorAndServicePackCount)
{
    struct
    {
        // An empty text sets no bound; with both empty, even 1.0 is supported.
        const wchar_t* minimum;
        // A maximum compares only the parts it can read. "6" accepts 6.3 but refuses 10.0, and
        // "6.1.x" accepts any service pack of 6.1.
        const wchar_t* maximum;
        OSVERSIONINFOEXW running;
        bool supported;
    } cases[] = {
        {L"6.1", L"", Windows(6, 1, 0), true},       {L"6.1", L"", Windows(6, 0, 2), false},
        {L"6.1", L"", Windows(10, 0, 0), true},      {L"6.1.1", L"", Windows(6, 1, 0), false},
        {L"6.1.1", L"", Windows(6, 1, 1), true},     {L"", L"6.3", Windows(6, 3, 0, 9600), true},
        {L"", L"6.3", Windows(10, 0, 0), false},     {L"", L"6.3", Windows(6, 3, 1), true},
        // A maximum compares only the parts it names: without a service pack, every one.
        {L"", L"6.3.0", Windows(6, 3, 1), false},    {L"", L"6.1.x", Windows(6, 1, 2), true},
        {L"", L"6", Windows(6, 3, 0), true},         {L"", L"6", Windows(10, 0, 0), false},
        {L"6.x.5", L"", Windows(6, 0, 0), true},     {L" 6 . 2 ", L"", Windows(6, 1, 9), false},
        {L"", L"", Windows(1, 0, 0), true},          {L"6.1.0.9", L"6.1.0.1", Windows(6, 1, 0), true},
    };
    for (const auto& c : cases)
    {
        CSupportedOperatingSystemsInfo info(c.minimum, c.maximum);
        EXPECT_EQ(c.supported, info.IsSupported(c.running))
            << "[" << ToUtf8(c.minimum) << "][" << ToUtf8(c.maximum) << "] " << c.running.dwMajorVersion << "."
            << c.running.dwMinorVersion << " sp" << c.running.wServicePackMajor;
    }
}

// Returns true only when two unsigned numbers lead the text. Even when it fails, each output holds
// the part it could read, or 0 for an unreadable one.
TEST(ParseMajorMinor, TwoLeadingUnsignedNumbers)
{
    struct
    {
        const wchar_t* text;
        bool parsed;
        DWORD major, minor;
    } cases[] = {
        {L"2.0.2600.2", true, 2, 0}, {L"3.1", true, 3, 1},   {L" 4 . 5 .x", true, 4, 5},
        {L"3", false, 3, 0},         {L"x.1", false, 0, 1},  {L"3.x", false, 3, 0},
        {L"-1.2", false, 0, 2},      {L"", false, 0, 0},
    };
    for (const auto& c : cases)
    {
        // Starting both outputs at 77 proves that every case writes both of them, the failing
        // cases included.
        DWORD major = 77, minor = 77;
        EXPECT_EQ(c.parsed, ParseMajorMinor(c.text, major, minor)) << ToUtf8(c.text);
        EXPECT_EQ(c.major, major) << ToUtf8(c.text);
        EXPECT_EQ(c.minor, minor) << ToUtf8(c.text);
    }
}

// The arguments are the plain name, the 32-bit name, the 64-bit name, a bit count and a flag. The
// platform names are used only when both are set; otherwise the plain name wins even for 64.
TEST(ChoosePackageName, BothPlatformsSetChooseByPlatformThenWow64)
{
    EXPECT_EQ(std::wstring(L"p.msi"), Text(ChoosePackageName(L"p.msi", L"", L"64.msi", 64, true)));
    EXPECT_EQ(std::wstring(L"64.msi"), Text(ChoosePackageName(L"p.msi", L"32.msi", L"64.msi", 64, false)));
    EXPECT_EQ(std::wstring(L"32.msi"), Text(ChoosePackageName(L"p.msi", L"32.msi", L"64.msi", 32, true)));
    EXPECT_EQ(std::wstring(L"64.msi"), Text(ChoosePackageName(L"", L"32.msi", L"64.msi", 0, true)));
    EXPECT_EQ(std::wstring(L"32.msi"), Text(ChoosePackageName(L"", L"32.msi", L"64.msi", 7, false)));
}

TEST(SetupCommands, UpdateQueryAndEngineUpdate)
{
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    // The wmic path is built from the system directory and quoted, so setup never relies on a
    // search path to find it.
    EXPECT_EQ(L"\"" + std::wstring(system) + L"\\wbem\\wmic.exe\" qfe", Text(BuildCheckKBCommand()));
    CNarrowTextLines lines;
    lines.Add(CString("HotFixID  InstalledOn"));
    lines.Add(CString("KB2919355 1/1/2020"));
    lines.Add(CString("kb2919355 lower case is not the update"));
    lines.Add(CString("xKB29193551"));
    // Matching is a case-sensitive substring search. "KB2919355 1/1/2020" and "xKB29193551" count,
    // while the lower-case line and the header do not, giving 2.
    EXPECT_EQ(2, CountLinesNaming(lines, L"KB2919355"));
    EXPECT_EQ(0, CountLinesNaming(lines, L"KB1234567"));
    // The folder is joined with a backslash and quoted, and the inner command keeps its own quotes
    // after /c:.
    EXPECT_EQ(std::wstring(L"\"C:\\pkg\\instmsiw.exe\" /q /c:\"msiinst /delayrebootq\""),
              Text(BuildWindowsInstallerUpdateCommand(L"C:\\pkg")));
}

// --- msi.dll queries through the replaceable table ---

class MsiQueriesTest : public ::testing::Test
{
protected:
    // Puts back the real msi.dll table and the real trust check, so a stub set by one test never
    // reaches the next.
    ~MsiQueriesTest() override
    {
        Msi() = GetMsiDllFunctions();
        VerifyTrust() = WinVerifyTrust;
    }

    CThrowingScope throwing;
    // The tests read setup's log from here through ReadLog.
    CScratchTempFolder temp;
    CFileMessageHandler handler{L""};
};

// The value LongProductInfo hands out. It is global because the table holds plain function
// pointers with no context.
std::wstring g_longValue;

// Follows the buffer protocol of the real query: the length is in characters and excludes the
// terminator. A buffer that cannot also hold the terminator gets ERROR_MORE_DATA and the needed
// length, so the 300-character value comes back only once a caller offers at least 301.
UINT WINAPI LongProductInfo(LPCWSTR, LPCWSTR, LPWSTR buffer, LPDWORD length)
{
    if (*length <= g_longValue.size())
    {
        *length = static_cast<DWORD>(g_longValue.size());
        return ERROR_MORE_DATA;
    }
    wcscpy(buffer, g_longValue.c_str());
    *length = static_cast<DWORD>(g_longValue.size());
    return ERROR_SUCCESS;
}

USERINFOSTATE WINAPI UnknownUserInfo(LPCWSTR, LPWSTR, LPDWORD, LPWSTR, LPDWORD, LPWSTR, LPDWORD)
{
    return USERINFOSTATE_INVALIDARG;
}

// Writes without checking the lengths, so it relies on the caller's buffers holding these short
// names.
USERINFOSTATE WINAPI PresentUserInfo(LPCWSTR, LPWSTR user, LPDWORD, LPWSTR company, LPDWORD, LPWSTR, LPDWORD)
{
    wcscpy(user, L"Anna");
    wcscpy(company, L"Velmora");
    return USERINFOSTATE_PRESENT;
}

TEST_F(MsiQueriesTest, ProductPropertyOfAnUnknownProductIsEmptyAndALongOneIsReadWhole)
{
    EXPECT_EQ(std::wstring(L""), Text(GetMsiProductProperty(L"{00000000-0000-0000-0000-000000000000}", L"ProductName")));
    g_longValue.assign(300, L'v');
    Msi().getProductInfo = LongProductInfo;
    // Only a caller that grows its buffer and asks again gets all 300 characters back.
    EXPECT_EQ(g_longValue, Text(GetInstalledProductVersion(L"{x}")));
}

TEST_F(MsiQueriesTest, InstalledProductIsLoggedByItsUserInformationState)
{
    // Only the present state counts as installed, and only that state logs "detect installed
    // product" followed by the user and company.
    Msi().getUserInfo = PresentUserInfo;
    EXPECT_TRUE(IsProductInstalled(L"{P}"));
    Msi().getUserInfo = UnknownUserInfo;
    EXPECT_FALSE(IsProductInstalled(L"{Q}"));
    // With the real table, a product code the installer does not know is logged as state -1.
    Msi() = GetMsiDllFunctions();
    EXPECT_FALSE(IsProductInstalled(L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0FFFF}"));
    EXPECT_EQ("[Setup] Check installed product: {P}\r\n[Setup] detect installed product.\r\n[Setup] User: Anna\r\n"
              "[Setup] Company: Velmora\r\n"
              "[Setup] Check installed product: {Q}\r\nUSERINFOSTATE: -2\r\n"
              "[Setup] Check installed product: {5C3B6E21-7A0C-4F3E-9D41-2B8A51C0FFFF}\r\nUSERINFOSTATE: -1\r\n",
              temp.ReadLog());
}

// Builds the path of the "fixtures" folder beside the test program. Cutting after the last
// backslash keeps the separator, so the name joins directly.
std::wstring FixturePath(const wchar_t* name)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.rfind(L'\\') + 1) + L"fixtures\\" + name;
}

TEST_F(MsiQueriesTest, PackagePropertiesAndPackageCodeOfAFixture)
{
    // The app object receives the product code and version that the Read functions store, and the
    // exit code a failure sets.
    CSetupApp app(GetModuleHandleW(nullptr), &handler);
    CUnicodeString package = FixturePath(L"plain.msi").c_str();
    ReadPackageProductCode(package);
    ReadPackageProductVersion(package);
    EXPECT_EQ(std::wstring(L"{5C3B6E21-7A0C-4F3E-9D41-2B8A51C0A001}"), Text(app.productCode));
    EXPECT_EQ(std::wstring(L"1.0.0"), Text(app.productVersion));
    CUnicodeString code = GetPackageCode(package);
    // A braced GUID has 38 characters: 32 hex digits, 4 hyphens and 2 braces.
    EXPECT_EQ(38, code.GetLength());
    EXPECT_THAT(temp.ReadLog(), HasSubstr("[Setup] GetPackageCode: " + Narrow(code) + "\r\n"));
    // A missing package gives an empty code rather than an error.
    EXPECT_EQ(std::wstring(L""), Text(GetPackageCode(L"C:\\no such package.msi")));

    CUnicodeString garbage = temp.folder.Write(L"garbage.msi", "no database");
    SCaught caught = CatchFrameworkError([&] { ReadPackageProductCode(garbage); });
    EXPECT_TRUE(caught.setupError);
    // A file that is not a database raises a setup error and sets exit code 19, the same code the
    // scenario run gives.
    EXPECT_EQ(19, app.exitCode);
}

// --- signature ---

TEST_F(MsiQueriesTest, SignatureCheckOfUnsignedSignedAndModifiedFiles)
{
    CSetupApp app(GetModuleHandleW(nullptr), &handler);
    CUnicodeString unsignedPackage = FixturePath(L"plain.msi").c_str();
    EXPECT_FALSE(VerifyFileSignature(unsignedPackage));
    EXPECT_THAT(temp.ReadLog(), EndsWith("[Setup] verify file: " + Narrow(unsignedPackage) +
                                         "\r\n[Setup] ERROR: The file was not signed\r\n\r\n"));
    // The boolean check only logs; VerifyFile turns a failure into a setup error with exit code 35
    // and a message naming the file.
    SCaught caught = CatchFrameworkError([&] { VerifyFile(unsignedPackage); });
    EXPECT_TRUE(caught.setupError);
    EXPECT_EQ(35, app.exitCode);
    EXPECT_EQ(L"The signature of " + std::wstring(unsignedPackage.GetString()) + L" is not valid.", caught.text);

    // Wine checks the digest but not the certificate chain: the kit's own certificate passes.
    CUnicodeString signedProgram = FixturePath(L"signed\\setup.exe").c_str();
    EXPECT_TRUE(VerifyFileSignature(signedProgram));
    EXPECT_THAT(temp.ReadLog(), HasSubstr("[Setup] verify file: " + Narrow(signedProgram) +
                                          "\r\n[Setup] verify succes\r\n[Setup] - Hash that represents"));

    std::string bytes = CScratchFolder::ReadFile(signedProgram);
    // Flipping one byte a third of the way in changes the file's digest, so the check reports the
    // file as modified rather than unsigned.
    bytes[bytes.size() / 3] ^= 0x5A;
    CUnicodeString modified = temp.folder.Write(L"modified.exe", bytes);
    EXPECT_FALSE(VerifyFileSignature(modified));
    EXPECT_THAT(temp.ReadLog(), EndsWith("[Setup] verify file: " + Narrow(modified) +
                                         "\r\n[Setup] ERROR: The signed file was modified.\r\n\r\n"));

    EXPECT_FALSE(VerifyFileSignature(L"C:\\no such file.exe"));
    // Only the start of the error line is checked for a file that does not exist.
    EXPECT_THAT(temp.ReadLog(), HasSubstr("no such file.exe\r\n[Setup] ERROR: "));
}

// The trust check's answer as the test sets it, and the state actions it was called with.
struct SStubTrust
{
    LONG result;
    // Set just before the stub returns, so anything the check reads from GetLastError sees this
    // value.
    DWORD lastError;
    // Records each call's dwStateAction, to check that the verify call is paired with a close.
    std::vector<DWORD> stateActions;
} g_stubTrust;

// Treats data as WINTRUST_DATA and ignores the window and the action GUID.
LONG WINAPI StubVerifyTrust(HWND, GUID*, LPVOID data)
{
    g_stubTrust.stateActions.push_back(static_cast<WINTRUST_DATA*>(data)->dwStateAction);
    SetLastError(g_stubTrust.lastError);
    return g_stubTrust.result;
}

// Every result the check tells apart, most of which a real file cannot produce here: its
// lines, each ended by CR LF (the last of a group by two, except for any other result),
// and whether the file counts as verified.
TEST_F(MsiQueriesTest, SignatureCheckLogsEachGroupOfResults)
{
    // An unrecognised result ends with a single CR LF after its number, unlike every other group,
    // which ends with two.
    const char kOther[] = "[Setup] ERROR: The UI was disabled in dwUIChoice or the admin policy has disabled user "
                          "trust. lStatus contains the publisher or time stamp chain error.\r\n[Setup] Error is: ";
    // With TRUST_E_NOSIGNATURE, the last error decides: TRUST_E_NOSIGNATURE,
    // TRUST_E_SUBJECT_FORM_UNKNOWN or TRUST_E_PROVIDER_UNKNOWN log "not signed", and any other
    // value, 0 included, logs this line.
    const char kOpenError[] =
        "[Setup] ERROR: The signature was not valid or there was an error opening the file.\r\n\r\n";
    struct
    {
        LONG result;
        DWORD lastError;
        std::string lines;
        bool verified;
    } cases[] = {
        {0, 0, "[Setup] verify succes\r\n[Setup] - Hash that represents the subject is trusted.\r\n"
               "[Setup] - Trusted publisher without any verification errors.\r\n"
               "[Setup] - UI was disabled in dwUIChoice. No publisher or time stamp chain errors.\r\n"
               "[Setup] - UI was enabled in dwUIChoice and the user clicked 'Yes' when asked to install and run "
               "the signed subject.\r\n\r\n",
         true},
        {static_cast<LONG>(TRUST_E_NOSIGNATURE), static_cast<DWORD>(TRUST_E_NOSIGNATURE),
         "[Setup] ERROR: The file was not signed\r\n\r\n", false},
        {static_cast<LONG>(TRUST_E_NOSIGNATURE), static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN),
         "[Setup] ERROR: The file was not signed\r\n\r\n", false},
        {static_cast<LONG>(TRUST_E_NOSIGNATURE), static_cast<DWORD>(TRUST_E_PROVIDER_UNKNOWN),
         "[Setup] ERROR: The file was not signed\r\n\r\n", false},
        {static_cast<LONG>(TRUST_E_NOSIGNATURE), ERROR_SHARING_VIOLATION, kOpenError, false},
        {static_cast<LONG>(TRUST_E_NOSIGNATURE), 0, kOpenError, false},
        {static_cast<LONG>(TRUST_E_EXPLICIT_DISTRUST), 0,
         "[Setup] ERROR: The hash that represents the subject or the publisher is not allowed by the admin or "
         "user.\r\n\r\n",
         false},
        {static_cast<LONG>(TRUST_E_SUBJECT_NOT_TRUSTED), 0,
         "[Setup] ERROR: The user clicked 'No' when asked to install and run.\r\n\r\n", false},
        {static_cast<LONG>(CRYPT_E_SECURITY_SETTINGS), 0,
         "[Setup] ERROR: The hash that represents the subject or the publisher was not explicitly trusted by the "
         "admin and the admin policy has disabled user trust. No signature, publisher or time stamp errors.\r\n\r\n",
         false},
        {static_cast<LONG>(TRUST_E_BAD_DIGEST), 0, "[Setup] ERROR: The signed file was modified.\r\n\r\n", false},
        // Any other result, in signed decimal.
        {static_cast<LONG>(TRUST_E_SUBJECT_FORM_UNKNOWN), static_cast<DWORD>(TRUST_E_SUBJECT_FORM_UNKNOWN),
         kOther + std::string("-2146762749\r\n"), false},
        {static_cast<LONG>(CERT_E_UNTRUSTEDROOT), 0, kOther + std::string("-2146762487\r\n"), false},
        {ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, kOther + std::string("2\r\n"), false},
    };
    CSetupApp app(GetModuleHandleW(nullptr), &handler);
    // Restored to WinVerifyTrust by the fixture's destructor.
    VerifyTrust() = StubVerifyTrust;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.result);
        SCOPED_TRACE(c.lastError);
        // Resets the answer and clears the recorded actions, so each case sees only its own calls.
        g_stubTrust = {c.result, c.lastError, {}};
        // Deleting the log first leaves ReadLog holding only this case's lines.
        DeleteFileW(temp.LogPath());
        // The path need not exist, because the stub never opens it.
        EXPECT_EQ(c.verified, VerifyFileSignature(L"C:\\setup files\\product.msi"));
        EXPECT_EQ("[Setup] verify file: C:\\setup files\\product.msi\r\n" + c.lines, temp.ReadLog());
        // Verified, then the check's state is released with the same data.
        EXPECT_EQ((std::vector<DWORD>{WTD_STATEACTION_VERIFY, WTD_STATEACTION_CLOSE}), g_stubTrust.stateActions);
    }
}
}  // namespace
