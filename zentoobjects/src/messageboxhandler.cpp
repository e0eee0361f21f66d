// The message-box handler.
#include "alloc.h"
#include "errors.h"
#include "messagehandler.h"
#include "resourcebase.h"
#include "staticlocks.h"
#include "staticorder.h"

namespace
{
CMessageBoxHandler g_messageBoxHandler ZO_STATIC_ORDER(ZO_ORDER_MESSAGE_HANDLERS);

bool NeedsExclamationIcon(UINT style)
{
    UINT buttons = style & MB_TYPEMASK;
    bool buttonsWithoutOwnIcon = buttons == MB_OK || buttons == MB_OKCANCEL || buttons == MB_YESNOCANCEL ||
                                 buttons == MB_YESNO;
    return (style & MB_ICONMASK) == 0 && buttonsWithoutOwnIcon;
}

bool HasVisibleOwner(HWND owner)
{
    if (!owner)
        return false;
    HWND popup = GetLastActivePopup(owner);
    return popup != nullptr && IsWindowVisible(popup);
}

MSGBOXPARAMSW MakeParams(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style)
{
    MSGBOXPARAMSW params = {};
    params.cbSize = sizeof(params);
    params.hwndOwner = owner;
    params.lpszText = text;
    params.lpszCaption = caption;
    params.dwStyle = style;
    return params;
}
}  // namespace

CMessageBoxHandler& GetMessageBoxHandler()
{
    return g_messageBoxHandler;
}

UINT CMessageBoxHandler::GetShownStyle(HWND owner, UINT style)
{
    if (NeedsExclamationIcon(style))
        style |= MB_ICONEXCLAMATION;
    if (!HasVisibleOwner(owner))
        style |= MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST;
    return style;
}

int CMessageBoxHandler::ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style)
{
    CMemoryManagerSwitcher defaultManager(GetDefaultMemoryManager());
    return DisplayMessageBox(MakeParams(owner, text, caption, GetShownStyle(owner, style)));
}

int CMessageBoxHandler::ShowMessageWithIcon(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style,
                                            UINT iconId)
{
    CMemoryManagerSwitcher defaultManager(GetDefaultMemoryManager());
    HINSTANCE instance = nullptr;
    if (iconId != 0)
    {
        style = (style & ~static_cast<UINT>(0x70)) | MB_USERICON;
        instance = FindIconModule(iconId);
        if (!ZO_CHECK(instance != nullptr))
            return ShowMessage(owner, text, caption, style & ~static_cast<UINT>(MB_USERICON));
    }
    MSGBOXPARAMSW params = MakeParams(owner, text, caption, GetShownStyle(owner, style));
    params.hInstance = instance;
    params.lpszIcon = MAKEINTRESOURCEW(iconId);
    return DisplayMessageBox(params);
}
