// The application title.
#include "applicationtitle.h"
#include "staticlocks.h"
#include "staticorder.h"

namespace
{
CUnicodeString g_title ZO_STATIC_ORDER(ZO_ORDER_FRAMEWORK);
}

void SetApplicationTitle(const wchar_t* title)
{
    CUnicodeString copy(title ? title : L"");
    CLockGuard guard(LOCK_TITLE);
    g_title = copy;
}

CUnicodeString GetApplicationTitle()
{
    CLockGuard guard(LOCK_TITLE);
    return g_title.IsEmpty() ? CUnicodeString(L"Zento Objects") : g_title;
}
