// setup's command line.
#include "MsiCommandLine.h"
#include "SetupApp.h"
#include "staticorder.h"
#include "commandlinezo.h"
#include "MsiexecCommandLine.h"
#include "errors.h"
#include "paths.h"
#include "textstream.h"
#include <cwchar>
#include <cwctype>

namespace
{
struct SetupOption
{
    CUnicodeString name;
    bool takesValue;
};

// Chosen by the first letter of the name; the first letters are all different.
struct SSetupOptionTable
{
    SetupOption options[13] = {
        {L"I", false},    {L"FPOEDCAUMSV", false}, {L"A", false}, {L"X", false}, {L"JUM", false},
        {L"QNBRF+!-", false}, {L"L", true},        {L"V", true},  {L"Z", true},  {L"MODE", true},
        {L"NOLOOP", false}, {L"H", false},         {L"?", false}};
};
SSetupOptionTable SetupOptionTable ZO_STATIC_ORDER(ZO_ORDER_PROGRAM_MODULE);

const SetupOption* FindOption(wchar_t firstLetter)
{
    const SetupOption* found = nullptr;
    for (const SetupOption& option : SetupOptionTable.options)
    {
        if (option.name[0] == firstLetter)
            found = &option;
    }
    return found;
}

bool IsSlash(wchar_t c)
{
    return c == L'/' || c == L'-';
}

void ApplyMode(CMsiCommandLine& record, const CUnicodeString& value)
{
    static const wchar_t* const kModes[][2] = {
        {L"Install", L"I"}, {L"Uninstall", L"X"}, {L"Modify", L"I"}, {L"Upgrade", L"I"}, {L"Repair", L"F"}};
    for (const auto& mode : kModes)
    {
        if (_wcsicmp(value, mode[0]) == 0)
        {
            record.action = mode[1];
            return;
        }
    }
    record.valid = false;
}

CUnicodeString WithoutQuotes(CUnicodeString text)
{
    for (int quote = text.Find(L'"'); quote >= 0; quote = text.Find(L'"', quote))
        text.RemoveAt(quote, 1);
    return text;
}

// The properties after the option at `option` as a text that splits again into the same
// arguments. The splitter that keeps quotes turns a doubled quote into one, which a second
// split would take for the end of the group: a token that held quotes is therefore quoted
// anew from the same text split without quotes. Left as joined when the two splits do not
// pair up token for token (a quoted "@file" is a response file only for the plain one).
void KeepQuotesOfProperties(const CUnicodeString& commandLine, const CArgumentArray& tokens, int option,
                            CUnicodeString& properties)
{
    CArgumentArray plain;
    try
    {
        TokenizeCommandLine(commandLine, plain);
    }
    catch (CException* exception)
    {
        delete exception;
        return;
    }
    if (plain.GetCount() != tokens.GetCount())
        return;
    CUnicodeString text;
    for (int i = option; i < tokens.GetCount(); ++i)
    {
        CUnicodeString quoted = i == option ? tokens[i].Mid(2) : tokens[i];  // after "/v"
        CUnicodeString bare = i == option ? plain[i].Mid(2) : plain[i];
        if (WithoutQuotes(quoted) != WithoutQuotes(bare))
            return;
        if (quoted.Find(L'"') >= 0)
            quoted = QuotePropertyArgument(bare);
        if (!bare.IsEmpty() && bare[0] == L'@')
            quoted = L"@" + quoted;  // "@@" stands for a plain "@", not for a response file
        text += (i == option ? L"" : L" ") + quoted;  // joined as the option's value was
    }
    properties = text;
}

void ApplyLanguageOrLog(CMsiCommandLine& record, const CUnicodeString& token, const CUnicodeString& value)
{
    int number = 0;
    if (value.ParseInt(number))
    {
        record.language = static_cast<WORD>(number);
        return;
    }
    if (wcsncmp(UpperCase(token), L"LOG", 3) != 0)
    {
        record.valid = false;
        return;
    }
    record.logOn = true;
    // "LOG" alone asks for the default log; a path after "=" or ":" is used as given, and
    // one that names no full path (relative, or relative to a drive's current folder) is
    // refused rather than set aside.
    CUnicodeString rest = token.Mid(3);
    if (rest.IsEmpty() || (rest[0] != L'=' && rest[0] != L':'))
        return;
    // The tokens keep their quotes; around a path with blanks they only group it.
    CUnicodeString path = WithoutQuotes(rest.Mid(1));
    if (!IsFullPath(path))
    {
        record.valid = false;
        return;
    }
    record.useDefaultLogPath = false;
    record.logPath = path;
}
}  // namespace

CMsiCommandLine::CMsiCommandLine()
    : valid(true), logOn(false), useDefaultLogPath(true), help(false), noLoop(false), action(L"I"), platform(0),
      language(0)
{
    Parse(CUnicodeString(GetCommandLineW()));
}

CMsiCommandLine::CMsiCommandLine(const CUnicodeString& commandLine)
    : valid(true), logOn(false), useDefaultLogPath(true), help(false), noLoop(false), action(L"I"), platform(0),
      language(0)
{
    Parse(commandLine);
}

void CMsiCommandLine::Parse(const CUnicodeString& commandLine)
{
    CArgumentArray tokens;
    TokenizeArguments(commandLine, tokens);
    for (int i = 1; i < tokens.GetCount(); ++i)
    {
        CUnicodeString token = tokens[i];
        bool takesRest = token.GetLength() > 1 && IsSlash(token[0]) && towupper(token[1]) == L'V';
        if (takesRest)
        {
            for (int rest = i + 1; rest < tokens.GetCount(); ++rest)
                token += L" " + tokens[rest];
        }
        if (!token.IsEmpty() && IsSlash(token[0]))
            token.DeleteFirst(1);
        ApplySetupOption(*this, token);
        if (takesRest)
        {
            KeepQuotesOfProperties(commandLine, tokens, i, properties);
            break;
        }
    }
}

bool CMsiCommandLine::HasProperty(const wchar_t* name, bool ignoreCase) const
{
    CArgumentArray arguments;
    TokenizeCommandLine(properties, arguments);
    for (int i = 0; i < arguments.GetCount(); ++i)
    {
        int equals = arguments[i].Find(L'=');
        CUnicodeString key = equals < 0 ? arguments[i] : arguments[i].Left(equals);
        if ((ignoreCase ? _wcsicmp(key, name) : wcscmp(key, name)) == 0)
            return true;
    }
    return false;
}

bool IsContinuationRun(const CUnicodeString& commandLineTail)
{
    try
    {
        // The tail lacks the program path that the record skips.
        CMsiCommandLine record(L"setup " + commandLineTail);
        return record.noLoop || record.HasProperty(L"CONTINUE_AFTER_REBOOT", true);
    }
    catch (CException* exception)
    {
        // A response file that is gone (a restarted run's current folder differs): the
        // words themselves decide, so that a continuation keeps the log of the run before.
        delete exception;
        return commandLineTail.FindNoCase(L"NoLoop") >= 0 || commandLineTail.FindNoCase(L"CONTINUE_AFTER_REBOOT") >= 0;
    }
}

bool IsSilentUiLevel(const CUnicodeString& uiLevel)
{
    return !uiLevel.IsEmpty() && uiLevel[0] == L'Q' && uiLevel[1] != L'F';  // [1] of one letter is its NUL
}

namespace
{
bool IsTokenSeparator(wchar_t c)
{
    return iswspace(c) != 0;
}

// "@name" names a response file; "@@" stands for a plain "@".
bool NamesResponseFile(const CUnicodeString& token)
{
    return token.GetLength() >= 2 && token[0] == L'@' && token[1] != L'@';
}

CUnicodeString WithFullResponseFileName(const CUnicodeString& token, const CUnicodeString& folder)
{
    CUnicodeString name = WithoutQuotes(token.Mid(1));
    if (!folder.IsEmpty())
    {
        // A drive's current folder is no more the author's than the current folder is.
        if (GetPathType(name) == PATH_DRIVE_RELATIVE)
            ThrowFileError(ERROR_BAD_PATHNAME, name);
        name = CombinePath(folder, name);
    }
    GetFullName(name);
    bool blanks = false;
    for (int i = 0; i < name.GetLength(); ++i)
        blanks = blanks || IsTokenSeparator(name[i]);
    return L"@" + (blanks ? L"\"" + name + L"\"" : name);
}

// The tokens of the text as the run reads them, as far as they can be read: a response file
// that cannot be read (gone, refused, nested too deep) gives no tokens, and the tokens
// before and after it still count. Names inside a response file are found beside it.
void CollectReadableTokens(const CUnicodeString& text, const CUnicodeString& folder, int depth, int& filesRead,
                           CArgumentArray& tokens)
{
    int length = text.GetLength();
    for (int at = 0; at < length;)
    {
        if (IsTokenSeparator(text[at]))
        {
            ++at;
            continue;
        }
        int start = at;
        for (bool quoted = false; at < length && (quoted || !IsTokenSeparator(text[at])); ++at)
        {
            if (text[at] == L'"')
                quoted = !quoted;
        }
        CUnicodeString word = text.Mid(start, at - start);
        if (!NamesResponseFile(word))
        {
            TokenizeArguments(word, tokens);  // reads no file: the word names none
            continue;
        }
        if (depth >= kMaxResponseFileDepth || filesRead >= kMaxResponseFiles)
            continue;
        ++filesRead;
        try
        {
            CUnicodeString name = WithoutQuotes(word.Mid(1));
            if (!folder.IsEmpty())
            {
                if (GetPathType(name) == PATH_DRIVE_RELATIVE)
                    continue;
                if (GetPathType(name) == PATH_RELATIVE || GetPathType(name) == PATH_ROOTED)
                    name = CombinePath(folder, name);
            }
            GetFullName(name);
            CUnicodeString content = ReadTextFile(name);
            CollectReadableTokens(content, GetPath(name), depth + 1, filesRead, tokens);
        }
        catch (CException* exception)
        {
            delete exception;
        }
    }
}

}  // namespace

bool IsSilentRun(const CUnicodeString& commandLineTail)
{
    CArgumentArray tokens;
    int filesRead = 0;
    CollectReadableTokens(commandLineTail, CUnicodeString(), 0, filesRead, tokens);
    CMsiCommandLine record(L"setup");
    for (int i = 0; i < tokens.GetCount(); ++i)
    {
        CUnicodeString token = tokens[i];
        if (token.GetLength() > 1 && IsSlash(token[0]) && towupper(token[1]) == L'V')
            break;  // the properties take the rest of the line
        if (!token.IsEmpty() && IsSlash(token[0]))
            token.DeleteFirst(1);
        ApplySetupOption(record, token);
    }
    return IsSilentUiLevel(record.uiLevel);
}

bool MatchSetupOption(const CUnicodeString& token, CUnicodeString& name, CUnicodeString& value)
{
    if (token.IsEmpty())
        return false;
    CUnicodeString upper = UpperCase(token);
    const SetupOption* option = FindOption(upper[0]);
    if (!option)
        return false;
    if (token.GetLength() == 1)
    {
        name = upper;
        value.Empty();
    }
    else
    {
        name = upper.Left(1);
        int equals = upper.Find(L'=');
        value = (name == L"V" || equals < 0) ? token.Mid(1) : token.Mid(equals + 1);
    }
    if (option->takesValue)
    {
        if (!value.IsEmpty() && (value[0] == L':' || value[0] == L'='))
            value.DeleteFirst(1);
        return !value.IsEmpty();
    }
    name += value;
    return true;
}

void ApplySetupOption(CMsiCommandLine& record, const CUnicodeString& token)
{
    CUnicodeString name, value;
    if (!MatchSetupOption(token, name, value))
    {
        record.valid = false;
        return;
    }
    switch (towupper(name[0]))
    {
    case L'?':
    case L'H':
        record.help = true;
        break;
    case L'A':
    case L'F':
    case L'I':
    case L'J':
    case L'X':
        if (record.action[0] == L'I')
            record.action = UpperCase(name);
        else
            record.valid = false;
        break;
    case L'L':
        ApplyLanguageOrLog(record, token, value);
        break;
    case L'M':
        ApplyMode(record, value);
        break;
    case L'N':
        record.noLoop = true;
        break;
    case L'Q':
        record.uiLevel = UpperCase(name);
        break;
    case L'V':
        record.properties = value;
        break;
    case L'Z':
    {
        int number = 0;
        if (value.ParseInt(number))
            record.platform = number;
        break;
    }
    default:
        record.valid = false;
        break;
    }
}


CUnicodeString WithFullResponseFileNames(const CUnicodeString& text, const CUnicodeString& folder)
{
    CUnicodeString result;
    int length = text.GetLength();
    for (int at = 0; at < length;)
    {
        if (IsTokenSeparator(text[at]))
        {
            result.AppendChar(text[at++]);
            continue;
        }
        int start = at;
        for (bool quoted = false; at < length && (quoted || !IsTokenSeparator(text[at])); ++at)
        {
            if (text[at] == L'"')
                quoted = !quoted;
        }
        CUnicodeString token = text.Mid(start, at - start);
        result += NamesResponseFile(token) ? WithFullResponseFileName(token, folder) : token;
    }
    return result;
}
