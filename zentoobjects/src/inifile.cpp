// CIniFile, CIniSection and SortStrings.
#include "charset.h"
#include "errors.h"
#include "filesystem.h"
#include "inifile.h"
#include "message.h"
#include "messagehandler.h"
#include "module.h"
#include "paths.h"
#include "textstream.h"
#include <utility>

namespace
{
// Trimmed at both ends of the framework's white space.
CUnicodeString Trim(const CUnicodeString& text)
{
    int start = 0;
    int end = text.GetLength();
    while (start < end && IsStringWhitespace(text[start]))
        ++start;
    while (end > start && IsStringWhitespace(text[end - 1]))
        --end;
    if (start == 0 && end == text.GetLength())
        return text;
    return text.Mid(start, end - start);
}

// Every character at which the reader of text files ends a line.
bool IsLineBreak(wchar_t c)
{
    return c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r' || c == 0x2028 || c == 0x2029;
}

bool HoldsLineBreak(const CUnicodeString& text)
{
    for (int i = 0; i < text.GetLength(); ++i)
    {
        if (IsLineBreak(text[i]))
            return true;
    }
    return false;
}

// Index searches over the whole length (a line may hold NUL characters).
int FindFirst(const CUnicodeString& text, wchar_t c)
{
    for (int i = 0; i < text.GetLength(); ++i)
    {
        if (text[i] == c)
            return i;
    }
    return -1;
}

int FindLast(const CUnicodeString& text, wchar_t c)
{
    for (int i = text.GetLength() - 1; i >= 0; --i)
    {
        if (text[i] == c)
            return i;
    }
    return -1;
}

bool IsComment(const CUnicodeString& line)
{
    return line[0] == L';' || (line.GetLength() >= 2 && line[0] == L'/' && line[1] == L'/');
}

// Whether the line "key=value" that Save writes reads back as that key and value: a key
// the reader would take for a comment, a section header or a shorter key is refused.
bool ReadsBackAsKeyLine(const CUnicodeString& key, const CUnicodeString& value)
{
    if (key.IsEmpty())
        return true;
    if (IsComment(key) || FindFirst(key, L'=') != -1)
        return false;
    return key[0] != L'[' || (FindFirst(key, L']') == -1 && FindFirst(value, L']') == -1);
}

// --- SortStrings ---

const int kSelectionSortLimit = 8;
const int kMaxPendingRanges = 32;

bool IsLess(const CUnicodeString& left, const CUnicodeString& right)
{
    int leftLength = left.GetLength();
    int rightLength = right.GetLength();
    int common = leftLength < rightLength ? leftLength : rightLength;
    for (int i = 0; i < common; ++i)
    {
        unsigned a = static_cast<unsigned short>(left[i]);
        unsigned b = static_cast<unsigned short>(right[i]);
        if (a != b)
            return a < b;
    }
    return leftLength < rightLength;
}

void SelectionSort(CStringArray& strings, int first, int last)
{
    for (int i = first; i < last; ++i)
    {
        int smallest = i;
        for (int j = i + 1; j <= last; ++j)
        {
            if (IsLess(strings[j], strings[smallest]))
                smallest = j;
        }
        if (smallest != i)
            std::swap(strings[i], strings[smallest]);
    }
}

// Hoare partition around the middle element: afterwards [first, left] holds nothing
// above the pivot and [right, last] nothing below it; both are shorter than the range.
void Partition(CStringArray& strings, int first, int last, int& left, int& right)
{
    CUnicodeString pivot = strings[first + (last - first) / 2];
    int i = first;
    int j = last;
    while (i <= j)
    {
        while (IsLess(strings[i], pivot))
            ++i;
        while (IsLess(pivot, strings[j]))
            --j;
        if (i <= j)
        {
            if (i != j)
                std::swap(strings[i], strings[j]);
            ++i;
            --j;
        }
    }
    left = j;
    right = i;
}

struct SRange
{
    int first;
    int last;
};
}  // namespace

// The larger part of every partition waits on the stack while the smaller one is
// sorted, so each waiting range is at least twice the size of the one after it and 32
// places hold any array an int can count.
void SortStrings(CStringArray& strings)
{
    SRange pending[kMaxPendingRanges];
    int pendingCount = 0;
    SRange range = {0, strings.GetCount() - 1};
    for (;;)
    {
        if (range.last - range.first < kSelectionSortLimit)
        {
            SelectionSort(strings, range.first, range.last);
            if (pendingCount == 0)
                return;
            range = pending[--pendingCount];
            continue;
        }
        int left = 0;
        int right = 0;
        Partition(strings, range.first, range.last, left, right);
        SRange lower = {range.first, left};
        SRange upper = {right, range.last};
        bool lowerIsLarger = lower.last - lower.first > upper.last - upper.first;
        if (!ZO_CHECK(pendingCount < kMaxPendingRanges))
            return;
        pending[pendingCount++] = lowerIsLarger ? lower : upper;
        range = lowerIsLarger ? upper : lower;
    }
}

// --- CIniSection ---

void CIniSection::SetValue(const CUnicodeString& key, const CUnicodeString& value)
{
    if (!ZO_CHECK(!HoldsLineBreak(key)) || !ZO_CHECK(!HoldsLineBreak(value)))
        return;
    CUnicodeString trimmedKey = Trim(key);
    CUnicodeString trimmedValue = Trim(value);
    if (!ZO_CHECK(ReadsBackAsKeyLine(trimmedKey, trimmedValue)))
        return;
    m_values.RemoveAll(trimmedKey);
    m_values.Insert(trimmedKey, trimmedValue);
}

const CUnicodeString* CIniSection::Lookup(const CUnicodeString& key) const
{
    return m_values.Lookup(Trim(key));
}

void CIniSection::TakeMissingKeys(const CIniSection& other)
{
    for (int index = other.m_values.GetFirstIndex(); index != -1; index = other.m_values.GetNextIndex(index))
    {
        const CUnicodeString& key = other.m_values.GetKeyAt(index);
        if (!m_values.Lookup(key))
            m_values.Insert(key, other.m_values.GetValueAt(index));
    }
}

void CIniSection::GetKeys(CStringArray& keys) const
{
    keys.DeleteAll();
    for (int index = m_values.GetFirstIndex(); index != -1; index = m_values.GetNextIndex(index))
        keys.Add(m_values.GetKeyAt(index));
}

// --- CIniFile ---

CIniFile::CIniFile(const CUnicodeString& path) : m_loaded(0), m_modified(0), m_sectionMap(31)
{
    if (!ZO_CHECK(!path.IsEmpty()))
        return;
    int type = GetPathType(path);
    if (type == PATH_UNC || type == PATH_DRIVE_ABSOLUTE)
    {
        m_fileName = path;
        GetFullName(m_fileName);
    }
    else
    {
        m_fileName = CombineFullPath(GetMainModuleDirectory(), path);
    }
}

// A destructor may not throw: a failed save is shown instead.
CIniFile::~CIniFile()
{
    if (!m_modified)
        return;
    try
    {
        Save();
    }
    catch (CException* error)
    {
        ShowExceptionNoThrow(error);
    }
}

void CIniFile::EnsureLoaded()
{
    if (!m_loaded)
        Load();
}

void CIniFile::Clear()
{
    m_sectionMap.DeleteAll();
    m_sections.DeleteAll();
}

CIniSection* CIniFile::FindSection(const CUnicodeString& name) const
{
    CIniSection* const* section = m_sectionMap.Lookup(name);
    return section ? *section : nullptr;
}

// Stored trimmed, as every lookup trims the name it is given.
CIniSection* CIniFile::AddSection(const CUnicodeString& name)
{
    CUnicodeString trimmed = Trim(name);
    if (!ZO_CHECK(!HoldsLineBreak(trimmed)) || !ZO_CHECK(FindSection(trimmed) == nullptr))
        return nullptr;
    CIniSection* section = new CIniSection(trimmed);
    m_sections.Add(section);
    m_sectionMap.Insert(trimmed, section);
    return section;
}

CUnicodeString CIniFile::GetValue(const CUnicodeString& section, const CUnicodeString& key,
                                  const CUnicodeString& defaultValue)
{
    EnsureLoaded();
    CIniSection* found = FindSection(Trim(section));
    const CUnicodeString* value = found ? found->Lookup(key) : nullptr;
    return value ? *value : defaultValue;
}

bool CIniFile::HasKey(const CUnicodeString& section, const CUnicodeString& key)
{
    EnsureLoaded();
    CIniSection* found = FindSection(Trim(section));
    return found && found->Lookup(key) != nullptr;
}

bool CIniFile::HasSection(const CUnicodeString& section)
{
    EnsureLoaded();
    return FindSection(Trim(section)) != nullptr;
}

void CIniFile::GetKeys(const CUnicodeString& section, CStringArray& keys)
{
    keys.DeleteAll();
    EnsureLoaded();
    CIniSection* found = FindSection(Trim(section));
    if (!ZO_CHECK(found != nullptr))
        return;
    found->GetKeys(keys);
}

// Sections added before the first load are set aside while the file is parsed and then
// laid over its content: the caller keeps the section objects it holds, and the values
// it set win over the file's. A load that fails puts them back as they were.
void CIniFile::Load()
{
    CPointerArray<CIniSection> added;
    if (!m_loaded)
        TakeSections(added);
    Clear();
    m_loaded = 0;
    try
    {
        CStringArray lines;
        CFileSystem* fileSystem = m_fileName.IsEmpty() ? nullptr : GetFileSystemForPath(m_fileName);
        if (fileSystem && fileSystem->Exists(m_fileName, kExistsAnyEntry))
            ReadTextLines(m_fileName, lines);
        if (!ParseLines(lines))
        {
            Clear();
            PutSectionsBack(added);
            return;
        }
    }
    catch (...)
    {
        Clear();
        PutSectionsBack(added);
        throw;
    }
    while (!added.IsEmpty())
        LaySectionOver(added.Detach(0));
    m_loaded = 1;
    m_modified = 0;
}

void CIniFile::TakeSections(CPointerArray<CIniSection>& sections)
{
    while (!m_sections.IsEmpty())
        sections.Add(m_sections.Detach(0));
    m_sectionMap.DeleteAll();
}

void CIniFile::PutSectionsBack(CPointerArray<CIniSection>& sections)
{
    while (!sections.IsEmpty())
    {
        CIniSection* section = sections.Detach(0);
        m_sections.Add(section);
        m_sectionMap.Insert(section->GetName(), section);
    }
}

// The section replaces the file's section of its name, taking over the keys it lacks.
void CIniFile::LaySectionOver(CIniSection* section)
{
    CIniSection* read = FindSection(section->GetName());
    if (read)
    {
        section->TakeMissingKeys(*read);
        m_sectionMap.RemoveAll(section->GetName());
        m_sections.DeleteAt(m_sections.Find(read));
    }
    m_sections.Add(section);
    m_sectionMap.Insert(section->GetName(), section);
}

// False after a bad line has been reported (when the report did not throw).
bool CIniFile::ParseLines(const CStringArray& lines)
{
    CUnicodeString sectionName;
    for (int index = 0; index < lines.GetCount(); ++index)
    {
        CUnicodeString line = Trim(lines[index]);
        if (line.IsEmpty() || IsComment(line))
            continue;
        int close = line[0] == L'[' ? FindLast(line, L']') : -1;
        if (close > 0)
        {
            sectionName = Trim(line.Mid(1, close - 1));
            continue;
        }
        int equals = FindFirst(line, L'=');
        if (equals == -1)
        {
            ThrowMessage(ERR_BAD_INI_FILE.GetName(), m_fileName, CUnicodeString::FromInt(index));
            return false;
        }
        CIniSection* section = FindSection(sectionName);
        if (!section)
            section = AddSection(sectionName);
        if (section)
            section->SetValue(line.Left(equals), line.Mid(equals + 1));
    }
    return true;
}

namespace
{
void AppendSectionLines(CUnicodeString& text, const CIniSection& section)
{
    CStringArray keys;
    section.GetKeys(keys);
    SortStrings(keys);
    for (int i = 0; i < keys.GetCount(); ++i)
    {
        text += keys[i];
        text += L'=';
        text += *section.Lookup(keys[i]);
        text += L"\r\n";
    }
}
}  // namespace

CUnicodeString CIniFile::BuildText() const
{
    CUnicodeString text;
    CIniSection* unnamed = FindSection(CUnicodeString());
    if (unnamed)
    {
        AppendSectionLines(text, *unnamed);
        text += L"\r\n";
    }
    CStringArray names;
    for (int index = m_sectionMap.GetFirstIndex(); index != -1; index = m_sectionMap.GetNextIndex(index))
    {
        const CIniSection* section = m_sectionMap.GetValueAt(index);
        if (!section->GetName().IsEmpty())
            names.Add(section->GetName());
    }
    SortStrings(names);
    for (int i = 0; i < names.GetCount(); ++i)
    {
        text += L'[';
        text += names[i];
        text += L"]\r\n";
        AppendSectionLines(text, *FindSection(names[i]));
        text += L"\r\n";
    }
    return text;
}

// A content that could not be loaded is not saved: that would replace the file with
// an empty one.
void CIniFile::Save()
{
    if (m_fileName.IsEmpty())
        return;
    EnsureLoaded();
    if (!m_loaded)
        return;
    WriteUtf16TextFile(m_fileName, BuildText());
    m_modified = 0;
}
