// A library that the module-list cases load and free by name.
#include <windows.h>

extern "C" __declspec(dllexport) int ZoTestModuleAnswer()
{
    return 42;
}
