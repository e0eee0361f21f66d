// A program that imports version.dll the ordinary way: beside a planted version.dll it
// shows that the planted library would be loaded.
#include <windows.h>

int wmain()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    DWORD handle = 0;
    return GetFileVersionInfoSizeW(self, &handle) ? 0 : 1;
}
