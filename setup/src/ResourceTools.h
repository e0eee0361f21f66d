// setup's own string tables: texts by number in one language, and the choice of the
// string-table language closest to a wanted one.
#pragma once
#include "array.h"
#include "UnicodeString.h"
#include <windows.h>

// String id of the module's string tables in exactly that language (no fallback to
// another language); empty when the block or the string is missing.
CUnicodeString LoadTableString(HMODULE module, UINT id, LANGID language);
// Whether the module has string tables in that language.
bool HasStringTables(HMODULE module, LANGID language);
// The language itself when the module has string tables in it, else a table language with
// the same primary language, else 0.
LANGID ChooseResourceLanguage(HMODULE module, LANGID wanted);

class CSetupApp;
class CMsiCommandLine;

// setup's text in the run's UI language, else in English (United States) 1033.
CUnicodeString LoadSetupString(UINT id);
// The framework's language number of a LANGID, with 1087 as 42 and 1025 as 61.
int GetHelpLanguageNumber(LANGID language);
// Whether a language may be used: numbers 42 and 61 always, others when installed.
bool IsSetupLanguageUsable(LANGID language);
// The LANGIDs of the "<LANGID>.mst" files of the folder for which setup has a display name.
CArray<LANGID> GetTransformLanguages(const CUnicodeString& folder);
// The language to offer first for the user's language; always one of the list, 0 for none.
LANGID GetDefaultSetupLanguage(const CSetupApp& app, const CArray<LANGID>& languages);
// Chooses the installation language (out: the transform's LANGID, or the
// DefaultLanguageNoTransform number); false only when the user cancels the dialog.
bool SelectSetupLanguage(CSetupApp& app, const CUnicodeString& folder, const CMsiCommandLine& commandLine,
                         LANGID& language, LANGID defaultNumber, const CUnicodeString& defaultText,
                         bool fixedLanguageGiven);
