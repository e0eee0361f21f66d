// The file handler: texts appended to a file.
#include "messagehandler.h"
#include "errors.h"
#include "staticlocks.h"

namespace
{
// The file of one message: opened for reading and writing, shared both ways, created when missing.
class CMessageFile
{
public:
    explicit CMessageFile(const CUnicodeString& path)
        : m_path(path),
          m_handle(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
        if (m_handle == INVALID_HANDLE_VALUE)
            ThrowFileError(GetLastError(), m_path);
    }
    ~CMessageFile() { CloseHandle(m_handle); }
    CMessageFile(const CMessageFile&) = delete;
    CMessageFile& operator=(const CMessageFile&) = delete;

    LONGLONG SeekToEnd()
    {
        LARGE_INTEGER zero = {};
        LARGE_INTEGER end = {};
        Check(SetFilePointerEx(m_handle, zero, &end, FILE_END));
        return end.QuadPart;
    }

    // Whether the file begins with FF FE; the position is put back.
    bool StartsWithByteOrderMark(LONGLONG position)
    {
        LARGE_INTEGER zero = {};
        Check(SetFilePointerEx(m_handle, zero, nullptr, FILE_BEGIN));
        BYTE start[2] = {};
        DWORD read = 0;
        Check(ReadFile(m_handle, start, sizeof(start), &read, nullptr));
        LARGE_INTEGER back;
        back.QuadPart = position;
        Check(SetFilePointerEx(m_handle, back, nullptr, FILE_BEGIN));
        return read == 2 && start[0] == 0xFF && start[1] == 0xFE;
    }

    void Write(const void* data, DWORD bytes)
    {
        DWORD written = 0;
        Check(bytes == 0 || (WriteFile(m_handle, data, bytes, &written, nullptr) && written == bytes));
    }

private:
    void Check(BOOL succeeded)
    {
        if (!succeeded)
            ThrowFileError(GetLastError(), m_path);
    }

    CUnicodeString m_path;
    HANDLE m_handle;
};
}  // namespace

CFileMessageHandler::CFileMessageHandler(const wchar_t* fileName) : m_fileName(fileName ? fileName : L"") {}

int CFileMessageHandler::ShowMessage(HWND, const wchar_t* text, const wchar_t*, UINT style)
{
    if (m_fileName.IsEmpty())
        return GetDefaultAnswer(style);  // nowhere to write: the text is dropped
    CUnicodeString lines = NormalizeLineEnds(text);
    CLockGuard guard(LOCK_FILE_OUTPUT);
    CMessageFile file(m_fileName);
    LONGLONG end = file.SeekToEnd();
    bool wide = true;
    if (end == 0)
    {
        static const BYTE kByteOrderMark[2] = {0xFF, 0xFE};
        file.Write(kByteOrderMark, sizeof(kByteOrderMark));
    }
    else
    {
        wide = file.StartsWithByteOrderMark(end);
    }
    if (wide)
    {
        file.Write(lines.GetString(), static_cast<DWORD>(lines.GetLength() * sizeof(wchar_t)));
    }
    else
    {
        CString bytes = lines.ToNarrow(CP_ACP);
        file.Write(bytes.GetString(), static_cast<DWORD>(bytes.GetLength()));
    }
    return GetDefaultAnswer(style);
}
