// Test helpers: CErrorCapture routes the error display into a list and sets the
// throwing switch for the life of the object (the thread's error flags are cleared on
// both ends); EXPECT_INTERNAL_ERROR expects a statement to throw a CInternalError
// raised in a source file whose path holds the given fragment.
#pragma once
#include "errors.h"
#include <gtest/gtest.h>
#include <cwchar>
#include <vector>

#define EXPECT_INTERNAL_ERROR(statement, fileFragment)                                      \
    do                                                                                     \
    {                                                                                      \
        const wchar_t* raisedIn = nullptr;                                                 \
        try                                                                                \
        {                                                                                  \
            statement;                                                                     \
        }                                                                                  \
        catch (CException * raised)                                                        \
        {                                                                                  \
            CInternalError* internalError = dynamic_cast<CInternalError*>(raised);         \
            raisedIn = internalError ? internalError->GetSourceFile() : L"another error";  \
            delete raised;                                                                 \
        }                                                                                  \
        EXPECT_TRUE(raisedIn && wcsstr(raisedIn, L"" fileFragment))                        \
            << #statement << " raised in " << (raisedIn ? "the wrong place" : "nothing");  \
    } while (0)

struct SShownError
{
    CUnicodeString text;
    UINT style;
    CMemoryManager* manager;  // the thread's manager while the text was shown
};

class CErrorCapture
{
public:
    explicit CErrorCapture(bool throwing);
    ~CErrorCapture();
    CErrorCapture(const CErrorCapture&) = delete;
    CErrorCapture& operator=(const CErrorCapture&) = delete;

    const std::vector<SShownError>& Shown() const { return s_shown; }
    // The answer the display gives (IDOK unless a test asks for another).
    static int s_answer;

private:
    static int Record(const CUnicodeString& text, UINT style);
    static std::vector<SShownError> s_shown;
    bool m_savedThrowing;
    PFN_SHOW_ERROR_TEXT m_savedDisplay;
};

// Whether the call raises the memory error (the exception is deleted).
template <class TRaise>
bool RaisesMemoryError(TRaise raise)
{
    try
    {
        raise();
    }
    catch (CException* raised)
    {
        bool memory = dynamic_cast<CMemoryException*>(raised) != nullptr;
        delete raised;
        return memory;
    }
    return false;
}
