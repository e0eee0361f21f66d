// Messages that the framework keeps back while the calling thread holds the
// framework-state lock (during a start, a stop or the start of newly due modules), to be
// shown once the lock is left: a message handler may hand its work to another thread and
// wait for it, and that thread may need the lock (to start or stop the framework, to load
// a library, to make an object). A kept exception is shown and deleted later, so that its
// report runs as it would have (a report's own answer still counts).
#pragma once
#include "UnicodeString.h"
#include "array.h"
#include "staticlocks.h"
#include <windows.h>

class CException;

class CHeldMessages
{
public:
    CHeldMessages() {}
    // Deletes the exceptions that were never shown.
    ~CHeldMessages();
    CHeldMessages(const CHeldMessages&) = delete;
    CHeldMessages& operator=(const CHeldMessages&) = delete;

    void AddText(const CUnicodeString& text, UINT style);
    // Takes the exception over.
    void AddException(CException* exception);
    bool IsEmpty() const { return m_messages.GetCount() == 0; }

    // Without the framework-state lock: shows the kept messages in the order they came.
    // A framework exception that a handler raises ends the showing: the messages after it
    // are dropped and the exception is returned for the caller to act on (null when every
    // message was shown). Any other exception passes to the caller.
    CException* ShowAll();

private:
    struct SHeldMessage
    {
        CUnicodeString text;
        UINT style;
        CException* exception;  // shown instead of the text when set
    };
    void DeleteExceptionsFrom(int first);

    CArray<SHeldMessage> m_messages;
};

// Keeps the calling thread's messages in a list while it exists, unless an outer holding
// of the same thread keeps them already. Made and ended with the framework-state lock held.
class CMessageHolding
{
public:
    explicit CMessageHolding(CHeldMessages& messages);
    ~CMessageHolding();
    CMessageHolding(const CMessageHolding&) = delete;
    CMessageHolding& operator=(const CMessageHolding&) = delete;

private:
    bool m_active;
};

// The framework's own messages of a start or a stop: kept while a holding of the calling
// thread exists, shown at once otherwise. An exception is taken over in either case.
void ShowMessageOrHold(const CUnicodeString& text, UINT style);
void ShowExceptionOrHold(CException* exception);

// Runs step with the framework-state lock held and the calling thread's messages kept,
// then shows them once the lock is left. A failure of the step goes on to the caller after
// its messages are shown; otherwise a handler's refusal of one of them does.
template <class Step>
void RunHoldingMessages(Step step)
{
    CHeldMessages held;
    try
    {
        CLockGuard guard(LOCK_FRAMEWORK_STATE);
        CMessageHolding holding(held);
        step();
    }
    catch (...)
    {
        delete held.ShowAll();
        throw;
    }
    CException* refusal = held.ShowAll();
    if (refusal)
        throw refusal;
}
