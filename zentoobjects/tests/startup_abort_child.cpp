// Child process of the start-up tests: ends through the terminate handler the framework
// installs, and writes every message box it would show to its standard output as
// "box <style>: <text> | <caption>".
//
// usage: zentoobjects_startup_abort_child terminate | quiet-terminate | stopped-terminate
#include "framework.h"
#include "frameworkseams.h"
#include "messagehandler.h"
#include <cstdio>
#include <cstring>
#include <exception>

namespace
{
int PrintBox(const MSGBOXPARAMSW& params)
{
    printf("box %lu: %ls | %ls\n", static_cast<unsigned long>(params.dwStyle), params.lpszText,
           params.lpszCaption);
    fflush(stdout);
    return IDOK;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    SetMessageBoxDisplay(&PrintBox);
    if (!InitializeFramework())
        return 4;
    if (strcmp(argv[1], "quiet-terminate") == 0)
        SetQuietSwitch(true);
    if (strcmp(argv[1], "stopped-terminate") == 0)
        DeinitializeFramework();
    printf("terminating\n");
    fflush(stdout);
    std::terminate();
}
