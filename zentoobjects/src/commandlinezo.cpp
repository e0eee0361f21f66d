// Command-line splitting: the two tokenizers, response files and CCommandLine.
#include "commandlinezo.h"
#include "errors.h"
#include "paths.h"
#include "textstream.h"
#include <cwctype>

namespace
{
struct SSplitContext
{
    bool keepQuotes;
    CArgumentArray openFiles;  // full names of the response files being split, outermost first
    int filesRead;             // response files read so far
};

bool IsSpace(wchar_t c) { return iswspace(c) != 0; }

// One argument from position on; position stops at the white space that ended it (not
// consumed) or at the end of the text.
CUnicodeString CollectArgument(const CUnicodeString& text, int& position, bool keepQuotes)
{
    CUnicodeString argument;
    bool quoting = false;
    int length = text.GetLength();
    while (position < length)
    {
        wchar_t c = text[position];
        if (c == L'"')
        {
            if (quoting && position + 1 < length && text[position + 1] == L'"')
            {
                argument.AppendChar(L'"');
                position += 2;
                continue;
            }
            quoting = !quoting;
            if (keepQuotes)
                argument.AppendChar(L'"');
            ++position;
            continue;
        }
        if (!quoting && IsSpace(c))
            break;
        argument.AppendChar(c);
        ++position;
    }
    return argument;
}

void SplitText(const CUnicodeString& text, CArgumentArray& arguments, SSplitContext& context);

// A name inside a response file belongs with that file: a relative or rooted one is found
// beside it, so that files which name each other are the same files from any current folder
// (a program started again later runs from another one). A name relative to a drive's
// current folder has no such meaning and is refused.
CUnicodeString ResolveResponseFileName(const CUnicodeString& name, const SSplitContext& context)
{
    int depth = context.openFiles.GetCount();
    if (depth == 0)
        return name;
    switch (GetPathType(name))
    {
    case PATH_RELATIVE:
    case PATH_ROOTED:
        return CombinePath(GetPath(context.openFiles[depth - 1]), name);
    case PATH_DRIVE_RELATIVE:
        ThrowFileError(ERROR_BAD_PATHNAME, name);
    default:
        return name;
    }
}

// A response file that is open already would be split again without end.
void SplitResponseFile(const CUnicodeString& name, CArgumentArray& arguments, SSplitContext& context)
{
    CUnicodeString fullName = ResolveResponseFileName(name, context);
    GetFullName(fullName);
    int depth = context.openFiles.GetCount();
    for (int i = 0; i < depth; ++i)
    {
        if (ComparePaths(context.openFiles[i], fullName) == 0)
            ThrowFileError(ERROR_CIRCULAR_DEPENDENCY, fullName);
    }
    // Too deep a nesting of distinct files is no cycle, and is not reported as one.
    if (depth >= kMaxResponseFileDepth)
        ThrowFileError(ERROR_STACK_OVERFLOW, fullName);
    if (context.filesRead >= kMaxResponseFiles)
        ThrowFileError(ERROR_TOO_MANY_OPEN_FILES, fullName);
    ++context.filesRead;
    CUnicodeString content = ReadTextFile(fullName);
    context.openFiles.Add(fullName);
    SplitText(content, arguments, context);
    context.openFiles.RemoveAt(depth);
}

// The name after "@"; quotes that the splitter kept only group a name with blanks
// (@"C:\My Files\r.txt").
CUnicodeString ResponseFileName(const CUnicodeString& argument)
{
    CUnicodeString name = argument.Mid(1);
    for (int quote = name.Find(L'"'); quote >= 0; quote = name.Find(L'"', quote))
        name.RemoveAt(quote, 1);
    return name;
}

void TakeArgument(const CUnicodeString& argument, CArgumentArray& arguments, SSplitContext& context)
{
    if (argument.GetLength() < 2 || argument[0] != L'@')
        arguments.Add(argument);
    else if (argument[1] == L'@')
        arguments.Add(argument.Mid(1));
    else
        SplitResponseFile(ResponseFileName(argument), arguments, context);
}

void SplitText(const CUnicodeString& text, CArgumentArray& arguments, SSplitContext& context)
{
    int length = text.GetLength();
    int position = 0;
    for (;;)
    {
        while (position < length && IsSpace(text[position]))
            ++position;
        if (position == length)
            return;
        TakeArgument(CollectArgument(text, position, context.keepQuotes), arguments, context);
    }
}

void Tokenize(const CUnicodeString& text, CArgumentArray& arguments, bool keepQuotes)
{
    SSplitContext context;
    context.keepQuotes = keepQuotes;
    context.filesRead = 0;
    SplitText(text, arguments, context);
}
}  // namespace

void TokenizeCommandLine(const CUnicodeString& text, CArgumentArray& arguments)
{
    Tokenize(text, arguments, false);
}

void TokenizeArguments(const CUnicodeString& text, CArgumentArray& arguments)
{
    Tokenize(text, arguments, true);
}

// --- CCommandLine ---

void CCommandLine::Parse(const CUnicodeString& text)
{
    TokenizeCommandLine(text, m_arguments);
    ParseOptions();
}

const CUnicodeString& CCommandLine::GetArgument(int index) const
{
    static const CUnicodeString s_none;
    if (!ZO_CHECK(index >= 0 && index < m_arguments.GetCount()))
        return s_none;
    return m_arguments[index];
}

void CCommandLine::ParseOptions()
{
    m_options.DeleteAll();
    for (int i = 0; i < m_arguments.GetCount(); ++i)
        EnterOption(m_arguments[i]);
}

// "-x:1" gives x = 1, "/a:b:c" a = "b:c", "--size=10" size = 10; "-" and "/" alone are positional.
void CCommandLine::EnterOption(const CUnicodeString& argument)
{
    int length = argument.GetLength();
    bool isOption = length >= 2 && (argument[0] == L'-' || argument[0] == L'/');
    if (!isOption)
    {
        m_options.Insert(CUnicodeString(), argument);
        return;
    }
    bool isLong = argument[0] == L'-' && argument[1] == L'-';
    CUnicodeString option = argument.Mid(isLong ? 2 : 1);
    int separator = option.Find(isLong ? L'=' : L':');
    if (separator == -1)
        m_options.Insert(option, CUnicodeString());
    else
        m_options.Insert(option.Left(separator), option.Mid(separator + 1));
}

void CCommandLine::GetOptionValues(const CUnicodeString& name, CArgumentArray& values) const
{
    values.DeleteAll();
    for (int index = m_options.Find(name); index != -1; index = m_options.FindNext(name, index))
        values.Add(m_options.GetValueAt(index));
}

void SplitCommandLine(CArgumentArray& arguments, const CUnicodeString& text)
{
    CCommandLine commandLine;
    commandLine.Parse(text);
    const CArgumentArray& parsed = commandLine.GetArguments();
    for (int i = 0; i < parsed.GetCount(); ++i)
        arguments.Add(parsed[i]);
}
