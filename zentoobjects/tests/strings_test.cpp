// CUnicodeString and CString: body sharing, the growth rule and the operations.
#include "UnicodeString.h"
#include "errorcapture.h"
#include <gtest/gtest.h>
#include <climits>
#include <vector>

namespace
{
struct SGrowthStep
{
    int length;   // length after the append that reallocated
    int granted;  // bytes of the new body
};

template <class TString, class TChar>
std::vector<SGrowthStep> AppendOneAtATime(int count, TChar c)
{
    std::vector<SGrowthStep> steps;
    TString text;
    const TChar* chars = text.GetString();
    for (int i = 0; i < count; ++i)
    {
        text.AppendChar(c);
        if (text.GetString() != chars)
            steps.push_back({text.GetLength(), text.GetGrantedBytes()});
        chars = text.GetString();
    }
    return steps;
}

void ExpectSteps(const std::vector<SGrowthStep>& actual, const std::vector<SGrowthStep>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(actual[i].length, expected[i].length) << "step " << i;
        EXPECT_EQ(actual[i].granted, expected[i].granted) << "step " << i;
    }
}
}  // namespace

TEST(StringGrowth, WideAppendReallocatesAtSizeClassesThenByAFifth)
{
    // Bodies need 2n + 14 bytes: exact size classes up to 128 bytes, then
    // max(n, length + length / 5) characters.
    ExpectSteps(AppendOneAtATime<CUnicodeString>(100, L'x'),
                {{1, 32}, {10, 64}, {26, 128}, {58, 150}, {69, 176}, {82, 208}, {98, 246}});
}

TEST(StringGrowth, NarrowAppendUsesNPlus13Bytes)
{
    ExpectSteps(AppendOneAtATime<CString>(138, 'x'), {{1, 32}, {20, 64}, {52, 128}, {116, 151}});
}

TEST(StringGrowth, FiftySevenCharactersFillA128ByteBody)
{
    CUnicodeString text(std::wstring(57, L'a').c_str());
    EXPECT_EQ(text.GetGrantedBytes(), 128);
    text.AppendChar(L'b');
    EXPECT_EQ(text.GetGrantedBytes(), 150);  // room for 57 + 57 / 5 = 68 characters
}

TEST(StringGrowth, LongBodiesAreExactWhenBuilt)
{
    CUnicodeString text(std::wstring(200, L'a').c_str());
    EXPECT_EQ(text.GetGrantedBytes(), 2 * 200 + 14);
    CString narrow(std::string(200, 'a').c_str());
    EXPECT_EQ(narrow.GetGrantedBytes(), 200 + 13);
}

TEST(StringSharing, EmptyResultsShareTheStaticEmptyBody)
{
    const CUnicodeString empty;
    CUnicodeString text(L"abcdef");
    EXPECT_TRUE(text.Mid(3, 0).SharesBodyWith(empty));
    EXPECT_TRUE(text.Left(0).SharesBodyWith(empty));
    EXPECT_TRUE(CUnicodeString(L"").SharesBodyWith(empty));
    EXPECT_TRUE(CUnicodeString(L"abc", 0).SharesBodyWith(empty));
    EXPECT_TRUE((CUnicodeString() + CUnicodeString()).SharesBodyWith(empty));
    CUnicodeString shared(text);
    shared.Empty();  // not the sole owner: back to the empty body
    EXPECT_TRUE(shared.SharesBodyWith(empty));
    EXPECT_EQ(text, L"abcdef");
    EXPECT_TRUE(CString("").SharesBodyWith(CString()));
}

TEST(StringSharing, CopiesShareUntilOneIsChanged)
{
    struct SChange
    {
        const char* name;
        void (*apply)(CUnicodeString&);
        const wchar_t* expected;
    };
    const SChange changes[] = {
        {"AppendChar", [](CUnicodeString& s) { s.AppendChar(L'!'); }, L"Hello World!"},
        {"Append", [](CUnicodeString& s) { s.Append(L"??", 1); }, L"Hello World?"},
        {"Truncate", [](CUnicodeString& s) { s.Truncate(5); }, L"Hello"},
        {"DeleteFirst", [](CUnicodeString& s) { s.DeleteFirst(6); }, L"World"},
        {"RemoveAt", [](CUnicodeString& s) { s.RemoveAt(5, 6); }, L"Hello"},
        {"Insert", [](CUnicodeString& s) { s.Insert(L"big ", 4, 6); }, L"Hello big World"},
        {"Replace", [](CUnicodeString& s) { s.Replace(0, 5, L"Goodbye", 7); }, L"Goodbye World"},
        {"MakeLower", [](CUnicodeString& s) { s.MakeLower(); }, L"hello world"},
        {"GetBuffer", [](CUnicodeString& s) { s.GetBuffer()[0] = L'J'; }, L"Jello World"},
        {"Assign", [](CUnicodeString& s) { s.Assign(L"Hi", 2); }, L"Hi"},
        {"Empty", [](CUnicodeString& s) { s.Empty(); }, L""},
    };
    for (const SChange& change : changes)
    {
        CUnicodeString original(L"Hello World");
        CUnicodeString copy(original);
        EXPECT_TRUE(copy.SharesBodyWith(original));
        change.apply(copy);
        EXPECT_EQ(copy, change.expected) << change.name;
        EXPECT_EQ(original, L"Hello World") << change.name;
        EXPECT_FALSE(copy.SharesBodyWith(original)) << change.name;
    }
}

TEST(StringSharing, ReleaseBufferOfACopyLeavesTheOriginal)
{
    // The length of a text with an embedded NUL is cut at the NUL in the copy alone.
    CUnicodeString original(L"ab\0cd", 5);
    CUnicodeString copy(original);
    copy.ReleaseBuffer();
    EXPECT_EQ(2, copy.GetLength());
    EXPECT_EQ(5, original.GetLength());
    EXPECT_EQ(L'd', original[4]);
    CString narrow("xy\0z", 4);
    CString narrowCopy(narrow);
    narrowCopy.ReleaseBuffer();
    EXPECT_EQ(2, narrowCopy.GetLength());
    EXPECT_EQ(4, narrow.GetLength());
}

TEST(StringSharing, SoleOwnerChangesInPlace)
{
    CUnicodeString text(L"Hello World");
    const wchar_t* chars = text.GetString();
    text.Truncate(5);
    text.AppendChar(L'!');
    text.Assign(L"abc", 3);
    EXPECT_EQ(text.GetString(), chars);
    EXPECT_EQ(text, L"abc");
}

TEST(StringSharing, AssignmentIsSelfSafe)
{
    CUnicodeString text(L"keep me");
    CUnicodeString& alias = text;
    text = alias;
    EXPECT_EQ(text, L"keep me");
}

TEST(StringSelfReference, AppendingAStringToItselfDoublesIt)
{
    CUnicodeString text(L"abc");
    text += text;
    EXPECT_EQ(text, L"abcabc");
    CUnicodeString longer(std::wstring(57, L'q').c_str());  // the append reallocates the body
    longer += longer;
    EXPECT_EQ(longer, std::wstring(114, L'q').c_str());
}

TEST(StringSelfReference, RunsOfTheOwnBodyAreCopiedBeforeItMoves)
{
    CUnicodeString text(std::wstring(57, L'a').c_str());
    text.Append(text.GetString() + 50, 7);  // needs a new body
    EXPECT_EQ(text.GetLength(), 64);
    EXPECT_EQ(text, std::wstring(64, L'a').c_str());

    CUnicodeString word(L"abcd");
    word.Insert(word.GetString() + 1, 2, 0);
    EXPECT_EQ(word, L"bcabcd");
    word.Replace(0, 2, word);
    EXPECT_EQ(word, L"bcabcdabcd");
    CUnicodeString overlap(L"0123456789");
    overlap.Assign(overlap.GetString() + 2, 5);
    EXPECT_EQ(overlap, L"23456");
    CUnicodeString inserted(L"xy");
    inserted.Insert(1, inserted);
    EXPECT_EQ(inserted, L"xxyy");
}

TEST(StringOperations, Searching)
{
    const CUnicodeString text(L"a.exe.exe");
    EXPECT_EQ(text.ReverseFind(L".exe", text.GetLength()), 5);
    EXPECT_EQ(text.ReverseFind(L".exe", 8), 1);
    EXPECT_EQ(text.ReverseFind(L".dll"), -1);
    EXPECT_EQ(text.Find(L".exe"), 1);
    EXPECT_EQ(text.Find(L".exe", 2), 5);
    EXPECT_EQ(text.Find(L'x', 4), 7);
    EXPECT_EQ(text.Find(L'z'), -1);
    EXPECT_EQ(text.Find(L'a', 9), -1);
    EXPECT_EQ(CUnicodeString(L"Program FILES").FindNoCase(L"files"), 8);
    EXPECT_EQ(text.CommonPrefixLength(L"a.exx"), 4);
    EXPECT_EQ(text.CommonPrefixLength(L""), 0);
}

TEST(StringOperations, SearchingStopsAtAnEmbeddedNul)
{
    const CUnicodeString text(L"ab\0cd", 5);
    EXPECT_EQ(text.GetLength(), 5);
    EXPECT_EQ(text.Find(L'c'), -1);
    EXPECT_EQ(text.Find(L"cd"), -1);
    EXPECT_TRUE(text == L"ab");
    EXPECT_FALSE(text == CUnicodeString(L"ab"));  // lengths differ
}

TEST(StringOperations, Pieces)
{
    const CUnicodeString text(L"C:\\dir:file.txt");
    EXPECT_EQ(text.Mid(3, 3), L"dir");
    EXPECT_EQ(text.Mid(7), L"file.txt");
    EXPECT_EQ(text.Left(2), L"C:");
    EXPECT_EQ(text.Right(3), L"txt");
    EXPECT_EQ(text.AfterLastColon(), L"file.txt");
    EXPECT_EQ(CUnicodeString(L"nocolon").AfterLastColon(), L"nocolon");
    EXPECT_EQ(CUnicodeString(L"end:").AfterLastColon(), L"");
}

TEST(StringOperations, Whitespace)
{
    CUnicodeString text(L" \t\u00a0\u3000 word \r\n\u2029");
    EXPECT_EQ(text.CountWhitespace(0), 5);
    EXPECT_EQ(text.CountWhitespace(5), 0);
    text.TrimRight();
    EXPECT_EQ(text, L" \t\u00a0\u3000 word");

    CUnicodeString clean(L"word");
    CUnicodeString copy(clean);
    copy.TrimRight();  // nothing to drop: no copy is made
    EXPECT_TRUE(copy.SharesBodyWith(clean));
    CUnicodeString blank(L" \t ");
    blank.TrimRight();
    EXPECT_TRUE(blank.IsEmpty());
}

TEST(StringOperations, UnescapeNewLines)
{
    struct SCase
    {
        const wchar_t* input;
        const wchar_t* expected;
    };
    const SCase cases[] = {
        {L"one\\ntwo", L"one\ntwo"}, {L"\\n", L"\n"},   {L"a\\\\nb", L"a\\\nb"},
        {L"tail\\", L"tail\\"},     {L"\\x", L"\\x"}, {L"none", L"none"},
    };
    for (const SCase& c : cases)
    {
        CUnicodeString text(c.input);
        text.UnescapeNewLines();
        EXPECT_EQ(text, c.expected) << c.input;
    }
}

TEST(StringOperations, BuffersAndBuilding)
{
    CUnicodeString text;
    wchar_t* buffer = text.GetBuffer(10);
    wcscpy(buffer, L"abc");
    text.ReleaseBuffer();
    EXPECT_EQ(text.GetLength(), 3);

    const wchar_t raw[] = {L'x', L'y', L'\0', L'z'};
    EXPECT_EQ(CUnicodeString::FromBuffer(raw, 4), L"xy");
    EXPECT_EQ(CUnicodeString::FromBuffer(L"abcdef", 3), L"abc");
    EXPECT_EQ(CUnicodeString::FromBuffer(L"abcdef", 3).GetLength(), 3);

    EXPECT_EQ(CUnicodeString(L"ab") + L"cd", L"abcd");
    EXPECT_EQ(L"ab" + CUnicodeString(L"cd"), L"abcd");
    EXPECT_EQ(L'<' + CUnicodeString(L"x") + L'>', L"<x>");
    EXPECT_EQ(CString("ab") + "cd", "abcd");
    EXPECT_EQ("ab" + CString("cd"), "abcd");
    EXPECT_EQ(CString("ab") + CString("cd"), "abcd");

    CString narrow("Hello");
    narrow.Replace(1, 4, "ELLO", 4);
    EXPECT_EQ(narrow.Mid(1, 3), "ELL");
}

// Broken indexes are consistency failures; the internal error names this file's source.
using StringIndexDeathTest = ::testing::Test;

TEST(StringIndexDeathTest, OutOfRangeIndexesAreInternalErrors)
{
    CUnicodeString text(L"abc");
    EXPECT_INTERNAL_ERROR(text.Mid(-1, 1), "basicstring");
    EXPECT_INTERNAL_ERROR(text.Mid(2, 2), "basicstring");
    EXPECT_INTERNAL_ERROR(text.Mid(4), "basicstring");
    EXPECT_INTERNAL_ERROR(text.Truncate(4), "basicstring");
    EXPECT_INTERNAL_ERROR(text.Truncate(-1), "basicstring");
    EXPECT_INTERNAL_ERROR(text.Insert(L"x", 1, 4), "basicstring");
    EXPECT_INTERNAL_ERROR(text.Replace(2, 2, L"x", 1), "basicstring");
    EXPECT_INTERNAL_ERROR(text.Replace(-1, 1, L"x", 1), "basicstring");
    EXPECT_INTERNAL_ERROR(text.RemoveAt(1, 3), "basicstring");
    EXPECT_INTERNAL_ERROR(text.DeleteFirst(4), "basicstring");
    EXPECT_INTERNAL_ERROR(text.Right(4), "basicstring");
    EXPECT_EQ(text, L"abc");
}

// Lengths whose body would not fit the 32-bit granted size raise the memory error
// before anything is written, instead of wrapping to a small body and writing past it.

TEST(StringLimits, LengthsBeyondA32BitBodyAreMemoryErrors)
{
    const int kHuge = INT_MAX - 1;  // a body of kHuge + 13 bytes or more
    CUnicodeString wide(L"abc");
    CString narrow("abc");
    const wchar_t wideUnit[] = L"x";
    const char narrowUnit[] = "x";
    EXPECT_TRUE(RaisesMemoryError([&] { wide.GetBuffer(0x40000000); }));  // 2n + 14 bytes overflow
    EXPECT_TRUE(RaisesMemoryError([&] { narrow.GetBuffer(kHuge); }));
    EXPECT_TRUE(RaisesMemoryError([&] { wide.Append(wideUnit, INT_MAX); }));  // length + count overflow
    EXPECT_TRUE(RaisesMemoryError([&] { narrow.Append(narrowUnit, INT_MAX - 1); }));
    EXPECT_TRUE(RaisesMemoryError([&] { wide.Insert(wideUnit, INT_MAX, 1); }));
    EXPECT_TRUE(RaisesMemoryError([&] { wide.Replace(0, 1, wideUnit, INT_MAX); }));
    EXPECT_TRUE(RaisesMemoryError([&] { wide.Assign(wideUnit, kHuge); }));
    EXPECT_TRUE(RaisesMemoryError([&] { CUnicodeString::Concat(wideUnit, INT_MAX, wideUnit, 2); }));
    EXPECT_EQ(wide, L"abc");  // nothing changed
    EXPECT_EQ(narrow, "abc");
}

// Static strings are built after the allocators and destroyed before them; a wrong
// order would fail here or crash the process at exit.
namespace
{
CUnicodeString g_staticShort(L"built before main");
CUnicodeString g_staticLong(std::wstring(300, L's').c_str());
CString g_staticNarrow("narrow static");
}  // namespace

TEST(StringStatics, StaticStringsAreReadyBeforeMain)
{
    EXPECT_EQ(g_staticShort, L"built before main");
    EXPECT_EQ(g_staticLong.GetLength(), 300);
    EXPECT_EQ(g_staticLong.GetGrantedBytes(), 614);
    EXPECT_EQ(g_staticNarrow, "narrow static");
}

TEST(StringOperations, EmptyingAssignmentsShareTheEmptyBody)
{
    CUnicodeString text(L"abc");
    text.Assign(L"xyz", 0);
    EXPECT_TRUE(text.SharesBodyWith(CUnicodeString()));
    text = L"abc";
    text = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(text.IsEmpty());
    CUnicodeString shared(L"abc");
    CUnicodeString copy(shared);
    copy.Truncate(0);
    EXPECT_TRUE(copy.SharesBodyWith(CUnicodeString()));
    EXPECT_EQ(shared, L"abc");
}
