// Test stand-in for the programs that setup starts: msiexec.exe, instmsiw.exe, wmic.exe,
// prerequisite installers, post-install applications and upgrade commands. A copy takes
// its behaviour from "<its own path>.standin", an ini file beside it:
//
//   [StandIn]
//   Record=<file>       append the full command line (UTF-8) and CR LF to this file
//   RecordArgs=<file>   append the arguments as the program's C runtime splits them, each
//                       in angle brackets, and CR LF ("<C:\Prod\></s>")
//   Output=<text>       write the text to standard output (\n: line break)
//   Utf16Output=mark    write it as UTF-16LE after a byte-order mark, as wmic writes into
//                       a file; "nomark": UTF-16LE without the mark
//   SleepMs=<n>         wait this long before ending
//   WaitForFile=<file>  then wait until this file exists (at most two minutes), so a
//                       test decides when the program ends, whatever the machine's load
//   RecordPid=<file>    at the start, append the process id and CR LF to this file
//   RecordAtEnd=<file>  after the wait, append "ended" and CR LF to this file
//   ExitCode=<n>        end with this code (decimal, may be negative); default 0
//   WriteLog=1          create the file named after "/L..." on the command line
//   Registry1=<root>\<key>|<name>|<value>[|32|64]   write string values (Registry2, ...)
//   FolderInstead=<path>  delete the file and put a folder of that name in its place
//
// Without the file the stand-in ends with 0 and does nothing else.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace
{
std::wstring g_config;

std::wstring Read(const wchar_t* key)
{
    wchar_t value[4096] = {};
    GetPrivateProfileStringW(L"StandIn", key, L"", value, 4096, g_config.c_str());
    return value;
}

void AppendUtf8(const std::wstring& path, const std::wstring& text)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
    std::string utf8(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], bytes, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(file);
}

void WriteOutput(std::wstring text, const std::wstring& utf16)
{
    for (size_t at = text.find(L"\\n"); at != std::wstring::npos; at = text.find(L"\\n", at + 2))
        text.replace(at, 2, L"\r\n");
    DWORD written = 0;
    if (!utf16.empty())
    {
        if (utf16 == L"mark")
            text.insert(0, 1, L'\xFEFF');
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)),
                  &written, nullptr);
        return;
    }
    int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
    std::string narrow(bytes, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &narrow[0], bytes, nullptr, nullptr);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), narrow.data(), static_cast<DWORD>(narrow.size()), &written, nullptr);
}

// "HKLM\Software\X|name|value|32": a string value in the chosen view.
void WriteRegistryValue(const std::wstring& spec)
{
    size_t bar1 = spec.find(L'|'), bar2 = spec.find(L'|', bar1 + 1);
    if (bar1 == std::wstring::npos || bar2 == std::wstring::npos)
        return;
    size_t bar3 = spec.find(L'|', bar2 + 1);
    std::wstring path = spec.substr(0, bar1), name = spec.substr(bar1 + 1, bar2 - bar1 - 1);
    std::wstring value = spec.substr(bar2 + 1, bar3 == std::wstring::npos ? std::wstring::npos : bar3 - bar2 - 1);
    std::wstring view = bar3 == std::wstring::npos ? L"" : spec.substr(bar3 + 1);
    HKEY root = path.compare(0, 5, L"HKCU\\") == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    REGSAM flags = view == L"32" ? KEY_WOW64_32KEY : view == L"64" ? KEY_WOW64_64KEY : 0;
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.substr(5).c_str(), 0, nullptr, 0, KEY_SET_VALUE | flags, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// The quoted or bare path that follows a "/L<letters>" option.
std::wstring LogPathOnCommandLine(const std::wstring& line)
{
    for (size_t at = line.find(L" /L"); at != std::wstring::npos; at = line.find(L" /L", at + 1))
    {
        size_t pathStart = line.find(L' ', at + 1);
        if (pathStart == std::wstring::npos)
            return L"";
        ++pathStart;
        if (line[pathStart] == L'"')
            return line.substr(pathStart + 1, line.find(L'"', pathStart + 1) - pathStart - 1);
        return line.substr(pathStart, line.find(L' ', pathStart) - pathStart);
    }
    return L"";
}
}  // namespace

int wmain(int argc, wchar_t** argv)
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    g_config = std::wstring(self) + L".standin";
    std::wstring line = GetCommandLineW();
    if (GetFileAttributesW(g_config.c_str()) == INVALID_FILE_ATTRIBUTES)
        return 0;
    if (!Read(L"RecordPid").empty())
        AppendUtf8(Read(L"RecordPid"), std::to_wstring(GetCurrentProcessId()) + L"\r\n");
    if (!Read(L"Record").empty())
        AppendUtf8(Read(L"Record"), line + L"\r\n");
    if (!Read(L"RecordArgs").empty())
    {
        std::wstring arguments;
        for (int i = 1; i < argc; ++i)
            arguments += L"<" + std::wstring(argv[i]) + L">";
        AppendUtf8(Read(L"RecordArgs"), arguments + L"\r\n");
    }
    if (!Read(L"Output").empty())
        WriteOutput(Read(L"Output"), Read(L"Utf16Output"));
    for (int i = 1;; ++i)
    {
        std::wstring spec = Read((L"Registry" + std::to_wstring(i)).c_str());
        if (spec.empty())
            break;
        WriteRegistryValue(spec);
    }
    if (Read(L"WriteLog") == L"1")
    {
        std::wstring log = LogPathOnCommandLine(line);
        if (!log.empty())
            AppendUtf8(log, L"=== Verbose logging started by the stand-in\r\n");
    }
    if (!Read(L"FolderInstead").empty())
    {
        DeleteFileW(Read(L"FolderInstead").c_str());
        CreateDirectoryW(Read(L"FolderInstead").c_str(), nullptr);
    }
    if (!Read(L"SleepMs").empty())
        Sleep(static_cast<DWORD>(std::wcstoul(Read(L"SleepMs").c_str(), nullptr, 10)));
    std::wstring gate = Read(L"WaitForFile");
    for (int waited = 0; !gate.empty() && waited < 120000 && GetFileAttributesW(gate.c_str()) == INVALID_FILE_ATTRIBUTES;
         waited += 20)
        Sleep(20);
    if (!Read(L"RecordAtEnd").empty())
        AppendUtf8(Read(L"RecordAtEnd"), L"ended\r\n");
    return static_cast<int>(std::wcstol(Read(L"ExitCode").c_str(), nullptr, 10));
}
