// Test helpers of the path, file and file-system suites: expecting framework exceptions
// and a scratch folder that is removed with everything in it.
#pragma once
#include "UnicodeString.h"
#include "errors.h"
#include <gtest/gtest.h>
#include <string>
#include <windows.h>

inline std::string Narrow(const wchar_t* text)
{
    return std::string(CUnicodeString(text).ToNarrow(CP_UTF8).GetString());
}

// Runs the action and expects a CFileException with the code and the file name.
template <class TAction>
void ExpectFileError(TAction action, DWORD code, const CUnicodeString& fileName)
{
    try
    {
        action();
        ADD_FAILURE() << "no file error";
    }
    catch (CException* exception)
    {
        CFileException* error = dynamic_cast<CFileException*>(exception);
        EXPECT_NE(nullptr, error) << "not a file error";
        if (error)
        {
            EXPECT_EQ(code, error->GetCode());
            EXPECT_EQ(GetFileErrorKind(code), error->GetKind());
            EXPECT_EQ(Narrow(fileName), Narrow(error->GetFileName()));
        }
        delete exception;
    }
}

// The same for errors raised by kind (code 0).
template <class TAction>
void ExpectFileErrorKind(TAction action, int kind, const CUnicodeString& fileName)
{
    try
    {
        action();
        ADD_FAILURE() << "no file error";
    }
    catch (CException* exception)
    {
        CFileException* error = dynamic_cast<CFileException*>(exception);
        EXPECT_NE(nullptr, error) << "not a file error";
        if (error)
        {
            EXPECT_EQ(kind, error->GetKind());
            EXPECT_EQ(Narrow(fileName), Narrow(error->GetFileName()));
        }
        delete exception;
    }
}

// Runs the action and expects a consistency failure reported from the source file.
template <class TAction>
void ExpectInternalError(TAction action, const wchar_t* sourceFile)
{
    try
    {
        action();
        ADD_FAILURE() << "no internal error";
    }
    catch (CException* exception)
    {
        CInternalError* error = dynamic_cast<CInternalError*>(exception);
        EXPECT_NE(nullptr, error) << "not an internal error";
        if (error)
            EXPECT_NE(nullptr, wcsstr(error->GetSourceFile(), sourceFile)) << Narrow(error->GetSourceFile());
        delete exception;
    }
}

// A fresh folder under the system's temporary folder, removed after the test.
class CScratchFolder
{
public:
    CScratchFolder()
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        static LONG s_counter = 0;
        wchar_t name[MAX_PATH + 64];
        _snwprintf(name, MAX_PATH + 63, L"%lszo-files-%lu-%ld", temp, GetCurrentProcessId(),
                   InterlockedIncrement(&s_counter));
        name[MAX_PATH + 63] = 0;
        m_path = name;
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~CScratchFolder() { RemoveTree(m_path); }

    CUnicodeString Path() const { return CUnicodeString(m_path.c_str()); }
    CUnicodeString operator/(const wchar_t* relative) const { return CUnicodeString((m_path + L"\\" + relative).c_str()); }

    static void WriteFile(const CUnicodeString& path, const char* content)
    {
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file) << Narrow(path);
        DWORD written = 0;
        ::WriteFile(file, content, static_cast<DWORD>(strlen(content)), &written, nullptr);
        CloseHandle(file);
    }

    static std::string ReadFile(const CUnicodeString& path)
    {
        HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return "<missing>";
        char buffer[4096];
        DWORD read = 0;
        ::ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
        CloseHandle(file);
        return std::string(buffer, read);
    }

private:
    // Independent of the code under test: plain Win32 calls.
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
