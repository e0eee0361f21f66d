// Test helper for runs under Xvfb, where message boxes and dialogs wait for a user: finds
// a visible top-level window whose caption holds the given text, prints its caption, the
// texts of its static controls and the items of its combo boxes, and presses the button
// with the given control id (IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7, ...). What it prints is
// UTF-8. An empty caption text matches any visible dialog or message box (window class
// "#32770"), whatever its caption: a watcher for windows that must not appear. It prints
// before it presses; button id 0 presses nothing (it only waits for the window and prints it).
//
// usage: clicker CAPTION-TEXT BUTTON-ID [TIMEOUT-MS]
// exits 0 after pressing, 1 when no such window appeared in time, 2 on a bad call.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace
{
struct SSearch
{
    const wchar_t* captionPart;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM parameter)
{
    SSearch& search = *reinterpret_cast<SSearch*>(parameter);
    wchar_t caption[512] = {};
    if (!IsWindowVisible(window))
        return TRUE;
    if (!*search.captionPart)
    {
        wchar_t className[64] = {};
        GetClassNameW(window, className, 64);
        if (wcscmp(className, L"#32770") != 0)
            return TRUE;
        search.found = window;
        return FALSE;
    }
    if (!GetWindowTextW(window, caption, 512))
        return TRUE;
    if (wcsstr(caption, search.captionPart))
    {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

void PrintLine(const char* label, const wchar_t* text)
{
    char utf8[16384] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8) - 1, nullptr, nullptr);
    std::printf("%s: %s\n", label, utf8);
}

BOOL CALLBACK PrintStaticText(HWND child, LPARAM)
{
    wchar_t className[64] = {}, text[4096] = {};
    GetClassNameW(child, className, 64);
    if (_wcsicmp(className, L"Static") == 0 && GetWindowTextW(child, text, 4096))
        PrintLine("text", text);
    if (_wcsicmp(className, L"ComboBox") == 0)
    {
        LRESULT count = SendMessageW(child, CB_GETCOUNT, 0, 0);
        for (LRESULT item = 0; item < count; ++item)
        {
            if (SendMessageW(child, CB_GETLBTEXTLEN, item, 0) < 4096 &&
                SendMessageW(child, CB_GETLBTEXT, item, reinterpret_cast<LPARAM>(text)) != CB_ERR)
                PrintLine("item", text);
        }
    }
    return TRUE;
}
}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 2;
    SSearch search = {argv[1], nullptr};
    int buttonId = std::wcstol(argv[2], nullptr, 10);
    DWORD timeout = argc > 3 ? std::wcstoul(argv[3], nullptr, 10) : 30000;
    for (DWORD waited = 0; !search.found && waited <= timeout; waited += 100)
    {
        EnumWindows(&MatchWindow, reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            Sleep(100);
    }
    if (!search.found)
        return 1;
    wchar_t caption[512] = {};
    GetWindowTextW(search.found, caption, 512);
    PrintLine("caption", caption);
    EnumChildWindows(search.found, &PrintStaticText, 0);
    std::fflush(stdout);
    if (buttonId == 0)
        return 0;
    // The dialog hears of the button as if it had been clicked.
    HWND button = GetDlgItem(search.found, buttonId);
    PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    return 0;
}
