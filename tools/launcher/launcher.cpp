// runexit: starts a program, waits for it and prints its full 32-bit exit code.
// The Linux side of Wine sees only the low 8 bits of a Windows exit code; tests run a
// program through this launcher to read all of them.
//
// usage: runexit PROGRAM [ARGUMENTS...]
// prints "exit code: <unsigned decimal> (0x<hex>, <signed decimal>)" and exits 0;
// exits 2 when the program cannot be started.
#include <windows.h>

#include "testprocessstart.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The command line after our own program name, exactly as it was given.
const wchar_t* ChildCommandLine() {
  const wchar_t* p = GetCommandLineW();
  bool quoted = false;
  for (; *p && (quoted || (*p != L' ' && *p != L'\t')); ++p)
    if (*p == L'"') quoted = !quoted;
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

}  // namespace

int wmain() {
  const wchar_t* child = ChildCommandLine();
  if (!*child) {
    std::fwprintf(stderr, L"usage: runexit PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  std::wstring commandLine(child);  // CreateProcessW may write into its buffer
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateTestProcess(nullptr, &commandLine[0], TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::fwprintf(stderr, L"runexit: cannot start %ls (error %lu)\n", child, GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::printf("exit code: %lu (0x%08lX, %ld)\n", code, code, static_cast<long>(code));
  return 0;
}
