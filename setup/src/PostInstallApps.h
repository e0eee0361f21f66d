// The run list of setup.ini: applications started after a successful install, each only
// when the product's own installer allowed it under "SOFTWARE\Velmora\Setup\Run".
#pragma once

class CSetupApp;
class CIniFile;

// Reads [Run] 1, 2, ... into the run list and first clears the key Run, so that only
// values written during this install count.
void getListApp(CSetupApp& app, CIniFile& ini);
// Starts every run-list entry whose value N is "yes", from the folder Dir, and waits for each.
void RunPostInstallApps(CSetupApp& app);
