// Command-line splitting with the framework's own rules: white space separates, a
// double quote switches quoting on and off, a doubled quote inside quotes stands for
// one quote, backslashes are plain characters, and an argument "@file" is replaced by
// the arguments of that response file ("@@x" gives "@x"). CCommandLine holds the
// arguments and the options parsed from them.
#pragma once
#include "UnicodeString.h"
#include "array.h"
#include "map.h"

typedef CArray<CUnicodeString> CArgumentArray;

// Appends the arguments of the text. A response file is read with its byte-order mark
// (ANSI without one); one that is already being split, directly or through others,
// raises a file error (ERROR_CIRCULAR_DEPENDENCY) naming it. A relative name inside a
// response file names a file beside that one; a drive-relative one ("D:x") there raises
// a file error (ERROR_BAD_PATHNAME).
void TokenizeCommandLine(const CUnicodeString& text, CArgumentArray& arguments);
// The same, but the quotes that switch quoting stay in the arguments; a quoted
// "@file" is then a plain argument.
void TokenizeArguments(const CUnicodeString& text, CArgumentArray& arguments);

// Nesting depth of response files beyond which splitting stops, also for cycles that the
// comparison of full names cannot see (links, short names): a file error of its own,
// ERROR_STACK_OVERFLOW ("recursion too deep"), naming the file that went one too deep.
const int kMaxResponseFileDepth = 32;
// Response files read in one split, nested or one after the other, beyond which splitting
// stops: files that each name the next twice would otherwise be read two to the power of
// their number times. A file error of its own, ERROR_TOO_MANY_OPEN_FILES, naming the file
// one too many.
const int kMaxResponseFiles = 1024;

class CCommandLine
{
public:
    // Option names compare without regard to case; positional arguments are entered
    // under the empty name.
    typedef CMultiMap<CUnicodeString, CUnicodeString, CNoCaseStringKeyKind> COptionMap;

    CCommandLine() : m_options(31) {}
    CCommandLine(const CCommandLine&) = delete;
    CCommandLine& operator=(const CCommandLine&) = delete;

    // Appends the text's arguments (TokenizeCommandLine) and rebuilds the options.
    void Parse(const CUnicodeString& text);

    int GetArgumentCount() const { return m_arguments.GetCount(); }
    const CUnicodeString& GetArgument(int index) const;
    CArgumentArray& GetArguments() { return m_arguments; }
    const CArgumentArray& GetArguments() const { return m_arguments; }

    // Rebuilds the option table from the arguments: "-x", "/x" (value after ':') and
    // "--name" (value after '='); every other argument is positional.
    void ParseOptions();
    const COptionMap& GetOptions() const { return m_options; }
    bool HasOption(const CUnicodeString& name) const { return m_options.Contains(name); }
    // The values of one name in the table's order.
    void GetOptionValues(const CUnicodeString& name, CArgumentArray& values) const;

private:
    void EnterOption(const CUnicodeString& argument);

    CArgumentArray m_arguments;
    COptionMap m_options;
};

// Appends the arguments of the text to the array.
void SplitCommandLine(CArgumentArray& arguments, const CUnicodeString& text);
