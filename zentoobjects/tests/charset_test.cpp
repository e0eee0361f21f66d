// Character classes, CUnicodeSet pages and the code-page conversions.
#include "UnicodeString.h"
#include "charset.h"
#include "errorcapture.h"
#include <gtest/gtest.h>

TEST(CharacterClasses, StringWhitespaceHasExactlyItsMembers)
{
    const unsigned members[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                                0x200A, 0x2028, 0x2029, 0x202F, 0x3000};
    for (unsigned c : members)
        EXPECT_TRUE(IsStringWhitespace(c)) << std::hex << c;
    const unsigned others[] = {0x00, 0x08, 0x0E, 0x1F, 0x21, 'a', 0x84, 0x86, 0x9F, 0x200B, 0x2027, 0x202E,
                               0x205F, 0xFEFF, 0x3001, 0x10000};
    for (unsigned c : others)
        EXPECT_FALSE(IsStringWhitespace(c)) << std::hex << c;
}

TEST(CharacterClasses, NoBreakSpaceIsStringButNotPathWhitespace)
{
    EXPECT_TRUE(IsStringWhitespace(0xA0));
    EXPECT_FALSE(IsPathWhitespace(0xA0));
    EXPECT_TRUE(IsPathWhitespace(0x20));
    EXPECT_TRUE(IsPathWhitespace(0x3000));
}

TEST(CharacterClasses, DigitsAreAsciiOnly)
{
    for (unsigned c = '0'; c <= '9'; ++c)
        EXPECT_TRUE(IsDecimalDigit(c));
    EXPECT_FALSE(IsDecimalDigit('/'));
    EXPECT_FALSE(IsDecimalDigit(':'));
    EXPECT_FALSE(IsDecimalDigit(0x0660));  // Arabic-Indic zero
    EXPECT_FALSE(IsDecimalDigit(0xFF10));  // full-width zero
}

TEST(CharacterClasses, StringWhitespaceUsesFourPages)
{
    EXPECT_EQ(GetStringWhitespaceSet().CountPages(), 4);  // blocks 0, 5, 8 and 12
    EXPECT_EQ(GetDecimalDigitSet().CountPages(), 1);
}

TEST(UnicodeSet, PagesComeFromTheSharedPoolAndGoBack)
{
    size_t before = GetCharsetPoolBytesInUse();
    {
        CUnicodeSet set;
        EXPECT_FALSE(set.Contains(0x4E00));
        EXPECT_EQ(GetCharsetPoolBytesInUse(), before);  // a missing page is not allocated by a lookup
        set.Add(0x4E00);
        set.Add(0x4E01);
        set.Add(0xFFFF);
        EXPECT_TRUE(set.Contains(0x4E00));
        EXPECT_TRUE(set.Contains(0x4E01));
        EXPECT_FALSE(set.Contains(0x4E02));
        EXPECT_TRUE(set.Contains(0xFFFF));
        EXPECT_FALSE(set.Contains(0x4DFF));
        EXPECT_EQ(set.CountPages(), 2);
        EXPECT_EQ(GetCharsetPoolBytesInUse(), before + 2 * CUnicodeSet::kPageBytes);
    }
    EXPECT_EQ(GetCharsetPoolBytesInUse(), before);
}

TEST(CodePageFlags, FlaglessPagesAndTheDefaults)
{
    const UINT flagless[] = {42, 50220, 50221, 50222, 50225, 50227, 50229, 52936, 54936, 57002, 57011, 65000, 65001};
    for (UINT codePage : flagless)
    {
        EXPECT_EQ(GetMultiByteToWideCharFlags(codePage), 0u) << codePage;
        EXPECT_EQ(GetWideCharToMultiByteFlags(codePage), 0u) << codePage;
    }
    const UINT flagged[] = {437, 850, 1250, 1251, 1252, 50000, 50223, 50228, 57001, 57012};
    for (UINT codePage : flagged)
    {
        // MB_PRECOMPOSED; WC_COMPOSITECHECK | WC_SEPCHARS.
        EXPECT_EQ(GetMultiByteToWideCharFlags(codePage), 1u) << codePage;
        EXPECT_EQ(GetWideCharToMultiByteFlags(codePage), 0x220u) << codePage;
    }
}

TEST(CodePageConversion, Utf8AndAnsiReadTheSameBytesDifferently)
{
    const char bytes[] = "\xC3\xA9";
    CUnicodeString fromUtf8(bytes, 2, 65001);
    EXPECT_EQ(fromUtf8.GetLength(), 1);
    EXPECT_EQ(fromUtf8[0], 0x00E9);
    CUnicodeString fromAnsi(bytes, 2, 1252);
    EXPECT_EQ(fromAnsi, L"\u00C3\u00A9");
    EXPECT_EQ(CUnicodeString(bytes, 65001), L"\u00E9");
}

TEST(CodePageConversion, WideToNarrowAndBack)
{
    const CUnicodeString text(L"caf\u00E9 \u20AC");
    CString ansi = text.ToNarrow(1252);
    EXPECT_EQ(ansi, "caf\xE9 \x80");
    EXPECT_EQ(ansi.ToUnicode(1252), text);
    CString utf8(text, 65001);
    EXPECT_EQ(utf8, "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(CUnicodeString::ToNarrowString(L"abc", 2, 1252), "ab");
}

// Damaged text is no programming error: an undefined sequence becomes U+FFFD and the
// rest of the text is kept, also the byte behind a lead byte whose pair is undefined.
TEST(CodePageConversion, DamagedSequencesBecomeReplacementsAndTheRestIsKept)
{
    struct SCase
    {
        const char* bytes;
        UINT codePage;
        const wchar_t* text;
    } const cases[] = {
        {"abc\x82", 932, L"abc\uFFFD"},            // a double-byte character cut at the end
        {"a\x82\r\nb", 932, L"a\uFFFD\r\nb"},      // a lead byte before a line break
        {"\x82\xA0\x82", 932, L"\u3042\uFFFD"},     // a whole character, then a cut one
        {"\x82\xA0", 932, L"\u3042"},
        {"abc\x81", 936, L"abc\uFFFD"},
        {"Caf\xC3", 65001, L"Caf\uFFFD"},
        {"a\xC3\nb", 65001, L"a\uFFFD\nb"},
        {"a\xC0\x8A" "b", 65001, L"a\uFFFD\uFFFDb"},    // a line feed spelled in two bytes
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(std::wstring(CUnicodeString(c.bytes, c.codePage).GetString()), c.text);
        EXPECT_EQ(std::wstring(CString(c.bytes).ToUnicode(c.codePage).GetString()), c.text);
    }
}

TEST(CodePageConversion, OemTextKeepsItsControlCharacters)
{
    // Line breaks and tabs of OEM text stay control characters, never glyphs.
    CUnicodeString text("a\r\n\tb", CP_OEMCP);
    EXPECT_EQ(text, L"a\r\n\tb");
    CUnicodeString dos("a\r\nb", 437);
    EXPECT_EQ(dos, L"a\r\nb");
}

TEST(CodePageConversion, EmptyInputsGiveTheSharedEmptyBody)
{
    EXPECT_TRUE(CUnicodeString("", 1252).SharesBodyWith(CUnicodeString()));
    EXPECT_TRUE(CUnicodeString(static_cast<const char*>(nullptr), 1252).SharesBodyWith(CUnicodeString()));
    EXPECT_TRUE(CUnicodeString("abc", 0, 65001).SharesBodyWith(CUnicodeString()));
    EXPECT_TRUE(CString(L"", 1252).SharesBodyWith(CString()));
    EXPECT_TRUE(CString(L"abc", 0, 1252).SharesBodyWith(CString()));
}

TEST(CodePageConversion, LengthStopsAtAnEmbeddedNul)
{
    CUnicodeString text("ab\0cd", 5, 1252);
    EXPECT_EQ(text.GetLength(), 2);
    EXPECT_EQ(text, L"ab");
    CString narrow(L"xy\0z", 4, 1252);
    EXPECT_EQ(narrow.GetLength(), 2);
}

using CodePageConversionDeathTest = ::testing::Test;

TEST(CodePageConversionDeathTest, AnUnknownCodePageIsAnInternalError)
{
    EXPECT_INTERNAL_ERROR(CUnicodeString("abc", 3, 12345), "unicodestring");
    EXPECT_INTERNAL_ERROR(CString(L"abc", 3, 12345), "string.cpp");
}
