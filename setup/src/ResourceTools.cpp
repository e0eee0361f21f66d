// setup's own string tables.
#include "ResourceTools.h"
#include "filesystem.h"
#include "MsiCommandLine.h"
#include "SetupApp.h"
#include "Wnd.h"
#include "errors.h"
#include "languagetable.h"
#include "messagehandler.h"
#include "paths.h"
#include "resourcemodule.h"
#include <cwctype>

namespace
{
// The languages of all string-table blocks of a module, each once.
struct SStringTableLanguages
{
    static const int kMost = 128;
    LANGID languages[kMost];
    int count;
    bool overflow;
};

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR parameter)
{
    SStringTableLanguages& found = *reinterpret_cast<SStringTableLanguages*>(parameter);
    for (int i = 0; i < found.count; ++i)
        if (found.languages[i] == language)
            return TRUE;
    if (found.count == SStringTableLanguages::kMost)
        found.overflow = true;
    else
        found.languages[found.count++] = language;
    return TRUE;
}

BOOL CALLBACK CollectBlockLanguages(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR parameter)
{
    EnumResourceLanguagesW(module, type, name, &CollectLanguage, parameter);
    return TRUE;
}

// Texts in a language are used only where the system can show it.
bool IsTableLanguageUsable(LANGID language)
{
    int number = LanguageFromLangId(language);
    return language == 1087 || number == 42 || (number >= 0 && IsLanguageInstalled(number));
}
}  // namespace

LANGID ChooseResourceLanguage(HMODULE module, LANGID wanted)
{
    const LANGID kChineseMacao = 5124;  // never matched: the run then speaks English
    if (wanted == kChineseMacao)
        return 0;
    SStringTableLanguages found = {};
    EnumResourceNamesW(module, MAKEINTRESOURCEW(6), &CollectBlockLanguages, reinterpret_cast<LONG_PTR>(&found));
    ZO_CHECK(!found.overflow);
    // The program's texts are written only in languages the framework knows.
    for (int i = 0; i < found.count; ++i)
        ZO_CHECK(found.languages[i] == 1087 || LanguageFromLangId(found.languages[i]) >= 0);
    for (int i = 0; i < found.count; ++i)
        if (found.languages[i] == wanted && IsTableLanguageUsable(wanted))
            return wanted;
    for (int i = 0; i < found.count; ++i)
        if (PRIMARYLANGID(found.languages[i]) == PRIMARYLANGID(wanted) && IsTableLanguageUsable(found.languages[i]))
            return found.languages[i];
    return 0;
}

// --- the installation language ---

namespace
{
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

// Only a transform whose own extension is ".mst" counts: the listing's mask also matches
// the short 8.3 names of longer extensions, so "1049.mst_old" (short name "1049~1.MST")
// would be listed too.
bool IsTransformFile(const CUnicodeString& path)
{
    return UpperCase(GetExtension(path)) == L".MST";
}

// Whether the string id holds a message of the program's own catalogue, whose texts share
// the string table with the language display names.
bool IsCatalogueTextId(HMODULE module, UINT id)
{
    auto getResourceId = reinterpret_cast<PFN_GET_RESOURCE_ID>(GetProcAddress(module, "GetResourceID"));
    auto numberOfMessages = reinterpret_cast<PFN_NUMBER_OF_MESSAGES>(GetProcAddress(module, "NumberOfMessages"));
    auto getMessageName = reinterpret_cast<PFN_GET_MESSAGE_NAME>(GetProcAddress(module, "GetMessageName"));
    if (!getResourceId || !numberOfMessages || !getMessageName)
        return false;
    for (int i = 0, count = numberOfMessages(); i < count; ++i)
        if (getResourceId(getMessageName(i)) == id)
            return true;
    return false;
}

void CheckCommandLineLanguage(LANGID language)
{
    CheckSetupErrorWithCommandLine(!LoadLanguageDisplayName(language).IsEmpty(), 10);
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
            text.Replace(at, 2, LoadLanguageDisplayName(selection));
        ShowMessage(text, MB_OK | MB_ICONINFORMATION);
    }
    language = selection;
    app.language = selection;
    return true;
}
}  // namespace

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

CUnicodeString LoadLanguageDisplayName(LANGID language)
{
    // The display names share their string ids with setup's numbered texts (3 to 35) and
    // its catalogue: an id names a language only when it is a specific language (its
    // primary language and sublanguage both given, which no numbered text's id is) and
    // holds no catalogue message.
    if (PRIMARYLANGID(language) == LANG_NEUTRAL || SUBLANGID(language) == SUBLANG_NEUTRAL)
        return CUnicodeString();
    CSetupApp* app = GetSetupApp();
    if (IsCatalogueTextId(app ? app->instance : GetModuleHandleW(nullptr), language))
        return CUnicodeString();
    return LoadSetupString(language);
}

CUnicodeString GetTransformPath(const CUnicodeString& folder, LANGID language)
{
    // The transform named exactly by the number wins; another name that reads as the same
    // number (" 1033.mst", "01033.mst", a leftover) stands in only when that one is missing.
    // The listing gives long names, so a short 8.3 name never counts as the exact one.
    CUnicodeString exactName = CUnicodeString::FromUInt(language) + L".mst";
    CFileNameArray files;
    ListFiles(files, folder, L"*.mst");
    CUnicodeString lookAlike;
    for (int i = 0; i < files.GetCount(); ++i)
    {
        CUnicodeString name = GetNameExt(files[i]);
        LANGID named = 0;
        if (!IsTransformFile(files[i]) || !ParseTransformName(GetName(files[i]), named) || named != language)
            continue;
        if (_wcsicmp(name, exactName) == 0)
            return MergePath(folder, name);
        if (lookAlike.IsEmpty())
            lookAlike = name;
    }
    return MergePath(folder, lookAlike.IsEmpty() ? exactName : lookAlike);
}

CArray<LANGID> GetTransformLanguages(const CUnicodeString& folder)
{
    CArray<LANGID> languages;
    CFileNameArray files;
    ListFiles(files, folder, L"*.mst");
    for (int i = 0; i < files.GetCount(); ++i)
    {
        // A leftover whose name reads as the number of a transform listed already ("01049.mst"
        // beside "1049.mst") is no second language: it would make a package of one language
        // ask for a choice.
        LANGID language = 0;
        // A look-alike of a transform ("01033.mst" beside "1033.mst") is no second language.
        if (IsTransformFile(files[i]) && ParseTransformName(GetName(files[i]), language) &&
            !Contains(languages, language) && !LoadLanguageDisplayName(language).IsEmpty())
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
    if (chineseOutsidePrc && Contains(languages, kEnglishLanguage))
        return kEnglishLanguage;
    if (!chineseOutsidePrc)
        for (int i = 0; i < languages.GetCount(); ++i)
            if (PRIMARYLANGID(languages[i]) == PRIMARYLANGID(user))
                return languages[i];
    if (Contains(languages, app.language))
        return app.language;
    return Contains(languages, kEnglishLanguage) ? kEnglishLanguage : 0;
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
