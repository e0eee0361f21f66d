// Text files and the text stream. CTextFile reads and writes whole text files in
// UTF-16LE (1200), UTF-16BE (1201), UTF-8 (65001) or a Windows code page (0: ANSI):
// reading recognises the encoding from a byte-order mark and splits lines at LF, VT,
// FF, CR (CR LF counting once), U+2028 and U+2029; writing puts the mark first and
// goes through an archive's buffer. CTextStream sends text to a file object, an
// archive or the debug trace. The free functions wrap both for the common cases.
#pragma once
#include "UnicodeString.h"
#include "archive.h"
#include "array.h"
#include "file.h"
#include "hashtable.h"
#include <windows.h>

// Encodings of text files, as code-page numbers.
enum
{
    TEXT_CODE_PAGE_ANSI = 0,
    TEXT_CODE_PAGE_UTF16LE = 1200,
    TEXT_CODE_PAGE_UTF16BE = 1201,
    TEXT_CODE_PAGE_UTF8 = 65001
};

// States of a CTextFile; the first two are also the modes it is opened with.
enum
{
    TEXT_FILE_CLOSED = 0,
    TEXT_FILE_READ = 1,
    TEXT_FILE_WRITE = 2
};

typedef CArray<CUnicodeString> CTextLines;
typedef CArray<CString> CNarrowTextLines;

class CTextFile
{
public:
    static constexpr int kReadBufferSize = 1024;

    // Opens at once: mode TEXT_FILE_READ (the code page is the default for files
    // without a byte-order mark) or TEXT_FILE_WRITE (the file is replaced and begins
    // with the code page's mark).
    CTextFile(const CUnicodeString& path, int mode, UINT codePage);
    // Flushes and closes; a failure then is shown, not thrown (call Close to see it).
    ~CTextFile();
    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;

    void Open(const CUnicodeString& path, int mode, UINT codePage);
    // Flushes what was written and closes the file. A failure is thrown, after which the
    // file is closed all the same.
    void Close();

    // The next line without its break; false (with an empty line) only after the last one.
    // Equal lines of one file share one string body.
    bool ReadLine(CUnicodeString& line);
    // The rest of the text, line breaks included.
    CUnicodeString ReadAll();
    // Empties the array and appends every remaining line.
    void ReadLines(CTextLines& lines);

    // The text in the file's encoding; no line end is added.
    void Write(const CUnicodeString& text);
    // Every line followed by the encoding's line end (CR LF).
    void WriteLines(const CTextLines& lines);

    int GetState() const { return m_state; }
    UINT GetCodePage() const { return m_codePage; }

private:
    enum EScanResult
    {
        SCAN_ORDINARY,  // the buffer ran out inside the line: no break yet
        SCAN_BREAK,
        SCAN_END
    };

    void OpenForReading(const CUnicodeString& path, UINT codePage);
    void OpenForWriting(const CUnicodeString& path, UINT codePage);
    bool DecodeChar(unsigned& c, int& size) const;
    void Consume(int size);
    bool Refill();
    bool DecodeOrRefill(unsigned& c, int& size);
    EScanResult ScanPiece(int& pieceStart, int& pieceBytes, unsigned& breakChar);
    void SkipLineFeed();
    void WriteLineEnd();

    int m_state;
    UINT m_codePage;
    CFile m_file;
    CFastArray<BYTE, kReadBufferSize> m_readBuffer;
    int m_next;    // offset of the next unread byte
    int m_unread;  // unread bytes from there on
    CHashSet<CUnicodeString> m_lines;
    CArchive m_archive;
};

// The stream's encodings.
enum
{
    TEXT_STREAM_CODE_PAGE = 0,
    TEXT_STREAM_UTF16LE = 1
};

// A writer in UTF-16LE or a code page. The owner fills the fields; the stream owns
// neither the file object nor the archive. Before the first write a UTF-16 stream puts
// the mark FF FE when its target is at position 0. Without a target the text goes to
// the debug trace.
class CTextStream
{
public:
    CTextStream() : file(nullptr), archive(nullptr), encoding(TEXT_STREAM_CODE_PAGE), codePage(0), started(0) {}
    virtual ~CTextStream() {}
    virtual void WriteWide(const wchar_t* chars, int count);
    virtual void WriteNarrow(const char* bytes, int count);

    CBaseFile* file;
    CArchive* archive;
    int encoding;
    UINT codePage;
    BYTE started;

private:
    bool Start();
    bool HasTarget() const { return file != nullptr || archive != nullptr; }
    void WriteBytes(const void* bytes, int count);
};

// The code page a file's byte-order mark names, the file then positioned behind the
// mark; without a mark the default, the file positioned at 0. The position must be 0.
UINT DetectEncoding(CBaseFile& file, UINT defaultCodePage);
// The code page's mark (none for code pages other than 1200, 1201 and 65001); the
// position must be 0.
void WriteByteOrderMark(CBaseFile& file, UINT codePage);

// Whether the file begins with a UTF-16 or UTF-8 byte-order mark.
bool IsUnicodeTextFile(const CUnicodeString& path);
// The whole text (ANSI without a byte-order mark).
CUnicodeString ReadTextFile(const CUnicodeString& path);
void ReadTextLines(const CUnicodeString& path, CTextLines& lines);
// UTF-16LE with a byte-order mark and CR LF after every line; failures are thrown,
// also those of the final flush.
// The file is rewritten in place and stays the same file (its attributes, other linked
// names and readers keep it); when writing fails (a full disk) its old text stays whole.
void WriteTextLines(const CUnicodeString& path, const CTextLines& lines);
// The text as it is (no line ends added), UTF-16LE with a byte-order mark, saved as
// WriteTextLines saves.
void WriteUtf16TextFile(const CUnicodeString& path, const CUnicodeString& text);
// The raw bytes, every NUL turned into a blank; no mark is looked at.
CString ReadNarrowFile(const CUnicodeString& path);
// ReadNarrowFile split at LF, VT, FF and CR (CR LF once); empty lines are kept, and a
// text that ends with a break ends with one empty line.
void ReadNarrowTextLines(const CUnicodeString& path, CNarrowTextLines& lines);

// Exchanges the two bytes of every code unit.
void SwapBytes(CUnicodeString& text);
// The file's length and position as int; 2^31 or more is a consistency failure (0 then).
int GetLength32(CBaseFile& file);
int GetPosition32(CBaseFile& file);
