// Test helpers of the text suites: the bytes of text in the encodings the files hold,
// written out by hand, and the conversion to std::wstring.
#pragma once
#include "UnicodeString.h"
#include <string>

// Bytes of UTF-16 text in either byte order.
inline std::string Utf16Bytes(const std::wstring& text, bool bigEndian = false)
{
    std::string bytes;
    for (wchar_t c : text)
    {
        char low = static_cast<char>(c & 0xFF);
        char high = static_cast<char>((c >> 8) & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// UTF-8 bytes of UTF-16 text (surrogate pairs joined), written out by hand.
inline std::string Utf8Bytes(const std::wstring& text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i)
    {
        unsigned c = static_cast<unsigned short>(text[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<unsigned short>(text[++i]) - 0xDC00);
        if (c < 0x80)
        {
            bytes += static_cast<char>(c);
        }
        else if (c < 0x800)
        {
            bytes += static_cast<char>(0xC0 | c >> 6);
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            bytes += static_cast<char>(0xE0 | c >> 12);
            bytes += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            bytes += static_cast<char>(0xF0 | c >> 18);
            bytes += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            bytes += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

inline std::wstring Wide(const CUnicodeString& text)
{
    return std::wstring(text.GetString(), text.GetLength());
}
