// Test helpers of the registry, temporary-files and start-up suites: a predefined root
// redirected into a scratch key for the life of the object, direct Win32 registry access
// (so that the code under test is not its own witness) and Wine's reg.exe as an outside
// observer of the registry views.
#pragma once
#include "UnicodeString.h"
#include "errors.h"
#include "testprocessstart.h"
#include <gtest/gtest.h>
#include <windows.h>
#include <string>

class CScratchRoot
{
public:
    // Redirects root (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE) of this process.
    explicit CScratchRoot(HKEY root) : m_root(root), m_scratch(nullptr)
    {
        static LONG s_counter = 0;
        m_path = L"Software\\ZentoObjectsTests\\Scratch" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                 std::to_wstring(InterlockedIncrement(&s_counter));
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
        RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_scratch,
                        nullptr);
        RegOverridePredefKey(m_root, m_scratch);
    }
    ~CScratchRoot()
    {
        RegOverridePredefKey(m_root, nullptr);
        RegCloseKey(m_scratch);
        RegDeleteTreeW(HKEY_CURRENT_USER, m_path.c_str());
    }
    CScratchRoot(const CScratchRoot&) = delete;
    CScratchRoot& operator=(const CScratchRoot&) = delete;

    void SetString(const wchar_t* subKey, const wchar_t* name, const wchar_t* value)
    {
        SetValue(subKey, name, REG_SZ, value, (wcslen(value) + 1) * sizeof(wchar_t));
    }
    void SetValue(const wchar_t* subKey, const wchar_t* name, DWORD type, const void* data, size_t bytes)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(m_root, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
        RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(bytes));
        RegCloseKey(key);
    }
    std::wstring GetString(const wchar_t* subKey, const wchar_t* name)
    {
        wchar_t value[2048] = {};
        DWORD bytes = sizeof(value) - sizeof(wchar_t);
        if (RegGetValueW(m_root, subKey, name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS)
            return L"<missing>";
        return value;
    }
    void DeleteValue(const wchar_t* subKey, const wchar_t* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(m_root, subKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            return;
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }

private:
    HKEY m_root;
    std::wstring m_path;
    HKEY m_scratch;
};

// The exit code of Wine's reg.exe run with the arguments: 0 found or done, 1 not found.
inline DWORD RunReg(const std::wstring& arguments)
{
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(system) + L"\\reg.exe\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION process = {};
    std::wstring mutableLine = commandLine;
    if (!CreateTestProcess(nullptr, &mutableLine[0], TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
    {
        CloseHandle(nul);
        return 0xFFFFFFFF;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(nul);
    return code;
}

// Runs a statement that must raise a CMessageException; gives its key and first parameter.
#define EXPECT_MESSAGE_EXCEPTION(statement, key, firstParam)                                     \
    do                                                                                          \
    {                                                                                           \
        std::wstring raisedKey = L"<nothing>", raisedParam;                                     \
        try                                                                                     \
        {                                                                                       \
            statement;                                                                          \
        }                                                                                       \
        catch (CException * raised)                                                             \
        {                                                                                       \
            CMessageException* message = dynamic_cast<CMessageException*>(raised);             \
            raisedKey = message ? message->GetMessageKey() : L"<another exception>";            \
            if (message)                                                                        \
                raisedParam = message->GetParam(0).GetString();                                 \
            delete raised;                                                                      \
        }                                                                                       \
        EXPECT_EQ(std::wstring(key), raisedKey) << #statement;                                  \
        EXPECT_EQ(std::wstring(firstParam), raisedParam) << #statement;                         \
    } while (0)
