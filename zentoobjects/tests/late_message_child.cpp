// Shows a message after the framework's static handlers have been destroyed and prints
// what the message box would have shown: "<caption>|<text>|<style>".
#include "errors.h"
#include "messagehandler.h"
#include "staticlocks.h"
#include "staticorder.h"
#include <cstdio>

namespace
{
int PrintBox(const MSGBOXPARAMSW& params)
{
    printf("%ls|%ls|%u\n", params.lpszCaption, params.lpszText, static_cast<unsigned>(params.dwStyle));
    fflush(stdout);
    return IDOK;
}

// Built before the handlers and so destroyed after them.
class CLateMessage
{
public:
    ~CLateMessage()
    {
        SetMessageBoxDisplay(&PrintBox);
        ShowMessage(L"late", MB_ICONHAND);
        CMessageException* exception = new CMessageException(L"ZO_TEST_LATE_EXCEPTION", L"", L"", L"");
        ShowException(exception);  // nothing to show it with: nothing printed
        delete exception;
        printf("handler gone: %d\n", GetCurrentMessageHandler() == kGoneMessageHandler ? 1 : 0);
        fflush(stdout);
    }
};
CLateMessage g_lateMessage ZO_STATIC_ORDER(ZO_ORDER_MESSAGE_HANDLERS - 1);
}  // namespace

int main()
{
    GetDefaultMessageHandler();  // the choice is made, so its destruction marks it gone
    return 0;
}
