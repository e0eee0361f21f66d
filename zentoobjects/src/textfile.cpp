// CTextFile and the free text-file functions: byte-order marks, the line scanner over
// a fixed 1024-byte read buffer, and writing through the archive's buffer.
#include "errors.h"
#include "filesystem.h"
#include "messagehandler.h"
#include "textstream.h"
#include <cstring>
#include <vector>

namespace
{
const DWORD kOpenForReading = OPEN_READ | OPEN_SHARE_READ;                        // 0x21
const DWORD kOpenForWriting = OPEN_WRITE | OPEN_SHARE_READ | OPEN_CREATE_ALWAYS;  // 0x1022
// Probing a file's encoding locks out no writer: a log may be appended to meanwhile.
const DWORD kOpenForProbing = OPEN_READ | OPEN_SHARE_READ_WRITE;
const INT64 kLimit32 = 0x80000000LL;

bool IsUtf16(UINT codePage)
{
    return codePage == TEXT_CODE_PAGE_UTF16LE || codePage == TEXT_CODE_PAGE_UTF16BE;
}

bool IsLineBreak(unsigned c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x2028 || c == 0x2029;
}

bool IsNarrowLineBreak(char c)
{
    return c >= 0x0A && c <= 0x0D;
}

// Stands for a character that is no line break: the decoded value of a damaged sequence.
const unsigned kReplacementChar = 0xFFFD;

// The length a UTF-8 lead byte announces, from its high four bits.
int Utf8SequenceLength(BYTE lead)
{
    int high = lead >> 4;
    if (high < 12)
        return 1;
    if (high < 14)
        return 2;
    return high == 14 ? 3 : 4;
}

bool IsUtf8Continuation(BYTE byte)
{
    return (byte & 0xC0) == 0x80;
}

// Four-byte sequences decode as 0: they are never a line break. An over-long form (a
// line feed spelled in two or three bytes) is damage, not a break.
unsigned DecodeUtf8(const BYTE* bytes, int length)
{
    unsigned c;
    switch (length)
    {
    case 1:
        return bytes[0];
    case 2:
        c = (bytes[0] & 0x1Fu) << 6 | (bytes[1] & 0x3Fu);
        return c < 0x80 ? kReplacementChar : c;
    case 3:
        c = (bytes[0] & 0x0Fu) << 12 | (bytes[1] & 0x3Fu) << 6 | (bytes[2] & 0x3Fu);
        return c < 0x800 ? kReplacementChar : c;
    default:
        return 0;
    }
}

// A sequence is its lead byte and the continuation bytes that follow it, up to the length
// the lead byte announces: a cut sequence ends at the first byte that is no continuation,
// so it never swallows the line break behind it. False when the unread bytes end inside
// the sequence (more of it may follow).
bool DecodeUtf8Char(const BYTE* bytes, int available, unsigned& c, int& size)
{
    int announced = Utf8SequenceLength(bytes[0]);
    size = 1;
    while (size < announced && size < available && IsUtf8Continuation(bytes[size]))
        ++size;
    if (size < announced && size == available)
        return false;
    c = size < announced ? kReplacementChar : DecodeUtf8(bytes, size);
    return true;
}

// Appends whole code units of raw UTF-16 bytes (in file order).
void AppendCodeUnits(CUnicodeString& text, const BYTE* bytes, int byteCount)
{
    if (!ZO_CHECK(byteCount % 2 == 0))
        return;
    wchar_t units[CTextFile::kReadBufferSize / 2];
    for (int done = 0; done < byteCount;)
    {
        int chunk = byteCount - done < static_cast<int>(sizeof(units)) ? byteCount - done : sizeof(units);
        memcpy(units, bytes + done, chunk);
        text.Append(units, chunk / 2);
        done += chunk;
    }
}

// Text from UTF-8 bytes. A cut sequence becomes one replacement character here and the
// rest goes to the system's conversion in runs between them: the system takes the
// characters after a cut four-byte sequence with it when they end the text.
CUnicodeString DecodeUtf8Text(const BYTE* bytes, int byteCount)
{
    CUnicodeString text;
    int runStart = 0;
    for (int i = 0; i < byteCount;)
    {
        int announced = Utf8SequenceLength(bytes[i]);
        int size = 1;
        while (size < announced && i + size < byteCount && IsUtf8Continuation(bytes[i + size]))
            ++size;
        if (size < announced)
        {
            text += CUnicodeString(reinterpret_cast<const char*>(bytes + runStart), i - runStart, CP_UTF8);
            text += static_cast<wchar_t>(kReplacementChar);
            runStart = i + size;
        }
        i += size;
    }
    text += CUnicodeString(reinterpret_cast<const char*>(bytes + runStart), byteCount - runStart, CP_UTF8);
    return text;
}

// Text from raw bytes in the code page (UTF-16 in either byte order, or narrow).
CUnicodeString DecodeText(const BYTE* bytes, int byteCount, UINT codePage)
{
    if (codePage == TEXT_CODE_PAGE_UTF8)
        return DecodeUtf8Text(bytes, byteCount);
    if (!IsUtf16(codePage))
        return CUnicodeString(reinterpret_cast<const char*>(bytes), byteCount, codePage);
    CUnicodeString text;
    AppendCodeUnits(text, bytes, byteCount - byteCount % 2);  // half a unit at the end is dropped
    if (codePage == TEXT_CODE_PAGE_UTF16BE)
        SwapBytes(text);
    return text;
}
}  // namespace

// --- helpers ---

void SwapBytes(CUnicodeString& text)
{
    int length = text.GetLength();
    if (length == 0)
        return;
    wchar_t* units = text.GetBuffer();
    for (int i = 0; i < length; ++i)
        units[i] = static_cast<wchar_t>((units[i] >> 8 & 0xFF) | (units[i] & 0xFF) << 8);
}

int GetLength32(CBaseFile& file)
{
    INT64 length = file.GetLength();
    if (!ZO_CHECK(length >= 0 && length < kLimit32))
        return 0;
    return static_cast<int>(length);
}

int GetPosition32(CBaseFile& file)
{
    INT64 position = file.GetPosition();
    if (!ZO_CHECK(position >= 0 && position < kLimit32))
        return 0;
    return static_cast<int>(position);
}

UINT DetectEncoding(CBaseFile& file, UINT defaultCodePage)
{
    if (!ZO_CHECK(file.GetPosition() == 0))
        return defaultCodePage;
    BYTE mark[3];
    int count = file.Read(mark, 3);
    if (count >= 2 && mark[0] == 0xFF && mark[1] == 0xFE)
    {
        file.Seek(2, SEEK_FROM_START);
        return TEXT_CODE_PAGE_UTF16LE;
    }
    if (count >= 2 && mark[0] == 0xFE && mark[1] == 0xFF)
    {
        file.Seek(2, SEEK_FROM_START);
        return TEXT_CODE_PAGE_UTF16BE;
    }
    if (count == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF)
        return TEXT_CODE_PAGE_UTF8;
    file.Seek(0, SEEK_FROM_START);
    return defaultCodePage;
}

void WriteByteOrderMark(CBaseFile& file, UINT codePage)
{
    if (!ZO_CHECK(file.GetPosition() == 0))
        return;
    static const BYTE kUtf16LE[] = {0xFF, 0xFE};
    static const BYTE kUtf16BE[] = {0xFE, 0xFF};
    static const BYTE kUtf8[] = {0xEF, 0xBB, 0xBF};
    switch (codePage)
    {
    case TEXT_CODE_PAGE_UTF16LE:
        file.Write(kUtf16LE, sizeof(kUtf16LE));
        break;
    case TEXT_CODE_PAGE_UTF16BE:
        file.Write(kUtf16BE, sizeof(kUtf16BE));
        break;
    case TEXT_CODE_PAGE_UTF8:
        file.Write(kUtf8, sizeof(kUtf8));
        break;
    default:
        break;
    }
}

// --- CTextFile: opening and closing ---

CTextFile::CTextFile(const CUnicodeString& path, int mode, UINT codePage)
    : m_state(TEXT_FILE_CLOSED), m_codePage(codePage), m_next(0), m_unread(0), m_lines(31)
{
    m_readBuffer.SetSize(kReadBufferSize);
    Open(path, mode, codePage);
}

// A destructor may not throw: a failure of the final flush or close is shown instead, and
// nothing the showing raises leaves it.
CTextFile::~CTextFile()
{
    try
    {
        Close();
    }
    catch (CException* error)
    {
        ShowExceptionNoThrow(error);
    }
}

void CTextFile::Open(const CUnicodeString& path, int mode, UINT codePage)
{
    if (!ZO_CHECK(mode == TEXT_FILE_READ || mode == TEXT_FILE_WRITE) || !ZO_CHECK(m_state == TEXT_FILE_CLOSED) ||
        !ZO_CHECK(!m_file.IsOpen()))
        return;
    try
    {
        if (mode == TEXT_FILE_READ)
            OpenForReading(path, codePage);
        else
            OpenForWriting(path, codePage);
    }
    catch (...)
    {
        m_archive.Abort();
        m_file.Abort();
        throw;
    }
    m_state = mode;
}

void CTextFile::OpenForReading(const CUnicodeString& path, UINT codePage)
{
    m_file.Open(path, kOpenForReading);
    m_codePage = DetectEncoding(m_file, codePage);
    m_next = 0;
    m_unread = 0;
    Refill();
}

void CTextFile::OpenForWriting(const CUnicodeString& path, UINT codePage)
{
    m_file.Open(path, kOpenForWriting);
    m_codePage = codePage;
    WriteByteOrderMark(m_file, codePage);
    m_archive.Open(&m_file);
}

void CTextFile::Close()
{
    if (m_state == TEXT_FILE_CLOSED && !m_file.IsOpen())
        return;
    m_state = TEXT_FILE_CLOSED;
    m_unread = 0;
    try
    {
        m_archive.Close();
        m_file.Close();
    }
    catch (...)
    {
        // The bytes that could not be written are dropped, so nothing reports them twice.
        m_archive.Abort();
        m_file.Abort();
        throw;
    }
}

// --- CTextFile: the line scanner ---

// The character at the read pointer, not consumed; false when too few bytes are unread.
bool CTextFile::DecodeChar(unsigned& c, int& size) const
{
    if (m_unread < 1)
        return false;
    const BYTE* bytes = m_readBuffer.GetData() + m_next;
    switch (m_codePage)
    {
    case TEXT_CODE_PAGE_UTF16LE:
        size = 2;
        c = m_unread < 2 ? 0 : bytes[0] | bytes[1] << 8;
        break;
    case TEXT_CODE_PAGE_UTF16BE:
        size = 2;
        c = m_unread < 2 ? 0 : bytes[0] << 8 | bytes[1];
        break;
    case TEXT_CODE_PAGE_UTF8:
        return DecodeUtf8Char(bytes, m_unread, c, size);
    default:
        size = 1;
        c = bytes[0];
        break;
    }
    return m_unread >= size;
}

void CTextFile::Consume(int size)
{
    m_next += size;
    m_unread -= size;
}

// Moves the unread bytes to the buffer's start and reads behind them; true when at
// least one byte came in.
bool CTextFile::Refill()
{
    BYTE* buffer = m_readBuffer.GetData();
    if (m_next > 0 && m_unread > 0)
        memmove(buffer, buffer + m_next, m_unread);
    m_next = 0;
    int room = kReadBufferSize - m_unread;
    int received = room > 0 ? m_file.Read(buffer + m_unread, room) : 0;
    m_unread += received;
    return received > 0;
}

// False at the end of the file, whose incomplete trailing bytes are then dropped.
bool CTextFile::DecodeOrRefill(unsigned& c, int& size)
{
    while (!DecodeChar(c, size))
    {
        if (!Refill())
        {
            m_unread = 0;
            return false;
        }
    }
    return true;
}

// Consumes characters up to and including a line break. The piece is the bytes before
// the break, or those up to the end of the buffer when it runs out first.
CTextFile::EScanResult CTextFile::ScanPiece(int& pieceStart, int& pieceBytes, unsigned& breakChar)
{
    unsigned c = 0;
    int size = 0;
    pieceBytes = 0;
    if (!DecodeOrRefill(c, size))
    {
        pieceStart = m_next;
        return SCAN_END;
    }
    pieceStart = m_next;
    for (;;)
    {
        if (IsLineBreak(c))
        {
            pieceBytes = m_next - pieceStart;
            breakChar = c;
            Consume(size);
            return SCAN_BREAK;
        }
        Consume(size);
        if (!DecodeChar(c, size))
        {
            pieceBytes = m_next - pieceStart;
            return SCAN_ORDINARY;
        }
    }
}

// A LF straight after a CR belongs to the same break, also across a refill.
void CTextFile::SkipLineFeed()
{
    unsigned c = 0;
    int size = 0;
    if (DecodeOrRefill(c, size) && c == L'\n')
        Consume(size);
}

// --- CTextFile: reading ---

bool CTextFile::ReadLine(CUnicodeString& line)
{
    line.Empty();
    if (!ZO_CHECK(m_state == TEXT_FILE_READ))
        return false;
    bool wide = IsUtf16(m_codePage);
    CUnicodeString units;
    CString bytes;
    EScanResult result;
    do
    {
        int pieceStart = 0;
        int pieceBytes = 0;
        unsigned breakChar = 0;
        result = ScanPiece(pieceStart, pieceBytes, breakChar);
        const BYTE* piece = m_readBuffer.GetData() + pieceStart;
        if (wide)
            AppendCodeUnits(units, piece, pieceBytes);
        else
            bytes.Append(reinterpret_cast<const char*>(piece), pieceBytes);
        if (result == SCAN_BREAK && breakChar == L'\r')
            SkipLineFeed();
    } while (result == SCAN_ORDINARY);

    CUnicodeString text =
        wide ? units : DecodeText(reinterpret_cast<const BYTE*>(bytes.GetString()), bytes.GetLength(), m_codePage);
    if (m_codePage == TEXT_CODE_PAGE_UTF16BE)
        SwapBytes(text);
    if (result == SCAN_END && text.IsEmpty())
        return false;
    line = m_lines.FindOrInsert(text);
    return true;
}

CUnicodeString CTextFile::ReadAll()
{
    if (!ZO_CHECK(m_state == TEXT_FILE_READ))
        return CUnicodeString();
    int rest = GetLength32(m_file) - GetPosition32(m_file);
    if (rest < 0)
        rest = 0;
    CArray<BYTE> bytes;
    bytes.SetSize(m_unread + rest);
    if (m_unread > 0)
        memcpy(bytes.GetData(), m_readBuffer.GetData() + m_next, m_unread);
    int received = rest > 0 ? m_file.Read(bytes.GetData() + m_unread, rest) : 0;
    int total = m_unread + received;
    m_next = 0;
    m_unread = 0;
    return DecodeText(bytes.GetData(), total, m_codePage);
}

void CTextFile::ReadLines(CTextLines& lines)
{
    lines.DeleteAll();
    CUnicodeString line;
    while (ReadLine(line))
        lines.Add(line);
}

// --- CTextFile: writing ---

void CTextFile::Write(const CUnicodeString& text)
{
    if (!ZO_CHECK(m_state == TEXT_FILE_WRITE))
        return;
    int length = text.GetLength();
    if (length == 0)
        return;
    if (m_codePage == TEXT_CODE_PAGE_UTF16LE)
    {
        m_archive.Write(text.GetString(), length * static_cast<int>(sizeof(wchar_t)));
    }
    else if (m_codePage == TEXT_CODE_PAGE_UTF16BE)
    {
        CUnicodeString swapped(text);
        SwapBytes(swapped);
        m_archive.Write(swapped.GetString(), length * static_cast<int>(sizeof(wchar_t)));
    }
    else
    {
        CString bytes(text.GetString(), length, m_codePage);
        m_archive.Write(bytes.GetString(), bytes.GetLength());
    }
}

void CTextFile::WriteLineEnd()
{
    if (IsUtf16(m_codePage))
        Write(CUnicodeString(L"\r\n"));
    else if (ZO_CHECK(m_state == TEXT_FILE_WRITE))
        m_archive.Write("\r\n", 2);
}

void CTextFile::WriteLines(const CTextLines& lines)
{
    for (int i = 0; i < lines.GetCount(); ++i)
    {
        Write(lines[i]);
        WriteLineEnd();
    }
}

// --- free functions ---

bool IsUnicodeTextFile(const CUnicodeString& path)
{
    CFile file(path, kOpenForProbing);
    UINT codePage = DetectEncoding(file, TEXT_CODE_PAGE_ANSI);
    return codePage == TEXT_CODE_PAGE_UTF16LE || codePage == TEXT_CODE_PAGE_UTF16BE ||
           codePage == TEXT_CODE_PAGE_UTF8;
}

CUnicodeString ReadTextFile(const CUnicodeString& path)
{
    CTextFile file(path, TEXT_FILE_READ, TEXT_CODE_PAGE_ANSI);
    return file.ReadAll();
}

void ReadTextLines(const CUnicodeString& path, CTextLines& lines)
{
    CTextFile file(path, TEXT_FILE_READ, TEXT_CODE_PAGE_ANSI);
    file.ReadLines(lines);
}

namespace
{
// Opens an existing file without cutting it (or makes a new one), sharing as the text
// writer does: others may go on reading it.
const DWORD kOpenForRewriting = OPEN_READ_WRITE | OPEN_SHARE_READ | OPEN_CREATE_ALWAYS | OPEN_OR_CREATE;
const INT64 kLargestWrite = 0x40000000;

void WriteRange(CFile& file, const BYTE* bytes, INT64 from, INT64 to)
{
    file.Seek(from, SEEK_FROM_START);
    while (from < to)
    {
        int count = static_cast<int>(to - from < kLargestWrite ? to - from : kLargestWrite);
        file.Write(bytes + from, count);
        from += count;
    }
}

// Reads the file's first count bytes (the part a rewrite overwrites).
std::vector<BYTE> ReadOldBytes(CFile& file, INT64 count)
{
    std::vector<BYTE> old(static_cast<size_t>(count));
    BYTE* buffer = old.data();
    file.Seek(0, SEEK_FROM_START);
    INT64 done = 0;
    while (done < count)
    {
        int wanted = static_cast<int>(count - done < kLargestWrite ? count - done : kLargestWrite);
        int got = file.Read(buffer + done, wanted);
        if (got <= 0)
            ThrowFileErrorKind(FILE_ERROR_END_OF_FILE, file.GetFileName());
        done += got;
    }
    return old;
}

// After a failed rewrite: the old bytes go back in the order they were overwritten (what
// could not be written was not overwritten either) and the file gets its old length.
// Failures here are not reported: the rewrite's own error is.
void RestoreOldBytes(CFile& file, const std::vector<BYTE>& old, INT64 oldLength)
{
    try
    {
        WriteRange(file, old.data(), 0, static_cast<INT64>(old.size()));
    }
    catch (CException* error)
    {
        delete error;
    }
    try
    {
        file.SetLength(oldLength);
    }
    catch (CException* error)
    {
        delete error;
    }
}

// Puts the bytes in the file's place in the file itself, so that it stays the same file:
// its attributes, its other (linked) names and its readers keep it, and no second name
// is needed beside it. The part beyond the old end is written first: when the disk or a
// quota cannot take it, the file is cut back and the old text was never touched. What
// follows overwrites room the file holds already; the old bytes there are kept until the
// file is written, and put back when a write fails even there (a compressed or sparse
// file, a quota on the file's bytes).
void RewriteFile(CFile& file, const BYTE* bytes, INT64 count)
{
    INT64 oldLength = file.GetLength();
    INT64 overwritten = count < oldLength ? count : oldLength;
    std::vector<BYTE> old = ReadOldBytes(file, overwritten);
    if (count > oldLength)
    {
        try
        {
            WriteRange(file, bytes, oldLength, count);
        }
        catch (...)
        {
            try
            {
                file.SetLength(oldLength);
            }
            catch (CException* error)
            {
                delete error;
            }
            throw;
        }
    }
    try
    {
        WriteRange(file, bytes, 0, overwritten);
        if (count < oldLength)
            file.SetLength(count);
    }
    catch (...)
    {
        RestoreOldBytes(file, old, oldLength);
        throw;
    }
    file.Close();
}

// Saves the bytes as the whole file. A failure leaves an existing file's old text whole
// and removes a file this save made; the error names the file the caller gave.
void SaveFileBytes(const CUnicodeString& path, const BYTE* bytes, INT64 count)
{
    CUnicodeString fullName(path);
    GetFullName(fullName);
    CFileSystem* fileSystem = GetFileSystemForPath(fullName);
    bool existed = fileSystem->Exists(fullName, kExistsAnyEntry);
    CFile file;
    try
    {
        file.Open(fullName, kOpenForRewriting);
        RewriteFile(file, bytes, count);
    }
    catch (CFileException* error)
    {
        DWORD code = error->GetCode();
        int kind = error->GetKind();
        delete error;
        if (file.IsOpen())
            file.Abort();
        if (!existed)
            fileSystem->TryDelete(fullName);
        if (code != 0)
            ThrowFileError(code, path);
        ThrowFileErrorKind(kind, path);
    }
    catch (...)
    {
        if (file.IsOpen())
            file.Abort();
        if (!existed)
            fileSystem->TryDelete(fullName);
        throw;
    }
}

// UTF-16LE with its byte-order mark, as the text writer in code page 1200 writes it.
void SaveUtf16Text(const CUnicodeString& path, const CUnicodeString& text)
{
    CUnicodeString marked(L"\xFEFF");
    marked += text;
    SaveFileBytes(path, reinterpret_cast<const BYTE*>(marked.GetString()),
                  static_cast<INT64>(marked.GetLength()) * static_cast<INT64>(sizeof(wchar_t)));
}
}  // namespace

void WriteTextLines(const CUnicodeString& path, const CTextLines& lines)
{
    CUnicodeString text;
    for (int i = 0; i < lines.GetCount(); ++i)
    {
        text += lines[i];
        text += L"\r\n";
    }
    SaveUtf16Text(path, text);
}

void WriteUtf16TextFile(const CUnicodeString& path, const CUnicodeString& text)
{
    SaveUtf16Text(path, text);
}

CString ReadNarrowFile(const CUnicodeString& path)
{
    CFile file(path, kOpenForReading);
    int length = GetLength32(file);
    CString text;
    if (length == 0)
        return text;
    char* chars = text.GetBuffer(length);
    int received = file.Read(chars, length);
    if (received < length)
    {
        text.Empty();
        ThrowFileErrorKind(FILE_ERROR_END_OF_FILE, file.GetFileName());
    }
    for (int i = 0; i < length; ++i)
    {
        if (chars[i] == 0)
            chars[i] = ' ';
    }
    text.ReleaseBuffer();
    return text;
}

void ReadNarrowTextLines(const CUnicodeString& path, CNarrowTextLines& lines)
{
    lines.DeleteAll();
    CString text = ReadNarrowFile(path);
    int length = text.GetLength();
    if (length == 0)
        return;
    int lineStart = 0;
    for (int i = 0; i < length; ++i)
    {
        if (!IsNarrowLineBreak(text[i]))
            continue;
        lines.Add(text.Mid(lineStart, i - lineStart));
        if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n')
            ++i;
        lineStart = i + 1;
    }
    lines.Add(text.Mid(lineStart));
}
