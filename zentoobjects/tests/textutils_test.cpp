// Numbers, booleans, formatting, message parameters, string resources and splitting.
#include "UnicodeString.h"
#include "errorcapture.h"
#include "frameworkseams.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
// The two operations Split asks of an array.
struct SPieces
{
    std::vector<std::wstring> items{L"stale"};
    void DeleteAll() { items.clear(); }
    void Add(const CUnicodeString& piece) { items.push_back(piece.GetString()); }
};
}  // namespace

TEST(NumberParsing, UnsignedTable)
{
    struct SCase
    {
        const wchar_t* text;
        bool ok;
        unsigned value;
    };
    const SCase cases[] = {
        {L"  42  ", true, 42},       {L"42a", false, 0},          {L"", false, 0},
        {L"4294967296", false, 0},   {L"-1", true, 4294967295u},  {L"4294967295", true, 4294967295u},
        {L"\u00a07\u3000", true, 7}, {L"+8", true, 8},            {L"   ", false, 0},
        {L"1 2", false, 0},          {L"0x10", false, 0},
    };
    for (const SCase& c : cases)
    {
        unsigned value = 12345;
        EXPECT_EQ(CUnicodeString(c.text).ParseUInt(value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345u) << c.text;  // unchanged on failure
    }
}

TEST(NumberParsing, SignedTable)
{
    struct SCase
    {
        const wchar_t* text;
        bool ok;
        int value;
    };
    const SCase cases[] = {
        {L" -5 ", true, -5},          {L"2147483647", true, 2147483647}, {L"2147483648", false, 0},
        {L"-2147483648", true, -2147483647 - 1}, {L"-2147483649", false, 0}, {L"12x", false, 0},
    };
    for (const SCase& c : cases)
    {
        int value = 777;
        EXPECT_EQ(CUnicodeString(c.text).ParseInt(value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 777) << c.text;
    }
}

TEST(BooleanParsing, Table)
{
    struct SCase
    {
        const wchar_t* text;
        bool ok;
        bool value;
    };
    const SCase cases[] = {
        {L" Yes ", true, true}, {L"TRUE", true, true}, {L"on", true, true},   {L"1", true, true},
        {L"off", true, false},  {L"No", true, false},  {L"\t0\r\n", true, false}, {L"FALSE", true, false},
        {L"2", false, false},   {L"", false, false},   {L"yes please", false, false},
    };
    for (const SCase& c : cases)
    {
        for (bool start : {false, true})
        {
            bool value = start;
            EXPECT_EQ(CUnicodeString(c.text).ParseBool(value), c.ok) << c.text;
            EXPECT_EQ(value, c.ok ? c.value : start) << c.text;
        }
    }
}

TEST(NumberPrinting, Table)
{
    EXPECT_EQ(CUnicodeString::FromInt(-1, 16), L"ffffffff");
    EXPECT_EQ(CUnicodeString::FromInt(-1, 10), L"-1");
    EXPECT_EQ(CUnicodeString::FromInt(-1), L"-1");
    EXPECT_EQ(CUnicodeString::FromInt(5, 2), L"101");
    EXPECT_EQ(CUnicodeString::FromInt(35, 36), L"z");
    EXPECT_EQ(CUnicodeString::FromInt(-2147483647 - 1), L"-2147483648");
    EXPECT_EQ(CUnicodeString::FromUInt(4294967295u), L"4294967295");
    EXPECT_EQ(CUnicodeString::FromUInt(255, 16), L"ff");
    EXPECT_EQ(CUnicodeString::FromWord(0x12345), L"9029");
    EXPECT_EQ(CUnicodeString::FromBool(true), L"true");
    EXPECT_EQ(CUnicodeString::FromBool(false), L"false");
    EXPECT_EQ(FormatHex(0x1F), L"0x1f");
    EXPECT_EQ(FormatHex(0), L"0x0");
    EXPECT_EQ(CString::FromInt(-42), "-42");
    EXPECT_EQ(CString::FromUInt(4294967295u), "4294967295");
}

TEST(Formatting, ShortAndLongTexts)
{
    CUnicodeString text;
    text.Format(L"%d-%s-%x", 42, L"wide", 255);
    EXPECT_EQ(text, L"42-wide-ff");

    std::wstring piece(1000, L'p');
    text.Format(L"<%s>", piece.c_str());  // needs doublings past 256 characters
    EXPECT_EQ(text.GetLength(), 1002);
    EXPECT_EQ(std::wstring(text.GetString()), L"<" + piece + L">");
}

TEST(Formatting, ExactFitsAreTerminated)
{
    for (int length : {255, 256, 257, 512})
    {
        std::wstring piece(length, L'e');
        CUnicodeString text;
        text.Format(L"%s", piece.c_str());
        EXPECT_EQ(text.GetLength(), length);
        EXPECT_EQ(std::wstring(text.GetString()), piece);
    }
}

TEST(Formatting, TheOwnTextMayBeAnArgument)
{
    // Bodies big enough for in-place printing: the text must not be overwritten while read.
    std::wstring wide = L"a" + std::wstring(299, L'w');
    CUnicodeString text(wide.c_str());
    text.Format(L"[%s|%d]", text.GetString(), text.GetLength());
    EXPECT_EQ(std::wstring(text.GetString()), L"[" + wide + L"|300]");

    std::string narrowText = "n" + std::string(599, 'x');
    CString narrow(narrowText.c_str());
    narrow.Format("<%s>", narrow.GetString());
    EXPECT_EQ(std::string(narrow.GetString()), "<" + narrowText + ">");
}

TEST(Formatting, EmptyResultAndNarrowText)
{
    CUnicodeString text(L"old");
    text.Format(L"%s", L"");
    EXPECT_TRUE(text.IsEmpty());

    CString narrow;
    narrow.Format("%s=%u", "key", 7u);
    EXPECT_EQ(narrow, "key=7");
    std::string piece(600, 'n');
    narrow.Format("%s!", piece.c_str());
    EXPECT_EQ(narrow.GetLength(), 601);
    std::string exact(256, 'x');
    narrow.Format("%s", exact.c_str());
    EXPECT_EQ(std::string(narrow.GetString()), exact);
}

TEST(MessageParameters, SubstitutionTable)
{
    struct SCase
    {
        const wchar_t* templateText;
        const wchar_t* expected;
    };
    const CUnicodeString params[] = {L"a", L"b"};
    const SCase cases[] = {
        {L"Value %1 of %0%", L"Value b of a%"},
        {L"%5 gone", L" gone"},
        {L"%x stays", L"%x stays"},
        {L"%%1", L"%b"},
        {L"%01", L"b"},
        {L"%", L"%"},
        {L"100%", L"100%"},
        {L"%99999999999 big", L"%99999999999 big"},
        {L"no params", L"no params"},
        {L"%0%1%0", L"aba"},
        {L"", L""},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CUnicodeString(c.templateText).SubstituteParams(params, 2), c.expected) << c.templateText;
    EXPECT_EQ(CUnicodeString(L"%0+%1+%2").SubstituteParams(L"x", L"y", L"z"), L"x+y+z");
    EXPECT_EQ(CUnicodeString(L"[%0]").SubstituteParams(CUnicodeString(L"one")), L"[one]");
}

TEST(MessageParameters, CheckFindsWrongCountsAndGaps)
{
    CUnicodeString problems[2];
    ASSERT_EQ(CUnicodeString::GetMessageParamsProblems(L"%0 %2", 3, problems), 2);
    EXPECT_EQ(problems[0], L"Number of params in message \"%0 %2\" is invalid: 2, expected 3.");
    EXPECT_EQ(problems[1], L"Some parameters in message \"%0 %2\" are missing: 1.");

    ASSERT_EQ(CUnicodeString::GetMessageParamsProblems(L"%3 %0 %3", 2, problems), 1);
    EXPECT_EQ(problems[0], L"Some parameters in message \"%3 %0 %3\" are missing: 1 ,2.");

    EXPECT_EQ(CUnicodeString::GetMessageParamsProblems(L"%1 and %0", 2, problems), 0);
    EXPECT_EQ(CUnicodeString::GetMessageParamsProblems(L"plain", 0, problems), 0);

    // A damaged text naming a huge parameter lists the first hundred gaps, not two billion.
    std::wstring firstHundred;
    for (int number = 1; number <= 100; ++number)
        firstHundred += (number > 1 ? L" ," : L"") + std::to_wstring(number);
    const wchar_t* huge = L"%0 %2147483647";
    ASSERT_EQ(CUnicodeString::GetMessageParamsProblems(huge, 2, problems), 1);
    EXPECT_EQ(std::wstring(problems[0].GetString()),
              L"Some parameters in message \"%0 %2147483647\" are missing: " + firstHundred + L" ,....");
}

TEST(Splitting, EmptyPiecesAreDropped)
{
    struct SCase
    {
        const wchar_t* text;
        const wchar_t* separator;
        std::vector<std::wstring> pieces;
    };
    const SCase cases[] = {
        {L",a,,b,", L",", {L"a", L"b"}},
        {L"one", L",", {L"one"}},
        {L"", L",", {}},
        {L"a::b::::c", L"::", {L"a", L"b", L"c"}},
        {L",,,", L",", {}},
    };
    for (const SCase& c : cases)
    {
        SPieces pieces;
        CUnicodeString(c.text).Split(c.separator, pieces);
        EXPECT_EQ(pieces.items, c.pieces) << c.text;
    }
}

TEST(StringResources, LoadingShortLongAndMissingTexts)
{
    HMODULE module = GetModuleHandleW(nullptr);
    CUnicodeString text;
    EXPECT_TRUE(text.LoadString(module, 101));
    EXPECT_EQ(text, L"Hello");
    EXPECT_TRUE(text.LoadString(module, 102));  // longer than the first limit of 127
    EXPECT_EQ(std::wstring(text.GetString()), std::wstring(300, L'L'));
    CUnicodeString missing(L"old");
    EXPECT_FALSE(missing.LoadString(module, 4242));
    EXPECT_TRUE(missing.IsEmpty());
}

TEST(Addresses, FormatAddressWithModuleNamesTheModule)
{
    CUnicodeString inModule = FormatAddressWithModule(reinterpret_cast<const void*>(&FormatHex));
    EXPECT_EQ(inModule.Find(L"0x"), 0);
    EXPECT_NE(inModule.FindNoCase(L"zentoobjects_textutils_tests.exe)"), -1) << inModule.ToNarrow(CP_UTF8).GetString();

    int onStack = 0;
    CUnicodeString plain = FormatAddressWithModule(&onStack);
    EXPECT_EQ(plain.Find(L" ("), -1);
    CUnicodeString expected;
    expected.Format(L"0x%p", static_cast<void*>(&onStack));
    EXPECT_EQ(plain, expected);
}

using TextUtilsDeathTest = ::testing::Test;

TEST(TextUtilsDeathTest, BadArgumentsAreInternalErrors)
{
    CUnicodeString text(L"a,b");
    SPieces pieces;
    EXPECT_INTERNAL_ERROR(text.Split(L"", pieces), "stringformat");
    EXPECT_INTERNAL_ERROR(text.LoadString(nullptr, 1), "stringformat");
}

TEST(TextUtilsDeathTest, AFormatTheRuntimeCannotPrintIsAnInternalError)
{
    // A character that the ANSI code page cannot hold makes the runtime fail at every
    // size: the formatter must stop instead of growing without end.
    CString narrow;
    EXPECT_INTERNAL_ERROR(narrow.Format("%S", L"\u4E00"), "string.cpp");
}
