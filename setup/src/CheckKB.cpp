// The installed-update query through wmic, run hidden by cmd.exe.
#include "CheckKB.h"
#include "frameworkseams.h"
#include "MsiLog.h"
#include "RunCommand.h"

CUnicodeString BuildCheckKBCommand()
{
    return L"\"" + GetSystemFilePath(L"wbem\\wmic.exe") + L"\" qfe";
}

int CountLinesNaming(const CNarrowTextLines& lines, const CUnicodeString& updateId)
{
    CString id(updateId, CP_ACP);
    int count = 0;
    for (int i = 0; i < lines.GetCount(); ++i)
    {
        if (lines[i].Find(id) >= 0)
            ++count;
    }
    return count;
}

// The lines are filtered here, not by a "find" of the console: cmd.exe would look for that
// program in the current folder first.
bool CheckKB(const CUnicodeString& updateId)
{
    ZO_CHECK(!updateId.IsEmpty());
    CUnicodeString command = BuildCheckKBCommand();
    GetSetupLog() << "CheckKB cmd: " << CString(command, CP_ACP) << "\r\n\r\n";
    CNarrowTextLines lines;
    RunHiddenConsoleCommand(command, lines, kConsoleProcessTimeLimit);
    return CountLinesNaming(lines, updateId) > 0;
}
