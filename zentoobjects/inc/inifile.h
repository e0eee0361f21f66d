// CIniFile: an ini file held in memory. It is read on first use in the encoding its
// byte-order mark names (ANSI without one), answers lookups without regard to case and
// saves its content normalised: UTF-16LE with a byte-order mark, sections and keys
// sorted, comments and blank lines gone. SortStrings is the framework's ordinal sort.
#pragma once
#include "UnicodeString.h"
#include "array.h"
#include "map.h"
#include "pointerarray.h"

typedef CArray<CUnicodeString> CStringArray;

// Sorts in place by UTF-16 code unit (unsigned, case-sensitive).
void SortStrings(CStringArray& strings);

// One section: trimmed keys to trimmed values, keys compared without regard to case.
class CIniSection
{
public:
    typedef CMap<CUnicodeString, CUnicodeString, CNoCaseStringKeyKind> CValueMap;

    explicit CIniSection(const CUnicodeString& name) : m_name(name), m_values(31) {}
    CIniSection(const CIniSection&) = delete;
    CIniSection& operator=(const CIniSection&) = delete;

    const CUnicodeString& GetName() const { return m_name; }
    // Neither may hold a line break (CR, LF, VT, FF, U+2028, U+2029); both are trimmed. A
    // key that would not read back from the saved file (one that begins with ";" or "//",
    // holds "=", or begins with "[" while the line holds a "]") is refused as well. The
    // key takes the spelling given last.
    void SetValue(const CUnicodeString& key, const CUnicodeString& value);
    // The value of the (trimmed) key, or null.
    const CUnicodeString* Lookup(const CUnicodeString& key) const;
    // Adds the other section's keys that this one lacks, with their values.
    void TakeMissingKeys(const CIniSection& other);
    // Empties the array and fills it with the keys in the map's order.
    void GetKeys(CStringArray& keys) const;
    int GetCount() const { return m_values.GetCount(); }

private:
    CUnicodeString m_name;
    CValueMap m_values;
};

class CIniFile
{
public:
    // A drive-absolute or UNC path is made full; any other is taken relative to the
    // directory of the program's main module. Nothing is read yet.
    explicit CIniFile(const CUnicodeString& path);
    // Saves when modified; a failure then is shown, not thrown.
    ~CIniFile();
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    // Section and key are trimmed; the file is loaded first when it was not.
    CUnicodeString GetValue(const CUnicodeString& section, const CUnicodeString& key,
                            const CUnicodeString& defaultValue);
    bool HasKey(const CUnicodeString& section, const CUnicodeString& key);
    // The section must exist.
    void GetKeys(const CUnicodeString& section, CStringArray& keys);
    bool HasSection(const CUnicodeString& section);

    // A new empty section under the trimmed name, which must not hold a line break and
    // must not exist yet. Sections added before the file is loaded are kept by the load,
    // their values winning over the file's.
    CIniSection* AddSection(const CUnicodeString& name);

    // Reads and parses the file; a missing file is an empty one. A line that is neither
    // blank, a comment, a section header nor a key line raises ERR_BAD_INI_FILE with the
    // file's name and the line's 0-based index; the content is then empty and not loaded.
    void Load();
    // Writes the whole content into the file as WriteTextLines does; failures are thrown.
    void Save();

    const CUnicodeString& GetFileName() const { return m_fileName; }
    bool IsLoaded() const { return m_loaded != 0; }
    bool IsModified() const { return m_modified != 0; }

private:
    void EnsureLoaded();
    void Clear();
    bool ParseLines(const CStringArray& lines);
    CIniSection* FindSection(const CUnicodeString& name) const;
    void TakeSections(CPointerArray<CIniSection>& sections);
    void PutSectionsBack(CPointerArray<CIniSection>& sections);
    void LaySectionOver(CIniSection* section);
    CUnicodeString BuildText() const;

    CUnicodeString m_fileName;
    BYTE m_loaded;
    BYTE m_modified;
    CPointerArray<CIniSection> m_sections;
    CMap<CUnicodeString, CIniSection*, CNoCaseStringKeyKind> m_sectionMap;
};
