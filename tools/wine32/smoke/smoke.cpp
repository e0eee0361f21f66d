// A smoke test of the Windows platform under Wine, built by both Windows builds: each
// check prints one line, and the program ends with exit code 3010 when all pass (1 when
// not), so that the caller also sees a full 32-bit exit code arrive. The 32-bit build
// is what proves the emulated route: a 32-bit process under WOW64, its registry view,
// run-time linking, C++ exceptions, CPU faults reaching handlers with their real
// exception codes, stack growth through guard pages, and threads.
#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#ifndef SMOKE_BITS
#error "SMOKE_BITS must be 32 or 64"
#endif

namespace {

int g_failures = 0;

void Report(bool ok, const char* check, const std::string& detail)
{
    std::printf("%-6s %-20s %s\n", ok ? "[ok]" : "[FAIL]", check, detail.c_str());
    if (!ok)
        ++g_failures;
}

std::string Hex(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(value));
    return text;
}

void CheckPointerSize()
{
    Report(sizeof(void*) * 8 == SMOKE_BITS, "pointer size", std::to_string(sizeof(void*)) + " bytes");
}

void CheckWow64()
{
    BOOL wow64 = FALSE;
    BOOL asked = IsWow64Process(GetCurrentProcess(), &wow64);
    bool expected = SMOKE_BITS == 32;  // Wine is 64-bit Windows
    Report(asked && (wow64 != FALSE) == expected, "IsWow64Process", wow64 ? "true" : "false");
}

// Writes a value in the 32-bit view of HKLM\Software, reads it back there, and makes
// sure the 64-bit view does not see it; a 32-bit process lands there by default.
void CheckRegistryViews()
{
    const std::wstring key = L"Software\\Velmora\\WineSmoke" + std::to_wstring(GetCurrentProcessId());
    const REGSAM writeView = SMOKE_BITS == 32 ? 0 : KEY_WOW64_32KEY;
    HKEY handle = nullptr;
    LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE | writeView, nullptr,
                                  &handle, nullptr);
    const DWORD written = 3010;
    if (result == ERROR_SUCCESS)
    {
        result = RegSetValueExW(handle, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&written),
                                sizeof written);
        RegCloseKey(handle);
    }
    DWORD read = 0, size = sizeof read;
    HKEY in32 = nullptr;
    LONG readResult = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &in32);
    if (in32)
    {
        readResult = RegGetValueW(in32, nullptr, L"Number", RRF_RT_REG_DWORD, nullptr, &read, &size);
        RegCloseKey(in32);
    }
    HKEY in64 = nullptr;
    LONG open64 = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &in64);
    if (in64)
        RegCloseKey(in64);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_32KEY, 0);
    Report(result == ERROR_SUCCESS && readResult == ERROR_SUCCESS && read == written,
           "registry 32-bit view", "write " + std::to_string(result) + ", read " + std::to_string(readResult) + " -> " +
                                       std::to_string(read));
    Report(open64 == ERROR_FILE_NOT_FOUND, "registry 64-bit view", "open in the 64-bit view: " + std::to_string(open64));
}

void CheckRunTimeLinking()
{
    HMODULE module = LoadLibraryW(L"smoke_dll.dll");
    int answer = -1;
    if (module)
    {
        using MulAdd = int(__cdecl*)(int, int, int);
        auto mulAdd = reinterpret_cast<MulAdd>(reinterpret_cast<void*>(GetProcAddress(module, "smoke_mul_add")));
        if (mulAdd)
            answer = mulAdd(6, 7, 100);
        FreeLibrary(module);
    }
    const int expected = 6 * 7 + 100 + static_cast<int>(sizeof(void*));
    Report(answer == expected, "DLL at run time", "smoke_mul_add(6, 7, 100) = " + std::to_string(answer));
}

void ThrowFrom(int depth)
{
    if (depth == 0)
        throw std::runtime_error("thrown five frames down");
    ThrowFrom(depth - 1);
}

void CheckCppException()
{
    std::string caught;
    try
    {
        ThrowFrom(5);
    }
    catch (const std::exception& e)
    {
        caught = e.what();
    }
    Report(caught == "thrown five frames down", "C++ exception", caught);
}

// --- CPU faults: a vectored handler records the exception code, repairs the cause and
// lets the faulting instruction run again.

char* volatile g_reservedPage = nullptr;
volatile int g_divisor = 0;
DWORD g_faultCode = 0;

LONG CALLBACK RepairFault(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2 &&
        reinterpret_cast<char*>(record.ExceptionInformation[1]) == g_reservedPage + 16)
    {
        g_faultCode = record.ExceptionCode;
        VirtualAlloc(g_reservedPage, 4096, MEM_COMMIT, PAGE_READWRITE);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    if (record.ExceptionCode == EXCEPTION_INT_DIVIDE_BY_ZERO && g_divisor == 0)
    {
        g_faultCode = record.ExceptionCode;
        g_divisor = 7;
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    // Anything else (the code that a broken route delivers, illegal instruction) is
    // recorded so that the check names it, then left to the next handler.
    g_faultCode = record.ExceptionCode;
    return EXCEPTION_CONTINUE_SEARCH;
}

void CheckAccessViolation()
{
    g_faultCode = 0;
    g_reservedPage = static_cast<char*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS));
    g_reservedPage[16] = 42;  // faults: the page is only reserved
    const bool stored = g_reservedPage[16] == 42;
    VirtualFree(g_reservedPage, 0, MEM_RELEASE);
    Report(stored && g_faultCode == EXCEPTION_ACCESS_VIOLATION, "access violation", "code " + Hex(g_faultCode));
}

void CheckIntegerDivide()
{
    g_faultCode = 0;
    g_divisor = 0;
    int quotient;
    int remainder;
    // The divisor is read from memory by the dividing instruction itself, so that the
    // handler's repair takes effect when the instruction runs again.
    asm volatile("cltd\n\tidivl %2" : "=a"(quotient), "=&d"(remainder) : "m"(g_divisor), "a"(700));
    Report(quotient == 100 && remainder == 0 && g_faultCode == EXCEPTION_INT_DIVIDE_BY_ZERO, "integer divide",
           "code " + Hex(g_faultCode) + ", 700 / 7 = " + std::to_string(quotient));
}

// --- threads and stack growth

// Uses about 64 KB of stack per call, far beyond what a new thread has committed, so
// the stack grows through its guard page many times.
int __attribute__((noinline)) DeepSum(int depth)
{
    volatile char frame[64 * 1024];
    frame[0] = static_cast<char>(depth);
    frame[sizeof frame - 1] = 1;
    return depth == 0 ? frame[sizeof frame - 1] : frame[0] - depth + frame[sizeof frame - 1] + DeepSum(depth - 1);
}

DWORD WINAPI ThreadBody(void* parameter)
{
    const int depth = *static_cast<int*>(parameter);
    return static_cast<DWORD>(DeepSum(depth));
}

void CheckSecondThreadWithGrowingStack()
{
    int depth = 12;  // 13 frames of 64 KB: more than 800 KB of stack
    HANDLE thread = CreateThread(nullptr, 1024 * 1024 + 64 * 1024 * 14, ThreadBody, &depth,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    DWORD exitCode = 0;
    DWORD waited = WAIT_FAILED;
    if (thread)
    {
        waited = WaitForSingleObject(thread, 60000);
        GetExitCodeThread(thread, &exitCode);
        CloseHandle(thread);
    }
    Report(waited == WAIT_OBJECT_0 && exitCode == 13, "second thread",
           "stack grew to " + std::to_string((depth + 1) * 64) + " KB; exit code " + std::to_string(exitCode));
}

}  // namespace

int main()
{
    CheckPointerSize();
    CheckWow64();
    CheckRegistryViews();
    CheckRunTimeLinking();
    CheckCppException();
    PVOID handler = AddVectoredExceptionHandler(1, RepairFault);
    CheckAccessViolation();
    CheckIntegerDivide();
    RemoveVectoredExceptionHandler(handler);
    CheckSecondThreadWithGrowingStack();
    std::printf("%d failed\n", g_failures);
    std::fflush(stdout);
    return g_failures ? 1 : 3010;
}
