// Messages kept back while the framework-state lock is held, and shown after it.
#include "heldmessages.h"
#include "errors.h"
#include "message.h"
#include "messagehandler.h"
#include "staticlocks.h"

namespace
{
// Written and read only by the thread that holds the framework-state lock.
CHeldMessages* g_holding = nullptr;

CHeldMessages* HoldingOfCallingThread()
{
    return HoldsStaticLock(LOCK_FRAMEWORK_STATE) ? g_holding : nullptr;
}

// Deletes the exception however its showing ends.
void ShowAndDeleteException(CException* exception)
{
    struct SDeleter
    {
        CException* exception;
        ~SDeleter() { delete exception; }
    } deleter = {exception};
    ShowException(exception);
}
}  // namespace

CHeldMessages::~CHeldMessages()
{
    DeleteExceptionsFrom(0);
}

void CHeldMessages::AddText(const CUnicodeString& text, UINT style)
{
    SHeldMessage message = {text, style, nullptr};
    m_messages.Add(message);
}

void CHeldMessages::AddException(CException* exception)
{
    SHeldMessage message = {CUnicodeString(), 0, exception};
    try
    {
        m_messages.Add(message);
    }
    catch (...)
    {
        delete exception;
        throw;
    }
}

CException* CHeldMessages::ShowAll()
{
    for (int i = 0; i < m_messages.GetCount(); ++i)
    {
        CException* exception = m_messages[i].exception;
        m_messages[i].exception = nullptr;  // deleted by its showing, whatever happens there
        try
        {
            if (exception)
                ShowAndDeleteException(exception);
            else
                ShowMessage(m_messages[i].text, m_messages[i].style);
        }
        catch (CException* refusal)
        {
            DeleteExceptionsFrom(i + 1);
            m_messages.DeleteAll();
            return refusal;
        }
        catch (...)
        {
            DeleteExceptionsFrom(i + 1);
            m_messages.DeleteAll();
            throw;
        }
    }
    m_messages.DeleteAll();
    return nullptr;
}

void CHeldMessages::DeleteExceptionsFrom(int first)
{
    for (int i = first; i < m_messages.GetCount(); ++i)
    {
        delete m_messages[i].exception;
        m_messages[i].exception = nullptr;
    }
}

CMessageHolding::CMessageHolding(CHeldMessages& messages) : m_active(false)
{
    if (!ZO_CHECK(HoldsStaticLock(LOCK_FRAMEWORK_STATE)) || g_holding)
        return;
    g_holding = &messages;
    m_active = true;
}

CMessageHolding::~CMessageHolding()
{
    if (m_active)
        g_holding = nullptr;
}

void ShowMessageOrHold(const CUnicodeString& text, UINT style)
{
    CHeldMessages* holding = HoldingOfCallingThread();
    if (holding)
        holding->AddText(text, style);
    else
        ShowMessage(text, style);
}

void ShowExceptionOrHold(CException* exception)
{
    if (!exception)
        return;
    CHeldMessages* holding = HoldingOfCallingThread();
    if (holding)
        holding->AddException(exception);
    else
        ShowAndDeleteException(exception);
}
