// Message keys. Every text shown to a user is named by a key, declared once as a static
// CMessage that links itself into the global message list while static objects are
// constructed. The text is looked up in the current interface language at every use
// (nothing is cached) and may carry the parameters %0, %1, ...; a key that no module
// defines shows as its name followed by its parameters.
#pragma once
#include "UnicodeString.h"
#include "array.h"
#include "frameworkseams.h"

class CMessage
{
public:
    explicit CMessage(const wchar_t* name);
    ~CMessage();
    CMessage(const CMessage&) = delete;
    CMessage& operator=(const CMessage&) = delete;

    const wchar_t* GetName() const { return m_name; }
    const CMessage* GetNext() const { return m_next; }

    bool IsDefined() const;
    // The text, or the key itself when no module defines it.
    CUnicodeString GetText() const;
    CUnicodeString Format(const CUnicodeString& p0) const;
    CUnicodeString Format(const CUnicodeString& p0, const CUnicodeString& p1) const;
    CUnicodeString Format(const CUnicodeString& p0, const CUnicodeString& p1, const CUnicodeString& p2) const;
    CUnicodeString Format(const CUnicodeString* params, int count) const;

private:
    const wchar_t* m_name;  // static, never copied or freed
    CMessage* m_next;
    CMessage* m_prev;
};

// Declares a key: ZO_MESSAGE(ERR_SETUP); defines the object ERR_SETUP with the key "ERR_SETUP".
#define ZO_MESSAGE(key) CMessage key(ZO_WIDEN(#key))

// The head of the global message list (newest first); walk it under the message-list lock.
const CMessage* GetFirstMessage();

// The keys of declared messages without a text, sorted ordinally, without duplicates.
void GetUndefinedMessages(CArray<CUnicodeString>& names);
// The keys the modules know that no declared message uses, sorted ordinally.
void GetUnusedMessageNames(CArray<CUnicodeString>& names);
// "Name\tModule\tDefined\tUsed" for every declared key and every unused one, UTF-16LE.
void DumpAllMessages(const wchar_t* path);
// The undefined keys, then "********** Unused messages ********" and the unused ones, UTF-16LE.
void DumpUndefinedMessages(const wchar_t* path);

// Ordinal sort by UTF-16 code unit, duplicates removed.
void SortUniqueStrings(CArray<CUnicodeString>& names);

// The framework's own keys.
extern CMessage ERR_BAD_ARCHIVE;
extern CMessage ERR_BAD_ARCHIVE_VERSION;
extern CMessage ERR_BAD_INI_FILE;
extern CMessage ERR_BAD_TEXT_FILE;
extern CMessage ERR_CANT_LOAD_DLL;
extern CMessage ERR_CANT_LOAD_MODULE;
extern CMessage ERR_CANT_LOAD_RESOURCE;
extern CMessage ERR_CANT_WRITE_TO_REGISTRY;
extern CMessage ERR_CREATE_TEMP_FILE;
extern CMessage ERR_DIR_NOT_EMPTY;
extern CMessage ERR_DIVIDE_ZERO;
extern CMessage ERR_FILE_ACCESS_DENIED;
extern CMessage ERR_FILE_ALREADY_EXISTS;
extern CMessage ERR_FILE_BAD_PATH;
extern CMessage ERR_FILE_BAD_SEEK;
extern CMessage ERR_FILE_DIRECTORY_FULL;
extern CMessage ERR_FILE_DISK_FULL;
extern CMessage ERR_FILE_END_OF_FILE;
extern CMessage ERR_FILE_GENERIC;
extern CMessage ERR_FILE_HARD_IO;
extern CMessage ERR_FILE_INVALID_FILE;
extern CMessage ERR_FILE_LOCK_VIOLATION;
extern CMessage ERR_FILE_NOT_FOUND;
extern CMessage ERR_FILE_REMOVE_CURRENT_DIR;
extern CMessage ERR_FILE_SHARING_VIOLATION;
extern CMessage ERR_FILE_TOO_MANY_OPEN_FILES;
extern CMessage ERR_NOT_ENOUGH_BITMAP_MEMORY;
extern CMessage ERR_NO_GDI_RESOURCE;
extern CMessage ERR_NO_MODULE_LOADED_FOR_CLASS;
extern CMessage ERR_RATIONAL_OVERFLOW;
extern CMessage ERR_UNCAUGHT_INTERNAL_ERROR;
extern CMessage ERR_UNKNOWN_COM_ERROR;
extern CMessage ERR_UNKNOWN_LAST_ERROR_TEXT;
extern CMessage MSG_ASSERT;
extern CMessage MSG_ASSERTLASTERROR;
extern CMessage MSG_COMMDLG_BUFFER_TOO_SMALL;
extern CMessage MSG_COMMDLG_GENERIC_ERROR;
extern CMessage MSG_COMMDLG_INVALID_FILENAME;
extern CMessage MSG_COMMDLG_RES_NOT_FOUND;
extern CMessage MSG_FAST_MEMORY_FILE;
extern CMessage MSG_HELP_CANT_RUN_HELP;
extern CMessage MSG_HELP_NO_HELP_FILE;
extern CMessage MSG_INTERNAL_ERROR;
extern CMessage MSG_INTERNAL_ERROR_WITH_CODE;
extern CMessage MSG_MEMORY_FILE;
extern CMessage MSG_PRESUME;
extern CMessage MSG_PRESUMELASTERROR;
extern CMessage MSG_VIRTUAL_MEMORY_FILE;
