// Loaded at run time by the platform smoke test. The pointer size in the answer tells
// which build of the library replied.
#include <windows.h>

extern "C" __declspec(dllexport) int __cdecl smoke_mul_add(int a, int b, int c)
{
    return a * b + c + static_cast<int>(sizeof(void*));
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
