// Dialog windows of setup: a window wrapper that routes a window's messages to an object,
// and the language dialog built on it.
#pragma once
#include "array.h"
#include <windows.h>

class CException;

class CWnd
{
public:
    CWnd() : m_window(nullptr), m_previousProcedure(nullptr) {}
    virtual ~CWnd() {}
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnInitDialog() { return TRUE; }

    // Binds the object to the window through the window property and its own procedure.
    bool Attach(HWND window);
    HWND GetWindow() const { return m_window; }

    static LRESULT CALLBACK WrapperProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    HWND m_window;
    WNDPROC m_previousProcedure;
};

// The window property that holds a window's object.
extern const wchar_t kWindowObjectProperty[];

class CLanguageDialog : public CWnd
{
public:
    CLanguageDialog(LANGID dialogLanguage, const CArray<LANGID>& languages, LANGID selection);

    // 1 OK, 2 Cancel, -1 no template (in the dialog's language or in 1033).
    INT_PTR DoModal();
    LANGID GetSelection() const { return m_selection; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnInitDialog() override;

private:
    static INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    CArray<LANGID> m_languages;
    LANGID m_selection;
    LANGID m_dialogLanguage;
    // A framework exception raised inside the dialog, raised again after it ended: it
    // cannot unwind through the system's dialog code.
    CException* m_pendingException;
};

const int kLanguageDialogTemplate = 10000;
const int kLanguageCombo = 1002;
