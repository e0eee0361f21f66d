// Questions to the system: WOW64, the operating-system version, free page-file space.
#pragma once
#include <windows.h>

// Whether the process is a 32-bit process on 64-bit Windows.
bool IsWow64();
// IsWow64, asked once.
bool IsWow64Cached();

bool IsOsVersionAtLeast(DWORD major, DWORD minor);
// The comparison of IsOsVersionAtLeast for a given system version.
bool IsVersionAtLeast(DWORD systemMajor, DWORD systemMinor, DWORD major, DWORD minor);

// Bytes the page file can still commit.
unsigned long long GetAvailablePageFile();
