// The file handler: texts appended to a file.
#include "appendlock.h"
#include "file.h"
#include "messagehandler.h"
#include "staticlocks.h"

namespace
{
// Read and write, others may read and write, open or create: several writers may append.
const DWORD kMessageFileOpenFlags = OPEN_READ_WRITE | OPEN_SHARE_READ_WRITE | OPEN_CREATE_ALWAYS | OPEN_OR_CREATE;
const BYTE kByteOrderMark[2] = {0xFF, 0xFE};

// Whether the file begins with FF FE; the position is put back.
bool StartsWithByteOrderMark(CFile& file, INT64 position)
{
    BYTE start[2] = {};
    file.Seek(0, SEEK_FROM_START);
    int read = file.Read(start, sizeof(start));
    file.Seek(position, SEEK_FROM_START);
    return read == 2 && start[0] == kByteOrderMark[0] && start[1] == kByteOrderMark[1];
}

// At the end, in the file's encoding (UTF-16LE with its mark for a new file), under the
// append lock: another process may append to the same file.
void AppendText(CFile& file, const CUnicodeString& lines)
{
    CAppendLock appending(file.GetFileObject());
    INT64 end = file.SeekToEnd();
    bool wide = true;
    if (end == 0)
        file.Write(kByteOrderMark, sizeof(kByteOrderMark));
    else
        wide = StartsWithByteOrderMark(file, end);
    if (wide)
    {
        file.Write(lines.GetString(), lines.GetLength() * static_cast<int>(sizeof(wchar_t)));
    }
    else
    {
        CString bytes = lines.ToNarrow(CP_ACP);
        file.Write(bytes.GetString(), bytes.GetLength());
    }
}
}  // namespace

CFileMessageHandler::CFileMessageHandler(const wchar_t* fileName) : m_fileName(fileName ? fileName : L"") {}

int CFileMessageHandler::ShowMessage(HWND, const wchar_t* text, const wchar_t*, UINT style)
{
    if (m_fileName.IsEmpty())
        return GetDefaultAnswer(style);  // nowhere to write: the text is dropped
    CUnicodeString lines = NormalizeLineEnds(text);
    CLockGuard guard(LOCK_FILE_OUTPUT);
    // Opened on the file system that owns the path, so in-memory files take messages too.
    CFile file(m_fileName, kMessageFileOpenFlags);
    AppendText(file, lines);
    file.Close();
    return GetDefaultAnswer(style);
}
