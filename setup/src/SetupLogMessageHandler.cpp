// The message handler of a silent run.
#include "SetupLogMessageHandler.h"
#include "errors.h"

CSetupLogMessageHandler::CSetupLogMessageHandler(const wchar_t* logPath) : CFileMessageHandler(logPath) {}

int CSetupLogMessageHandler::ShowMessage(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style)
{
    if (GetFileName().IsEmpty())
        return ShowWithoutLog(owner, text, caption, style);
    try
    {
        return CFileMessageHandler::ShowMessage(owner, text, caption, style);
    }
    catch (CException* failure)
    {
        delete failure;
        return ShowWithoutLog(owner, text, caption, style);
    }
}

int CSetupLogMessageHandler::ShowWithoutLog(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style)
{
    CMessageHandler* fallback = GetDefaultMessageHandler();
    if (fallback != kGoneMessageHandler && fallback != &GetMessageBoxHandler() && fallback != this)
    {
        try
        {
            fallback->ShowMessage(owner, text, caption, style);
        }
        catch (CException* failure)
        {
            delete failure;
        }
    }
    return GetDefaultAnswer(style);
}
