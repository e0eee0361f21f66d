// The upgrade run.
#include "Upgrades.h"
#include "filesystem.h"
#include "MsiLog.h"
#include "ServicePackTools.h"
#include "RunCommand.h"
#include "SetupApp.h"
#include "frameworkseams.h"
#include "errors.h"
#include "inifile.h"
#include "languagetable.h"
#include "paths.h"
#include "registrykey.h"
#include <msi.h>

namespace
{
const DWORD kUpgradeRestartRequired = 3010;
const DWORD kUpgradeRestartInitiated = 1641;

const wchar_t* const kUpgradeKeys[UPGRADE_LIST_COUNT] = {
    L"Path",
    L"ProductVersion",
    L"ProductCode",
    L"ProductLanguageRegKey",
    L"ProductLanguageRegValue",
    L"ProductLanguageIniFileName",
    L"ProductLanguageIniSection",
    L"ProductLanguageIniKey",
};

CUnicodeString Entry(CSetupApp& app, int list, int index)
{
    return app.upgradeList[list][index];
}

// The product's ini file: a name with a folder part names that file, relative to the product's
// folder or absolute; a bare name is the file in the product's folder. Without a full product
// folder, and for a name relative to a drive's current folder ("D:lang.ini"), the file would
// come from wherever setup was started: no file is named (empty).
CUnicodeString ProductIniPath(const CUnicodeString& location, const CUnicodeString& name)
{
    if (GetNameExt(name) == name)
        return MergePath(location, name);
    if (IsFullPath(name))
        return name;
    if (!IsFullPath(location) || GetPathType(name) == PATH_DRIVE_RELATIVE)
        return CUnicodeString();
    return CombineFullPath(location, name);
}

// The language text of the entry's registry value or ini file; "*" when the key does not open.
CUnicodeString ReadLanguageText(CSetupApp& app, int index, const CUnicodeString& location, bool& named)
{
    named = true;
    CUnicodeString regKey = Entry(app, UPGRADE_LANGUAGE_REG_KEY, index);
    if (!regKey.IsEmpty())
    {
        CRegistryKey key;
        if (!key.Open(HKEY_LOCAL_MACHINE, regKey, CRegistryKey::MODE_READ, 0))
            return L"*";
        return key.GetStringValue(Entry(app, UPGRADE_LANGUAGE_REG_VALUE, index), L"");
    }
    CUnicodeString iniName = Entry(app, UPGRADE_LANGUAGE_INI_FILE_NAME, index);
    if (!iniName.IsEmpty())
    {
        CUnicodeString file = ProductIniPath(location, iniName);
        CheckSetupError(IsFullPath(file) && FileExists(file), 4);
        CIniFile productIni(file);
        return productIni.GetValue(Entry(app, UPGRADE_LANGUAGE_INI_SECTION, index),
                                   Entry(app, UPGRADE_LANGUAGE_INI_KEY, index), L"");
    }
    named = false;
    return CUnicodeString();
}

bool IsInsideQuotes(const CUnicodeString& text, int at)
{
    bool quoted = false;
    for (int i = 0; i < at; ++i)
    {
        if (text[i] == L'"')
            quoted = !quoted;
    }
    return quoted;
}

// In a place the author put in quotes, backslashes directly before the closing quote (the
// folder's own trailing one, or one the author wrote after the placeholder) would make the
// program's C runtime read the last one and the quote as a quote inside the argument: the
// folder and everything after it up to the next quote would become one argument. That run
// of backslashes is doubled. folderEnd is where the filled-in folder ends.
void DoubleBackslashesBeforeClosingQuote(CUnicodeString& line, int folderEnd)
{
    int close = line.Find(L'"', folderEnd);
    if (close < 0)
        return;
    int start = close;
    while (start > 0 && line[start - 1] == L'\\')
        --start;
    if (start < close)
        line.Insert(close, line.Mid(start, close - start));
}

// Every placeholder filled with its value (the product's folder or language), as the author
// wrote the command: an unquoted placeholder gets no quotes (upgrade programs read
// "/D=C:\Program Files\App\" as their last, unquoted argument), and one the author put in
// quotes keeps its folder's trailing backslash from reading as a quote. One pass from left to
// right: a filled-in value is never searched for placeholders itself.
void FillPlaceholders(CUnicodeString& line, const CUnicodeString& location, const CUnicodeString& language)
{
    const struct
    {
        const wchar_t* name;
        const CUnicodeString& value;
    } placeholders[] = {{L"[INSTALLDIR]", location}, {L"[ProductLanguage]", language}};
    for (int from = 0;;)
    {
        int at = -1;
        const auto* next = &placeholders[0];
        for (const auto& placeholder : placeholders)
        {
            int found = line.Find(placeholder.name, from);
            if (found >= 0 && (at < 0 || found < at))
            {
                at = found;
                next = &placeholder;
            }
        }
        if (at < 0)
            return;
        bool quoted = IsInsideQuotes(line, at);
        line.Replace(at, static_cast<int>(wcslen(next->name)), next->value);
        from = at + next->value.GetLength();
        if (quoted)
            DoubleBackslashesBeforeClosingQuote(line, from);
    }
}

// The command with its program in place: a program named by its full path (a drive path or a
// UNC path, in quotes or not) is that file; any other lies below setup's folder, which is put
// in front. relativeStart is where the author's text begins.
CUnicodeString PlaceUpgradeCommand(const CUnicodeString& folder, const CUnicodeString& path, int& relativeStart)
{
    CUnicodeString program = !path.IsEmpty() && path[0] == L'"' ? path.Mid(1) : path;
    if (IsFullPath(program))
    {
        relativeStart = 0;
        return path;
    }
    relativeStart = folder.GetLength();
    return folder + path;
}
}  // namespace

void ReadUpgradeList(CSetupApp& app, CIniFile& ini)
{
    for (int number = 1;; ++number)
    {
        CUnicodeString section = L"Upgrade" + CUnicodeString::FromInt(number);
        if (!ini.HasKey(section, L"Path"))
            return;
        ZO_CHECK(ini.HasKey(section, L"ProductVersion"));
        ZO_CHECK(ini.HasKey(section, L"ProductCode"));
        for (int list = 0; list < UPGRADE_LIST_COUNT; ++list)
            app.upgradeList[list].Add(ini.GetValue(section, kUpgradeKeys[list], L""));
    }
}

int UpgradeProducts(CSetupApp& app)
{
    CUnicodeString folder = AddTrailingSeparator(GetProgramDirectory());
    bool found = false;
    bool done = false;
    bool restart = false;
    for (int k = 0; k < app.upgradeList[UPGRADE_PATH].GetCount() && !done; ++k)
    {
        CUnicodeString code = Entry(app, UPGRADE_PRODUCT_CODE, k);
        if (code.IsEmpty() || !IsProductInstalled(code))
            continue;
        CUnicodeString version = GetInstalledProductVersion(code);
        GetSetupLog() << "[Setup] Upgrade [version founded] = " << version << "\r\n\r\n";
        if (version != Entry(app, UPGRADE_PRODUCT_VERSION, k))
            continue;
        found = true;
        int relativeStart = 0;
        CUnicodeString command = PlaceUpgradeCommand(folder, Entry(app, UPGRADE_PATH, k), relativeStart);
        CUnicodeString location = GetInstalledProductLocation(code);
        CUnicodeString language = GetUpgradeProductLanguage(app, k, location);
        CUnicodeString line = ExpandUpgradeCommand(command, location, language, relativeStart);
        GetSetupLog() << "[Setup] Upgrade =" << line << "\r\n\r\n";
        DWORD exitCode = 0;
        bool ran = RunProcess(nullptr, line, exitCode, true);
        if (!ran && exitCode == 0)
        {
            // Not started: no exit code at all, and certainly no success.
            DWORD startError = GetLastError();  // before the log's own calls change it
            GetSetupLog() << "[Setup] ERROR: Upgrade did not start: " << static_cast<unsigned>(startError)
                          << "\r\n\r\n";
            continue;
        }
        GetSetupLog() << "[Setup] Upgrade ExitCode=" << static_cast<unsigned>(exitCode) << "\r\n\r\n";
        // An upgrade that ends with 3010 or 1641 is done and leaves a restart pending.
        restart = ran && (exitCode == kUpgradeRestartRequired || exitCode == kUpgradeRestartInitiated);
        done = ran && (exitCode == 0 || restart);
    }
    if (done)
        return restart ? static_cast<int>(kUpgradeRestartRequired) : 0;
    return found ? 1 : -1;
}

CUnicodeString GetUpgradeProductLanguage(CSetupApp& app, int index, const CUnicodeString& location)
{
    bool named = false;
    CUnicodeString text = ReadLanguageText(app, index, location, named);
    int number = 0;
    if (!named || text == L"*" || !text.ParseInt(number))
        return CUnicodeString();
    if (!ZO_CHECK(number >= 0 && number < kLanguageCount))
        return CUnicodeString();
    return CUnicodeString::FromUInt(GetLanguageLangId(number));
}

CUnicodeString ExpandUpgradeCommand(const CUnicodeString& command, const CUnicodeString& location,
                                    const CUnicodeString& language, int relativeStart)
{
    CUnicodeString line = QuoteProgram(command, relativeStart);
    FillPlaceholders(line, location, language);
    return line;
}

void RunUpgradeBranch(CSetupApp& app)
{
    int result = UpgradeProducts(app);
    CheckSetupError(result != -1, 22);
    app.exitCode = result;
}
