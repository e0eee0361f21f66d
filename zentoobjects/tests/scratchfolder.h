// Test helper: a folder of its own under the system's temporary folder, with files
// written and read through plain Win32 calls (so the code under test is not its own
// witness). The folder and its files are removed when the object goes.
#pragma once
#include "UnicodeString.h"
#include <windows.h>
#include <string>

class CScratchFolder
{
public:
    CScratchFolder()
    {
        static LONG s_counter = 0;
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        wchar_t name[64];
        swprintf(name, 64, L"zo-textfiles-%lu-%ld\\", GetCurrentProcessId(), InterlockedIncrement(&s_counter));
        m_path = std::wstring(temp) + name;
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~CScratchFolder()
    {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((m_path + L"*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE)
        {
            do
            {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileW((m_path + found.cFileName).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(m_path.c_str());
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    // The full path of a file in the folder.
    CUnicodeString Path(const wchar_t* name) const { return CUnicodeString((m_path + name).c_str()); }

    // Writes the bytes as the file's whole content and returns its path.
    CUnicodeString Write(const wchar_t* name, const std::string& bytes) const
    {
        CUnicodeString path = Path(name);
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (!bytes.empty())
            WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
        return path;
    }

    static std::string Read(const CUnicodeString& path)
    {
        std::string bytes;
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return bytes;
        char chunk[4096];
        DWORD received = 0;
        while (ReadFile(file, chunk, sizeof(chunk), &received, nullptr) && received > 0)
            bytes.append(chunk, received);
        CloseHandle(file);
        return bytes;
    }

private:
    std::wstring m_path;
};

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
