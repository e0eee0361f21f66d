// Command-line splitting: quoting rules of both tokenizers, response files (and the
// ones that name themselves), the option table and SplitCommandLine.
#include "commandlinezo.h"
#include "errorcapture.h"
#include "scratchfolder.h"
#include "texttestutils.h"
#include <gtest/gtest.h>
#include <cwctype>
#include <string>
#include <vector>

namespace
{
typedef std::vector<std::wstring> Arguments;

Arguments ToVector(const CArgumentArray& arguments)
{
    Arguments result;
    for (int i = 0; i < arguments.GetCount(); ++i)
        result.push_back(Wide(arguments[i]));
    return result;
}

Arguments Tokenized(const std::wstring& text)
{
    CArgumentArray arguments;
    TokenizeCommandLine(text.c_str(), arguments);
    return ToVector(arguments);
}

Arguments TokenizedKeepingQuotes(const std::wstring& text)
{
    CArgumentArray arguments;
    TokenizeArguments(text.c_str(), arguments);
    return ToVector(arguments);
}

// The file exception a statement raises, or null.
template <class TStatement>
CFileException* CatchFileError(TStatement statement)
{
    try
    {
        statement();
    }
    catch (CException* error)
    {
        CFileException* fileError = dynamic_cast<CFileException*>(error);
        if (!fileError)
            delete error;
        return fileError;
    }
    return nullptr;
}
}  // namespace

struct SSplitCase
{
    const wchar_t* text;
    Arguments plain;   // TokenizeCommandLine
    Arguments quoted;  // TokenizeArguments
};

TEST(CommandLineSplit, QuotingRules)
{
    const SSplitCase cases[] = {
        {L"a\\\"b", {L"a\\b"}, {L"a\\\"b"}},
        {L"\"a \"\"b\"\" c\"", {L"a \"b\" c"}, {L"\"a \"b\" c\""}},
        {L"x\"\"y", {L"xy"}, {L"x\"\"y"}},
        {L"\"\"", {L""}, {L"\"\""}},
        {L"   \t ", {}, {}},
        {L"", {}, {}},
        {L"a \"b c\" d", {L"a", L"b c", L"d"}, {L"a", L"\"b c\"", L"d"}},
        {L"a \"b c", {L"a", L"b c"}, {L"a", L"\"b c"}},
        {L"one\ttwo\r\nthree", {L"one", L"two", L"three"}, {L"one", L"two", L"three"}},
        {L"C:\\path\\ \\\\server\\", {L"C:\\path\\", L"\\\\server\\"}, {L"C:\\path\\", L"\\\\server\\"}},
        {L"@@opt @ @@", {L"@opt", L"@", L"@"}, {L"@opt", L"@", L"@"}},
        {L"key=\"v w\"", {L"key=v w"}, {L"key=\"v w\""}},
        // Backslashes before a quote escape nothing: a quoted folder may end in one.
        {L"\"C:\\dir\\\" next", {L"C:\\dir\\", L"next"}, {L"\"C:\\dir\\\"", L"next"}},
        {L"a\\\\\"b c\"", {L"a\\\\b c"}, {L"a\\\\\"b c\""}},
        {L"INSTALLDIR=\"C:\\My App\\\" /qn", {L"INSTALLDIR=C:\\My App\\", L"/qn"},
         {L"INSTALLDIR=\"C:\\My App\\\"", L"/qn"}},
        // Carets are the command processor's, not a program's: they stay.
        {L"a^\"b c\"^ ^^", {L"a^b c^", L"^^"}, {L"a^\"b c\"^", L"^^"}},
        // Empty arguments: quotes alone, one after another, and a doubled quote inside quotes.
        {L"\"\" \"\"", {L"", L""}, {L"\"\"", L"\"\""}},
        {L"\"\"\"\"", {L"\""}, {L"\"\"\""}},
        {L"\"a\"\" b\"", {L"a\" b"}, {L"\"a\" b\""}},
    };
    for (const SSplitCase& c : cases)
    {
        EXPECT_EQ(c.plain, Tokenized(c.text)) << c.text;
        EXPECT_EQ(c.quoted, TokenizedKeepingQuotes(c.text)) << c.text;
    }
}

TEST(CommandLineSplit, ResponseFilesInEveryEncoding)
{
    CScratchFolder folder;
    folder.Write(L"utf16.rsp", "\xFF\xFE" + Utf16Bytes(L"p q"));
    folder.Write(L"lines.rsp", "first\r\n\"second arg\"\r\n@@literal\r\n");
    folder.Write(L"utf8.rsp", "\xEF\xBB\xBF" + Utf8Bytes(L"\u00E9t\u00E9"));
    folder.Write(L"outer.rsp", Utf8Bytes(L"before @" + Wide(folder.Path(L"utf16.rsp")) + L" after"));
    struct SCase
    {
        const wchar_t* file;
        Arguments arguments;
    };
    const SCase cases[] = {
        {L"utf16.rsp", {L"p", L"q"}},
        {L"lines.rsp", {L"first", L"second arg", L"@literal"}},
        {L"utf8.rsp", {L"\u00E9t\u00E9"}},
        {L"outer.rsp", {L"before", L"p", L"q", L"after"}},
    };
    for (const SCase& c : cases)
    {
        Arguments expected = {L"x"};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        expected.push_back(L"y");
        std::wstring text = L"x \"@" + Wide(folder.Path(c.file)) + L"\" y";
        EXPECT_EQ(expected, Tokenized(text)) << c.file;
    }
    // Quoted, the argument is plain text for the tokenizer that keeps quotes.
    std::wstring quoted = L"\"@" + Wide(folder.Path(L"utf16.rsp")) + L"\"";
    EXPECT_EQ((Arguments{quoted}), TokenizedKeepingQuotes(quoted));
    std::wstring bare = L"@" + Wide(folder.Path(L"lines.rsp"));
    EXPECT_EQ((Arguments{L"first", L"\"second arg\"", L"@literal"}), TokenizedKeepingQuotes(bare));
    // A name with blanks after the "@" is grouped by quotes, which name no file themselves.
    folder.Write(L"with blank.rsp", "p q");
    std::wstring grouped = L"@\"" + Wide(folder.Path(L"with blank.rsp")) + L"\"";
    EXPECT_EQ((Arguments{L"p", L"q"}), Tokenized(grouped));
    EXPECT_EQ((Arguments{L"p", L"q"}), TokenizedKeepingQuotes(grouped));
}

// A response file that names itself, directly or through others, ends with a file error.
TEST(CommandLineSplit, SelfNamingResponseFilesEndWithAnError)
{
    CScratchFolder folder;
    std::wstring self = Wide(folder.Path(L"self.rsp"));
    std::wstring first = Wide(folder.Path(L"first.rsp"));
    std::wstring second = Wide(folder.Path(L"second.rsp"));
    folder.Write(L"self.rsp", Utf8Bytes(L"a @" + self));
    folder.Write(L"first.rsp", Utf8Bytes(L"@" + second));
    folder.Write(L"second.rsp", Utf8Bytes(L"b\r\n@" + first));
    folder.Write(L"twice.rsp", Utf8Bytes(L"c"));
    CErrorCapture capture(true);
    for (const std::wstring& start : {self, first})
    {
        CFileException* error = CatchFileError([&] { Tokenized(L"@" + start); });
        ASSERT_NE(nullptr, error) << start;
        EXPECT_EQ(static_cast<DWORD>(ERROR_CIRCULAR_DEPENDENCY), error->GetCode());
        EXPECT_EQ(0, _wcsicmp(start.c_str(), error->GetFileName()));
        delete error;
    }
    // The same file twice in a row is no cycle.
    std::wstring twice = Wide(folder.Path(L"twice.rsp"));
    EXPECT_EQ((Arguments{L"c", L"c"}), Tokenized(L"@" + twice + L" @" + twice));
}

// A long chain of distinct files is no cycle: the nesting limit stops it with an error of
// its own, naming the file one level too deep; a chain within the limit is split whole.
TEST(CommandLineSplit, DeepChainOfDistinctResponseFilesMeetsTheNestingLimitNotACycle)
{
    CScratchFolder folder;
    const int chain = 40;
    for (int i = 0; i < chain; ++i)
    {
        std::wstring name = L"chain" + std::to_wstring(i) + L".rsp";
        std::wstring next = Wide(folder.Path((L"chain" + std::to_wstring(i + 1) + L".rsp").c_str()));
        folder.Write(name.c_str(), Utf8Bytes(L"a" + std::to_wstring(i) + (i + 1 < chain ? L" @" + next : L"")));
    }
    CErrorCapture capture(true);
    CFileException* error = CatchFileError([&] { Tokenized(L"@" + Wide(folder.Path(L"chain0.rsp"))); });
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(static_cast<DWORD>(ERROR_STACK_OVERFLOW), error->GetCode());
    std::wstring tooDeep = L"chain" + std::to_wstring(kMaxResponseFileDepth) + L".rsp";
    EXPECT_EQ(0, _wcsicmp(Wide(folder.Path(tooDeep.c_str())).c_str(), error->GetFileName()));
    delete error;

    std::wstring start = L"chain" + std::to_wstring(chain - kMaxResponseFileDepth) + L".rsp";
    Arguments arguments = Tokenized(L"@" + Wide(folder.Path(start.c_str())));
    ASSERT_EQ(static_cast<size_t>(kMaxResponseFileDepth), arguments.size());
    EXPECT_EQ(L"a" + std::to_wstring(chain - 1), arguments.back());
}

// Files that each name the next one twice would be read two to the power of their number
// times: the count of files read in one split stops them with an error of its own; a split
// within the count is whole.
TEST(CommandLineSplit, ResponseFilesThatMultiplyStopAtTheCountOfFilesRead)
{
    CScratchFolder folder;
    const int levels = 12;
    for (int i = 0; i < levels; ++i)
    {
        std::wstring name = L"twice" + std::to_wstring(i) + L".rsp";
        std::wstring next = L"@twice" + std::to_wstring(i + 1) + L".rsp";
        folder.Write(name.c_str(), Utf8Bytes(i + 1 < levels ? next + L" " + next : L"z"));
    }
    CErrorCapture capture(true);
    CFileException* error = CatchFileError([&] { Tokenized(L"@" + Wide(folder.Path(L"twice0.rsp"))); });
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES), error->GetCode());
    delete error;

    std::wstring start = L"twice" + std::to_wstring(levels - 9) + L".rsp";  // 2^9 - 1 files
    Arguments arguments = Tokenized(L"@" + Wide(folder.Path(start.c_str())));
    EXPECT_EQ(static_cast<size_t>(256), arguments.size());
}

// A name inside a response file names a file beside it, whatever the current folder holds:
// relative, with a folder part, and rooted names alike. The first file's own name is the
// current folder's.
TEST(CommandLineSplit, NamesInsideAResponseFileAreFoundBesideIt)
{
    CScratchFolder folder;
    CreateDirectoryW(folder.Path(L"sub"), nullptr);
    CreateDirectoryW(folder.Path(L"current"), nullptr);
    std::wstring sub = Wide(folder.Path(L"sub"));
    std::wstring rooted = sub.substr(2);  // without the drive: "\\...\\sub"
    folder.Write(L"sub\\outer.rsp", Utf8Bytes(L"a @inner.rsp @deeper\\last.rsp @" + rooted + L"\\rooted.rsp"));
    folder.Write(L"sub\\inner.rsp", "b");
    CreateDirectoryW(folder.Path(L"sub\\deeper"), nullptr);
    folder.Write(L"sub\\deeper\\last.rsp", "c @../inner.rsp");
    folder.Write(L"sub\\rooted.rsp", "d");
    // Planted in the current folder under the same names.
    folder.Write(L"current\\outer.rsp", "planted");
    folder.Write(L"current\\inner.rsp", "planted");
    CreateDirectoryW(folder.Path(L"current\\deeper"), nullptr);
    folder.Write(L"current\\deeper\\last.rsp", "planted");

    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.Path(L"current")));
    Arguments plain = Tokenized(L"@" + sub + L"\\outer.rsp");
    Arguments quoted = TokenizedKeepingQuotes(L"@" + sub + L"\\outer.rsp");
    Arguments fromCurrent = Tokenized(L"@outer.rsp");
    SetCurrentDirectoryW(saved);
    EXPECT_EQ((Arguments{L"a", L"b", L"c", L"b", L"d"}), plain);
    EXPECT_EQ((Arguments{L"a", L"b", L"c", L"b", L"d"}), quoted);
    EXPECT_EQ((Arguments{L"planted"}), fromCurrent);
}

// Response files under names with dots, blanks, "=", a trailing dot, 255 characters, and
// named in the long-path form; a file that names itself in another spelling (other case,
// the long-path form, a trailing dot, forward slashes, beside itself) is still one file.
TEST(CommandLineSplit, ResponseFileNamesInEverySpellingNameTheirFile)
{
    CScratchFolder folder;
    std::wstring base = Wide(folder.Path());
    std::wstring longName(251, L'r');
    longName += L".rsp";
    const wchar_t* names[] = {L"a.b.c.rsp", L"with blank.rsp", L"k=v.rsp", longName.c_str()};
    for (const wchar_t* name : names)
    {
        folder.Write(name, "x \"y z\"");
        std::wstring path = base + L"\\" + name;
        EXPECT_EQ((Arguments{L"x", L"y z"}), Tokenized(L"\"@" + path + L"\""));
        EXPECT_EQ((Arguments{L"x", L"y z"}), Tokenized(L"@\"" + path + L"\""));
        EXPECT_EQ((Arguments{L"x", L"y z"}), Tokenized(L"\"@\\\\?\\" + path + L"\""));
    }
    folder.Write(L"dot.rsp", "d");
    EXPECT_EQ((Arguments{L"d"}), Tokenized(L"@" + base + L"\\dot.rsp."));

    std::wstring cycle = base + L"\\cycle.rsp";
    std::wstring upper = cycle;
    for (wchar_t& c : upper)
        c = towupper(c);
    std::wstring slashes = cycle;
    for (wchar_t& c : slashes)
        if (c == L'\\')
            c = L'/';
    const std::wstring spellings[] = {upper, L"\\\\?\\" + cycle, cycle + L".", slashes, L"cycle.rsp", L".\\CYCLE.RSP"};
    CErrorCapture capture(true);
    for (const std::wstring& spelling : spellings)
    {
        folder.Write(L"cycle.rsp", Utf8Bytes(L"a \"@" + spelling + L"\""));
        CFileException* error = CatchFileError([&] { Tokenized(L"@" + cycle); });
        ASSERT_NE(nullptr, error) << Utf8Bytes(spelling);
        EXPECT_EQ(static_cast<DWORD>(ERROR_CIRCULAR_DEPENDENCY), error->GetCode())
            << Utf8Bytes(spelling);
        delete error;
    }
}

// A name inside a response file that depends on a drive's current folder ("C:x") is refused.
TEST(CommandLineSplit, ADriveRelativeNameInsideAResponseFileIsRefused)
{
    CScratchFolder folder;
    std::wstring drive = Wide(folder.Path()).substr(0, 2);
    folder.Write(L"outer.rsp", Utf8Bytes(L"a @" + drive + L"inner.rsp"));
    folder.Write(L"inner.rsp", "b");
    CErrorCapture capture(true);
    CFileException* error = CatchFileError([&] { Tokenized(L"@" + Wide(folder.Path(L"outer.rsp"))); });
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_PATHNAME), error->GetCode());
    EXPECT_STREQ((drive + L"inner.rsp").c_str(), error->GetFileName());
    delete error;
}

TEST(CommandLineSplit, MissingResponseFileRaisesFileNotFound)
{
    CScratchFolder folder;
    CErrorCapture capture(true);
    CFileException* error = CatchFileError([&] { Tokenized(L"@" + Wide(folder.Path(L"absent.rsp"))); });
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(FILE_ERROR_NOT_FOUND, error->GetKind());
    delete error;
}

struct SOptionCase
{
    const wchar_t* argument;
    const wchar_t* name;
    const wchar_t* value;
};

TEST(CommandLineOptions, OptionTableFromArguments)
{
    const SOptionCase cases[] = {
        {L"-x:1", L"x", L"1"},
        {L"/a:b:c", L"a", L"b:c"},
        {L"--size=10", L"size", L"10"},
        {L"--size:10", L"size:10", L""},
        {L"--", L"", L""},
        {L"-", L"", L"-"},
        {L"/", L"", L"/"},
        {L"/flag", L"flag", L""},
        {L"-q=1", L"q=1", L""},
        {L"positional", L"", L"positional"},
    };
    for (const SOptionCase& c : cases)
    {
        CCommandLine commandLine;
        commandLine.GetArguments().Add(c.argument);
        commandLine.ParseOptions();
        ASSERT_EQ(1, commandLine.GetOptions().GetCount()) << c.argument;
        CArgumentArray values;
        commandLine.GetOptionValues(c.name, values);
        EXPECT_EQ((Arguments{c.value}), ToVector(values)) << c.argument;
    }
}

TEST(CommandLineOptions, NamesIgnoreCaseAndRepeatedOptionsKeepEveryValue)
{
    CCommandLine commandLine;
    commandLine.Parse(L"/Log:a.txt -LOG:b.txt file1 \"file 2\"");
    EXPECT_EQ(4, commandLine.GetArgumentCount());
    EXPECT_EQ(L"file 2", Wide(commandLine.GetArgument(3)));
    EXPECT_TRUE(commandLine.HasOption(L"log"));
    CArgumentArray values;
    commandLine.GetOptionValues(L"lOg", values);
    EXPECT_EQ(2, values.GetCount());
    commandLine.GetOptionValues(L"", values);
    EXPECT_EQ(2, values.GetCount());
    commandLine.GetArguments().DeleteAll();
    commandLine.ParseOptions();
    EXPECT_FALSE(commandLine.HasOption(L"log"));
}

TEST(CommandLineOptions, BadArgumentIndexIsAnInternalError)
{
    CErrorCapture capture(true);
    CCommandLine commandLine;
    commandLine.Parse(L"one");
    EXPECT_INTERNAL_ERROR(commandLine.GetArgument(1), "commandlinezo");
    EXPECT_INTERNAL_ERROR(commandLine.GetArgument(-1), "commandlinezo");
}

TEST(SplitCommandLine, AppendsTheArgumentsInOrder)
{
    CArgumentArray arguments;
    arguments.Add(L"kept");
    SplitCommandLine(arguments, L"PROP=\"a b\" /x:1 -");
    EXPECT_EQ((Arguments{L"kept", L"PROP=a b", L"/x:1", L"-"}), ToVector(arguments));
}
