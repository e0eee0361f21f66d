// CTextStream: text to a file object, an archive or the debug trace.
#include "debugtrace.h"
#include "errors.h"
#include "textstream.h"

namespace
{
const int kMaxWideCount = 0x3FFFFFFF;  // 2 * count must fit an int
}

// Puts FF FE first when a UTF-16 stream begins at the start of its target.
bool CTextStream::Start()
{
    if (started)
        return true;
    if (!ZO_CHECK(encoding == TEXT_STREAM_CODE_PAGE || encoding == TEXT_STREAM_UTF16LE))
        return false;
    if (encoding == TEXT_STREAM_UTF16LE && HasTarget())
    {
        INT64 position = file ? file->GetPosition() : archive->GetPosition();
        if (position == 0)
        {
            static const BYTE kMark[] = {0xFF, 0xFE};
            WriteBytes(kMark, sizeof(kMark));
        }
    }
    started = 1;
    return true;
}

void CTextStream::WriteBytes(const void* bytes, int count)
{
    if (file)
        file->Write(bytes, count);
    else
        archive->Write(bytes, count);
}

void CTextStream::WriteWide(const wchar_t* chars, int count)
{
    // Start runs before the empty-input check, so even an empty write puts the mark at the
    // beginning of a UTF-16 target.
    if (!ZO_CHECK(count >= 0 && count <= kMaxWideCount && (chars != nullptr || count == 0)) || !Start() ||
        count == 0)
        return;
    // With no file or archive the text goes to the debug trace; "%s" keeps any percent signs in it
    // from being read as format codes.
    if (!HasTarget())
    {
        CUnicodeString text;
        text.Assign(chars, count);
        TraceFormat(L"%s", text.GetString());
        return;
    }
    if (encoding == TEXT_STREAM_UTF16LE)
    {
        // UTF-16 stream: the characters are written as their raw bytes, for example 5 characters
        // give 10 bytes with a 2-byte wchar_t.
        WriteBytes(chars, count * static_cast<int>(sizeof(wchar_t)));
        return;
    }
    // Converted through codePage and handed to WriteNarrow, whose code-page branch writes the
    // bytes, so the two methods never call each other in a loop.
    CString bytes(chars, count, codePage);
    WriteNarrow(bytes.GetString(), bytes.GetLength());
}

void CTextStream::WriteNarrow(const char* bytes, int count)
{
    if (!ZO_CHECK(count >= 0 && (bytes != nullptr || count == 0)) || !Start() || count == 0)
        return;
    if (!HasTarget())
    {
        CUnicodeString text(bytes, count, codePage);
        TraceFormat(L"%s", text.GetString());
        return;
    }
    if (encoding == TEXT_STREAM_CODE_PAGE)
    {
        WriteBytes(bytes, count);
        return;
    }
    // Read as codePage text and handed to WriteWide, which writes the UTF-16 bytes.
    CUnicodeString text(bytes, count, codePage);
    WriteWide(text.GetString(), text.GetLength());
}
