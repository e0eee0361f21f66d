// Test helper: a folder of its own under the system's temporary folder, with files
// written and read through plain Win32 calls (so the code under test is not its own
// witness). The folder and everything in it are removed when the object goes.
#pragma once
#include "UnicodeString.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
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
        swprintf(name, 64, L"zo-scratch-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&s_counter));
        m_path = std::wstring(temp) + name;
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~CScratchFolder() { RemoveTree(m_path); }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    // The folder, without a trailing separator.
    CUnicodeString Path() const { return CUnicodeString(m_path.c_str()); }
    // A path in the folder; the empty name gives the folder with a trailing separator.
    CUnicodeString Path(const wchar_t* relative) const { return CUnicodeString((m_path + L"\\" + relative).c_str()); }

    // Writes the bytes as the whole content of a file in the folder and returns its path.
    CUnicodeString Write(const wchar_t* relative, const std::string& bytes) const
    {
        CUnicodeString path = Path(relative);
        WriteFile(path, bytes);
        return path;
    }

    static void WriteFile(const CUnicodeString& path, const std::string& bytes)
    {
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file) << CUnicodeString(path).ToNarrow(CP_UTF8).GetString();
        DWORD written = 0;
        if (!bytes.empty())
            ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }

    // The whole content; empty when the file cannot be opened.
    static std::string ReadFile(const CUnicodeString& path)
    {
        std::string bytes;
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return bytes;
        char chunk[4096];
        DWORD received = 0;
        while (::ReadFile(file, chunk, sizeof(chunk), &received, nullptr) && received > 0)
            bytes.append(chunk, received);
        CloseHandle(file);
        return bytes;
    }

private:
    static void RemoveTree(const std::wstring& path)
    {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE)
        {
            do
            {
                std::wstring name = found.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                std::wstring child = path + L"\\" + name;
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    RemoveTree(child);
                else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryW(child.c_str());
                else
                    DeleteFileW(child.c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        RemoveDirectoryW(path.c_str());
    }

    std::wstring m_path;
};
