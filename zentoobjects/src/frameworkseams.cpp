// Minimal working bodies of the services declared in FrameworkSeams.h. The start-up and
// message parts of the framework replace them with the complete ones; the internal and
// memory errors are raised by errors.cpp.
#include "FrameworkSeams.h"
#include "UnicodeString.h"

namespace
{
DWORD g_debugFlags = 0;
bool g_quietSwitch = false;
}  // namespace

// ShowMessage is the message system's (message.cpp): it logs the text and hands it to
// the current message handler.

DWORD GetDebugFlags() { return g_debugFlags; }
void SetDebugFlags(DWORD flags) { g_debugFlags = flags; }
bool IsQuietSwitchOn() { return g_quietSwitch; }
void SetQuietSwitch(bool on) { g_quietSwitch = on; }
