// The installed-update query through wmic, run hidden by cmd.exe.
#include "CheckKB.h"
#include "frameworkseams.h"
#include "MsiLog.h"
#include "RunCommand.h"

CUnicodeString BuildCheckKBCommand(const CUnicodeString& updateId)
{
    return L"%windir%\\System32\\wbem\\wmic.exe qfe | find \"" + updateId + L"\"";
}

bool CheckKB(const CUnicodeString& updateId)
{
    ZO_CHECK(!updateId.IsEmpty());
    CUnicodeString command = BuildCheckKBCommand(updateId);
    GetSetupLog() << "CheckKB cmd: " << CString(command, CP_ACP) << "\r\n\r\n";
    CNarrowTextLines lines;
    RunHiddenConsoleCommand(command, lines, kConsoleProcessTimeLimit);
    return lines.GetCount() > 0;
}
