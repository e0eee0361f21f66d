// Test helper: see errorcapture.h.
#include "errorcapture.h"

std::vector<SShownError> CErrorCapture::s_shown;
int CErrorCapture::s_answer = IDOK;

CErrorCapture::CErrorCapture(bool throwing)
    : m_savedThrowing(SetThrowingSwitch(throwing)), m_savedDisplay(SetErrorTextDisplay(&Record))
{
    s_shown.clear();
    s_answer = IDOK;
    SetNoThrowFlag(false);
    SetErrorReportedFlag(false);
}

CErrorCapture::~CErrorCapture()
{
    SetErrorTextDisplay(m_savedDisplay);
    SetThrowingSwitch(m_savedThrowing);
    SetNoThrowFlag(false);
    SetErrorReportedFlag(false);
}

int CErrorCapture::Record(const CUnicodeString& text, UINT style)
{
    s_shown.push_back(SShownError{text, style, GetCurrentMemoryManager()});
    return s_answer;
}
