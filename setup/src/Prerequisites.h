// Prerequisites: programs and packages beside setup that the product needs, installed
// before the product (or after it, for features installed locally), as setup.ini's
// Prereq* sections describe them.
#pragma once
#include "array.h"
#include "UnicodeString.h"
#include <windows.h>

struct CPrerequisite
{
    CUnicodeString path;
    CUnicodeString command;
    CUnicodeString upgradeCode;
    CUnicodeString maxVersion;
    CUnicodeString features;
    CUnicodeString condition;
    CUnicodeString quiet;
    CUnicodeString exit;
    CUnicodeString request;
    CUnicodeString name;
};

// The outcomes of the before-install run.
enum
{
    PREREQUISITES_DONE = 0,
    PREREQUISITES_NONE_KEPT = 1,
    PREREQUISITES_FAILED = 2,
    PREREQUISITES_RESTART = 3
};

// The system queries the prerequisites ask, replaceable by tests (null members: the system).
struct SPrerequisiteSystem
{
    // Related product i of the upgrade code: ERROR_SUCCESS, ERROR_NO_MORE_ITEMS or another error.
    UINT (*enumRelatedProducts)(const wchar_t* upgradeCode, DWORD index, wchar_t productCode[39]);
    CUnicodeString (*productVersion)(const CUnicodeString& productCode);
    int (*featureState)(const CUnicodeString& productCode, const CUnicodeString& feature);
    bool (*msxml6Available)();
};
SPrerequisiteSystem SetPrerequisiteSystem(const SPrerequisiteSystem& system);

class CPrerequisites
{
public:
    CPrerequisites(const CUnicodeString& setupFolder, const CUnicodeString& iniPath,
                   const CUnicodeString& msiexecPath, bool silent, bool basicUi);

    bool ReadPrerequisites();
    int RunBeforeInstall(const CUnicodeString& question, const CUnicodeString& title);
    // restart is set when the prerequisite that ran asked for a restart (3010 or 1641); false
    // when it failed and its PrereqExit makes the failure fatal.
    bool RunAfterInstall(const CUnicodeString& productCode, bool& restart);
    bool RunPrerequisite(const CPrerequisite& entry, const CUnicodeString& msiexecPath, bool& restart,
                         const CUnicodeString& question, const CUnicodeString& title);

    const CArray<CPrerequisite>& GetEntries() const { return m_entries; }

private:
    bool ReadEntry(class CIniFile& ini, const CUnicodeString& number);
    CUnicodeString BuildCommandLine(const CPrerequisite& entry, const CUnicodeString& msiexecPath) const;

    bool m_silent;
    bool m_basicUi;
    bool m_hasPrerequisites;
    CUnicodeString m_setupFolder;
    CUnicodeString m_iniPath;
    CUnicodeString m_msiexecPath;
    CArray<CPrerequisite> m_entries;
};

// 0 not needed, 1 needed, 2 error (a version that does not compare).
int CheckRelatedProducts(const CUnicodeString& upgradeCode, const CUnicodeString& maxVersion);
// Whether a related product at version "related" still needs the prerequisite whose
// maximum (exclusive) is "maximum": 1 needed, 0 not, 2 a component does not parse.
int ComparePrerequisiteVersions(const CUnicodeString& maximum, const CUnicodeString& related);
bool checkMSXML6();
bool checkNet40(const CUnicodeString& minimumRelease);

// The install run's before-install step: string 23 logged for a list with nothing kept or
// a fatal failure, exit code -1 for the failure, 3010 (after the restart-and-continue entry,
// unless noLoop) for a restart. False when the run ends here.
bool RunPrerequisitesBeforeInstall(class CSetupApp& app, CPrerequisites& prerequisites, LANGID transformLanguage,
                                   bool noLoop);
