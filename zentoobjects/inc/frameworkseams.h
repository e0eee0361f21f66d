// The framework's lowest layer, which the strings and the allocators build on: the
// process-wide debug flags and the quiet switch of the last-resort boxes (kept in
// frameworkseams.cpp), the consistency-check macros, and the entries of the error and
// message services that they call (GenerateInternalError and GenerateMemoryError in
// errors.cpp, ShowMessage in message.cpp), declared here so that this layer needs no
// header above it.
#pragma once
#include <windows.h>

class CUnicodeString;

// Internal-error types.
enum
{
    INTERNAL_ERROR_ASSERT = 0,
    INTERNAL_ERROR_ASSERT_LAST_ERROR = 1,
    INTERNAL_ERROR_PRESUME = 2,
    INTERNAL_ERROR_PRESUME_LAST_ERROR = 3
};

// The one entry for failed consistency checks (errors.h). It throws a CInternalError,
// or, while throwing is switched off, reports and returns, so callers leave their
// operation without effect after it.
void GenerateInternalError(int type, const wchar_t* firstText, const wchar_t* secondText,
                           const wchar_t* sourceFile, int line, DWORD code);

// Exhausted memory. Never returns.
[[noreturn]] void GenerateMemoryError();

// Shows a finished text with a message-box style and returns the answer.
int ShowMessage(const CUnicodeString& text, UINT style);

// The process-wide debug flag word and the quiet switch of the last-resort boxes.
enum
{
    DEBUG_FLAG_KEEP_TEMP_FILES = 0x1,
    DEBUG_FLAG_SAVE_UNDEFINED_MESSAGES = 0x2,
    DEBUG_FLAG_LIST_UNDELETED_BLOCKS = 0x4,
    DEBUG_FLAG_ENABLE_HEAP_SWITCHING = 0x8,
    DEBUG_FLAG_SHOW_HEAP_MEMORY_LEAKS = 0x10,
    DEBUG_FLAG_BREAK_ON_MEMORY_EXCEPTION = 0x20,
    DEBUG_FLAG_UNLOAD_LIBRARIES = 0x80,
    DEBUG_FLAG_CHECK_ALL_RESOURCE_MODULES = 0x100,
    DEBUG_FLAG_REPORT_MEMORY_ERROR_IN_BOX = 0x200,
    DEBUG_FLAG_SAVE_ALL_MESSAGES = 0x400,
    DEBUG_FLAG_CHECK_MESSAGE_PARAMS_COUNT = 0x800,
    DEBUG_FLAG_NO_DEBUG_TRACE = 0x2000
};
DWORD GetDebugFlags();
void SetDebugFlags(DWORD flags);
inline bool IsDebugFlagSet(DWORD flag) { return (GetDebugFlags() & flag) != 0; }
bool IsQuietSwitchOn();
void SetQuietSwitch(bool on);

#define ZO_WIDEN2(text) L##text
#define ZO_WIDEN(text) ZO_WIDEN2(text)
#define ZO_SOURCE_FILE ZO_WIDEN(__FILE__)

// Consistency checks: the condition, else an internal error naming this file and line.
#define ZO_CHECK(condition) \
    ((condition) ? true \
                 : (GenerateInternalError(INTERNAL_ERROR_ASSERT, L"", L"", ZO_SOURCE_FILE, __LINE__, 0), false))
#define ZO_CHECK_LAST_ERROR(condition) \
    ((condition) ? true \
                 : (GenerateInternalError(INTERNAL_ERROR_ASSERT_LAST_ERROR, L"", L"", ZO_SOURCE_FILE, __LINE__, \
                                          GetLastError()), false))
#define ZO_FAIL() GenerateInternalError(INTERNAL_ERROR_ASSERT, L"", L"", ZO_SOURCE_FILE, __LINE__, 0)
#define ZO_FAIL_LAST_ERROR() \
    GenerateInternalError(INTERNAL_ERROR_ASSERT_LAST_ERROR, L"", L"", ZO_SOURCE_FILE, __LINE__, GetLastError())
