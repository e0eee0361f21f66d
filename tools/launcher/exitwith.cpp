// Test helper: ends with the exit code given as its one argument (decimal, may be negative).
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  ExitProcess(static_cast<UINT>(std::wcstol(argv[1], nullptr, 10)));
}
