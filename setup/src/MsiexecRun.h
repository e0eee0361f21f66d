// The install run's second half: the msiexec command line, the msiexec run, and what the
// run does with msiexec's exit code (finish message, setup errors 18, 25 and 27, the log
// move, the restart and the Installed value).
#pragma once
#include "array.h"
#include "InstallRunChecks.h"
#include "UnicodeString.h"

class CSetupApp;
class CMsiCommandLine;
class CIniFile;

// What the msiexec run leaves for the finish.
struct SMsiexecRunResult
{
    DWORD exitCode = 0;
    bool unpublished = false;    // INSTALLDIR was cleared before msiexec ran
    CUnicodeString logFile;      // the msiexec log asked for, empty when none
    bool prerequisiteRestart = false;  // an after-install prerequisite asked for a restart
    bool prerequisiteFailed = false;   // an after-install prerequisite failed, and PrereqExit is "1"
};

// The setup error raised when msiexec cannot be started.
const int kMsiexecNotStartedError = 27;

// The msiexec run alone (command line, log option, start, wait); once msiexec has run,
// app.exitCode holds its exit code.
SMsiexecRunResult RunMsiexec(CSetupApp& app, CMsiCommandLine& commandLine, CIniFile& setupIni,
                             const SInstallRunState& input);
// The finish alone: the exit code logged, exit-code rules, log move, restart (the run writes
// the Installed value when it ends, however it ends).
void FinishInstallRun(CSetupApp& app, const CMsiCommandLine& commandLine, CIniFile& setupIni,
                      const SInstallRunState& input, const SMsiexecRunResult& result);
