// Ini files: the line rules, encodings, the bad-line error with its 0-based line,
// saving (UTF-16 with a mark, sorted), robustness against malformed texts, and the
// ordinal sort.
#include "cappedfilesystem.h"
#include "errorcapture.h"
#include "filetestutils.h"
#include "inifile.h"
#include "message.h"
#include "scratchfolder.h"
#include "texttestutils.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace
{
// One expected lookup; the section and key are passed exactly as written, blanks and odd case
// included, to check how lookups normalize them.
struct SLookup
{
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;  // null: the key is absent
};

// The key of a CMessageException raised by the statement, and its parameters.
struct SRaised
{
    std::wstring key;
    std::wstring params[2];
};

template <class TStatement>
SRaised CatchMessage(TStatement statement)
{
    SRaised raised;
    try
    {
        statement();
    }
    catch (CException* error)
    {
        // The framework throws exception pointers: a message exception gives its key and first two
        // parameters, anything else is recorded as "another exception", and if nothing is thrown
        // the key stays empty.
        CMessageException* message = dynamic_cast<CMessageException*>(error);
        if (message)
        {
            raised.key = message->GetMessageKey();
            raised.params[0] = Wide(message->GetParam(0));
            raised.params[1] = Wide(message->GetParam(1));
        }
        else
        {
            raised.key = L"another exception";
        }
        // The catcher owns the thrown object and deletes it.
        delete error;
    }
    return raised;
}

// The bytes with a few of them left out at random places, which cuts sequences apart.
std::string WithBytesCutOut(const std::string& bytes, std::mt19937& random)
{
    std::string cut;
    for (char c : bytes)
    {
        // A byte is dropped when random() % 8 is 0, so about one in eight goes; the shared
        // generator makes a given seed yield one fixed sequence of texts.
        if (random() % 8 != 0)
            cut += c;
    }
    return cut;
}

std::vector<std::wstring> Sorted(std::vector<std::wstring> strings)
{
    // The reference order compares 16-bit code units as unsigned numbers, so 'A' (0x41) comes
    // before 'a' (0x61) and U+FFFF sorts last.
    std::sort(strings.begin(), strings.end(), [](const std::wstring& a, const std::wstring& b)
              { return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                    [](wchar_t x, wchar_t y)
                                                    { return static_cast<unsigned short>(x) <
                                                             static_cast<unsigned short>(y); }); });
    return strings;
}

std::vector<std::wstring> SortedBySortStrings(const std::vector<std::wstring>& strings)
{
    CStringArray array;
    for (const std::wstring& s : strings)
        array.Add(CUnicodeString(s.c_str(), static_cast<int>(s.size())));
    SortStrings(array);
    std::vector<std::wstring> result;
    for (int i = 0; i < array.GetCount(); ++i)
        result.push_back(Wide(array[i]));
    return result;
}
}  // namespace

// --- reading ---

TEST(IniFileRead, LineRules)
{
    // Traces: "a = b = c" splits at the first '=', so the value is "b = c"; "=x" has an empty key;
    // "[ sec ] trailing text" names "sec", ignores what follows ']' and merges into Sec; "[a]b]"
    // is cut at the last ']'; "[x=1" has no closing bracket and so is the key "[x"; "[]" returns
    // to the unnamed section.
    const char* text =
        "top = level\r\n"
        "[Sec]\r\n"
        "a = b = c\r\n"
        "=x\r\n"
        "k=\r\n"
        "   ; indented comment = no key\r\n"
        "  // slashes = no key\r\n"
        "v = value ; not a comment\r\n"
        "[ sec ] trailing text\r\n"
        "merged = yes\r\n"
        "[a]b]\r\n"
        "inner = 1\r\n"
        "[x=1\r\n"
        "[Dup]\r\n"
        "key = first\r\n"
        "KEY = second\r\n"
        "[]\r\n"
        "back = unnamed\r\n"
        "[EmptyHeader]\r\n";
    const SLookup lookups[] = {
        {L"", L"top", L"level"},
        {L"sec", L"a", L"b = c"},
        {L"SEC", L"", L"x"},
        {L"Sec", L"k", L""},
        {L"Sec", L"; indented comment", nullptr},
        {L"Sec", L"// slashes", nullptr},
        {L"Sec", L"v", L"value ; not a comment"},
        {L"Sec", L"merged", L"yes"},
        {L"a]b", L"inner", L"1"},
        {L"a]b", L"[x", L"1"},
        {L"dup", L"key", L"second"},
        {L" Dup ", L" Key ", L"second"},
        {L"", L"back", L"unnamed"},
        {L"Missing", L"key", nullptr},
    };
    CScratchFolder folder;
    CIniFile ini(folder.Write(L"rules.ini", text));
    for (const SLookup& lookup : lookups)
    {
        bool present = lookup.value != nullptr;
        EXPECT_EQ(present, ini.HasKey(lookup.section, lookup.key)) << lookup.section << "/" << lookup.key;
        // An absent key must return the caller's default unchanged.
        EXPECT_EQ(present ? lookup.value : L"<default>",
                  Wide(ini.GetValue(lookup.section, lookup.key, L"<default>")))
            << lookup.section << "/" << lookup.key;
    }
    EXPECT_FALSE(ini.HasSection(L"EmptyHeader"));  // sections come with their first key
    CStringArray keys;
    ini.GetKeys(L"sec", keys);
    // The merged Sec holds a, the empty key, k, v and merged, five keys in all, since comment
    // lines add none.
    EXPECT_EQ(5, keys.GetCount());
}

// The first header's spelling names a merged section; a key keeps its last spelling.
TEST(IniFileRead, SpellingOfMergedSectionsAndRepeatedKeys)
{
    CScratchFolder folder;
    // The second header and the second key differ from the first only in case.
    CUnicodeString path = folder.Write(L"spelling.ini", "[Startup]\nName=1\n[STARTUP]\nNAME=2\n");
    {
        CIniFile ini(path);
        EXPECT_EQ(L"2", Wide(ini.GetValue(L"startup", L"name", L"")));
        // The lookup loads the file; Save writes the section under the first header's spelling and
        // the key under its last spelling, with the last value.
        ini.Save();
    }
    // The saved form is UTF-16LE after the FF FE mark, with CRLF line ends and an empty line after
    // each section.
    EXPECT_EQ(std::string("\xFF\xFE") + Utf16Bytes(L"[Startup]\r\nNAME=2\r\n\r\n"), CScratchFolder::ReadFile(path));
}

TEST(IniFileRead, EveryEncodingGivesTheSameLookups)
{
    std::wstring text = L"; Gr\u00FC\u00DFe\r\n[Stra\u00DFe]\r\nK\u00E9y = V\u00E4lue\r\nplain=1\r\n";
    std::string ansi;
    for (wchar_t c : text)
        ansi += static_cast<char>(c);  // every character lies in Latin-1, as in code page 1252
    const std::pair<const char*, std::string> files[] = {
        {"UTF-16LE", "\xFF\xFE" + Utf16Bytes(text)},
        {"UTF-16BE", "\xFE\xFF" + Utf16Bytes(text, true)},
        {"UTF-8", "\xEF\xBB\xBF" + Utf8Bytes(text)},
        {"ANSI", ansi},
    };
    // The ANSI file decodes as intended only when the process code page is 1252.
    ASSERT_EQ(1252u, GetACP()) << "the ANSI file is written in code page 1252";
    CScratchFolder folder;
    for (const auto& file : files)
    {
        CIniFile ini(folder.Write(L"encoded.ini", file.second));
        // Section and key lookups fold the case of non-ASCII letters too; the comment line adds no
        // key, so the section holds two.
        EXPECT_EQ(L"V\u00E4lue", Wide(ini.GetValue(L"stra\u00DFe", L"K\u00E9y", L""))) << file.first;
        EXPECT_EQ(L"1", Wide(ini.GetValue(L"STRA\u00DFE", L"plain", L""))) << file.first;
        CStringArray keys;
        ini.GetKeys(L"Stra\u00DFe", keys);
        EXPECT_EQ(2, keys.GetCount()) << file.first;
    }
}

// A damaged sequence in a UTF-8 file is replaced where it stands; the keys behind it are
// read as written, and nothing about it is an error.
TEST(IniFileRead, DamagedUtf8KeepsTheKeysBehindIt)
{
    // Each text cuts a sequence just before a line end; the second also ends on a lone lead byte,
    // and y still reads "2".
    const char* const texts[] = {
        "\xEF\xBB\xBFTitle=Caf\xC3\nLanguage=1\n[Next]\nx=\xE2\x82\r\ny=2",
        "\xEF\xBB\xBFTitle=Caf\xC3\r\nLanguage=1\r\n[Next]\r\nx=\xE2\x82\r\ny=2\xF0",
    };
    const SLookup lookups[] = {
        {L"", L"Title", L"Caf\uFFFD"},
        {L"", L"Language", L"1"},
        {L"Next", L"x", L"\uFFFD"},
        {L"Next", L"y", L"2"},
    };
    CErrorCapture capture(true);
    CScratchFolder folder;
    for (const char* text : texts)
    {
        CIniFile ini(folder.Write(L"damaged.ini", text));
        for (const SLookup& lookup : lookups)
            EXPECT_EQ(lookup.value, Wide(ini.GetValue(lookup.section, lookup.key, L"<default>"))) << lookup.key;
        // The damaged file counts as loaded.
        EXPECT_TRUE(ini.IsLoaded());
    }
    EXPECT_TRUE(capture.Shown().empty());
}

TEST(IniFileRead, MissingFileIsEmpty)
{
    CScratchFolder folder;
    CIniFile ini(folder.Path(L"missing.ini"));
    // A missing file loads as empty: lookups return their defaults and IsLoaded is true.
    EXPECT_EQ(L"dflt", Wide(ini.GetValue(L"Startup", L"Key", L"dflt")));
    EXPECT_FALSE(ini.HasKey(L"Startup", L"Key"));
    EXPECT_TRUE(ini.IsLoaded());
}

TEST(IniFileRead, RelativePathLiesBesideTheProgram)
{
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring directory(program);
    // Keeps the program's directory together with its trailing backslash.
    directory.erase(directory.find_last_of(L'\\') + 1);
    CIniFile ini(L"setup.ini");
    // A relative name is resolved against the directory of the running program, and the comparison
    // ignores case.
    EXPECT_EQ(0, _wcsicmp((directory + L"setup.ini").c_str(), ini.GetFileName()));
}

// --- errors ---

struct SBadCase
{
    const char* text;
    const wchar_t* line;
};

TEST(IniFileErrors, BadLineRaisesBadIniFileWithItsZeroBasedIndex)
{
    const SBadCase cases[] = {
        {"no equals sign\r\n[s]\r\nk=v\r\n", L"0"},
        {"\r\n; comment\r\n\r\n[open\r\n", L"3"},
        {"[s]\nk=v\n\njust text\n", L"3"},
        {"a=1\r\rb\r", L"2"},
    };
    CScratchFolder folder;
    CErrorCapture capture(true);
    for (const SBadCase& c : cases)
    {
        CIniFile ini(folder.Write(L"bad.ini", c.text));
        SRaised raised = CatchMessage([&] { ini.GetValue(L"s", L"k", L""); });
        EXPECT_EQ(L"ERR_BAD_INI_FILE", raised.key) << c.text;
        // The first parameter is the file name, and the second is the 0-based line index as text.
        EXPECT_EQ(Wide(ini.GetFileName()), raised.params[0]);
        EXPECT_EQ(c.line, raised.params[1]) << c.text;
        EXPECT_FALSE(ini.IsLoaded());
        // Not loaded: the next access parses again and fails again.
        EXPECT_EQ(L"ERR_BAD_INI_FILE", CatchMessage([&] { ini.HasKey(L"s", L"k"); }).key);
    }
}

// Where errors are only reported, a bad file reads as empty and Save leaves it alone.
TEST(IniFileErrors, ReportedBadFileReadsEmptyAndIsNotOverwritten)
{
    CScratchFolder folder;
    // The bad line "broken" has index 2.
    std::string text = "[s]\r\nk=v\r\nbroken\r\n";
    CUnicodeString path = folder.Write(L"reported.ini", text);
    // Errors here are reported rather than raised, so the failed load shows a message and the
    // lookup falls back to its default.
    CErrorCapture capture(false);
    CIniFile ini(path);
    EXPECT_EQ(L"dflt", Wide(ini.GetValue(L"s", L"k", L"dflt")));
    ASSERT_FALSE(capture.Shown().empty());
    const CUnicodeString& shown = capture.Shown()[0].text;
    EXPECT_NE(-1, shown.Find(ini.GetFileName())) << Wide(shown);
    EXPECT_TRUE(shown.Find(L"(line 2)") != -1 || shown.Find(L"ERR_BAD_INI_FILE") != -1) << Wide(shown);
    // A file that failed to load is not written, so its bytes stay as they were.
    ini.Save();
    EXPECT_EQ(text, CScratchFolder::ReadFile(path));
}

TEST(IniFileErrors, ConsistencyChecks)
{
    CScratchFolder folder;
    CErrorCapture capture(true);
    // Each of these is refused as an internal error: an empty file name, the keys of an absent
    // section, a section already present under another case, and a section name or value that
    // holds a line break.
    EXPECT_INTERNAL_ERROR(CIniFile(L""), "inifile");
    CIniFile ini(folder.Write(L"checks.ini", "[s]\nk=v\n"));
    CStringArray keys;
    EXPECT_INTERNAL_ERROR(ini.GetKeys(L"absent", keys), "inifile");
    EXPECT_INTERNAL_ERROR(ini.AddSection(L"S"), "inifile");
    EXPECT_INTERNAL_ERROR(ini.AddSection(L"two\r\nlines"), "inifile");
    CIniSection section(L"x");
    EXPECT_INTERNAL_ERROR(section.SetValue(L"k", L"line\nbreak"), "inifile");
}

// A few thousand malformed texts in every encoding: the reader either loads them or
// raises a framework exception, and what it loads answers consistently.
TEST(IniFileErrors, RandomMalformedTextsNeverCrashTheReader)
{
    // '\r' and '\n' appear twice to make line ends more frequent; the set also holds NUL, a lone
    // surrogate and U+FFFF.
    const wchar_t alphabet[] = {L'[', L']', L'=', L';', L'/', L' ', L'\t', L'\r', L'\n', L'\r', L'\n', L'a',
                                L'b', 0x00E9, 0x2028, 0x0000, 0xD800, 0xFFFF};
    const int alphabetSize = sizeof(alphabet) / sizeof(alphabet[0]);
    std::mt19937 random(146);
    CScratchFolder folder;
    CErrorCapture capture(true);
    int loaded = 0;
    for (int round = 0; round < 3000; ++round)
    {
        std::wstring text;
        int length = random() % 200;
        for (int i = 0; i < length; ++i)
            text += alphabet[random() % alphabetSize];
        std::string bytes;
        // Rounds cycle through marked UTF-16LE, marked UTF-16BE, marked UTF-8, random bytes with
        // no mark, and unmarked UTF-8 cut at a random byte count up to twice the character count.
        switch (round % 5)
        {
        case 0: bytes = "\xFF\xFE" + Utf16Bytes(text); break;
        case 1: bytes = "\xFE\xFF" + Utf16Bytes(text, true); break;
        case 2: bytes = "\xEF\xBB\xBF" + Utf8Bytes(text); break;
        case 3: for (int i = 0; i < length; ++i) bytes += static_cast<char>(random()); break;
        default: bytes = Utf8Bytes(text).substr(0, random() % (2 * length + 1)); break;
        }
        CIniFile ini(folder.Write(L"random.ini", bytes));
        try
        {
            ini.Load();
            ++loaded;
            CStringArray keys;
            // For every text that loads, each key listed for the unnamed section must also be
            // found by HasKey.
            if (ini.HasSection(L""))
            {
                ini.GetKeys(L"", keys);
                for (int i = 0; i < keys.GetCount(); ++i)
                    ASSERT_TRUE(ini.HasKey(L"", keys[i])) << "round " << round;
            }
        }
        catch (CException* error)
        {
            // A rejected text must raise a message exception, never an internal error.
            EXPECT_EQ(nullptr, dynamic_cast<CInternalError*>(error)) << "damaged text is no programming error";
            delete error;
        }
    }
    // Ensures that enough texts load for the key check above to run.
    EXPECT_GT(loaded, 100);
}

// UTF-8 texts with bytes left out at random places hold cut sequences before line breaks,
// '=' and brackets: they read as what is left of them, or as a bad line, but never raise
// an internal error.
TEST(IniFileErrors, CutUtf8SequencesAreNeverAProgrammingError)
{
    // Two- and three-byte characters sit beside line ends, '=' and brackets, so dropped bytes
    // split sequences right next to the characters the parser acts on.
    const wchar_t alphabet[] = {L'[', L']', L'=', L' ', L'\r', L'\n', L'\n', L'k', 0x00E9, 0x20AC, 0x4E2D};
    const int alphabetSize = sizeof(alphabet) / sizeof(alphabet[0]);
    std::mt19937 random(160);
    CScratchFolder folder;
    CErrorCapture capture(true);
    for (int round = 0; round < 600; ++round)
    {
        std::wstring text;
        int length = random() % 120;
        for (int i = 0; i < length; ++i)
            text += alphabet[random() % alphabetSize];
        CIniFile ini(folder.Write(L"cut.ini", "\xEF\xBB\xBF" + WithBytesCutOut(Utf8Bytes(text), random)));
        try
        {
            ini.Load();
        }
        catch (CException* error)
        {
            EXPECT_EQ(nullptr, dynamic_cast<CInternalError*>(error)) << "round " << round;
            delete error;
        }
    }
}

// --- saving ---

TEST(IniFileSave, WritesUtf16UnnamedSectionFirstThenSortedSections)
{
    CScratchFolder folder;
    // The comment line is dropped, and the later [a] merges into [A], so its key=a replaces key=A.
    CUnicodeString path = folder.Write(L"save.ini",
                                       "; dropped comment\r\n"
                                       "[b]\r\nz=1\r\ny = 2\r\n"
                                       "[A]\r\nkey=A\r\n"
                                       "[a]\r\nkey=a\r\n"
                                       "second=2\r\nfirst=1\r\n");
    // [a] merges into [A]: the same section without regard to case.
    {
        CIniFile ini(path);
        ini.Save();
        EXPECT_FALSE(ini.IsModified());
    }
    // Sections are written with their keys sorted and the blanks around '=' removed: first, key,
    // second under [A], then y before z under [b].
    EXPECT_EQ(std::string("\xFF\xFE") +
                  Utf16Bytes(L"[A]\r\nfirst=1\r\nkey=a\r\nsecond=2\r\n\r\n[b]\r\ny=2\r\nz=1\r\n\r\n"),
              CScratchFolder::ReadFile(path));

    // "[]" puts k=0 in the unnamed section, which is saved first with no header; the named
    // sections follow in code-unit order A, "a b", b.
    CUnicodeString unnamed = folder.Write(L"unnamed.ini", "[b]\nk=1\n[A]\nk=2\n[]\nk=0\n[a b]\nk=3\n");
    {
        CIniFile ini(unnamed);
        ini.Save();
    }
    EXPECT_EQ(std::string("\xFF\xFE") +
                  Utf16Bytes(L"k=0\r\n\r\n[A]\r\nk=2\r\n\r\n[a b]\r\nk=3\r\n\r\n[b]\r\nk=1\r\n\r\n"),
              CScratchFolder::ReadFile(unnamed));
}

// Sections named b, A and a (three different sections here, made by AddSection).
TEST(IniFileSave, SectionsSortByCodeUnit)
{
    CScratchFolder folder;
    CUnicodeString path = folder.Path(L"order.ini");
    {
        CIniFile ini(path);
        ini.Load();
        ini.AddSection(L"b")->SetValue(L"k", L"1");
        ini.AddSection(L"A")->SetValue(L"k", L"2");
        // The key and value are saved trimmed, as "top=0".
        ini.AddSection(L"")->SetValue(L" top ", L" 0 ");
        ini.Save();
    }
    EXPECT_EQ(std::string("\xFF\xFE") + Utf16Bytes(L"top=0\r\n\r\n[A]\r\nk=2\r\n\r\n[b]\r\nk=1\r\n\r\n"),
              CScratchFolder::ReadFile(path));
    CIniFile reread(path);
    EXPECT_EQ(L"0", Wide(reread.GetValue(L"", L"top", L"")));
}

// Whether the statement was refused as a programming error.
template <class TStatement>
bool RefusedAsInternalError(TStatement statement)
{
    try
    {
        statement();
    }
    catch (CException* raised)
    {
        // Only a CInternalError counts as refused; any other exception, or none, gives false.
        bool internal = dynamic_cast<CInternalError*>(raised) != nullptr;
        delete raised;
        return internal;
    }
    return false;
}

struct SSavedPair
{
    const wchar_t* key;
    const wchar_t* value;
    bool refused;
};

// What SetValue takes, Save writes so that a fresh reader finds it under its key, with
// the key after it still in its section; what could not be read back is refused.
TEST(IniFileSave, EveryValueSetReadsBackUnderItsKeyOrIsRefused)
{
    const SSavedPair cases[] = {
        {L"k", L"a\vb", true},          {L"k", L"a\fb", true},
        {L"k", L"a\u2028b", true},      {L"k", L"a\u2029b", true},
        {L"a\u2029b", L"v", true},      {L"k", L"a\rb", true},
        {L";k", L"v", true},            {L"//k", L"v", true},
        {L"a=b", L"v", true},           {L"[x]", L"v", true},
        {L"[x", L"y]", true},           {L"[x]y", L"v", true},
        {L"[x", L"y", false},           {L"/k", L"/v", false},
        {L"k;", L"v", false},           {L"k", L";v", false},
        {L"k", L"a=b", false},          {L"k", L"[x]", false},
        {L"", L"[x]", false},           {L"x]", L"v", false},
        {L"k", L"a\u0085b", false},     {L"k", L"//v", false},
    };
    CScratchFolder folder;
    CErrorCapture capture(true);
    int index = 0;
    for (const SSavedPair& c : cases)
    {
        int label = index++;
        // Each case writes its own file.
        CUnicodeString path = folder.Path((L"pair" + std::to_wstring(label) + L".ini").c_str());
        {
            CIniFile ini(path);
            ini.Load();
            CIniSection* section = ini.AddSection(L"s");
            // '~' (0x7E) sorts after the first character of each tested key, so "~after" is saved
            // on the line after it, and reading it back shows the tested pair neither swallowed
            // nor broke the next line.
            section->SetValue(L"~after", L"1");
            EXPECT_EQ(c.refused, RefusedAsInternalError([&] { section->SetValue(c.key, c.value); }))
                << "case " << label;
            ini.Save();
        }
        CIniFile reread(path);
        CUnicodeString missing(L"<missing>");
        EXPECT_EQ(L"1", Wide(reread.GetValue(L"s", L"~after", missing))) << "case " << label;
        // No key or value may come back as a "[x]" header.
        EXPECT_FALSE(reread.HasSection(L"x")) << "case " << label;
        // A refused pair must be absent after the round trip, while an accepted one reads back
        // exactly.
        std::wstring expected = c.refused ? L"<missing>" : c.value;
        EXPECT_EQ(expected, Wide(reread.GetValue(L"s", c.key, missing))) << "case " << label;
    }
}

// Sections and values added before anything was read survive the load that Save makes
// first; the caller's section objects stay valid and theirs are the values saved.
TEST(IniFileSave, SectionsAddedBeforeTheFirstLoadAreKept)
{
    CScratchFolder folder;
    CUnicodeString path = folder.Write(L"added.ini", "[old]\r\na=1\r\n[S]\r\nk=file\r\nother=2\r\n");
    {
        CIniFile ini(path);
        // The section is added before anything is read; Save loads the file first and merges these
        // sections into it.
        CIniSection* fresh = ini.AddSection(L"fresh");
        fresh->SetValue(L"n", L"1");
        CIniSection* merged = ini.AddSection(L"s");
        // "s" merges with the file's [S]: the caller's k replaces the file's value, and other=2 is
        // kept.
        merged->SetValue(L"k", L"mine");
        ini.Save();
        EXPECT_EQ(L"mine", Wide(ini.GetValue(L"S", L"k", L"")));
        // The section pointer stays valid after Save, and a value set later reaches the second
        // save.
        fresh->SetValue(L"later", L"2");
        ini.Save();
    }
    CIniFile reread(path);
    EXPECT_EQ(L"1", Wide(reread.GetValue(L"fresh", L"n", L"")));
    EXPECT_EQ(L"2", Wide(reread.GetValue(L"fresh", L"later", L"")));
    EXPECT_EQ(L"mine", Wide(reread.GetValue(L"s", L"k", L"")));
    EXPECT_EQ(L"2", Wide(reread.GetValue(L"s", L"other", L"")));
    EXPECT_EQ(L"1", Wide(reread.GetValue(L"old", L"a", L"")));
}

// A file that cannot be loaded leaves what was added in place.
TEST(IniFileSave, SectionsAddedBeforeAFailedLoadStay)
{
    CScratchFolder folder;
    CUnicodeString path = folder.Write(L"bad.ini", "[s]\r\nbroken\r\n");
    CErrorCapture capture(true);
    CIniFile ini(path);
    CIniSection* added = ini.AddSection(L"added");
    added->SetValue(L"k", L"v");
    // The load fails, yet the added section keeps its key and still accepts more.
    CatchMessage([&] { ini.Load(); });
    added->SetValue(L"k2", L"v2");
    EXPECT_EQ(2, added->GetCount());
    // The load wrote nothing to the bad file.
    EXPECT_EQ(std::string("[s]\r\nbroken\r\n"), CScratchFolder::ReadFile(path));
}

// Names are trimmed alike when added and when looked up.
TEST(IniFileRead, SectionAddedWithBlanksIsFoundByEveryLookup)
{
    CScratchFolder folder;
    CUnicodeString path = folder.Path(L"spaced.ini");
    {
        CIniFile ini(path);
        ini.Load();
        // The added name is trimmed to "Spaced"; lookups trim blanks and tabs the same way and
        // ignore case.
        ini.AddSection(L" Spaced ")->SetValue(L"k", L"v");
        EXPECT_TRUE(ini.HasSection(L"Spaced"));
        EXPECT_TRUE(ini.HasSection(L" spaced\t"));
        EXPECT_EQ(L"v", Wide(ini.GetValue(L"Spaced", L"k", L"")));
        CStringArray keys;
        ini.GetKeys(L"  Spaced", keys);
        EXPECT_EQ(1, keys.GetCount());
        CErrorCapture capture(true);
        // Adding the trimmed name again counts as a duplicate.
        EXPECT_INTERNAL_ERROR(ini.AddSection(L"Spaced"), "inifile");
        ini.Save();
    }
    EXPECT_EQ(std::string("\xFF\xFE") + Utf16Bytes(L"[Spaced]\r\nk=v\r\n\r\n"), CScratchFolder::ReadFile(path));
}

// --- SortStrings ---

TEST(SortStrings, MatchesAnOrdinalSortOfManyShapes)
{
    std::mt19937 random(1146);
    // The fixed inputs cover empty and single lists, case differences, U+FFFF next to the empty
    // string, and prefixes with a duplicate.
    std::vector<std::vector<std::wstring>> inputs = {
        {},
        {L"only"},
        {L"b", L"A", L"a"},
        {L"\uFFFF", L"A", L"\u00E9", L"", L"a"},
        {L"ab", L"a", L"abc", L"", L"ab"},
    };
    for (int size : {8, 9, 10, 100, 5000})
    {
        // Each size adds shuffled, all-equal, ascending and descending inputs, plus one drawn from
        // only three values.
        std::vector<std::wstring> shuffled, equal, ascending, descending, fewValues, organPipe;
        for (int i = 0; i < size; ++i)
        {
            shuffled.push_back(std::to_wstring(random()));
            equal.push_back(L"same");
            wchar_t number[16];
            // Zero padding to eight digits makes string order match numeric order.
            swprintf(number, 16, L"%08d", i);
            ascending.push_back(number);
            descending.insert(descending.begin(), number);
            fewValues.push_back(std::wstring(1, static_cast<wchar_t>(L'a' + random() % 3)));
            organPipe.push_back(i < size / 2 ? ascending.back() : descending.front());
        }
        inputs.insert(inputs.end(), {shuffled, equal, ascending, descending, fewValues, organPipe});
    }
    for (const std::vector<std::wstring>& input : inputs)
        EXPECT_EQ(Sorted(input), SortedBySortStrings(input)) << "size " << input.size();
}

// Every section name a caller can add (the odd ones included) is saved so that a fresh
// reader finds its keys under it, and no other section appears.
TEST(IniFileSave, EverySectionNameReadsBackInAFreshReader)
{
    // The names include ones that look like comments, headers or keys, plus blanks, a tab, U+0085,
    // non-Latin letters, the empty name and a character outside the BMP.
    const wchar_t* names[] = {
        L"plain",  L"a]b",      L"[x",        L"[x]",     L";s",         L"//s",          L"a=b",
        L"s]",     L" spaced ", L"tab\there", L"x\u0085y", L"\u00DCml\u00E4ut", L"\u0416\u0443\u043A", L"",
        L"[]",     L"=",        L"a;b",       L"\U0001F600",
    };
    CScratchFolder folder;
    CUnicodeString path = folder.Path(L"sections.ini");
    {
        CIniFile ini(path);
        int index = 0;
        for (const wchar_t* name : names)
        {
            CIniSection* section = ini.AddSection(name);
            ASSERT_NE(nullptr, section) << "name " << index;
            // Each section's value is its index, so reading back under the wrong name shows up as
            // a wrong number.
            section->SetValue(L"k", std::to_wstring(index++).c_str());
        }
        ini.Save();
    }
    CIniFile reread(path);
    int index = 0;
    for (const wchar_t* name : names)
    {
        EXPECT_EQ(std::to_wstring(index), Wide(reread.GetValue(name, L"k", L"<missing>"))) << "name " << index;
        ++index;
    }
    // Names such as "[x]" and "a=b" must not leave sections named "x" or "a" behind.
    EXPECT_FALSE(reread.HasSection(L"x"));
    EXPECT_FALSE(reread.HasSection(L"a"));
}

// A save that the file refuses (another program holds it open and shares only reading)
// is reported, the file keeps what it held, and the object still holds its values for a
// later save.
TEST(IniFileSave, ASaveTheFileRefusesKeepsTheFileAndTheValues)
{
    CScratchFolder folder;
    std::string original = "[s]\r\nold=1\r\n";
    CUnicodeString path = folder.Write(L"held.ini", original);
    CIniFile ini(path);
    ini.Load();
    ini.AddSection(L"new")->SetValue(L"k", L"v");
    // This second handle shares only reading, so the save cannot open the file for writing and
    // raises a CFileException.
    HANDLE holder = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    ExpectFileException([&] { ini.Save(); }, [](CFileException&) {});
    CloseHandle(holder);
    EXPECT_EQ(original, CScratchFolder::ReadFile(path)) << "a failed save changed the file";
    // The failed save leaves no extra file beside the target.
    EXPECT_EQ(std::vector<std::wstring>{L"held.ini"}, ListFolder(folder.Path()));
    // With the handle closed, the same object saves both the old section and the new one.
    ini.Save();
    EXPECT_EQ(std::vector<std::wstring>{L"held.ini"}, ListFolder(folder.Path()));
    CIniFile reread(path);
    EXPECT_EQ(L"1", Wide(reread.GetValue(L"s", L"old", L"")));
    EXPECT_EQ(L"v", Wide(reread.GetValue(L"new", L"k", L"")));
}

// A disk that fills up half-way through a save: the save is reported, the old file stays
// whole, nothing is left beside it, and the object keeps its values for a later save.
TEST(IniFileSave, ASaveThatRunsOutOfSpaceKeepsTheOldFile)
{
    // The folder lives in memory so the write cap below applies to it; it is deleted at the end.
    CUnicodeString folder = MakeInMemoryFolder(L"inifull");
    CUnicodeString path = folder;
    path += L"user.ini";
    std::string original = "[s]\r\nold=1\r\n";
    WriteInMemoryFile(path, original);
    CIniFile ini(path);
    ini.Load();
    CIniSection* added = ini.AddSection(L"new");
    // 300 keys with long values make the saved text far larger than the 1000-byte cap.
    for (int i = 0; i < 300; ++i)
        added->SetValue((L"key" + std::to_wstring(i)).c_str(), L"a value long enough to fill the disk");
    {
        // Writes are capped only while this object lives; the save fails with ERROR_DISK_FULL and
        // names the target path.
        CWriteCappedFileSystem fullDisk(1000);
        ExpectFileException([&] { ini.Save(); }, [&](CFileException& error) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), error.GetCode());
            EXPECT_EQ(Wide(path), Wide(error.GetFileName()));
        });
    }
    // The old file is whole, and no partial file remains beside it.
    EXPECT_EQ(original, ReadInMemoryFile(path)) << "a failed save changed the file";
    EXPECT_EQ(std::vector<std::wstring>{L"user.ini"}, ListFolder(folder));
    EXPECT_EQ(L"1", Wide(ini.GetValue(L"s", L"old", L"")));

    ini.Save();
    std::string saved = ReadInMemoryFile(path);
    // The saved file starts with the mark and "[new]\r\n": 2 bytes plus 7 units of 2 bytes, 16
    // bytes in all, since [new] sorts before [s].
    EXPECT_EQ(std::string("\xFF\xFE") + Utf16Bytes(L"[new]\r\n"), saved.substr(0, 2 + 2 * 7));
    EXPECT_EQ(std::vector<std::wstring>{L"user.ini"}, ListFolder(folder));
    CIniFile reread(path);
    EXPECT_EQ(L"1", Wide(reread.GetValue(L"s", L"old", L"")));
    EXPECT_EQ(L"a value long enough to fill the disk", Wide(reread.GetValue(L"new", L"key299", L"")));
    DeleteDirectoryTree(GetFileSystemForPath(folder), folder, true);
}

// A file in each encoding and with each kind of line end is read, saved and read again by
// a fresh reader: the same sections, keys and values each time.
TEST(IniFileSave, EveryEncodingAndLineEndSavesAndReadsBackTheSame)
{
    // The line ends include "\n\r" and a lone "\r".
    const wchar_t* const lineEnds[] = {L"\r\n", L"\n", L"\r", L"\n\r"};
    CScratchFolder folder;
    int label = 0;
    for (const wchar_t* end : lineEnds)
    {
        std::wstring e(end);
        std::wstring text = L"top=0" + e + L"[Stra\u00DFe]" + e + L"K\u00E9y = V\u00E4lue" + e + L"; note" + e +
                            L"plain=1" + e + L"[other]" + e + L"a=b=c" + e;
        std::string latin;
        // Each of these characters lies in Latin-1 and fits in one byte.
        for (wchar_t c : text)
            latin += static_cast<char>(c);
        const std::string files[] = {"\xFF\xFE" + Utf16Bytes(text), "\xFE\xFF" + Utf16Bytes(text, true),
                                     "\xEF\xBB\xBF" + Utf8Bytes(text), latin};
        for (const std::string& bytes : files)
        {
            CUnicodeString path = folder.Write((L"ends" + std::to_wstring(label) + L".ini").c_str(), bytes);
            {
                CIniFile ini(path);
                EXPECT_EQ(L"V\u00E4lue", Wide(ini.GetValue(L"stra\u00DFe", L"k\u00E9y", L""))) << "file " << label;
                ini.Save();
            }
            CIniFile reread(path);
            EXPECT_EQ(L"0", Wide(reread.GetValue(L"", L"top", L""))) << "file " << label;
            // This lookup spells the key with É, so case folding must also work on the saved file;
            // "a=b=c" keeps "b=c" as its value.
            EXPECT_EQ(L"V\u00E4lue", Wide(reread.GetValue(L"Stra\u00DFe", L"K\u00C9Y", L""))) << "file " << label;
            EXPECT_EQ(L"1", Wide(reread.GetValue(L"stra\u00DFe", L"plain", L""))) << "file " << label;
            EXPECT_EQ(L"b=c", Wide(reread.GetValue(L"other", L"a", L""))) << "file " << label;
            CStringArray keys;
            reread.GetKeys(L"Stra\u00DFe", keys);
            EXPECT_EQ(2, keys.GetCount()) << "file " << label;
            ++label;
        }
    }
}

// A large file (thousands of sections) saves and reads back whole; several threads, each
// with its own reader, read one file at once.
TEST(IniFileSave, ALargeFileReadsBackWholeAndReadersOnManyThreads)
{
    // 4000 sections of 6 keys, each value s * keys + k, so any shift between sections or keys
    // reads back as a wrong value.
    const int sections = 4000;
    const int keys = 6;
    CScratchFolder folder;
    CUnicodeString path = folder.Path(L"large.ini");
    {
        CIniFile ini(path);
        ini.Load();
        for (int s = 0; s < sections; ++s)
        {
            CIniSection* section = ini.AddSection(CUnicodeString(L"section ") + CUnicodeString::FromInt(s));
            for (int k = 0; k < keys; ++k)
                section->SetValue(CUnicodeString(L"key") + CUnicodeString::FromInt(k),
                                  CUnicodeString::FromInt(s * keys + k));
        }
        ini.Save();
    }
    struct SReader
    {
        CUnicodeString path;
        int wrong;
    };
    // A captureless lambda declared WINAPI converts to a thread procedure, and sections and keys
    // are constants it can use without capturing them.
    auto read = [](void* parameter) WINAPI -> DWORD
    {
        SReader* reader = static_cast<SReader*>(parameter);
        CIniFile ini(reader->path);
        // Each thread reads every seventh section through its own CIniFile, with names in upper
        // case, and counts wrong values only in its own SReader.
        for (int s = 0; s < sections; s += 7)
        {
            for (int k = 0; k < keys; ++k)
            {
                CUnicodeString value = ini.GetValue(CUnicodeString(L"SECTION ") + CUnicodeString::FromInt(s),
                                                    CUnicodeString(L"KEY") + CUnicodeString::FromInt(k), L"");
                if (value != CUnicodeString::FromInt(s * keys + k))
                    ++reader->wrong;
            }
        }
        return 0;
    };
    SReader readers[4] = {{path, 0}, {path, 0}, {path, 0}, {path, 0}};
    HANDLE threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i] = CreateThread(nullptr, 0, read, &readers[i], 0, nullptr);
    // All four threads must finish before their counts are read.
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (int i = 0; i < 4; ++i)
    {
        CloseHandle(threads[i]);
        EXPECT_EQ(0, readers[i].wrong) << "reader " << i;
    }
    CIniFile reread(path);
    CStringArray names;
    // The last section written must hold all six keys.
    reread.GetKeys(L"section 3999", names);
    EXPECT_EQ(keys, names.GetCount());
}
