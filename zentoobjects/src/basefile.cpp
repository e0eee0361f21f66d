// CBaseFile: the one operation with a base implementation.
#include "basefile.h"

bool CBaseFile::IsEOF() { return GetLength() == GetPosition(); }
