// Failures inside the in-memory file locks, raised again once the lock is let go.
#include "reportoutsidelock.h"

void RaiseAgainOutsideLock(CException* error)
{
    if (dynamic_cast<CFileException*>(error) || dynamic_cast<CMemoryException*>(error))
        throw error;
    if (CInternalError* internal = dynamic_cast<CInternalError*>(error))
    {
        int type = internal->GetType();
        const wchar_t* sourceFile = internal->GetSourceFile();
        int line = internal->GetLine();
        DWORD code = internal->GetCode();
        delete error;
        GenerateInternalError(type, L"", L"", sourceFile, line, code);
        return;
    }
    if (CLastErrorException* system = dynamic_cast<CLastErrorException*>(error))
    {
        DWORD code = system->GetCode();
        delete error;
        ThrowLastError(code);
        return;
    }
    CUnicodeString text;
    error->GetMessageText(text);
    delete error;
    ReportErrorText(text);
}
