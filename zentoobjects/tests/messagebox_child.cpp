// Shows a Yes/No question (No the default button) through the message-box handler and
// prints "answer <n>": with the argument "hidden-station" on a window station of its own
// that no user sees, as a service or a run with nobody logged on has; otherwise on the
// process's own one. A second argument "memory-box" then also reports a memory error in
// the box that the debug flag asks for, and prints "memory box shown" after it.
#include "alloc.h"
#include "frameworkseams.h"
#include "messagehandler.h"
#include <cstdio>
#include <cstring>
#include <windows.h>

namespace
{
bool MoveToHiddenWindowStation()
{
    HWINSTA station = CreateWindowStationW(L"zo-nobody-there", 0, WINSTA_ALL_ACCESS, nullptr);
    if (!station || !SetProcessWindowStation(station))
        return false;
    HDESK desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    return desktop && SetThreadDesktop(desktop);
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "hidden-station") == 0 && !MoveToHiddenWindowStation())
    {
        printf("no window station: %lu\n", GetLastError());
        return 2;
    }
    int answer = GetMessageBoxHandler().ShowMessage(nullptr, L"Remove the old version?", L"zo child",
                                                    MB_YESNO | MB_DEFBUTTON2);
    printf("answer %d\n", answer);
    fflush(stdout);
    if (argc > 2 && strcmp(argv[2], "memory-box") == 0)
    {
        SetDebugFlags(GetDebugFlags() | DEBUG_FLAG_REPORT_MEMORY_ERROR_IN_BOX);
        ReportMemoryError(L"Memory error reported in a box: %d\n", 1);
        printf("memory box shown\n");
        fflush(stdout);
    }
    return 0;
}
