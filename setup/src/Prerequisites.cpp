// Prerequisites: reading the list, deciding what is needed, running and judging.
#include "Prerequisites.h"
#include "filesystem.h"
#include "frameworkseams.h"
#include "MsiLog.h"
#include "MsiexecCommandLine.h"
#include "ServicePackTools.h"
#include "ResourceTools.h"
#include "RunCommand.h"
#include "SetupApp.h"
#include "SetupRegistry.h"
#include "Upgrades.h"
#include "errors.h"
#include "inifile.h"
#include "paths.h"
#include "registrykey.h"
#include "systemqueries.h"
#include <msi.h>
#include <objbase.h>
#include <cwchar>
#include <cwctype>

namespace
{
const wchar_t kCaption[] = L"Setup";
const wchar_t kNet4Key[] = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
const DWORD kExitRestartRequired = 3010;
const DWORD kExitRestartInitiated = 1641;
const DWORD kExitSuccessNoChange = 5100;

// Default enumerator for g_system; the 39-character buffer holds a braced product GUID (38
// characters) and its terminator.
UINT SystemEnumRelatedProducts(const wchar_t* upgradeCode, DWORD index, wchar_t productCode[39])
{
    return Msi().enumRelatedProducts(upgradeCode, 0, index, productCode);
}

// Returns the Windows Installer INSTALLSTATE value; RunAfterInstall runs an entry only on
// INSTALLSTATE_LOCAL.
int SystemFeatureState(const CUnicodeString& productCode, const CUnicodeString& feature)
{
    return Msi().queryFeatureState(productCode, feature);
}

// Tests availability by resolving the ProgID and creating an instance; any failure gives false,
// and the instance is released at once. The caller, checkMSXML6, sets up COM on the thread first.
bool SystemMsxml6Available()
{
    static const IID kDomDocumentInterface = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
    CLSID classId;
    if (FAILED(CLSIDFromProgID(L"Msxml2.DOMDocument.6.0", &classId)))
        return false;
    IUnknown* document = nullptr;
    if (FAILED(CoCreateInstance(classId, nullptr, CLSCTX_ALL, kDomDocumentInterface, reinterpret_cast<void**>(&document))) ||
        !document)
        return false;
    document->Release();
    return true;
}

// The queries in force; SetPrerequisiteSystem swaps members in, and every prerequisite check in
// this file calls through this table rather than the system directly.
SPrerequisiteSystem g_system = {SystemEnumRelatedProducts, GetInstalledProductVersion, SystemFeatureState,
                                SystemMsxml6Available};

// LogBlock ends its text with a blank line, LogLine with a single line break, so LogLine groups
// related lines under one block.
void LogBlock(const CUnicodeString& text)
{
    GetSetupLog() << text << "\r\n\r\n";
}

void LogLine(const CUnicodeString& text)
{
    GetSetupLog() << text << "\r\n";
}

// Every prerequisite failure in this file is reported through here, with the same flags and the
// caption "Setup".
void ReportFailure(const CUnicodeString& path)
{
    ReportPrerequisiteError(path, false, true, kCaption);
}

// A version component: a signed decimal integer with white space around it, nothing else.
bool ParseComponent(const CUnicodeString& text, long long& value)
{
    // An empty or all-blank text fails at the digit test, since the terminator is no digit; " -12
    // " gives -12, "1a" and "1 2" fail.
    const wchar_t* p = text.GetString();
    while (iswspace(*p))
        ++p;
    bool negative = *p == L'-';
    if (*p == L'+' || *p == L'-')
        ++p;
    if (!iswdigit(*p))
        return false;
    value = 0;
    for (; iswdigit(*p); ++p)
    {
        value = value * 10 + (*p - L'0');
        // Checked after each digit, so the value stays below ten times 2^32 and the long long
        // cannot overflow; "4294967295" passes, "4294967296" fails.
        if (value > 0xFFFFFFFFLL)
            return false;
    }
    while (iswspace(*p))
        ++p;
    if (negative)
        value = -value;
    return *p == 0;
}

// The number tells which branch of the comparison failed; 2 is the error outcome that
// CheckRelatedProducts passes on.
int VersionCompareFailed(int number)
{
    LogBlock(L"Version compare is failed (#" + CUnicodeString::FromInt(number) + L"). Prerequisites isn't installed.");
    return 2;
}

// "Net4:<release>": the text after the last ':' trimmed, when the condition is longer than six characters.
CUnicodeString NetMinimumRelease(const CUnicodeString& condition)
{
    // "Net4:528040" gives "528040"; "Net4" or "Net4:5" (six characters or fewer) give empty,
    // meaning any release; "Net4xyz" has no colon and gives "Net4xyz", which checkNet40 then
    // rejects as a number.
    if (condition.GetLength() <= 6)
        return CUnicodeString();
    int colon = condition.ReverseFind(L":");
    return TrimBlanks(colon >= 0 ? condition.Mid(colon + 1) : condition);
}

// A package in any letter case ("VCREDIST.MSI") is installed through msiexec too.
bool HasMsiExtension(const CUnicodeString& path)
{
    return UpperCase(GetExtension(path)) == L".MSI";
}

// The ", "-separated pieces, empty ones dropped.
CArray<CUnicodeString> SplitFeatures(const CUnicodeString& list)
{
    // Only ", " separates: "A, B, , C" gives A, B and C, while "A,B" stays one piece and an empty
    // list gives no pieces.
    CArray<CUnicodeString> features;
    int start = 0;
    while (start <= list.GetLength())
    {
        int separator = list.Find(L", ", start);
        int end = separator >= 0 ? separator : list.GetLength();
        if (end > start)
            features.Add(list.Mid(start, end - start));
        if (separator < 0)
            break;
        start = separator + 2;
    }
    return features;
}
}  // namespace

// Returns the previous table so a test can restore it; a null member puts the system query back in
// its place.
SPrerequisiteSystem SetPrerequisiteSystem(const SPrerequisiteSystem& system)
{
    SPrerequisiteSystem previous = g_system;
    g_system.enumRelatedProducts = system.enumRelatedProducts ? system.enumRelatedProducts : SystemEnumRelatedProducts;
    g_system.productVersion = system.productVersion ? system.productVersion : GetInstalledProductVersion;
    g_system.featureState = system.featureState ? system.featureState : SystemFeatureState;
    g_system.msxml6Available = system.msxml6Available ? system.msxml6Available : SystemMsxml6Available;
    return previous;
}

// Only stores the settings; nothing is read until ReadPrerequisites.
CPrerequisites::CPrerequisites(const CUnicodeString& setupFolder, const CUnicodeString& iniPath,
                               const CUnicodeString& msiexecPath, bool silent, bool basicUi)
    : m_silent(silent), m_basicUi(basicUi), m_hasPrerequisites(false), m_setupFolder(setupFolder),
      m_iniPath(iniPath), m_msiexecPath(msiexecPath)
{
}

bool CPrerequisites::ReadPrerequisites()
{
    LogBlock(L"Get prerequisites...");
    CIniFile ini(m_iniPath);
    // Whether RunPrereq 1 exists decides between PREREQUISITES_DONE and the other outcomes of
    // RunBeforeInstall.
    m_hasPrerequisites = ini.HasKey(L"RunPrereq", L"1");
    if (!m_hasPrerequisites)
        return true;
    // Keys are read in sequence and stop at the first gap: with 1, 2 and 4 present, only 1 and 2
    // are read. ReadEntry's result does not stop the loop.
    for (int number = 1;; ++number)
    {
        CUnicodeString key = CUnicodeString::FromInt(number);
        if (!ini.HasKey(L"RunPrereq", key))
            break;
        ReadEntry(ini, key);
    }
    return true;
}

// Reads entry N; a missing folder entry or file is reported and the reading goes on.
bool CPrerequisites::ReadEntry(CIniFile& ini, const CUnicodeString& number)
{
    CUnicodeString value = ini.GetValue(L"RunPrereq", number, L"");
    CUnicodeString path = value;
    bool ok = true;
    bool known = true;
    bool searchedName = false;
    if (!ini.HasKey(L"PrereqDir", number))
    {
        // Without its folder the entry names the file by itself: reported, and kept when it
        // is a full path. A bare or relative name would be found in the current folder, which
        // may hold anybody's program of that name: nothing is run for it.
        LogBlock(L"Prerequisites directories is undefined.");
        ok = false;
        // A bare name skips the file check below, so it is not logged as inaccessible, but ok is
        // already false and it is still reported.
        searchedName = !IsFullPath(value);
    }
    else
    {
        CUnicodeString folder = ini.GetValue(L"PrereqDir", number, L"");
        // A folder such as "D:tools" would be taken from that drive's current folder, which
        // can be the folder setup was started from: it names no known folder, and nothing is
        // run.
        known = GetPathType(folder) != PATH_DRIVE_RELATIVE;
        // Only the name and extension of the RunPrereq value are kept, joined to the folder; for a
        // drive-relative folder the path is built only for the report, since known is false.
        path = known ? MergePath(CombinePath(m_setupFolder, folder), GetNameExt(value))
                     : AppendRelativePath(folder, GetNameExt(value));
    }
    bool found = !searchedName && known && FileExists(path);
    if (!searchedName && !found)
    {
        LogBlock(L"Cannot access file " + path);
        ok = false;
    }
    if (found)
    {
        CUnicodeString os = ini.GetValue(L"PrereqOS", number, L"");
        // "All" is kept everywhere; under WOW64 only "x64" is kept, elsewhere anything but "x64",
        // an empty value included. A dropped entry is not reported.
        bool kept = os == L"All" || (IsWow64Cached() ? os == L"x64" : os != L"x64");
        if (kept)
        {
            CPrerequisite entry;
            entry.path = path;
            entry.features = ini.GetValue(L"PrereqFeature", number, L"");
            entry.upgradeCode = ini.GetValue(L"PrereqUpgradeCodes", number, L"");
            entry.maxVersion = ini.GetValue(L"PrereqMaxVersion", number, L"");
            entry.condition = ini.GetValue(L"PrereqCondition", number, L"");
            entry.quiet = ini.GetValue(L"PrereqQuiet", number, L"");
            entry.exit = ini.GetValue(L"PrereqExit", number, L"");
            entry.request = ini.GetValue(L"PrereqRequest", number, L"");
            entry.name = ini.GetValue(L"PrereqName", number, L"");
            // An upgrade code without a maximum cannot be compared, so the entry is dropped; ok
            // stays true and nothing is reported.
            if (!entry.upgradeCode.IsEmpty() && entry.maxVersion.IsEmpty())
            {
                LogBlock(L"Undefined max update version for UpgradeCode " + entry.upgradeCode);
            }
            else
            {
                // Interactive runs use PrereqCmd whatever basicUi says; a silent basic run tries
                // PrereqSilentQBCmd and falls back to PrereqSilentCmd when it is empty.
                if (!m_silent)
                    entry.command = ini.GetValue(L"PrereqCmd", number, L"");
                else if (m_basicUi)
                    entry.command = ini.GetValue(L"PrereqSilentQBCmd", number, L"");
                if (m_silent && entry.command.IsEmpty())
                    entry.command = ini.GetValue(L"PrereqSilentCmd", number, L"");
                m_entries.Add(entry);
            }
        }
    }
    // Reported once, even when both the folder and the file were missing.
    if (!ok)
        ReportFailure(path);
    return ok;
}

int CPrerequisites::RunBeforeInstall(const CUnicodeString& question, const CUnicodeString& title)
{
    LogBlock(L"Run Prerequisites List before install...");
    ReadPrerequisites();
    if (!m_hasPrerequisites)
        return PREREQUISITES_DONE;
    // Entries were listed but none survived ReadEntry, for example all filtered out by PrereqOS.
    if (m_entries.GetCount() == 0)
        return PREREQUISITES_NONE_KEPT;
    bool failed = false;
    bool restart = false;
    // Entries with features wait for RunAfterInstall; the loop stops at the first fatal failure,
    // while restart gathers across all entries that ran.
    for (int i = 0; i < m_entries.GetCount() && !failed; ++i)
    {
        const CPrerequisite& entry = m_entries[i];
        if (!entry.features.IsEmpty())
            continue;
        LogLine(L"Prerequisites: " + entry.path);
        failed = !RunPrerequisite(entry, m_msiexecPath, restart, question, title);
    }
    LogBlock(L"Finish Prerequisites List before install...");
    if (failed)
        return PREREQUISITES_FAILED;
    return restart ? PREREQUISITES_RESTART : PREREQUISITES_DONE;
}

bool CPrerequisites::RunAfterInstall(const CUnicodeString& productCode, bool& restart)
{
    LogBlock(L"Run Prerequisites List after install...");
    // restart is only ever set to true, never cleared, so the caller's starting value stands when
    // nothing runs.
    for (int i = 0; i < m_entries.GetCount(); ++i)
    {
        const CPrerequisite& entry = m_entries[i];
        if (entry.features.IsEmpty())
            continue;
        LogLine(L"Prerequisites: " + entry.path);
        LogLine(L"Check features for current prerequisite");
        CArray<CUnicodeString> features = SplitFeatures(entry.features);
        for (int f = 0; f < features.GetCount(); ++f)
        {
            if (g_system.featureState(productCode, features[f]) == INSTALLSTATE_LOCAL)
            {
                // At most one after-install prerequisite runs.
                return RunPrerequisite(entry, m_msiexecPath, restart, CUnicodeString(), CUnicodeString());
            }
            LogLine(L"Feature isn't installed local: " + features[f]);
        }
    }
    LogBlock(L"Finish Prerequisites List after install...");
    return true;
}

CUnicodeString CPrerequisites::BuildCommandLine(const CPrerequisite& entry, const CUnicodeString& msiexecPath) const
{
    // For a non-MSI file the command follows the quoted path as it is, with a trailing blank when
    // the command is empty.
    CUnicodeString line = L"\"" + entry.path + L"\" " + entry.command;
    if (!HasMsiExtension(entry.path))
        return line;
    // Arguments of a silent run that name no interface of their own would give msiexec its
    // full one, waiting for a user nobody is: the run's level goes in front.
    if (m_silent && !HoldsUiOption(entry.command))
        line = L"\"" + entry.path + L"\" " + (m_basicUi ? L"/qb" : L"/qn") +
               (entry.command.IsEmpty() ? L"" : L" " + entry.command);
    line = L"\"" + msiexecPath + L"\" /i " + line;
    CUnicodeString logFile;  // "<package name>.log" in the temporary folder
    AddMsiLogOption(line, kDefaultMsiLogLetters, GetName(entry.path), logFile);
    return line;
}

bool CPrerequisites::RunPrerequisite(const CPrerequisite& entry, const CUnicodeString& msiexecPath, bool& restart,
                                     const CUnicodeString& question, const CUnicodeString& title)
{
    // The checks run from the cheapest decision to the run itself: related products, MSXML6, .NET
    // 4, "skip", the question, and only then the process.
    int related = CheckRelatedProducts(entry.upgradeCode, entry.maxVersion);
    // A version that does not compare is reported, but returns true, so it never stops the
    // install.
    if (related == 2)
    {
        ReportFailure(entry.path);
        return true;
    }
    if (related == 0)
    {
        LogBlock(L"Prerequisite is not required");
        return true;
    }
    if (entry.condition == L"MSXML6" && checkMSXML6())
    {
        LogBlock(L"Prerequisite is not required - MSXML6 Installed ");
        return true;
    }
    // Any condition beginning "Net4" is checked; plain "Net4" accepts any installed release.
    if (entry.condition.GetLength() >= 4 && entry.condition.Left(4) == L"Net4" &&
        checkNet40(NetMinimumRelease(entry.condition)))
    {
        LogBlock(L"Prerequisite is not required - .Net 4.0 Installed ");
        return true;
    }
    // A "skip" entry never runs, even when the checks above found it needed.
    if (entry.command == L"skip")
        return true;
    CUnicodeString line = BuildCommandLine(entry, msiexecPath);
    // RunAfterInstall passes empty texts, and so does a silent or basic run, so the question
    // appears only in interactive before-install runs.
    if (entry.request == L"1" && !question.IsEmpty() && !title.IsEmpty())
    {
        // Only "%s" is filled (with the name), so a stray '%' in the text cannot misread arguments.
        CUnicodeString text = FillSetupTextParameter(question, entry.name);
        if (DisplayMessageBox(text, title, MB_OKCANCEL | MB_ICONINFORMATION) == IDCANCEL)
            return entry.exit != L"1";
    }
    LogBlock(L"[Setup] Run=" + line);
    DWORD exitCode = 0;
    bool ok = RunProcess(nullptr, line, exitCode, true);
    if (!ok && exitCode == 0)
    {
        // Not started: there is no exit code to log, and certainly no success.
        DWORD startError = GetLastError();  // before the log's own calls change it
        GetSetupLog() << "[Setup] ERROR: Prerequisite did not start: " << static_cast<unsigned>(startError)
                      << "\r\n\r\n";
    }
    else
    {
        GetSetupLog() << "[Setup] ExitCode=" << static_cast<unsigned>(exitCode) << "\r\n\r\n";
        // Installed, with the restart still to come (3010) or already started by the
        // prerequisite (1641): a success that leaves a restart pending either way.
        if (exitCode == kExitRestartRequired || exitCode == kExitRestartInitiated)
            restart = true;
        else if (exitCode != 0 && exitCode != kExitSuccessNoChange)
            ok = false;
        GetSetupLog() << "[Setup] RunExitCode=" << static_cast<unsigned>(exitCode) << "\r\n\r\n";
    }
    // PrereqQuiet "1" hides the report, but not the failure itself.
    if (entry.quiet != L"1" && !ok)
        ReportFailure(entry.path);
    // The result means "go on": false only for a failure whose PrereqExit is "1".
    return ok || entry.exit != L"1";
}

// Example with maximum "2.0": a related "1.5" compares as 1 and enumeration goes on; a related
// "2.0" gives 0, so the prerequisite is not needed.
int CheckRelatedProducts(const CUnicodeString& upgradeCode, const CUnicodeString& maxVersion)
{
    if (upgradeCode.IsEmpty())
        return 1;
    LogLine(L"Checking related Product for UpgradeCode: " + upgradeCode);
    LogLine(L"Prerequisite MaxUpdateVersion is: " + maxVersion);
    DWORD index = 0;
    for (;; ++index)
    {
        wchar_t productCode[39] = {};
        // Any result other than success ends the enumeration, an error included, and then the
        // prerequisite counts as needed.
        if (g_system.enumRelatedProducts(upgradeCode, index, productCode) != ERROR_SUCCESS)
            break;
        IsProductInstalled(productCode);  // only logs what it finds
        CUnicodeString version = g_system.productVersion(productCode);
        LogLine(L"Related Product's Version: " + version);
        int compared = ComparePrerequisiteVersions(maxVersion, version);
        if (compared != 1)
            return compared;
    }
    // Index 0 here means the very first enumeration returned no product.
    if (index == 0)
        LogLine(L"No related products for this UpgradeCode");
    return 1;
}

// Components are compared left to right, and the first difference decides: maximum "3.0" against
// related "2.9" gives 1.
int ComparePrerequisiteVersions(const CUnicodeString& maximum, const CUnicodeString& related)
{
    int m = 0;
    int v = 0;
    for (;;)
    {
        int mDot = maximum.Find(L'.', m);
        int vDot = related.Find(L'.', v);
        long long mValue = 0;
        long long vValue = 0;
        if (mDot >= 0 && vDot >= 0)
        {
            if (!ParseComponent(maximum.Mid(m, mDot - m), mValue))
                return VersionCompareFailed(1);
            if (!ParseComponent(related.Mid(v, vDot - v), vValue))
                return VersionCompareFailed(2);
            if (mValue != vValue)
                return mValue > vValue ? 1 : 0;
            m = mDot + 1;
            v = vDot + 1;
            continue;
        }
        if (mDot >= 0)
        {
            if (!ParseComponent(maximum.Mid(m, mDot - m), mValue))
                return VersionCompareFailed(4);
            if (!ParseComponent(related.Mid(v), vValue))
                return VersionCompareFailed(5);
            return mValue < vValue ? 0 : 1;  // equal: the maximum has more components
        }
        // Example: maximum "2.1" against related "2.0.5": the 2s match, then 1 against 0 gives 1
        // (needed). Maximum "2" against related "2.0" compares 2 with 2 and gives 0.
        if (!ParseComponent(maximum.Mid(m), mValue))
            return VersionCompareFailed(3);
        if (!ParseComponent(vDot >= 0 ? related.Mid(v, vDot - v) : related.Mid(v), vValue))
            return VersionCompareFailed(vDot >= 0 ? 6 : 5);
        return mValue > vValue ? 1 : 0;  // the maximum is exclusive
    }
}

bool checkMSXML6()
{
    LogBlock(L"[Setup] checkMSXML6");
    // A patch run has made no package query, so COM may not be initialised on the thread yet.
    HRESULT initialised = CoInitialize(nullptr);
    bool available = g_system.msxml6Available();
    if (SUCCEEDED(initialised))
        CoUninitialize();
    return available;
}

// Example "Net4:528040" with Release 528049 gives true, so the prerequisite is skipped; a missing
// key, Install other than 1, an unparsable minimum or a registry exception all give false, so it
// runs.
bool checkNet40(const CUnicodeString& minimumRelease)
{
    LogBlock(L"[Setup] checkNet40: " + minimumRelease);
    try
    {
        CRegistryKey key;
        if (!key.Open(HKEY_LOCAL_MACHINE, kNet4Key, CRegistryKey::MODE_READ))
            return false;
        DWORD install = 0;
        // Anything other than a four-byte read counts as absent.
        if (key.GetDwordValue(L"Install", install) != sizeof(DWORD))
            return false;
        if (install != 1)
        {
            LogBlock(L"[Setup] checkNet40: Install=0");
            return false;
        }
        if (minimumRelease.IsEmpty())
            return true;
        unsigned minimum = 0;
        if (!ParseUnsignedDecimal(minimumRelease, minimum))
        {
            LogBlock(L"[Setup] checkNet40: ERROR value: " + minimumRelease);
            return false;
        }
        DWORD release = 0;
        if (key.GetDwordValue(L"Release", release) != sizeof(DWORD))
        {
            LogBlock(L"CheckNet40 Release don't defined, Version=" + key.GetStringValue(L"Version", L""));
            return false;
        }
        return release >= minimum;
    }
    catch (CException* exception)
    {
        delete exception;
        LogBlock(L"[Setup] isNet40: false");
        return false;
    }
}


bool RunPrerequisitesBeforeInstall(CSetupApp& app, CPrerequisites& prerequisites, LANGID transformLanguage,
                                   bool noLoop)
{
    // String 11 asks about each requested prerequisite and is only loaded for interactive runs, so
    // silent and basic runs never ask.
    CUnicodeString logText = LoadSetupText(23, transformLanguage);
    CUnicodeString question = app.silent || app.basicUi ? CUnicodeString() : LoadSetupText(11, transformLanguage);
    int result = prerequisites.RunBeforeInstall(question, app.productTitle);
    if (result == PREREQUISITES_NONE_KEPT || result == PREREQUISITES_FAILED)
        LogBlock(logText);
    if (result == PREREQUISITES_FAILED)
    {
        app.exitCode = -1;
        return false;
    }
    if (result == PREREQUISITES_RESTART)
    {
        // The RunOnce entry is written only when looping is allowed and the reboot is silent or
        // the user agrees; the exit code is 3010 either way.
        if (!noLoop && (isSilentReboot() || AskRebootNow()))
            RegistryKeyRunOnce(transformLanguage);
        app.exitCode = static_cast<int>(kExitRestartRequired);
        return false;
    }
    return true;
}
