// The window wrapper and the language dialog.
#include "Wnd.h"
#include "frameworkseams.h"
#include "SetupApp.h"
#include "errors.h"
#include "messagehandler.h"

// Routes a window's messages to a C++ object and runs the language-choice dialog on it. A window
// is bound to its object through a window property: Attach subclasses an existing window, while
// WrapperProcedure, used as a class procedure, takes the object from the creation parameters at
// WM_NCCREATE. Each message then goes to the object's virtual WindowProc, which passes it on to
// the previous or default procedure and unbinds the object at WM_NCDESTROY. CLanguageDialog builds
// its dialog from a resource template, attaches in WM_INITDIALOG, and carries exceptions out of
// the system's dialog loop to throw them again afterwards.
const wchar_t kWindowObjectProperty[] = L"Velmora.Dialog";

namespace
{
CWnd* ObjectOf(HWND window)
{
    return static_cast<CWnd*>(GetPropW(window, kWindowObjectProperty));
}
}  // namespace

bool CWnd::Attach(HWND window)
{
    // A window whose procedure is already the wrapper is refused, because saving the wrapper as
    // the previous procedure would make every message call itself.
    if (!ZO_CHECK(m_window == nullptr) ||
        !ZO_CHECK(reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC)) != &CWnd::WrapperProcedure))
        return false;
    // The property is set before the procedure is swapped, so the first message through the
    // wrapper already finds the object.
    if (!SetPropW(window, kWindowObjectProperty, this))
        return false;
    WNDPROC previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::WrapperProcedure)));
    // A null result means the swap failed; the property is removed so no object pointer stays on a
    // window that does not route to it.
    if (!previous)
    {
        RemovePropW(window, kWindowObjectProperty);
        return false;
    }
    m_window = window;
    m_previousProcedure = previous;
    return true;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Copies are kept because the members are cleared below, before the final call passes the
    // message on.
    HWND window = m_window;
    WNDPROC previous = m_previousProcedure;
    // WM_NCDESTROY is a window's last message: the old procedure and the property are removed, so
    // the wrapper never reaches an object after it.
    if (message == WM_NCDESTROY)
    {
        if (previous)
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        RemovePropW(window, kWindowObjectProperty);
        m_window = nullptr;
        m_previousProcedure = nullptr;
    }
    return previous ? CallWindowProcW(previous, window, message, wParam, lParam)
                    : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK CWnd::WrapperProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* object = ObjectOf(window);
    // A window created with the wrapper as its class procedure has no property yet; its object
    // comes from the creation parameters.
    if (message == WM_NCCREATE && !object)
    {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        object = create ? static_cast<CWnd*>(create->lpCreateParams) : nullptr;
        if (object && ZO_CHECK(object->m_window == nullptr))
        {
            SetPropW(window, kWindowObjectProperty, object);
            object->m_window = window;
        }
    }
    if (!object)
        return DefWindowProcW(window, message, wParam, lParam);
    // Framework exceptions are thrown as pointers and cannot unwind through the system's message
    // dispatch, so they stop here.
    try
    {
        return object->WindowProc(message, wParam, lParam);
    }
    catch (CException* exception)
    {
        // The failed area is validated so that WM_PAINT is not sent again and again; the exception
        // is dropped without a box.
        if (message == WM_PAINT)
        {
            ValidateRect(window, nullptr);
            delete exception;
        }
        else
        {
            ShowException(exception);
            delete exception;
        }
        return 0;
    }
}

CLanguageDialog::CLanguageDialog(LANGID dialogLanguage, const CArray<LANGID>& languages, LANGID selection)
    : m_selection(selection), m_dialogLanguage(dialogLanguage), m_pendingException(nullptr)
{
    for (int i = 0; i < languages.GetCount(); ++i)
        m_languages.Add(languages[i]);
}

INT_PTR CLanguageDialog::DoModal()
{
    HMODULE module = GetSetupApp() ? GetSetupApp()->instance : GetModuleHandleW(nullptr);
    bool offered = false;
    for (int i = 0; i < m_languages.GetCount(); ++i)
        offered = offered || m_languages[i] == m_selection;
    // For example, with offered languages 1031 and 1036 and a selection of 1049, the template is
    // looked up in 1033.
    LANGID language = offered ? m_selection : 1033;
    HRSRC resource = FindResourceExW(module, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(kLanguageDialogTemplate), language);
    if (!resource)  // a language without its own template shows the English one
        resource = FindResourceExW(module, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(kLanguageDialogTemplate), 1033);
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    auto* dialogTemplate = loaded ? static_cast<const DLGTEMPLATE*>(LockResource(loaded)) : nullptr;
    if (!dialogTemplate)
        return -1;
    INT_PTR result = DialogBoxIndirectParamW(module, dialogTemplate, nullptr, &CLanguageDialog::DialogProcedure,
                                             reinterpret_cast<LPARAM>(this));
    // The exception stored by DialogProcedure is thrown only now, after the system's dialog code
    // has returned.
    if (m_pendingException)
    {
        CException* exception = m_pendingException;
        m_pendingException = nullptr;
        throw exception;
    }
    return result;
}

INT_PTR CALLBACK CLanguageDialog::DialogProcedure(HWND window, UINT message, WPARAM, LPARAM lParam)
{
    // Later messages reach WindowProc through the wrapper that Attach installs on the dialog
    // window.
    if (message != WM_INITDIALOG)
        return FALSE;
    auto* dialog = reinterpret_cast<CLanguageDialog*>(lParam);
    try
    {
        if (!dialog->Attach(window))
            return FALSE;
        return dialog->OnInitDialog();
    }
    catch (CException* exception)
    {
        dialog->m_pendingException = exception;
        // Ending with 2, the Cancel result, lets DoModal return and throw the stored exception
        // again.
        EndDialog(window, 2);
        return TRUE;
    }
}

BOOL CLanguageDialog::OnInitDialog()
{
    HWND combo = GetDlgItem(m_window, kLanguageCombo);
    for (int i = 0; i < m_languages.GetCount(); ++i)
    {
        CUnicodeString name = LoadSetupString(m_languages[i]);
        LRESULT item = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.GetString()));
        // Each item stores its LANGID, so the choice is read back correctly even if the combo
        // sorts the names.
        SendMessageW(combo, CB_SETITEMDATA, item, m_languages[i]);
        if (m_languages[i] == m_selection)
            SendMessageW(combo, CB_SETCURSEL, item, 0);
    }
    return TRUE;
}

LRESULT CLanguageDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK)
    {
        HWND combo = GetDlgItem(m_window, kLanguageCombo);
        LRESULT item = SendMessageW(combo, CB_GETCURSEL, 0, 0);
        // With nothing selected, the selection becomes 0.
        m_selection = item == CB_ERR ? 0 : static_cast<LANGID>(SendMessageW(combo, CB_GETITEMDATA, item, 0));
        EndDialog(m_window, 1);
        return 0;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL)
    {
        EndDialog(m_window, 2);
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
