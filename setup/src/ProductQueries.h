// The installed-product queries that the end of the run needs, through msi.dll.
#pragma once
#include "UnicodeString.h"

// The product is installed for this machine or user.
bool IsProductInstalled(const CUnicodeString& productCode);
// The installed product's InstallLocation; empty when unknown or not installed.
CUnicodeString GetInstalledProductLocation(const CUnicodeString& productCode, bool installed);
// The package's ProductCode property; empty when the package cannot be read.
CUnicodeString ReadPackageProductCode(const CUnicodeString& packagePath);

// WinVerifyTrust's answer on the file's signature, logged; true when trusted.
bool VerifyFileSignature(const CUnicodeString& path);
// The same; an untrusted file is setup error 35 with the path as its parameter.
void VerifyFile(const CUnicodeString& path);
