// The msiexec command line.
#include "MsiexecCommandLine.h"
#include "SetupApp.h"
#include "filesystem.h"
#include "frameworkseams.h"
#include "commandlinezo.h"
#include "errors.h"
#include "paths.h"
#include <cwctype>
#include <windows.h>

const wchar_t kLaunchFromSetup[] = L" LAUNCH_FROM_SETUP=1 ";
const wchar_t kDefaultMsiLogLetters[] = L"iwrmo!vepacu";

namespace
{
// Environment expansion when the system gives no size answer.
const DWORD kDefaultExpansionSize = 2600;

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}


// An msiexec option whose value is the next word: the log option ("/l*v", "/log") and
// the transforms of an advertisement ("/t").
bool TakesNextWord(const CUnicodeString& argument)
{
    if (argument.GetLength() < 2 || (argument[0] != L'/' && argument[0] != L'-') || argument.Find(L'=') >= 0)
        return false;
    wchar_t letter = static_cast<wchar_t>(towupper(argument[1]));
    return letter == L'L' || (letter == L'T' && argument.GetLength() == 2);
}

// One property argument with its alias applied, "=Yes" added to a bare name when asked, and
// quoted as msiexec reads it. The text stays UTF-16 throughout, so values
// outside the ANSI code page arrive as given.
CUnicodeString ComposeProperty(const CUnicodeString& argument, const CArray<CUnicodeString>& aliasKeys,
                               const CArray<CUnicodeString>& aliasValues, bool useArgsWithoutValue)
{
    CUnicodeString property = argument;
    int equals = property.Find(L'=');
    CUnicodeString key = equals < 0 ? property : property.Left(equals);
    int alias = FindStringIndex(aliasKeys, UpperCase(key));
    if (alias >= 0 && ZO_CHECK(alias < aliasValues.GetCount()))
        property = aliasValues[alias] + property.Mid(key.GetLength());
    // msiexec takes its options after "-" as after "/": neither is a property name.
    if (property.Find(L'=') < 0 && !property.IsEmpty() && property[0] != L'/' && property[0] != L'-' &&
        useArgsWithoutValue)
        property += L"=Yes";
    return QuotePropertyArgument(property);
}

// Each argument's environment references are expanded before it is quoted, so that a
// value that only holds blanks once expanded ("%ProgramFiles%\\App") is quoted too.
CUnicodeString ComposeProperties(const CUnicodeString& properties, const CArray<CUnicodeString>& aliasKeys,
                                 const CArray<CUnicodeString>& aliasValues, bool useArgsWithoutValue)
{
    CArgumentArray arguments;
    TokenizeCommandLine(RemoveBlanksAroundEquals(properties), arguments);
    CUnicodeString composed;
    for (int i = 0; i < arguments.GetCount(); ++i)
    {
        CUnicodeString argument = ExpandEnvironmentText(arguments[i]);
        if (i > 0 && TakesNextWord(arguments[i - 1]))
            composed += QuotePropertyArgument(argument) + L" ";  // the option's file, not a property
        else
            composed += ComposeProperty(argument, aliasKeys, aliasValues, useArgsWithoutValue) + L" ";
    }
    composed.TrimRight();
    return composed;
}

// The first word of the line, outside quotes, that is an msiexec option (after "/" or "-")
// that `matches` accepts: its place and length; false when there is none. "/l" inside a
// value such as a URL is no option.
bool FindOption(const CUnicodeString& line, bool (*matches)(const CUnicodeString& option), int& at, int& length)
{
    bool quoted = false;
    int wordStart = -1;
    for (int i = 0; i <= line.GetLength(); ++i)
    {
        wchar_t c = i < line.GetLength() ? line[i] : L' ';
        if (!quoted && IsBlank(c))
        {
            if (wordStart >= 0 && (line[wordStart] == L'/' || line[wordStart] == L'-') && i - wordStart > 1 &&
                matches(line.Mid(wordStart + 1, i - wordStart - 1)))
            {
                at = wordStart;
                length = i - wordStart;
                return true;
            }
            wordStart = -1;
            continue;
        }
        if (wordStart < 0)
            wordStart = i;
        if (c == L'"')
            quoted = !quoted;
    }
    return false;
}

bool HoldsOption(const CUnicodeString& line, bool (*matches)(const CUnicodeString& option))
{
    int at = 0, length = 0;
    return FindOption(line, matches, at, length);
}

bool IsLogOption(const CUnicodeString& option)
{
    return towupper(option[0]) == L'L';
}

bool IsUiOption(const CUnicodeString& option)
{
    CUnicodeString upper = UpperCase(option);
    return upper[0] == L'Q' || upper == L"PASSIVE";
}

// An .msi or .msp package, by its extension in any letter case (the path may come quoted).
bool IsPackageOrPatchFile(const CUnicodeString& path)
{
    int length = path.GetLength();
    bool quoted = length >= 2 && path[0] == L'"' && path[length - 1] == L'"';
    CUnicodeString extension = UpperCase(GetExtension(quoted ? path.Mid(1, length - 2) : path));
    return extension == L".MSI" || extension == L".MSP";
}

// The product title as a file name: characters that no file name may hold (a title such as
// "Velmora: Viewer 2/3") become "_", or msiexec could not write its log and would fail.
CUnicodeString LogFileName(const CUnicodeString& productTitle)
{
    CUnicodeString name;
    for (int i = 0; i < productTitle.GetLength(); ++i)
    {
        wchar_t c = productTitle[i];
        name.AppendChar(c < 32 || wcschr(L"\\/:*?\"<>|", c) ? L'_' : c);
    }
    return name;
}

CUnicodeString GetTemporaryFolder()
{
    wchar_t buffer[MAX_PATH] = {};
    DWORD length = GetTempPathW(MAX_PATH, buffer);
    if (length < MAX_PATH)
        return CUnicodeString(buffer, static_cast<int>(length));
    CUnicodeString folder;
    wchar_t* chars = folder.GetBuffer(static_cast<int>(length));
    length = GetTempPathW(length, chars);
    folder.ReleaseBuffer();
    return folder;
}
}  // namespace

// --- the line ---

CMsiexecCommandLine::CMsiexecCommandLine(const CUnicodeString& msiexecPath, const CUnicodeString& action,
                                         const CUnicodeString& packagePath, const CUnicodeString& transformPath,
                                         const CUnicodeString& properties, const CUnicodeString& uiLevel,
                                         const CArray<CUnicodeString>& aliasKeys,
                                         const CArray<CUnicodeString>& aliasValues, bool useArgsWithoutValue)
    : m_packageEnd(0), m_packageHoldsMs(IsPackageOrPatchFile(packagePath))
{
    if (!ZO_CHECK(!msiexecPath.IsEmpty()) || !ZO_CHECK(!packagePath.IsEmpty()))
        return;
    m_commandLine = QuoteArgument(msiexecPath) + L" " + AddOptionSlash(action) + L" " + QuoteArgument(packagePath);
    m_packageEnd = m_commandLine.GetLength();
    m_commandLine += L" " + AddOptionSlash(uiLevel);
    if (!transformPath.IsEmpty())
    {
        bool advertise = !action.IsEmpty() && action[0] == L'J';
        m_commandLine += (advertise ? L" /t " : L" TRANSFORMS=") + QuoteArgument(transformPath);
    }
    if (!properties.IsEmpty())
        m_commandLine += L" " + ComposeProperties(properties, aliasKeys, aliasValues, useArgsWithoutValue);
}

void CMsiexecCommandLine::InsertLaunchFromSetup()
{
    if (m_commandLine.IsEmpty() || !m_packageHoldsMs)
        return;
    m_commandLine.Insert(m_packageEnd, CUnicodeString(kLaunchFromSetup));
}

CMsiexecCommandLine BuildMsiCommandLine(const CUnicodeString& msiexecPath, const CUnicodeString& action,
                                        const CUnicodeString& packagePath, const CUnicodeString& transformPath,
                                        const CUnicodeString& properties, const CUnicodeString& uiLevel,
                                        const CArray<CUnicodeString>& aliasKeys,
                                        const CArray<CUnicodeString>& aliasValues, bool useArgsWithoutValue)
{
    return CMsiexecCommandLine(msiexecPath, action, packagePath, transformPath, properties, uiLevel, aliasKeys,
                               aliasValues, useArgsWithoutValue);
}

bool AddMsiLogOption(CMsiexecCommandLine& commandLine, const CUnicodeString& letters,
                     const CUnicodeString& productTitle, CUnicodeString& logFile)
{
    CUnicodeString line = commandLine.GetCommandLine();
    int length = line.GetLength();
    if (!AddMsiLogOption(line, letters, productTitle, logFile))
        return false;
    commandLine.Append(line.Mid(length));
    return true;
}

bool AddMsiLogOption(CUnicodeString& line, const CUnicodeString& letters, const CUnicodeString& productTitle,
                     CUnicodeString& logFile)
{
    if (HoldsOption(line, IsLogOption) || letters.IsEmpty())
        return false;
    if (logFile.IsEmpty())
    {
        CUnicodeString folder = GetTemporaryFolder();
        if (!FolderExists(folder))
            return false;
        logFile = GetRealCasePath(MergePath(folder, LogFileName(productTitle), L"log"));
    }
    line += L" /L" + letters + L" \"" + logFile + L"\"";
    return true;
}

// --- text helpers ---

namespace
{
bool HoldsBlankOrQuote(const CUnicodeString& text)
{
    return text.Find(L' ') >= 0 || text.Find(L'\t') >= 0 || text.Find(L'"') >= 0;
}

// msiexec's quoting: the text between double quotes, each quote inside it doubled.
CUnicodeString QuoteForMsiexec(const CUnicodeString& text)
{
    CUnicodeString quoted = L"\"";
    for (int i = 0; i < text.GetLength(); ++i)
    {
        if (text[i] == L'"')
            quoted.AppendChar(L'"');
        quoted.AppendChar(text[i]);
    }
    quoted.AppendChar(L'"');
    return quoted;
}
}  // namespace

CUnicodeString QuotePropertyArgument(const CUnicodeString& argument)
{
    int equals = argument.Find(L'=');
    if (equals < 0)
        return HoldsBlankOrQuote(argument) ? QuoteForMsiexec(argument) : argument;
    CUnicodeString value = argument.Mid(equals + 1);
    // An empty value unquoted would let msiexec take the next argument for it.
    if (value.IsEmpty() || HoldsBlankOrQuote(argument))
        return argument.Left(equals + 1) + QuoteForMsiexec(value);
    return argument;
}

bool HoldsUiOption(const CUnicodeString& line)
{
    return HoldsOption(line, IsUiOption);
}

bool FindUiOption(const CUnicodeString& line, int& at, int& length)
{
    return FindOption(line, IsUiOption, at, length);
}

CUnicodeString QuoteArgument(const CUnicodeString& text)
{
    int length = text.GetLength();
    if (length == 0 || (length >= 2 && text[0] == L'"' && text[length - 1] == L'"'))
        return text;
    return L"\"" + text + L"\"";
}

CUnicodeString AddOptionSlash(const CUnicodeString& text)
{
    if (text.IsEmpty() || text[0] == L'/')
        return text;
    return L"/" + text;
}

CUnicodeString RemoveBlanksAroundEquals(const CUnicodeString& text)
{
    CUnicodeString result;
    bool quoted = false;
    bool afterEquals = false;  // blanks that follow an "=" outside quotes are dropped
    for (int i = 0; i < text.GetLength(); ++i)
    {
        wchar_t c = text[i];
        if (!quoted && c == L' ' && afterEquals)
            continue;
        if (!quoted && c == L'=')
        {
            int end = result.GetLength();
            while (end > 0 && result[end - 1] == L' ')
                --end;
            result = result.Left(end);
        }
        afterEquals = !quoted && c == L'=';
        if (c == L'"')
            quoted = !quoted;
        result += c;
    }
    return result;
}

CUnicodeString ExpandEnvironmentText(const CUnicodeString& text)
{
    DWORD size = ExpandEnvironmentStringsW(text, nullptr, 0);
    if (size == 0)
        size = kDefaultExpansionSize;
    CUnicodeString expanded;
    wchar_t* chars = expanded.GetBuffer(static_cast<int>(size));
    DWORD needed = ExpandEnvironmentStringsW(text, chars, size);
    if (!ZO_CHECK(needed <= size))
        chars[0] = 0;
    expanded.ReleaseBuffer();
    return expanded;
}

int FindStringIndex(const CArray<CUnicodeString>& array, const CUnicodeString& text)
{
    for (int i = 0; i < array.GetCount(); ++i)
    {
        if (array[i] == text)
            return i;
    }
    return -1;
}

CUnicodeString TrimBlanks(const CUnicodeString& text)
{
    int start = 0, end = text.GetLength();
    while (start < end && IsBlank(text[start]))
        ++start;
    while (end > start && IsBlank(text[end - 1]))
        --end;
    return text.Mid(start, end - start);
}
