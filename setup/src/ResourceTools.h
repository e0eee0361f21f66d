// The languages of setup: the string-table language closest to a wanted one, and the
// installation language (transforms, command line, the language dialog).
#pragma once
#include "array.h"
#include "SetupApp.h"
#include "UnicodeString.h"
#include <windows.h>

// The language itself when the module has string tables in it, else a table language with
// the same primary language, else 0.
LANGID ChooseResourceLanguage(HMODULE module, LANGID wanted);

class CSetupApp;
class CMsiCommandLine;

// The framework's language number of a LANGID, with 1087 as 42 and 1025 as 61.
int GetHelpLanguageNumber(LANGID language);
// Whether a language may be used: numbers 42 and 61 always, others when installed.
bool IsSetupLanguageUsable(LANGID language);
// The display name of a language in setup's texts; empty when setup has none. Ids that are
// no specific language (setup's numbered texts) or that hold catalogue messages name none.
CUnicodeString LoadLanguageDisplayName(LANGID language);
// The LANGIDs of the "<LANGID>.mst" files of the folder for which setup has a display name
// (files whose own extension is ".mst" only).
CArray<LANGID> GetTransformLanguages(const CUnicodeString& folder);
// The transform of a language in the folder: the file GetTransformLanguages read the number
// from (" 1040 .mst" and "01040.mst" too), else "<LANGID>.mst".
CUnicodeString GetTransformPath(const CUnicodeString& folder, LANGID language);
// The language to offer first for the user's language; always one of the list, 0 for none.
LANGID GetDefaultSetupLanguage(const CSetupApp& app, const CArray<LANGID>& languages);
// Chooses the installation language (out: the transform's LANGID, or the
// DefaultLanguageNoTransform number); false only when the user cancels the dialog.
bool SelectSetupLanguage(CSetupApp& app, const CUnicodeString& folder, const CMsiCommandLine& commandLine,
                         LANGID& language, LANGID defaultNumber, const CUnicodeString& defaultText,
                         bool fixedLanguageGiven);
