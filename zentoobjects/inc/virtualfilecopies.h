// Copies between the two file systems, behind the in-memory one's Copy (target first).
#pragma once
#include "UnicodeString.h"

void CopyVirtualToVirtual(const CUnicodeString& target, const CUnicodeString& source);
void CopyNativeToVirtual(const CUnicodeString& target, const CUnicodeString& source);
// A target that cannot be written at the first attempt is checked, deleted when it
// exists, and written once more.
void CopyVirtualToNative(const CUnicodeString& target, const CUnicodeString& source);
