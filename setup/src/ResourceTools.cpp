// setup's own string tables.
#include "ResourceTools.h"
#include "filesystem.h"
#include "MsiCommandLine.h"
#include "SetupApp.h"
#include "Wnd.h"
#include "languagetable.h"
#include "messagehandler.h"
#include "paths.h"
#include <cwctype>

namespace
{
const UINT kStringsPerBlock = 16;

struct SLanguageSearch
{
    LANGID wanted;
    LANGID exact;
    LANGID samePrimary;
};

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR parameter)
{
    SLanguageSearch& search = *reinterpret_cast<SLanguageSearch*>(parameter);
    int number = LanguageFromLangId(language);
    if (language != 1087 && number != 42 && !(number >= 0 && IsLanguageInstalled(number)))
        return TRUE;
    if (language == search.wanted)
        search.exact = language;
    else if (!search.samePrimary && PRIMARYLANGID(language) == PRIMARYLANGID(search.wanted))
        search.samePrimary = language;
    return TRUE;
}

// The first block of setup's numbered texts; every table language has it.
LPCWSTR FirstStringBlock()
{
    return MAKEINTRESOURCEW(1);
}
}  // namespace

CUnicodeString LoadTableString(HMODULE module, UINT id, LANGID language)
{
    HRSRC resource = FindResourceExW(module, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(id / kStringsPerBlock + 1),
                                     language);
    if (!resource)
        return CUnicodeString();
    HGLOBAL loaded = LoadResource(module, resource);
    const WORD* entry = loaded ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
    if (!entry)
        return CUnicodeString();
    const WORD* end = entry + SizeofResource(module, resource) / sizeof(WORD);
    // A block holds 16 counted strings; skip to the one asked for.
    for (UINT index = 0; index < id % kStringsPerBlock; ++index)
    {
        if (entry >= end)
            return CUnicodeString();
        entry += 1 + *entry;
    }
    if (entry >= end || entry + 1 + *entry > end)
        return CUnicodeString();
    return CUnicodeString::FromBuffer(reinterpret_cast<const wchar_t*>(entry + 1), *entry);
}

bool HasStringTables(HMODULE module, LANGID language)
{
    return FindResourceExW(module, MAKEINTRESOURCEW(6), FirstStringBlock(), language) != nullptr;
}

LANGID ChooseResourceLanguage(HMODULE module, LANGID wanted)
{
    const LANGID kChineseMacao = 5124;  // never matched: the run then speaks English
    if (wanted == kChineseMacao)
        return 0;
    SLanguageSearch search = {wanted, 0, 0};
    EnumResourceLanguagesW(module, MAKEINTRESOURCEW(6), FirstStringBlock(), &CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&search));
    return search.exact ? search.exact : search.samePrimary;
}

// --- the installation language ---

namespace
{
const LANGID kEnglish = 1033;

bool Contains(const CArray<LANGID>& languages, LANGID language)
{
    for (int i = 0; i < languages.GetCount(); ++i)
        if (languages[i] == language)
            return true;
    return false;
}

// A file name that is a decimal number with white space around it, up to 65535.
bool ParseTransformName(const CUnicodeString& name, LANGID& language)
{
    const wchar_t* p = name.GetString();
    while (iswspace(*p))
        ++p;
    if (!iswdigit(*p))
        return false;
    unsigned value = 0;
    for (; iswdigit(*p); ++p)
    {
        value = value * 10 + static_cast<unsigned>(*p - L'0');
        if (value > 0xFFFF)
            return false;
    }
    while (iswspace(*p))
        ++p;
    language = static_cast<LANGID>(value);
    return *p == 0;
}

void CheckCommandLineLanguage(LANGID language)
{
    CheckSetupErrorWithCommandLine(!LoadSetupString(language).IsEmpty(), 10);
    CheckSetupErrorWithCommandLine(IsSetupLanguageUsable(language), 15);
}

// The dialog until a usable language is chosen; false on Cancel.
bool AskLanguage(CSetupApp& app, const CArray<LANGID>& languages, LANGID first, LANGID& language)
{
    LANGID selection = first;
    for (;;)
    {
        CLanguageDialog dialog(selection, languages, selection);
        INT_PTR result = dialog.DoModal();
        if (result == IDCANCEL)
            return false;
        selection = dialog.GetSelection();
        if (IsSetupLanguageUsable(selection))
            break;
        // Without any dialog template the question could never be answered: no endless loop.
        CheckSetupError(result != -1, 10);
        CUnicodeString text = LoadSetupString(16);
        int at = text.Find(L"%0");
        if (at >= 0)
            text.Replace(at, 2, LoadSetupString(selection));
        ShowMessage(text, MB_OK | MB_ICONINFORMATION);
    }
    language = selection;
    app.language = selection;
    return true;
}
}  // namespace

CUnicodeString LoadSetupString(UINT id)
{
    CSetupApp* app = GetSetupApp();
    HMODULE module = app ? app->instance : GetModuleHandleW(nullptr);
    CUnicodeString text = LoadTableString(module, id, app ? app->language : kEnglish);
    return text.IsEmpty() ? LoadTableString(module, id, kEnglish) : text;
}

int GetHelpLanguageNumber(LANGID language)
{
    if (language == 1087)
        return 42;
    if (language == 1025)
        return 61;
    return LanguageFromLangId(language);
}

bool IsSetupLanguageUsable(LANGID language)
{
    int number = GetHelpLanguageNumber(language);
    if (number == 42 || number == 61)
        return true;
    return number >= 0 && IsLanguageInstalled(number);
}

CArray<LANGID> GetTransformLanguages(const CUnicodeString& folder)
{
    CArray<LANGID> languages;
    CFileNameArray files;
    ListFiles(files, folder, L"*.mst");
    for (int i = 0; i < files.GetCount(); ++i)
    {
        LANGID language = 0;
        if (ParseTransformName(GetName(files[i]), language) && !LoadSetupString(language).IsEmpty())
            languages.Add(language);
    }
    return languages;
}

LANGID GetDefaultSetupLanguage(const CSetupApp& app, const CArray<LANGID>& languages)
{
    LANGID user = app.fixedLanguage == 4100 ? 2052 : app.fixedLanguage;
    if (Contains(languages, user))
        return user;
    bool chineseOutsidePrc = user == 1028 || user == 3076 || user == 5124;
    if (chineseOutsidePrc && Contains(languages, kEnglish))
        return kEnglish;
    if (!chineseOutsidePrc)
        for (int i = 0; i < languages.GetCount(); ++i)
            if (PRIMARYLANGID(languages[i]) == PRIMARYLANGID(user))
                return languages[i];
    if (Contains(languages, app.language))
        return app.language;
    return Contains(languages, kEnglish) ? kEnglish : 0;
}

bool SelectSetupLanguage(CSetupApp& app, const CUnicodeString& folder, const CMsiCommandLine& commandLine,
                         LANGID& language, LANGID defaultNumber, const CUnicodeString& defaultText,
                         bool fixedLanguageGiven)
{
    CArray<LANGID> languages = GetTransformLanguages(folder);
    language = defaultNumber;
    if (languages.GetCount() == 0)
        return true;
    if (languages.GetCount() == 1)
    {
        language = languages[0];
        return true;
    }
    if (commandLine.language != 0)
    {
        if (Contains(languages, commandLine.language))
        {
            CheckCommandLineLanguage(commandLine.language);
            language = commandLine.language;
        }
        return true;
    }
    if (!defaultText.IsEmpty())
        return true;
    LANGID chosen = GetDefaultSetupLanguage(app, languages);
    if (chosen != 0)
        app.language = chosen;
    if (app.silent || app.advertise || !app.languageDialogEnabled)
    {
        if (!fixedLanguageGiven)
        {
            CheckSetupErrorWithCommandLine(chosen != 0, 10);
            language = chosen;
        }
        return true;
    }
    if (!Contains(languages, chosen))
        chosen = languages[0];
    return AskLanguage(app, languages, chosen, language);
}
