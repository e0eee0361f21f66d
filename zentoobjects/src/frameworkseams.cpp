// The process-wide debug flags and the quiet switch of the last-resort boxes.
#include "frameworkseams.h"

namespace
{
DWORD g_debugFlags = 0;
bool g_quietSwitch = false;
}  // namespace

DWORD GetDebugFlags() { return g_debugFlags; }
void SetDebugFlags(DWORD flags) { g_debugFlags = flags; }
bool IsQuietSwitchOn() { return g_quietSwitch; }
void SetQuietSwitch(bool on) { g_quietSwitch = on; }
