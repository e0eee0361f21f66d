// setup's command line: options in the style of msiexec, each chosen by its first letter,
// parsed once at the start of the install run into a small record. An unusable token is
// not reported here: the record's valid flag turns false and the run raises setup error 3.
#pragma once
#include "UnicodeString.h"

class CMsiCommandLine
{
public:
    // Parses the process command line.
    CMsiCommandLine();
    // Parses the given text (its first token is the program path and is skipped).
    explicit CMsiCommandLine(const CUnicodeString& commandLine);

    CUnicodeString GetAction() const { return action; }
    CUnicodeString GetUILevel() const { return uiLevel; }
    CUnicodeString GetProperties() const { return properties; }
    CUnicodeString GetLogPath() const { return logPath; }
    // True when one of the properties is named so (the part before its "="); a value that
    // only holds the name does not count.
    bool HasProperty(const wchar_t* name, bool ignoreCase) const;

    bool valid;
    bool logOn;
    bool useDefaultLogPath;
    bool help;
    bool noLoop;
    CUnicodeString logPath;
    CUnicodeString action;
    CUnicodeString uiLevel;  // upper case without a leading slash; the run may set "/QB"
    CUnicodeString properties;
    int platform;
    WORD language;

private:
    void Parse(const CUnicodeString& commandLine);
};

// Finds the option a token names and splits it into name and value.
bool MatchSetupOption(const CUnicodeString& token, CUnicodeString& name, CUnicodeString& value);
// Applies one token (without its leading slash) to the record.
void ApplySetupOption(CMsiCommandLine& record, const CUnicodeString& token);

// A continuation run (after a restart, or asked not to loop) continues the setup log of the
// run before: its command line (the text after the program path) holds setup's NoLoop
// option or a property named CONTINUE_AFTER_REBOOT (any letter case). Those words inside a
// property value, a folder or a URL do not count. A line that cannot be split (a missing
// response file) is judged by those words anywhere in it; the run reports the line.
bool IsContinuationRun(const CUnicodeString& commandLineTail);

// The text with each response-file token ("@name") naming its file by a full path: a name
// from setup.ini, or one kept for a later run that starts in another folder, must not depend
// on the current folder. A relative or rooted name is taken from the folder, or from the
// current folder when the folder is empty; with a folder, a name relative to a drive's
// current folder raises a file error. Tokens end at white space outside quotes, as setup's
// own splitter ends them; everything else stays as it was.
CUnicodeString WithFullResponseFileNames(const CUnicodeString& text, const CUnicodeString& folder);
// A silent run: the user-interface option is Q alone, or Q followed by any letter but F.
bool IsSilentUiLevel(const CUnicodeString& uiLevel);
// Whether the command line (the text after the program path) asks for a silent run, known
// before anything else can fail, so that no failure of a silent run waits for a user. The
// options that can be read decide: those before a response file that cannot be read, and
// those of a line that holds an option setup does not know; the run reports the line.
bool IsSilentRun(const CUnicodeString& commandLineTail);
