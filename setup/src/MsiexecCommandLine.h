// The msiexec command line that setup composes from its own command line, setup.ini and
// the run's decisions: msiexec's quoted path, the action, the quoted package followed (for
// an .msi or .msp package) by " LAUNCH_FROM_SETUP=1 ", the user-interface option, the
// transform, the properties, and pieces the run appends later (log option, engine restart).
#pragma once
#include "array.h"
#include "UnicodeString.h"

extern const wchar_t kLaunchFromSetup[];        // " LAUNCH_FROM_SETUP=1 "
extern const wchar_t kDefaultMsiLogLetters[];   // "iwrmo!vepacu"

class CMsiexecCommandLine
{
public:
    // BuildMsiCommandLine: an empty msiexec or package path is an internal error.
    CMsiexecCommandLine(const CUnicodeString& msiexecPath, const CUnicodeString& action,
                        const CUnicodeString& packagePath, const CUnicodeString& transformPath,
                        const CUnicodeString& properties, const CUnicodeString& uiLevel,
                        const CArray<CUnicodeString>& aliasKeys, const CArray<CUnicodeString>& aliasValues,
                        bool useArgsWithoutValue);

    const CUnicodeString& GetCommandLine() const { return m_commandLine; }
    void Append(const CUnicodeString& piece) { m_commandLine += piece; }
    // Puts " LAUNCH_FROM_SETUP=1 " right after the package's closing quote, where the
    // package piece ends (the line is only appended to after it was built), when the
    // package path holds ".ms" (an .msi or .msp package); any other package gets none.
    void InsertLaunchFromSetup();

private:
    CUnicodeString m_commandLine;
    int m_packageEnd;
    bool m_packageHoldsMs;
};

CMsiexecCommandLine BuildMsiCommandLine(const CUnicodeString& msiexecPath, const CUnicodeString& action,
                                        const CUnicodeString& packagePath, const CUnicodeString& transformPath,
                                        const CUnicodeString& properties, const CUnicodeString& uiLevel,
                                        const CArray<CUnicodeString>& aliasKeys,
                                        const CArray<CUnicodeString>& aliasValues, bool useArgsWithoutValue);

// Appends " /L<letters> \"<log file>\"" unless the line holds "/L" or "/l" already or the
// letters are empty. Without a log file: "<title>.log" in the temporary-files folder, in
// its on-disk spelling, handed back through logFile. True when the option was added.
bool AddMsiLogOption(CMsiexecCommandLine& commandLine, const CUnicodeString& letters,
                     const CUnicodeString& productTitle, CUnicodeString& logFile);
// The same on a command line held as text (the msiexec line of a prerequisite package).
bool AddMsiLogOption(CUnicodeString& commandLine, const CUnicodeString& letters, const CUnicodeString& productTitle,
                     CUnicodeString& logFile);

// True when a word of the line, outside quotes, is an msiexec user-interface option ("/q...",
// "-q...", "/quiet", "/passive", any case).
bool HoldsUiOption(const CUnicodeString& line);
// The first such option of the line: its place and length; false when there is none.
bool FindUiOption(const CUnicodeString& line, int& at, int& length);
// Empty text and text that begins and ends with a double quote as they are; else quoted.
CUnicodeString QuoteArgument(const CUnicodeString& text);
// Empty text and text that begins with "/" as they are; else "/" in front.
CUnicodeString AddOptionSlash(const CUnicodeString& text);
// One argument as msiexec reads it: a value that is empty or holds a blank, a tab or a double
// quote goes between double quotes with each quote inside doubled ("NOTE=say \"hi\"" gives
// NOTE="say ""hi"""); an argument without "=" that holds one of them is quoted whole.
CUnicodeString QuotePropertyArgument(const CUnicodeString& argument);
// "A = 1 B= two" gives "A=1 B=two".
CUnicodeString RemoveBlanksAroundEquals(const CUnicodeString& text);
// %NAME% references expanded from the environment.
CUnicodeString ExpandEnvironmentText(const CUnicodeString& text);
// Index of the first element equal to the text (UTF-16 units), -1 when none.
int FindStringIndex(const CArray<CUnicodeString>& array, const CUnicodeString& text);
// Trimmed of blanks, tabs and line breaks at both ends.
CUnicodeString TrimBlanks(const CUnicodeString& text);
