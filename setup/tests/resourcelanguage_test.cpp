// The language of setup's texts chosen among all string-table blocks of a module, and the
// consistency failure for a table language that the framework does not know.
#include "ResourceTools.h"
#include "setuptestkit.h"
#include <gtest/gtest.h>

namespace
{
class CDataModule
{
public:
    explicit CDataModule(const wchar_t* name)
        : m_module(LoadLibraryExW(name, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE))
    {
    }
    ~CDataModule()
    {
        if (m_module)
            FreeLibrary(m_module);
    }
    CDataModule(const CDataModule&) = delete;
    CDataModule& operator=(const CDataModule&) = delete;
    HMODULE Get() const { return m_module; }

private:
    HMODULE m_module;
};

TEST(ResourceLanguage, ALanguageFoundOnlyInALaterBlockCounts)
{
    CDataModule tables(L"tables_late.dll");
    ASSERT_NE(nullptr, tables.Get());
    EXPECT_EQ(1049, ChooseResourceLanguage(tables.Get(), 1049));
    EXPECT_EQ(1049, ChooseResourceLanguage(tables.Get(), MAKELANGID(LANG_RUSSIAN, SUBLANG_NEUTRAL)));
    EXPECT_EQ(1033, ChooseResourceLanguage(tables.Get(), 2057));
    EXPECT_EQ(0, ChooseResourceLanguage(tables.Get(), 1031));
}

TEST(ResourceLanguage, ATableLanguageTheFrameworkLacksIsAConsistencyFailure)
{
    CDataModule tables(L"tables_unknown.dll");
    ASSERT_NE(nullptr, tables.Get());
    SCaught caught = CatchFrameworkError([&] { ChooseResourceLanguage(tables.Get(), 1033); });
    EXPECT_TRUE(caught.internalError);
}
}  // namespace
