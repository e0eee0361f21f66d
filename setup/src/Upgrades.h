// The upgrade list of setup.ini: older installed products, each with a command that
// upgrades it, run in place of installing setup's own package.
#pragma once
#include "UnicodeString.h"

class CSetupApp;
class CIniFile;

// Reads the numbered [UpgradeN] sections into the application object's upgrade list.
void ReadUpgradeList(CSetupApp& app, CIniFile& ini);
// Runs the command of every installed product whose version matches, until one ends with
// 0, 3010 or 1641: 0 a command succeeded, 3010 it succeeded and a restart is pending, 1
// commands ran and none succeeded, -1 nothing matched.
int UpgradeProducts(CSetupApp& app);
// The installed product's interface language as the decimal text of its LANGID; empty
// when the entry names no source or the source holds no number.
CUnicodeString GetUpgradeProductLanguage(CSetupApp& app, int index, const CUnicodeString& location);
// The quoted program, then its arguments with "[INSTALLDIR]" and "[ProductLanguage]" filled
// in once each. A program written in quotes from relativeStart on (the setup folder in front
// is all program) ends at its closing quote; otherwise after the first ".exe" that ends a
// word, else at the first blank after it.
CUnicodeString ExpandUpgradeCommand(const CUnicodeString& command, const CUnicodeString& location,
                                    const CUnicodeString& language, int relativeStart = 0);

// The run's upgrade branch: exit code 0, 3010 or 1 by UpgradeProducts, setup error 22 when
// no installed product matched.
void RunUpgradeBranch(CSetupApp& app);
