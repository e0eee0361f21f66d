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
