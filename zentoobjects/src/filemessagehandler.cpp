// The file handler: texts appended to a file.
#include "appendlock.h"
#include "cutcharacters.h"
#include "file.h"
#include "messagehandler.h"
#include "staticlocks.h"
#include "textstream.h"

namespace
{
// Read and write, others may read and write, open or create: several writers may append.
const DWORD kMessageFileOpenFlags = OPEN_READ_WRITE | OPEN_SHARE_READ_WRITE | OPEN_CREATE_ALWAYS | OPEN_OR_CREATE;
const BYTE kByteOrderMark[2] = {0xFF, 0xFE};

enum EMessageFileEncoding
{
    MESSAGE_FILE_ANSI,
    MESSAGE_FILE_UTF16LE,
    MESSAGE_FILE_UTF16BE,
    MESSAGE_FILE_UTF8
};

// The encoding the file's byte-order mark names (ANSI without one); the position is put
// back.
EMessageFileEncoding DetectFileEncoding(CFile& file, INT64 position)
{
    BYTE start[3] = {};
    file.Seek(0, SEEK_FROM_START);
    int read = file.Read(start, sizeof(start));
    file.Seek(position, SEEK_FROM_START);
    if (read >= 2 && start[0] == 0xFF && start[1] == 0xFE)
        return MESSAGE_FILE_UTF16LE;
    if (read >= 2 && start[0] == 0xFE && start[1] == 0xFF)
        return MESSAGE_FILE_UTF16BE;
    if (read == 3 && start[0] == 0xEF && start[1] == 0xBB && start[2] == 0xBF)
        return MESSAGE_FILE_UTF8;
    return MESSAGE_FILE_ANSI;
}

void WriteWide(CFile& file, const CUnicodeString& lines, bool bigEndian)
{
    if (!bigEndian)
    {
        file.Write(lines.GetString(), lines.GetLength() * static_cast<int>(sizeof(wchar_t)));
        return;
    }
    CUnicodeString swapped(lines);
    SwapBytes(swapped);
    file.Write(swapped.GetString(), swapped.GetLength() * static_cast<int>(sizeof(wchar_t)));
}

// A writer that stopped inside a UTF-8 character left part of it: it is completed, or the
// text appended would be read as its rest (and lose its first characters to it).
void CompleteCutUtf8AtEnd(CFile& file, INT64 end)
{
    BYTE tail[kMaxUtf8Completion] = {};
    int count = end < kMaxUtf8Completion ? static_cast<int>(end) : kMaxUtf8Completion;
    file.Seek(end - count, SEEK_FROM_START);
    count = file.Read(tail, count);
    file.Seek(end, SEEK_FROM_START);
    BYTE completion[kMaxUtf8Completion];
    int missing = CompleteCutUtf8(tail, count, completion);
    if (missing > 0)
        file.Write(completion, missing);
}

// At the end, in the file's own encoding (UTF-16LE with its mark for a new file), under
// the append lock: another process may append to the same file, and may have begun it in
// UTF-8 or big-endian UTF-16.
void AppendText(CFile& file, const CUnicodeString& lines)
{
    CAppendLock appending(file.GetFileObject());
    INT64 end = file.SeekToEnd();
    EMessageFileEncoding encoding = MESSAGE_FILE_UTF16LE;
    if (end == 0)
        file.Write(kByteOrderMark, sizeof(kByteOrderMark));
    else
        encoding = DetectFileEncoding(file, end);
    switch (encoding)
    {
    case MESSAGE_FILE_UTF16LE:
    case MESSAGE_FILE_UTF16BE:
        // A writer that stopped inside a character left half of it: a zero byte completes
        // it, or every character after it would be read shifted by one byte.
        if (end % 2 != 0)
            file.Write("", 1);
        WriteWide(file, lines, encoding == MESSAGE_FILE_UTF16BE);
        break;
    case MESSAGE_FILE_UTF8:
    case MESSAGE_FILE_ANSI:
    {
        if (encoding == MESSAGE_FILE_UTF8)
            CompleteCutUtf8AtEnd(file, end);
        CString bytes = lines.ToNarrow(encoding == MESSAGE_FILE_UTF8 ? CP_UTF8 : CP_ACP);
        file.Write(bytes.GetString(), bytes.GetLength());
        break;
    }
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
