// The console handler: texts to standard output.
#include "cutcharacters.h"
#include "debugtrace.h"
#include "messagehandler.h"
#include "staticlocks.h"
#include "staticorder.h"

namespace
{
CConsoleMessageHandler g_consoleHandler ZO_STATIC_ORDER(ZO_ORDER_MESSAGE_HANDLERS);

constexpr int kConsolePiece = 16384;

DWORD GetOutputTypeOf(HANDLE output)
{
    if (output == INVALID_HANDLE_VALUE || output == nullptr)
        return FILE_TYPE_UNKNOWN;
    return GetFileType(output) & ~static_cast<DWORD>(FILE_TYPE_REMOTE);
}

bool WriteAll(HANDLE output, const void* data, DWORD bytes)
{
    DWORD written = 0;
    return bytes == 0 || (WriteFile(output, data, bytes, &written, nullptr) && written == bytes);
}

// Another writer of the same file (a child process that shares it) may have stopped
// inside a character: its rest is completed before the text goes on, or the text would be
// read shifted by a byte (UTF-16) or lose its first characters to the cut one (UTF-8).
void CompleteCutCharacter(HANDLE output, bool utf16)
{
    LARGE_INTEGER zero = {};
    LARGE_INTEGER position = {};
    if (!SetFilePointerEx(output, zero, &position, FILE_CURRENT) || position.QuadPart == 0)
        return;
    if (utf16)
    {
        if (position.QuadPart % 2 != 0)
            WriteAll(output, "", 1);
        return;
    }
    LARGE_INTEGER tailStart = {};
    tailStart.QuadPart = position.QuadPart < kMaxUtf8Completion ? 0 : position.QuadPart - kMaxUtf8Completion;
    BYTE tail[kMaxUtf8Completion] = {};
    DWORD read = 0;
    bool readTail = SetFilePointerEx(output, tailStart, nullptr, FILE_BEGIN) &&
                    ReadFile(output, tail, static_cast<DWORD>(position.QuadPart - tailStart.QuadPart), &read, nullptr);
    SetFilePointerEx(output, position, nullptr, FILE_BEGIN);
    BYTE completion[kMaxUtf8Completion];
    int missing = readTail ? CompleteCutUtf8(tail, static_cast<int>(read), completion) : 0;
    if (missing > 0)
        WriteAll(output, completion, static_cast<DWORD>(missing));
}
}  // namespace

CConsoleMessageHandler& GetConsoleMessageHandler()
{
    return g_consoleHandler;
}

CConsoleMessageHandler::CConsoleMessageHandler() : CConsoleMessageHandler(GetStdHandle(STD_OUTPUT_HANDLE)) {}

CConsoleMessageHandler::CConsoleMessageHandler(HANDLE output)
    : m_output(output), m_type(GetOutputTypeOf(output)), m_decided(false), m_writeAnsi(true),
      m_narrowCodePage(CP_ACP)
{
}

// A file that holds nothing yet gets ANSI; one that another writer began with the mark
// of UTF-16LE or UTF-8 is written on in that encoding.
void CConsoleMessageHandler::DecideDiskFileEncoding()
{
    LARGE_INTEGER zero = {};
    LARGE_INTEGER position = {};
    if (!SetFilePointerEx(m_output, zero, &position, FILE_CURRENT) || position.QuadPart == 0)
        return;
    BYTE start[3] = {};
    DWORD read = 0;
    bool readStart = SetFilePointerEx(m_output, zero, nullptr, FILE_BEGIN) &&
                     ReadFile(m_output, start, sizeof(start), &read, nullptr);
    SetFilePointerEx(m_output, position, nullptr, FILE_BEGIN);
    if (readStart && read >= 2 && start[0] == 0xFF && start[1] == 0xFE)
        m_writeAnsi = false;
    else if (readStart && read == 3 && start[0] == 0xEF && start[1] == 0xBB && start[2] == 0xBF)
        m_narrowCodePage = CP_UTF8;
}

void CConsoleMessageHandler::DecideEncoding()
{
    if (m_decided)
        return;
    if (m_type == FILE_TYPE_DISK)
        DecideDiskFileEncoding();
    else
        m_writeAnsi = m_type != FILE_TYPE_CHAR;
    m_decided = true;
}

void CConsoleMessageHandler::Write(const CUnicodeString& text)
{
    if (m_type == FILE_TYPE_CHAR)
    {
        for (int start = 0; start < text.GetLength(); start += kConsolePiece)
        {
            int count = text.GetLength() - start < kConsolePiece ? text.GetLength() - start : kConsolePiece;
            DWORD written = 0;
            if (!WriteConsoleW(m_output, text.GetString() + start, static_cast<DWORD>(count), &written, nullptr))
                break;
        }
    }
    else if (m_type == FILE_TYPE_UNKNOWN)
    {
        TraceFormat(L"%s", text.GetString());
    }
    else if (m_writeAnsi)
    {
        if (m_type == FILE_TYPE_DISK && m_narrowCodePage == CP_UTF8)
            CompleteCutCharacter(m_output, false);
        CString bytes = text.ToNarrow(m_narrowCodePage);
        WriteAll(m_output, bytes.GetString(), static_cast<DWORD>(bytes.GetLength()));
    }
    else
    {
        if (m_type == FILE_TYPE_DISK)
            CompleteCutCharacter(m_output, true);
        WriteAll(m_output, text.GetString(), static_cast<DWORD>(text.GetLength() * sizeof(wchar_t)));
    }
}

int CConsoleMessageHandler::ShowMessage(HWND, const wchar_t* text, const wchar_t*, UINT style)
{
    CLockGuard guard(LOCK_CONSOLE_OUTPUT);
    DecideEncoding();
    Write(NormalizeLineEnds(text));
    return GetDefaultAnswer(style);
}
