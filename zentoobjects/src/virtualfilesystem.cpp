// CVirtualFileSystem: the in-memory tree under VirtualFilesPrefix, its operations, its
// process-wide instance and its shut-down.
#include "virtualfilesystem.h"
#include "debugtrace.h"
#include "errors.h"
#include "file.h"
#include "paths.h"
#include "staticorder.h"
#include "systemqueries.h"
#include "virtualfile.h"
#include "virtualfilecopies.h"
#include <climits>

namespace
{
const DWORD kShareBits = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool WantsRead(DWORD access) { return (access & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL)) != 0; }
bool WantsWrite(DWORD access) { return (access & (GENERIC_WRITE | GENERIC_ALL)) != 0; }

// The kind of an entry is its class: the directory bit follows it, whatever is asked.
DWORD KeepKindBit(const CVirtualEntry* entry, DWORD attributes)
{
    return entry->IsDirectory() ? attributes | FILE_ATTRIBUTE_DIRECTORY : attributes & ~FILE_ATTRIBUTE_DIRECTORY;
}

// Whether the part matches its mask part; '*' ends the match, '?' takes any character.
bool MatchMaskPart(const CUnicodeString& part, const CUnicodeString& mask)
{
    if (mask.IsEmpty())
        return part.IsEmpty();
    if (part.GetLength() < mask.GetLength())
        return false;
    for (int i = 0; i < mask.GetLength(); ++i)
    {
        if (mask[i] == L'*')
            return true;
        if (mask[i] != L'?' && mask[i] != part[i])
            return false;
    }
    return part.GetLength() == mask.GetLength();
}

// Judged as lookups see the path: trimmed.
bool EndsWithSeparator(const CUnicodeString& path)
{
    CUnicodeString trimmed = TrimPath(path);
    return !trimmed.IsEmpty() && IsPathSeparator(trimmed[trimmed.GetLength() - 1]);
}

// A child's path is its directory's path and its name, joined as they are: the name is
// one component, whatever it holds (a ':' makes no drive of it, a '.' no extension).
CUnicodeString ChildPath(const CVirtualDirectory* directory, const CUnicodeString& name)
{
    return AppendRelativePath(directory->GetPath(), name);
}

// Paths are trimmed before they are taken apart, so a folder whose name ends in white
// space could never be reached by its own path: such a name is refused. (Its start is
// never trimmed: the prefix stands before it.)
bool IsReachableFolderName(const CUnicodeString& name)
{
    CUnicodeString marked = L"." + name;
    return TrimPath(marked).GetLength() == marked.GetLength();
}

int PrefixComponentCount()
{
    CPathComponents prefix;
    SplitPathComponents(VirtualFilesPrefix, prefix);
    return prefix.GetCount();
}

CVirtualFileNode* AsFileNode(CVirtualEntry* entry)
{
    return entry && !entry->IsDirectory() ? static_cast<CVirtualFileNode*>(entry) : nullptr;
}

CVirtualDirectory* AsDirectory(CVirtualEntry* entry)
{
    return entry && entry->IsDirectory() ? static_cast<CVirtualDirectory*>(entry) : nullptr;
}

// Only the new opener's access is held against the share modes of the objects already
// open. A read-only file refuses writing even while others have it open.
void CheckAccess(CVirtualFileNode* node, DWORD access, const CUnicodeString& path)
{
    if (WantsWrite(access) && !node->IsWritable())
        ThrowFileError(ERROR_ACCESS_DENIED, path);
    if (WantsWrite(access) && (node->GetAttributes() & FILE_ATTRIBUTE_READONLY))
        ThrowFileError(ERROR_SHARING_VIOLATION, path);
    if (!node->HasOpenFiles())
        return;
    DWORD shared = kShareBits;
    const COpenVirtualFiles& open = node->GetOpenFiles();
    for (int i = open.GetFirstIndex(); i != -1; i = open.GetNextIndex(i))
        shared &= open.GetKeyAt(i)->GetShare();
    if ((WantsRead(access) && !(shared & FILE_SHARE_READ)) || (WantsWrite(access) && !(shared & FILE_SHARE_WRITE)))
        ThrowFileError(ERROR_SHARING_VIOLATION, path);
}

// The process's instance, registered before the program's entry point.
class CVirtualFileSystemSingleton
{
public:
    CVirtualFileSystemSingleton()
    {
        RegisterFileSystem(FILE_SYSTEM_VIRTUAL, &m_fileSystem, &ShutdownVirtualFileSystem);
    }
    ~CVirtualFileSystemSingleton() { UnregisterFileSystem(FILE_SYSTEM_VIRTUAL, &m_fileSystem); }
    CVirtualFileSystem* Get() { return &m_fileSystem; }

private:
    CVirtualFileSystem m_fileSystem;
};
ZO_STATIC_ORDER(ZO_ORDER_FILE_SYSTEMS) CVirtualFileSystemSingleton g_virtualFileSystem;
}  // namespace

// --- entries ---

CVirtualEntry::CVirtualEntry(const CUnicodeString& path, DWORD attributes, CVirtualDirectory* parent)
    : m_path(path), m_attributes(attributes), m_creationTime(CTime::Now()), m_lastAccessTime(m_creationTime),
      m_lastWriteTime(m_creationTime), m_size(0), m_parent(parent)
{
}

UINT64 CVirtualEntry::GetSize() const
{
    return static_cast<UINT64>(InterlockedCompareExchange64(const_cast<LONG64*>(&m_size), 0, 0));
}

void CVirtualEntry::SetSize(UINT64 size) { InterlockedExchange64(&m_size, static_cast<LONG64>(size)); }

void CVirtualEntry::RaiseSize(UINT64 size)
{
    for (;;)
    {
        LONG64 seen = static_cast<LONG64>(GetSize());
        if (static_cast<UINT64>(seen) >= size ||
            InterlockedCompareExchange64(&m_size, static_cast<LONG64>(size), seen) == seen)
            return;
    }
}

void CVirtualEntry::GetStatus(CFileInfo& info) const
{
    info.fullPath = m_path;
    info.name = GetNameExt(m_path);
    info.size = GetSize();
    info.attributes = m_attributes;
    info.creationTime = m_creationTime;
    info.lastAccessTime = m_lastAccessTime;
    info.lastWriteTime = m_lastWriteTime;
}

void CVirtualEntry::SetStatus(const CFileInfo& info)
{
    m_attributes = KeepKindBit(this, info.attributes);
    m_creationTime = info.creationTime;
    m_lastAccessTime = info.lastAccessTime;
    m_lastWriteTime = info.lastWriteTime;
}

CVirtualDirectory::CVirtualDirectory(const CUnicodeString& path, CVirtualDirectory* parent)
    : CVirtualEntry(path, FILE_ATTRIBUTE_DIRECTORY, parent), m_children(31)
{
}

CVirtualEntry* CVirtualDirectory::FindChild(const CUnicodeString& name) const
{
    const CCountedPtr<CVirtualEntry>* child = m_children.Lookup(name);
    return child ? child->Get() : nullptr;
}

void CVirtualDirectory::AddChild(const CUnicodeString& name, CVirtualEntry* child)
{
    child->m_name = name;
    m_children.SetAt(name, CCountedPtr<CVirtualEntry>(child));
}

void CVirtualDirectory::RemoveChild(CVirtualEntry* child)
{
    if (ZO_CHECK(FindChild(child->GetName()) == child))
        m_children.RemoveAll(child->GetName());
}

void CVirtualDirectory::TraceEntries() const
{
    for (int i = m_children.GetFirstIndex(); i != -1; i = m_children.GetNextIndex(i))
    {
        const CVirtualEntry* child = m_children.GetValueAt(i).Get();
        TraceFormat(L"Undeleted object in virtual file system: %s\n", child->GetPath().GetString());
        if (child->IsDirectory())
            static_cast<const CVirtualDirectory*>(child)->TraceEntries();
    }
}

// Children hold their parent: the links to the parents go first, or no directory below
// the top level would ever be freed.
void CVirtualDirectory::ReleaseChildren()
{
    for (int i = m_children.GetFirstIndex(); i != -1; i = m_children.GetNextIndex(i))
    {
        CVirtualEntry* child = m_children.GetValueAt(i).Get();
        if (child->IsDirectory())
            static_cast<CVirtualDirectory*>(child)->ReleaseChildren();
        child->DetachFromParent();
    }
    m_children.DeleteAll();
}

// --- the file system ---

CVirtualFileSystem::CVirtualFileSystem() : m_root(new CVirtualDirectory(VirtualFilesPrefix, nullptr)) {}

CVirtualFileSystem::~CVirtualFileSystem()
{
    Shutdown();
    m_root.Reset();
}

bool CVirtualFileSystem::CheckPath(const CUnicodeString& path) { return ZO_CHECK(IsVirtualFilesPath(path)); }

CVirtualEntry* CVirtualFileSystem::Lookup(const CUnicodeString& path)
{
    CPathComponents components;
    SplitPathComponents(path, components);
    int first = PrefixComponentCount();
    int count = components.GetCount();
    if (!ZO_CHECK(count >= first))
        return nullptr;
    CVirtualDirectory* directory = m_root.Get();
    if (count == first)
        return directory;
    for (int i = first; i < count - 1; ++i)
    {
        directory = AsDirectory(directory->FindChild(components[i]));
        if (!directory)
            return nullptr;
    }
    // A name that ends in a separator names a folder: a file is not reached through it.
    CVirtualEntry* entry = directory->FindChild(components[count - 1]);
    return entry && !entry->IsDirectory() && EndsWithSeparator(path) ? nullptr : entry;
}

CVirtualEntry* CVirtualFileSystem::LookupExisting(const CUnicodeString& path)
{
    CVirtualEntry* entry = Lookup(path);
    if (!entry)
        ThrowFileError(ERROR_FILE_NOT_FOUND, path);
    return entry;
}

CVirtualDirectory* CVirtualFileSystem::MakeDirectories(const CUnicodeString& path)
{
    CPathComponents components;
    SplitPathComponents(path, components);
    return MakeDirectories(components, components.GetCount(), path);
}

CVirtualDirectory* CVirtualFileSystem::MakeDirectories(const CPathComponents& components, int end,
                                                       const CUnicodeString& path)
{
    CVirtualDirectory* directory = m_root.Get();
    for (int i = PrefixComponentCount(); i < end; ++i)
    {
        const CUnicodeString& name = components[i];
        CVirtualEntry* child = directory->FindChild(name);
        if (!child)
        {
            if (!IsReachableFolderName(name))
                ThrowFileError(ERROR_INVALID_NAME, path);
            child = new CVirtualDirectory(ChildPath(directory, name), directory);
            directory->AddChild(name, child);
        }
        else if (!child->IsDirectory())
        {
            ThrowFileError(ERROR_ALREADY_EXISTS, path);
        }
        directory = static_cast<CVirtualDirectory*>(child);
    }
    return directory;
}

// The file is made under the last component of the path, in the folder the components
// before it lead to: the name and folder a lookup of the same path finds.
CVirtualFileNode* CVirtualFileSystem::MakeFile(const CUnicodeString& path, DWORD attributes, HANDLE mapping,
                                              UINT64 initialSize)
{
    CPathComponents components;
    SplitPathComponents(path, components);
    int count = components.GetCount();
    if (!ZO_CHECK(count > PrefixComponentCount()))
        return nullptr;
    CVirtualDirectory* directory = MakeDirectories(components, count - 1, path);
    const CUnicodeString& name = components[count - 1];
    CUnicodeString filePath = ChildPath(directory, name);
    attributes &= ~FILE_ATTRIBUTE_DIRECTORY;
    CVirtualFileNode* node =
        mapping ? new CVirtualFileNode(filePath, directory, attributes, mapping, static_cast<INT64>(initialSize))
                : new CVirtualFileNode(filePath, directory, attributes, static_cast<INT64>(initialSize));
    directory->AddChild(name, node);
    return node;
}

void CVirtualFileSystem::RemoveEntry(CVirtualEntry* entry)
{
    CVirtualDirectory* parent = entry->GetParent();
    if (!ZO_CHECK(parent != nullptr))
        return;
    parent->RemoveChild(entry);
}

CVirtualFileNode* CVirtualFileSystem::FindOrMakeFile(const CUnicodeString& path, DWORD disposition,
                                                     DWORD attributes, HANDLE mapping, UINT64 initialSize)
{
    CVirtualEntry* entry = Lookup(path);
    if (entry && entry->IsDirectory())
        ThrowFileError(ERROR_ACCESS_DENIED, path);
    // As on disk, a file is never reached through a name that ends in a separator: the
    // name would make the file a folder and leave the file itself without a name.
    if (EndsWithSeparator(path))
        ThrowFileError(ERROR_INVALID_NAME, path);
    CVirtualFileNode* node = AsFileNode(entry);
    switch (disposition)
    {
    case CREATE_NEW:
        if (node)
            ThrowFileError(ERROR_ACCESS_DENIED, path);
        return MakeFile(path, attributes | FILE_ATTRIBUTE_ARCHIVE, mapping, initialSize);
    case CREATE_ALWAYS:
        if (node && node->HasOpenFiles())
            ThrowFileError(ERROR_SHARING_VIOLATION, path);
        if (node)
            RemoveEntry(node);
        return MakeFile(path, attributes | FILE_ATTRIBUTE_ARCHIVE, mapping, initialSize);
    case OPEN_EXISTING:
        if (!node)
            ThrowFileError(ERROR_FILE_NOT_FOUND, path);
        return node;
    case OPEN_ALWAYS:
        return node ? node : MakeFile(path, attributes, mapping, initialSize);
    default:
        ZO_FAIL();
        return nullptr;
    }
}

CBaseFile* CVirtualFileSystem::OpenFile(const CUnicodeString& path, DWORD access, DWORD share,
                                        LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD attributes,
                                        HANDLE templateFile, UINT64 initialSize)
{
    CLockGuard lock(m_lock);
    if (!CheckPath(path))
        return nullptr;
    CVirtualFileNode* node = FindOrMakeFile(path, disposition, attributes, templateFile, initialSize);
    if (!node)
        return nullptr;
    CheckAccess(node, access, path);
    CVirtualFile* file = new CVirtualFile(node, access, share);
    node->AddOpenFile(file);
    return file;
}

// Under the lock: closing takes the object out of its node's open files, which OpenFile
// and Delete of other threads read and change.
void CVirtualFileSystem::CloseFile(CBaseFile* file, bool abort)
{
    CLockGuard lock(m_lock);
    CVirtualFile* virtualFile = dynamic_cast<CVirtualFile*>(file);
    if (!ZO_CHECK(virtualFile != nullptr))
        return;
    if (abort)
    {
        virtualFile->Abort();
        delete virtualFile;
        return;
    }
    try
    {
        virtualFile->Close();
    }
    catch (...)
    {
        delete virtualFile;
        throw;
    }
    delete virtualFile;
}

bool CVirtualFileSystem::DirectoryExists(const CUnicodeString& path)
{
    CLockGuard lock(m_lock);
    if (!CheckPath(path))
        return false;
    return AsDirectory(Lookup(path)) != nullptr;
}

bool CVirtualFileSystem::Exists(const CUnicodeString& path, DWORD flags)
{
    if (path.IsEmpty())
        return false;
    CLockGuard lock(m_lock);
    if (!CheckPath(path))
        return false;
    if (flags == kExistsAnyEntry)
        return AsFileNode(Lookup(path)) != nullptr;
    if (!ZO_CHECK((flags & OPEN_SHARE_MASK) != 0))
        return false;
    CBaseFile* file = OpenFile(path, GetOpenAccess(flags), GetOpenShare(flags), nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr, 0);
    if (!file)
        return false;
    CloseFile(file, true);
    return true;
}

// FILE_ATTRIBUTE_NORMAL stays only alone.
void CVirtualFileSystem::SetAttributes(const CUnicodeString& path, DWORD attributes)
{
    CLockGuard lock(m_lock);
    if (!CheckPath(path))
        return;
    CVirtualEntry* entry = LookupExisting(path);
    attributes = KeepKindBit(entry, attributes);
    if (attributes != FILE_ATTRIBUTE_NORMAL)
        attributes &= ~FILE_ATTRIBUTE_NORMAL;
    entry->SetAttributes(attributes);
}

DWORD CVirtualFileSystem::GetAttributes(const CUnicodeString& path)
{
    CLockGuard lock(m_lock);
    if (!CheckPath(path))
        return INVALID_FILE_ATTRIBUTES;
    return LookupExisting(path)->GetAttributes();
}

void CVirtualFileSystem::Delete(const CUnicodeString& path)
{
    CLockGuard lock(m_lock);
    if (!CheckPath(path))
        return;
    CVirtualEntry* entry = LookupExisting(path);
    if (entry->IsDirectory())
        ThrowFileError(ERROR_ACCESS_DENIED, path);
    if (AsFileNode(entry)->HasOpenFiles())
        ThrowFileError(ERROR_SHARING_VIOLATION, path);
    RemoveEntry(entry);
}

bool CVirtualFileSystem::TryDelete(const CUnicodeString& path)
{
    CLockGuard lock(m_lock);
    if (!CheckPath(path))
        return false;
    CVirtualFileNode* node = AsFileNode(Lookup(path));
    if (!node || node->HasOpenFiles())
        return false;
    RemoveEntry(node);
    return true;
}

void CVirtualFileSystem::Copy(const CUnicodeString& target, const CUnicodeString& source)
{
    CLockGuard lock(m_lock);
    bool virtualTarget = IsVirtualFilesPath(target);
    bool virtualSource = IsVirtualFilesPath(source);
    if (virtualTarget && virtualSource)
        CopyVirtualToVirtual(target, source);
    else if (virtualTarget)
        CopyNativeToVirtual(target, source);
    else if (virtualSource)
        CopyVirtualToNative(target, source);
    else
        ZO_FAIL();
}

void CVirtualFileSystem::Move(const CUnicodeString& target, const CUnicodeString& source)
{
    CLockGuard lock(m_lock);
    // The copy opens the source by its full name, as every CFile does; the file deleted is
    // that same file, never one that only this file system's own spelling reaches ("x.",
    // "..": ordinary names here, resolved away in a full name).
    CUnicodeString copied = source;
    GetFullName(copied);
    Copy(target, source);
    GetFileSystemForPath(copied)->Delete(copied);
}

void CVirtualFileSystem::MoveWithinVolume(const CUnicodeString& target, const CUnicodeString& source)
{
    Move(target, source);
}

void CVirtualFileSystem::Rename(const CUnicodeString& source, const CUnicodeString& target) { Move(target, source); }

int CVirtualFileSystem::FreeSpaceKB(const CUnicodeString& path)
{
    CLockGuard lock(m_lock);
    if (!CheckPath(path))
        return 0;
    unsigned long long kilobytes = GetAvailablePageFile() / 1024;
    return kilobytes > static_cast<unsigned long long>(INT_MAX) ? INT_MAX : static_cast<int>(kilobytes);
}

void CVirtualFileSystem::CreateDirectory(const CUnicodeString& path, bool)
{
    CLockGuard lock(m_lock);
    if (!CheckPath(path))
        return;
    MakeDirectories(path);
}

void CVirtualFileSystem::RemoveDirectory(const CUnicodeString& path)
{
    CLockGuard lock(m_lock);
    if (!CheckPath(path))
        return;
    CVirtualEntry* entry = Lookup(path);
    if (!entry)
        return;
    CVirtualDirectory* directory = AsDirectory(entry);
    if (!directory)
        ThrowFileError(ERROR_PATH_NOT_FOUND, path);
    if (!ZO_CHECK(directory != m_root.Get()))
        return;
    if (directory->HasChildren())
        ThrowFileError(ERROR_SHARING_VIOLATION, path);
    RemoveEntry(directory);
}

bool CVirtualFileSystem::IsDirectoryEmpty(const CUnicodeString& path)
{
    CLockGuard lock(m_lock);
    if (!CheckPath(path))
        return false;
    CVirtualDirectory* directory = AsDirectory(Lookup(path));
    if (!directory)
        ThrowFileError(ERROR_PATH_NOT_FOUND, path);
    return !directory->HasChildren();
}

void CVirtualFileSystem::FindFiles(const CUnicodeString& directoryPath, CFileInfoArray& found,
                                   const CUnicodeString& mask, CFindFilesHandler*)
{
    CLockGuard lock(m_lock);
    if (!CheckPath(directoryPath))
        return;
    CVirtualDirectory* directory = AsDirectory(Lookup(directoryPath));
    if (!directory)
        return;
    const CVirtualChildMap& children = directory->GetChildren();
    for (int i = children.GetFirstIndex(); i != -1; i = children.GetNextIndex(i))
    {
        const CVirtualEntry* child = children.GetValueAt(i).Get();
        if (!MatchFileMask(child->GetPath(), mask))
            continue;
        CFileInfo info;
        child->GetStatus(info);
        found.Add(info);
    }
}

void CVirtualFileSystem::GetFileStatus(const CUnicodeString& path, CFileInfo& info)
{
    CLockGuard lock(m_lock);
    if (!CheckPath(path))
        return;
    LookupExisting(path)->GetStatus(info);
}

void CVirtualFileSystem::SetFileStatus(const CUnicodeString& path, const CFileInfo& info)
{
    CLockGuard lock(m_lock);
    if (!CheckPath(path))
        return;
    LookupExisting(path)->SetStatus(info);
}

void CVirtualFileSystem::Shutdown()
{
    CLockGuard lock(m_lock);
    m_root->TraceEntries();
    m_root->ReleaseChildren();
}

CVirtualFileSystem* GetVirtualFileSystem() { return g_virtualFileSystem.Get(); }

void ShutdownVirtualFileSystem() { g_virtualFileSystem.Get()->Shutdown(); }

bool MatchFileMask(const CUnicodeString& name, const CUnicodeString& mask)
{
    if (mask == L"*" || mask == L"*.*")
        return true;
    return MatchMaskPart(GetName(name), GetName(mask)) && MatchMaskPart(GetExtension(name), GetExtension(mask));
}
