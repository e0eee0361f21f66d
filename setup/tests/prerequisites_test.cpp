// Prerequisites: the six-result version compare, related products through the msi.dll
// seam, the feature split of the after-install run and the .NET check's release rules.
#include "Prerequisites.h"
#include "setuptestkit.h"
#include <gmock/gmock.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
// Drives the prerequisite checks through tables of inputs and through the log each check writes to
// a scratch temp folder. The version compare must give 1 when the related version is below the
// maximum, 0 when it reaches or passes it, and 2 with a numbered log line when a component cannot
// be read. The related-product check runs against a fake enumeration that the fixture installs
// with SetPrerequisiteSystem and restores afterwards. The .NET 4 check reads Install and Release
// values written under a scratch HKEY_LOCAL_MACHINE root.
TEST(ComparePrerequisiteVersions, TheMaximumIsExclusiveAndComponentsCompareAsNumbers)
{
    struct
    {
        const wchar_t* maximum;
        const wchar_t* related;
        // 0 means not needed, 1 means the related version is older and the prerequisite is needed,
        // and 2 means a component could not be read as a number.
        int expected;
    } cases[] = {
        {L"1.2.3", L"1.2.3", 0},   // equal: not needed
        {L"1.2.3", L"1.2.2", 1},   // older: needed
        {L"1.2.3", L"1.2.4", 0},
        {L"1.2.0", L"1.2", 1},     // the maximum has more components
        {L"1.2", L"1.2.0", 0},
        {L"1.10", L"1.9", 1},      // numbers, not text
        {L"2", L"1.9.9", 1},
        {L"1", L"1.0", 0},
        {L" 1 . 2 ", L"1. 1", 1},  // white space around components
        {L"1.2.3", L"", 2},        // an empty related version does not compare (#5)
        {L"1.x.3", L"1.2.3", 2},   // #1
        {L"1.2.3", L"1.y.3", 2},   // #2
        {L"1.2.z", L"1.2.3", 2},   // #3
        {L"1.2.3", L"1.2", 1},
        {L"1.2", L"1.2a", 2},      // #6 is only for a component followed by '.'; #5 here
        {L"1.2", L"1.q.3", 2},     // #6
    };
    // The failing cases write to the log, and this scratch temp folder takes those writes for the
    // whole loop.
    CScratchTempFolder temp;
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, ComparePrerequisiteVersions(c.maximum, c.related)) << c.maximum << " / " << c.related;
}

TEST(ComparePrerequisiteVersions, EachFailedComponentNamesItsOwnNumber)
{
    struct
    {
        const wchar_t* maximum;
        const wchar_t* related;
        // This is the tag the failure line must carry, and each of #1 to #6 is reached once. For
        // example, a bad first component in the maximum gives #1 while the related version has
        // another component, and #4 when it has only one.
        const char* number;
    } cases[] = {
        {L"x.1", L"1.1", "#1"}, {L"1.1", L"x.1", "#2"}, {L"1.x", L"1.1", "#3"},
        {L"x.1", L"1", "#4"},   {L"1.1", L"", "#5"},    {L"1", L"x.1", "#6"},
    };
    for (const auto& c : cases)
    {
        // A fresh scratch folder for each case means the log holds only this case's line, so an
        // earlier case cannot satisfy the match.
        CScratchTempFolder temp;
        EXPECT_EQ(2, ComparePrerequisiteVersions(c.maximum, c.related));
        EXPECT_THAT(temp.ReadLog(), HasSubstr(std::string("Version compare is failed (") + c.number +
                                              "). Prerequisites isn't installed.\r\n\r\n"));
    }
}

// Related products of the seam: a list of versions.
std::vector<std::wstring> g_relatedVersions;

// Each index below the list size yields a product code ending in that index as twelve digits, so 1
// gives {00000000-0000-0000-0000-000000000001}. The first index past the end returns
// ERROR_NO_MORE_ITEMS.
UINT EnumRelated(const wchar_t*, DWORD index, wchar_t productCode[39])
{
    if (index >= g_relatedVersions.size())
        return ERROR_NO_MORE_ITEMS;
    swprintf(productCode, 39, L"{00000000-0000-0000-0000-%012u}", static_cast<unsigned>(index));
    return ERROR_SUCCESS;
}

CUnicodeString RelatedVersion(const CUnicodeString& productCode)
{
    // Offset 25 skips the brace and the four leading groups with their dashes, so wcstoul reads
    // the index back and stops at the closing brace.
    return g_relatedVersions[wcstoul(productCode.GetString() + 25, nullptr, 10)].c_str();
}

class RelatedProductsTest : public ::testing::Test
{
protected:
    // The last two seam entries are left null, and the previous system is kept so the destructor
    // can put it back.
    RelatedProductsTest() : saved(SetPrerequisiteSystem({EnumRelated, RelatedVersion, nullptr, nullptr})) {}
    ~RelatedProductsTest() override { SetPrerequisiteSystem(saved); }
    CScratchTempFolder temp;
    SPrerequisiteSystem saved;
};

TEST_F(RelatedProductsTest, NeededUntilARelatedProductReachesTheMaximum)
{
    g_relatedVersions = {L"1.2.2"};
    EXPECT_EQ(1, CheckRelatedProducts(L"{CODE}", L"1.2.3"));
    g_relatedVersions = {L"1.2.2", L"1.2.3"};
    EXPECT_EQ(0, CheckRelatedProducts(L"{CODE}", L"1.2.3"));
    // A failing compare on the first product gives 2, even though the second product reaches the
    // maximum.
    g_relatedVersions = {L"", L"1.2.3"};
    EXPECT_EQ(2, CheckRelatedProducts(L"{CODE}", L"1.2.3"));
    std::string log = temp.ReadLog();
    EXPECT_THAT(log, HasSubstr("Checking related Product for UpgradeCode: {CODE}\r\n"
                               "Prerequisite MaxUpdateVersion is: 1.2.3\r\n"
                               "[Setup] Check installed product: {00000000-0000-0000-0000-000000000000}\r\n"
                               "USERINFOSTATE: -1\r\nRelated Product's Version: 1.2.2\r\n"));
    EXPECT_THAT(log, Not(HasSubstr("No related products")));
}

TEST_F(RelatedProductsTest, NoCodeOrNoRelatedProductMeansNeeded)
{
    g_relatedVersions = {};
    EXPECT_EQ(1, CheckRelatedProducts(L"", L"1.2.3"));
    // An empty upgrade code returns 1 before anything about checking is logged, and the log may
    // not exist at all.
    EXPECT_FALSE(temp.LogExists() && temp.ReadLog().find("Checking") != std::string::npos);
    EXPECT_EQ(1, CheckRelatedProducts(L"{CODE}", L"1.2.3"));
    EXPECT_THAT(temp.ReadLog(), HasSubstr("No related products for this UpgradeCode\r\n"));
}

class Net4Test : public ::testing::Test
{
protected:
    void SetValues(DWORD install, const DWORD* release)
    {
        CRegistryKey key;
        ASSERT_TRUE(key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full",
                             CRegistryKey::MODE_WRITE));
        // 4 is the size of the DWORD. Release is written only when a pointer is given, so a test
        // can leave it absent.
        RegSetValueExW(key.GetHandle(), L"Install", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&install), 4);
        if (release)
            RegSetValueExW(key.GetHandle(), L"Release", 0, REG_DWORD, reinterpret_cast<const BYTE*>(release), 4);
    }
    CThrowingScope throwing;
    CScratchTempFolder temp;
    CScratchRoot machine{HKEY_LOCAL_MACHINE};
};

TEST_F(Net4Test, MissingKeyOrInstallNotOneIsNotInstalled)
{
    EXPECT_FALSE(checkNet40(L""));
    SetValues(0, nullptr);
    EXPECT_FALSE(checkNet40(L""));
    EXPECT_THAT(temp.ReadLog(), HasSubstr("[Setup] checkNet40: Install=0\r\n\r\n"));
}

TEST_F(Net4Test, ReleaseMustReachTheMinimum)
{
    DWORD release = 378389;
    SetValues(1, &release);
    EXPECT_TRUE(checkNet40(L""));
    EXPECT_TRUE(checkNet40(L"378389"));
    // A minimum one above the installed release is not reached. Text that is not a number also
    // gives false and is logged.
    EXPECT_FALSE(checkNet40(L"378390"));
    EXPECT_FALSE(checkNet40(L"abc"));
    EXPECT_THAT(temp.ReadLog(), HasSubstr("[Setup] checkNet40: ERROR value: abc\r\n\r\n"));
}

TEST_F(Net4Test, NoReleaseValueWithAMinimumIsNotInstalled)
{
    SetValues(1, nullptr);
    EXPECT_TRUE(checkNet40(L""));
    EXPECT_FALSE(checkNet40(L"1"));
    EXPECT_THAT(temp.ReadLog(), HasSubstr("CheckNet40 Release don't defined, Version=\r\n\r\n"));
}
}  // namespace
