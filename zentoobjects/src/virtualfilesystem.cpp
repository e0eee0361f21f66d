// CVirtualFileSystem: the in-memory tree under VirtualFilesPrefix, its operations, its
// process-wide instance and its shut-down.
#include "virtualfilesystem.h"
#include "debugtrace.h"
#include "errors.h"
#include "file.h"
#include "frameworkseams.h"
#include "messagehandler.h"
#include "paths.h"
#include "reportoutsidelock.h"
#include "staticorder.h"
#include "systemqueries.h"
#include "virtualfile.h"
#include "virtualfilecopies.h"
#include <climits>

namespace
{
const DWORD kShareBits = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool IsFolderLink(const CVirtualEntry* entry) { return (entry->GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool WantsRead(DWORD access) { return (access & (GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL)) != 0; }
bool WantsWrite(DWORD access) { return (access & (GENERIC_WRITE | GENERIC_ALL)) != 0; }

// The kind of an entry is its class: the directory bit follows it, whatever is asked.
DWORD KeepKindBit(const CVirtualEntry* entry, DWORD attributes)
{
    return entry->IsDirectory() ? attributes | FILE_ATTRIBUTE_DIRECTORY : attributes & ~FILE_ATTRIBUTE_DIRECTORY;
}

// Letters compared as the file system compares names: by the system's own upper-case
// table, whatever the thread's locale.
bool IsSameLetter(wchar_t left, wchar_t right)
{
    return left == right || CompareStringOrdinal(&left, 1, &right, 1, TRUE) == CSTR_EQUAL;
}

// A '.' followed by a wildcard also matches the end of the name: "a.*" matches "a".
bool IsDotBeforeWildcard(const CUnicodeString& mask, int index)
{
    return mask[index] == L'.' && index + 1 < mask.GetLength() &&
           (mask[index + 1] == L'*' || mask[index + 1] == L'?');
}

// The mask as a search of the disk uses it: trailing dots and blanks go, as they go from
// the last component of every path.
CUnicodeString SearchedMask(const CUnicodeString& mask)
{
    int end = mask.GetLength();
    while (end > 0 && (mask[end - 1] == L'.' || mask[end - 1] == L' '))
        --end;
    return end == mask.GetLength() ? mask : mask.Left(end);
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

// The path as GetFullName makes it, the way CFile and the disk see every path: '.', '..'
// and trailing dots and blanks resolved, so that one path means one entry. False when it
// cannot be resolved or leads out of the in-memory tree: no entry lies there.
bool ResolvePath(const CUnicodeString& path, CUnicodeString& resolved)
{
    resolved = WithoutLongPathSpelling(path);
    try
    {
        GetFullName(resolved);
    }
    catch (CFileException* error)
    {
        delete error;
        return false;
    }
    return IsVirtualFilesPath(resolved);
}

// A folder must be reachable by its own path: a name that resolving would change (a
// trailing dot or blank, "...") could be made through a longer path but never reached
// again, so such a name is refused. The last component of a path resolves alike at any
// depth, so the name is tried right below the prefix.
bool IsReachableFolderName(const CUnicodeString& name)
{
    CUnicodeString spelled = VirtualFilesPrefix + name;
    CUnicodeString resolved;
    return ResolvePath(spelled, resolved) && resolved == spelled;
}

// As on disk, a name of a file or folder holds at most 255 characters.
const int kMaxNameLength = 255;

void CheckNameLength(const CUnicodeString& name, const CUnicodeString& path)
{
    if (name.GetLength() > kMaxNameLength)
        ThrowFileError(ERROR_FILENAME_EXCED_RANGE, path);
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

// The new opener's access is held against the share modes of the objects already open,
// and its share mode against their access. A read-only file refuses writing even while
// others have it open; as on disk, the open that makes it may write.
void CheckAccess(CVirtualFileNode* node, bool made, DWORD access, DWORD share, const CUnicodeString& path)
{
    if (WantsWrite(access) && !node->IsWritable())
        ThrowFileError(ERROR_ACCESS_DENIED, path);
    if (WantsWrite(access) && !made && (node->GetAttributes() & FILE_ATTRIBUTE_READONLY))
        ThrowFileError(ERROR_ACCESS_DENIED, path);
    if (!node->HasOpenFiles())
        return;
    DWORD shared = kShareBits;
    bool othersRead = false;
    bool othersWrite = false;
    const COpenVirtualFiles& open = node->GetOpenFiles();
    for (int i = open.GetFirstIndex(); i != -1; i = open.GetNextIndex(i))
    {
        const CVirtualFile* other = open.GetKeyAt(i);
        shared &= other->GetShare();
        othersRead = othersRead || WantsRead(other->GetAccess());
        othersWrite = othersWrite || WantsWrite(other->GetAccess());
    }
    if ((WantsRead(access) && !(shared & FILE_SHARE_READ)) || (WantsWrite(access) && !(shared & FILE_SHARE_WRITE)))
        ThrowFileError(ERROR_SHARING_VIOLATION, path);
    // As on disk, the new opener's sharing is held against the others' access too.
    if ((othersRead && !(share & FILE_SHARE_READ)) || (othersWrite && !(share & FILE_SHARE_WRITE)))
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

// The names from the entry up to the root, joined in one allocation of the whole length.
CUnicodeString CVirtualEntry::GetPath() const
{
    if (!m_path.IsEmpty() || !m_parent)
        return m_path.IsEmpty() ? m_name : m_path;
    CArray<const CVirtualEntry*, CProcessHeapPolicy> chain;
    const CVirtualEntry* top = this;
    int length = 0;
    for (; top->m_path.IsEmpty() && top->m_parent; top = top->m_parent.Get())
    {
        chain.Add(top);
        length += 1 + top->m_name.GetLength();
    }
    const CUnicodeString& start = top->m_path.IsEmpty() ? top->m_name : top->m_path;
    bool startEnds = !start.IsEmpty() && IsPathSeparator(start[start.GetLength() - 1]);
    CUnicodeString path;
    wchar_t* out = path.GetBuffer(start.GetLength() + length);
    int position = start.GetLength();
    memcpy(out, start.GetString(), position * sizeof(wchar_t));
    for (int i = chain.GetCount() - 1; i >= 0; --i)
    {
        if (!(startEnds && i == chain.GetCount() - 1))
            out[position++] = L'\\';
        const CUnicodeString& name = chain[i]->m_name;
        memcpy(out + position, name.GetString(), name.GetLength() * sizeof(wchar_t));
        position += name.GetLength();
    }
    out[position] = 0;
    path.ReleaseBuffer();
    return path;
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
    info.fullPath = GetPath();
    info.name = GetNameExt(info.fullPath);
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

namespace
{
// Walks the folders below the top one without recursion, as a chain of folders may be as
// deep as a path is long: visit(entry) for every entry, a folder right before its own
// entries; leave(folder) once everything below the folder has been visited, the top
// folder last. The walk changes no folder's children while it iterates them.
template <class TVisit, class TLeave>
void WalkTree(CVirtualDirectory* top, TVisit visit, TLeave leave)
{
    struct SLevel
    {
        CVirtualDirectory* folder;
        int next;  // index of the next child in the folder's map, -1 at the end
    };
    CArray<SLevel, CProcessHeapPolicy> levels;
    levels.Add(SLevel{top, top->GetChildren().GetFirstIndex()});
    while (!levels.IsEmpty())
    {
        SLevel& level = levels[levels.GetCount() - 1];
        CVirtualDirectory* folder = level.folder;
        if (level.next == -1)
        {
            levels.SetSize(levels.GetCount() - 1);
            leave(folder);
            continue;
        }
        const CVirtualChildMap& children = folder->GetChildren();
        CVirtualEntry* child = children.GetValueAt(level.next).Get();
        level.next = children.GetNextIndex(level.next);
        visit(child);
        if (child->IsDirectory())
        {
            CVirtualDirectory* subfolder = static_cast<CVirtualDirectory*>(child);
            levels.Add(SLevel{subfolder, subfolder->GetChildren().GetFirstIndex()});
        }
    }
}
}  // namespace

void CVirtualDirectory::AdoptChild(const CUnicodeString& name, CVirtualEntry* child)
{
    child->m_parent = this;
    if (!child->IsDirectory())
        child->m_path = ChildPath(this, name);
    AddChild(name, child);
    if (!child->IsDirectory())
        return;
    WalkTree(
        static_cast<CVirtualDirectory*>(child),
        [](CVirtualEntry* entry)
        {
            if (!entry->IsDirectory())
                entry->m_path = ChildPath(entry->GetParent(), entry->GetName());
        },
        [](CVirtualDirectory*) {});
}

void CVirtualDirectory::TraceEntries()
{
    WalkTree(
        this,
        [](CVirtualEntry* entry)
        { TraceFormat(L"Undeleted object in virtual file system: %s\n", entry->GetPath().GetString()); },
        [](CVirtualDirectory*) {});
}

// Children hold their parent: the links to the parents go first, or no directory below
// the top level would ever be freed. Each folder is emptied after the folders below it,
// so no release reaches further than one level.
void CVirtualDirectory::ReleaseChildren()
{
    WalkTree(
        this, [](CVirtualEntry*) {},
        [](CVirtualDirectory* folder)
        {
            CVirtualChildMap& children = folder->m_children;
            for (int i = children.GetFirstIndex(); i != -1; i = children.GetNextIndex(i))
                children.GetValueAt(i)->DetachFromParent();
            children.DeleteAll();
        });
}

// --- the file system ---

CVirtualFileSystem::CVirtualFileSystem() : m_root(new CVirtualDirectory(VirtualFilesPrefix, nullptr)) {}

// A destructor may not throw: what listing the entries left raises is reported instead.
CVirtualFileSystem::~CVirtualFileSystem()
{
    try
    {
        Shutdown();
    }
    catch (CException* error)
    {
        ReportAfterLocks(error);
    }
    m_root.Reset();
}

bool CVirtualFileSystem::CheckPath(const CUnicodeString& path) { return ZO_CHECK(IsInVirtualFileSystem(path)); }

CVirtualEntry* CVirtualFileSystem::Lookup(const CUnicodeString& path)
{
    CUnicodeString resolved;
    return ResolvePath(path, resolved) ? FindResolved(resolved) : nullptr;
}

CVirtualEntry* CVirtualFileSystem::FindResolved(const CUnicodeString& resolved)
{
    CPathComponents components;
    SplitPathComponents(resolved, components);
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
    return entry && !entry->IsDirectory() && EndsWithSeparator(resolved) ? nullptr : entry;
}

CVirtualEntry* CVirtualFileSystem::LookupExisting(const CUnicodeString& path)
{
    CVirtualEntry* entry = Lookup(path);
    if (!entry)
        ThrowFileError(GetNotFoundError(path), path);
    return entry;
}

DWORD CVirtualFileSystem::GetNotFoundError(const CUnicodeString& path)
{
    CUnicodeString resolved;
    if (!ResolvePath(path, resolved))
        return ERROR_FILE_NOT_FOUND;
    CPathComponents components;
    SplitPathComponents(resolved, components);
    CVirtualDirectory* directory = m_root.Get();
    for (int i = PrefixComponentCount(); i < components.GetCount() - 1 && directory; ++i)
        directory = AsDirectory(directory->FindChild(components[i]));
    return directory ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

CVirtualDirectory* CVirtualFileSystem::MakeDirectories(const CUnicodeString& path)
{
    CUnicodeString resolved;
    if (!ResolvePath(path, resolved))
        ThrowFileError(ERROR_BAD_PATHNAME, path);
    CPathComponents components;
    SplitPathComponents(resolved, components);
    return MakeDirectories(components, components.GetCount(), path, true);
}

// As on disk, a file in the place of a folder to be made is ERROR_ALREADY_EXISTS when it
// is the folder asked for, and ERROR_PATH_NOT_FOUND when it lies on the way to it.
CVirtualDirectory* CVirtualFileSystem::MakeDirectories(const CPathComponents& components, int end,
                                                       const CUnicodeString& path, bool lastIsAsked)
{
    CVirtualDirectory* directory = m_root.Get();
    for (int i = PrefixComponentCount(); i < end; ++i)
    {
        const CUnicodeString& name = components[i];
        CVirtualEntry* child = directory->FindChild(name);
        if (!child)
        {
            CheckNameLength(name, path);
            if (!IsReachableFolderName(name))
                ThrowFileError(ERROR_INVALID_NAME, path);
            child = new CVirtualDirectory(CUnicodeString(), directory);
            directory->AddChild(name, child);
        }
        else if (!child->IsDirectory())
        {
            ThrowFileError(lastIsAsked && i == end - 1 ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND, path);
        }
        directory = static_cast<CVirtualDirectory*>(child);
    }
    return directory;
}

// The file is made under the last component of the path, in the folder the components
// before it lead to: the name and folder a lookup of the same path finds.
CVirtualFileNode* CVirtualFileSystem::MakeFile(const CUnicodeString& resolved, const CUnicodeString& path,
                                              DWORD attributes, HANDLE mapping, UINT64 initialSize)
{
    CPathComponents components;
    SplitPathComponents(resolved, components);
    int count = components.GetCount();
    if (!ZO_CHECK(count > PrefixComponentCount()))
        return nullptr;
    CVirtualDirectory* directory = MakeDirectories(components, count - 1, path, false);
    const CUnicodeString& name = components[count - 1];
    CheckNameLength(name, path);
    CUnicodeString filePath = ChildPath(directory, name);
    // As on disk, a new file is marked for archiving, and "normal" goes with another bit.
    attributes = (attributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL)) | FILE_ATTRIBUTE_ARCHIVE;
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
                                                     DWORD attributes, HANDLE mapping, UINT64 initialSize,
                                                     bool& made)
{
    made = false;
    CUnicodeString resolved;
    if (!ResolvePath(path, resolved))
        ThrowFileError(ERROR_BAD_PATHNAME, path);
    CVirtualEntry* entry = FindResolved(resolved);
    if (entry && entry->IsDirectory())
        ThrowFileError(ERROR_ACCESS_DENIED, path);
    // As on disk, a file is never reached through a name that ends in a separator: the
    // name would make the file a folder and leave the file itself without a name.
    if (EndsWithSeparator(resolved))
        ThrowFileError(ERROR_INVALID_NAME, path);
    CVirtualFileNode* node = AsFileNode(entry);
    switch (disposition)
    {
    case CREATE_NEW:
        if (node)
            ThrowFileError(ERROR_ACCESS_DENIED, path);
        made = true;
        return MakeFile(resolved, path, attributes | FILE_ATTRIBUTE_ARCHIVE, mapping, initialSize);
    case CREATE_ALWAYS:
        if (node && (node->GetAttributes() & FILE_ATTRIBUTE_READONLY))
            ThrowFileError(ERROR_ACCESS_DENIED, path);  // as on disk, a read-only file is not replaced
        if (node && node->HasOpenFiles())
            ThrowFileError(ERROR_SHARING_VIOLATION, path);
        if (node)
            RemoveEntry(node);
        made = true;
        return MakeFile(resolved, path, attributes | FILE_ATTRIBUTE_ARCHIVE, mapping, initialSize);
    case OPEN_EXISTING:
        if (!node)
            ThrowFileError(GetNotFoundError(path), path);
        return node;
    case OPEN_ALWAYS:
        made = node == nullptr;
        return node ? node : MakeFile(resolved, path, attributes, mapping, initialSize);
    default:
        ZO_FAIL();
        return nullptr;
    }
}

CBaseFile* CVirtualFileSystem::OpenFile(const CUnicodeString& path, DWORD access, DWORD share,
                                        LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD attributes,
                                        HANDLE templateFile, UINT64 initialSize)
{
    return RunLocked(m_lock, static_cast<CBaseFile*>(nullptr), [&]() -> CBaseFile* {
        if (!CheckPath(path))
            return nullptr;
        bool made = false;
        CVirtualFileNode* node = FindOrMakeFile(path, disposition, attributes, templateFile, initialSize, made);
        if (!node)
            return nullptr;
        CheckAccess(node, made, access, share, path);
        CVirtualFile* file = new CVirtualFile(node, access, share, &m_lock);
        node->AddOpenFile(file);
        return file;
    });
}

// Under the lock: closing takes the object out of its node's open files, which OpenFile
// and Delete of other threads read and change. What closing raises after a failure
// (abort) is shown as Abort shows it, but once the lock is let go.
void CVirtualFileSystem::CloseFile(CBaseFile* file, bool abort)
{
    CException* failure = RunLocked(m_lock, static_cast<CException*>(nullptr), [&]() -> CException* {
        CVirtualFile* virtualFile = dynamic_cast<CVirtualFile*>(file);
        if (!ZO_CHECK(virtualFile != nullptr))
            return nullptr;
        CException* closing = nullptr;
        try
        {
            virtualFile->Close();
        }
        catch (CException* error)
        {
            closing = error;
        }
        delete virtualFile;
        if (closing && !abort)
            throw closing;
        return closing;
    });
    ShowAfterLocks(failure);  // a close within a copy, inside the lock, waits for the copy
}

bool CVirtualFileSystem::DirectoryExists(const CUnicodeString& path)
{
    return RunLocked(m_lock, false, [&]() -> bool {
        if (!CheckPath(path))
            return false;
        return AsDirectory(Lookup(path)) != nullptr;
    });
}

bool CVirtualFileSystem::Exists(const CUnicodeString& path, DWORD flags)
{
    if (path.IsEmpty())
        return false;
    CException* closing = nullptr;
    bool exists = RunLocked(m_lock, false, [&]() -> bool {
        if (!CheckPath(path))
            return false;
        if (flags == kExistsAnyEntry)
            return Lookup(path) != nullptr;  // a file or a folder, as on disk
        if (!ZO_CHECK((flags & OPEN_SHARE_MASK) != 0))
            return false;
        // As on disk, a file that does not open (missing, a folder, held by another object) is
        // an answer, not an error.
        CBaseFile* file = nullptr;
        try
        {
            file = OpenFile(path, GetOpenAccess(flags), GetOpenShare(flags), nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr, 0);
        }
        catch (CFileException* error)
        {
            delete error;
            return false;
        }
        if (!file)
            return false;
        try
        {
            CloseFile(file, false);
        }
        catch (CException* error)
        {
            closing = error;  // shown as an abort shows it, outside the lock
        }
        return true;
    });
    ShowAfterLocks(closing);
    return exists;
}

// FILE_ATTRIBUTE_NORMAL stays only alone.
void CVirtualFileSystem::SetAttributes(const CUnicodeString& path, DWORD attributes)
{
    RunLocked(m_lock, [&] {
        if (!CheckPath(path))
            return;
        CVirtualEntry* entry = LookupExisting(path);
        attributes = KeepKindBit(entry, attributes);
        if (attributes != FILE_ATTRIBUTE_NORMAL)
            attributes &= ~FILE_ATTRIBUTE_NORMAL;
        entry->SetAttributes(attributes);
    });
}

DWORD CVirtualFileSystem::GetAttributes(const CUnicodeString& path)
{
    return RunLocked(m_lock, static_cast<DWORD>(INVALID_FILE_ATTRIBUTES), [&]() -> DWORD {
        if (!CheckPath(path))
            return INVALID_FILE_ATTRIBUTES;
        return LookupExisting(path)->GetAttributes();
    });
}

void CVirtualFileSystem::Delete(const CUnicodeString& path)
{
    RunLocked(m_lock, [&] {
        if (!CheckPath(path))
            return;
        CVirtualEntry* entry = LookupExisting(path);
        // As on disk, a read-only file is not deleted.
        if (entry->IsDirectory() || (entry->GetAttributes() & FILE_ATTRIBUTE_READONLY))
            ThrowFileError(ERROR_ACCESS_DENIED, path);
        if (AsFileNode(entry)->HasOpenFiles())
            ThrowFileError(ERROR_SHARING_VIOLATION, path);
        RemoveEntry(entry);
    });
}

bool CVirtualFileSystem::TryDelete(const CUnicodeString& path)
{
    return RunLocked(m_lock, false, [&]() -> bool {
        if (!CheckPath(path))
            return false;
        CVirtualFileNode* node = AsFileNode(Lookup(path));
        if (!node || node->HasOpenFiles() || (node->GetAttributes() & FILE_ATTRIBUTE_READONLY))
            return false;
        RemoveEntry(node);
        return true;
    });
}

void CVirtualFileSystem::Copy(const CUnicodeString& target, const CUnicodeString& source)
{
    RunLocked(m_lock, [&] {
        bool virtualTarget = IsInVirtualFileSystem(target);
        bool virtualSource = IsInVirtualFileSystem(source);
        if (virtualTarget && virtualSource)
            CopyVirtualToVirtual(target, source);
        else if (virtualTarget)
            CopyNativeToVirtual(target, source);
        else if (virtualSource)
            CopyVirtualToNative(target, source);
        else
            ZO_FAIL();
    });
}

void CVirtualFileSystem::Move(const CUnicodeString& target, const CUnicodeString& source)
{
    RunLocked(m_lock, [&] {
        if (IsInVirtualFileSystem(target) && IsInVirtualFileSystem(source))
        {
            MoveEntry(target, source, true);
            return;
        }
        // The copy opens the source by its full name, as every CFile does; the file deleted is
        // that same file.
        CUnicodeString copied = source;
        GetFullName(copied);
        Copy(target, source);
        // A read-only file moves as on disk: it is taken away, not deleted.
        CVirtualFileNode* moved = IsInVirtualFileSystem(copied) ? AsFileNode(Lookup(copied)) : nullptr;
        if (!moved || moved->HasOpenFiles())
            GetFileSystemForPath(copied)->Delete(copied);
        else
            RemoveEntry(moved);
    });
}

void CVirtualFileSystem::MoveWithinVolume(const CUnicodeString& target, const CUnicodeString& source)
{
    Move(target, source);
}

// As on disk, a rename does not replace: an existing target is an error.
void CVirtualFileSystem::Rename(const CUnicodeString& source, const CUnicodeString& target)
{
    RunLocked(m_lock, [&] {
        if (IsInVirtualFileSystem(target) && IsInVirtualFileSystem(source))
        {
            MoveEntry(target, source, false);
            return;
        }
        CFileSystem* targetSystem = GetFileSystemForPath(target);
        if (targetSystem && targetSystem->Exists(target, kExistsAnyEntry))
            ThrowFileError(ERROR_ALREADY_EXISTS, target);
        Move(target, source);
    });
}

// Within memory an entry moves as on disk: the entry itself takes its new name and place,
// with its attributes, times and data, a folder with everything below it. Onto itself (in
// the same or another case) it only takes the new spelling. A file that is open, or a
// target that is a folder, open or read-only, refuses the move; without replace an
// existing target does too.
void CVirtualFileSystem::MoveEntry(const CUnicodeString& target, const CUnicodeString& source, bool replace)
{
    CCountedPtr<CVirtualEntry> moved(LookupExisting(source));
    if (moved == m_root.Get())
        ThrowFileError(ERROR_ACCESS_DENIED, source);
    CUnicodeString resolved;
    if (!ResolvePath(target, resolved) || EndsWithSeparator(resolved))
        ThrowFileError(ERROR_INVALID_NAME, target);
    CPathComponents components;
    SplitPathComponents(resolved, components);
    int count = components.GetCount();
    if (count <= PrefixComponentCount())
        ThrowFileError(ERROR_ACCESS_DENIED, target);
    const CUnicodeString& name = components[count - 1];
    CheckNameLength(name, target);
    // As on disk, a move makes no folder: the target's folder must be there.
    CVirtualDirectory* directory = m_root.Get();
    for (int i = PrefixComponentCount(); i < count - 1 && directory; ++i)
        directory = AsDirectory(directory->FindChild(components[i]));
    if (!directory)
        ThrowFileError(ERROR_PATH_NOT_FOUND, target);
    for (CVirtualDirectory* above = directory; above; above = above->GetParent())
    {
        if (above == moved.Get())
            ThrowFileError(ERROR_ACCESS_DENIED, target);  // a folder into itself
    }
    CVirtualFileNode* movedFile = AsFileNode(moved.Get());
    if (movedFile && movedFile->HasOpenFiles())
        ThrowFileError(ERROR_SHARING_VIOLATION, source);
    CVirtualEntry* existing = directory->FindChild(name);
    if (existing && existing != moved.Get())
    {
        if (!replace)
            ThrowFileError(ERROR_ALREADY_EXISTS, target);
        CVirtualFileNode* existingFile = AsFileNode(existing);
        if (!existingFile || !movedFile || (existing->GetAttributes() & FILE_ATTRIBUTE_READONLY))
            ThrowFileError(ERROR_ACCESS_DENIED, target);
        if (existingFile->HasOpenFiles())
            ThrowFileError(ERROR_SHARING_VIOLATION, target);
        RemoveEntry(existing);
    }
    RemoveEntry(moved.Get());
    directory->AdoptChild(name, moved.Get());
}

int CVirtualFileSystem::FreeSpaceKB(const CUnicodeString& path)
{
    return RunLocked(m_lock, 0, [&]() -> int {
        if (!CheckPath(path))
            return 0;
        unsigned long long kilobytes = GetAvailablePageFile() / 1024;
        return kilobytes > static_cast<unsigned long long>(INT_MAX) ? INT_MAX : static_cast<int>(kilobytes);
    });
}

// As on disk: with fail-if-exists an existing directory is an error, and a file in the
// way always is (MakeDirectories raises that).
void CVirtualFileSystem::CreateDirectory(const CUnicodeString& path, bool failIfExists)
{
    RunLocked(m_lock, [&] {
        if (!CheckPath(path))
            return;
        if (failIfExists && AsDirectory(Lookup(path)))
            ThrowFileError(ERROR_ALREADY_EXISTS, path);
        MakeDirectories(path);
    });
}

void CVirtualFileSystem::RemoveDirectory(const CUnicodeString& path)
{
    RunLocked(m_lock, [&] {
        if (!CheckPath(path))
            return;
        CVirtualDirectory* directory = AsDirectory(LookupExisting(path));
        if (!directory)
            ThrowFileError(ERROR_PATH_NOT_FOUND, path);
        if (!ZO_CHECK(directory != m_root.Get()))
            return;
        if (directory->HasChildren())
            ThrowFileError(ERROR_DIR_NOT_EMPTY, path);
        RemoveEntry(directory);
    });
}

bool CVirtualFileSystem::IsDirectoryEmpty(const CUnicodeString& path)
{
    return RunLocked(m_lock, false, [&]() -> bool {
        if (!CheckPath(path))
            return false;
        CVirtualDirectory* directory = AsDirectory(Lookup(path));
        if (!directory)
            ThrowFileError(ERROR_PATH_NOT_FOUND, path);
        return !directory->HasChildren();
    });
}

// A folder that is not there is a search error, as on disk, which the handler may ignore.
void CVirtualFileSystem::FindFiles(const CUnicodeString& directoryPath, CFileInfoArray& found,
                                   const CUnicodeString& mask, CFindFilesHandler* handler)
{
    bool missing = RunLocked(m_lock, false, [&]() -> bool {
        if (!CheckPath(directoryPath))
            return false;
        CVirtualDirectory* directory = AsDirectory(Lookup(directoryPath));
        if (!directory)
            return true;
        const CVirtualChildMap& children = directory->GetChildren();
        for (int i = children.GetFirstIndex(); i != -1; i = children.GetNextIndex(i))
        {
            const CVirtualEntry* child = children.GetValueAt(i).Get();
            if (!MatchFileMask(child->GetName(), mask))
                continue;
            CFileInfo info;
            child->GetStatus(info);
            found.Add(info);
        }
        return false;
    });
    if (!missing)
        return;
    // The handler is asked outside the lock: it may use the file system itself.
    CFileException* error =
        new CFileException(ERROR_PATH_NOT_FOUND, GetFileErrorKind(ERROR_PATH_NOT_FOUND), directoryPath);
    if (handler && handler->HandleError(error))
    {
        delete error;
        return;
    }
    throw error;
}

void CVirtualFileSystem::GetFileStatus(const CUnicodeString& path, CFileInfo& info)
{
    RunLocked(m_lock, [&] {
        if (!CheckPath(path))
            return;
        LookupExisting(path)->GetStatus(info);
    });
}

void CVirtualFileSystem::SetFileStatus(const CUnicodeString& path, const CFileInfo& info)
{
    RunLocked(m_lock, [&] {
        if (!CheckPath(path))
            return;
        LookupExisting(path)->SetStatus(info);
    });
}

// As DeleteDirectoryTree does it through the operations of any file system, but from
// entry to entry instead of from path to path, and without recursion: each folder being
// emptied keeps its place in its children, so the deletion goes on behind the entry just
// removed instead of searching the folder from its start again (which made a wide folder
// cost the square of its entries). A file is made writable first when forced; a folder
// always. The first failure (a file still open, a folder link that holds entries) ends
// the deletion there.
void CVirtualFileSystem::DeleteTree(const CUnicodeString& path, bool force)
{
    RunLocked(m_lock, [&] {
        if (!CheckPath(path))
            return;
        CVirtualEntry* top = LookupExisting(path);
        CVirtualDirectory* topFolder = AsDirectory(top);
        if (!topFolder)
        {
            top->SetAttributes(top->GetAttributes() & ~FILE_ATTRIBUTE_READONLY);
            ThrowFileError(ERROR_PATH_NOT_FOUND, path);
        }
        struct SLevel
        {
            CVirtualDirectory* folder;
            int next;  // index of the next child in the folder's map, -1 when it is empty
        };
        CArray<SLevel, CProcessHeapPolicy> levels;
        levels.Add(SLevel{topFolder, IsFolderLink(topFolder) ? -1 : topFolder->GetChildren().GetFirstIndex()});
        while (!levels.IsEmpty())
        {
            SLevel& level = levels[levels.GetCount() - 1];
            CVirtualDirectory* folder = level.folder;
            const CVirtualChildMap& children = folder->GetChildren();
            if (level.next != -1)
            {
                int index = level.next;
                CVirtualEntry* child = children.GetValueAt(index).Get();
                if (child->IsDirectory() && !IsFolderLink(child))
                {
                    // Entered; the folder is removed at index once it is empty.
                    CVirtualDirectory* subfolder = static_cast<CVirtualDirectory*>(child);
                    levels.Add(SLevel{subfolder, subfolder->GetChildren().GetFirstIndex()});
                    continue;
                }
                if (child->IsDirectory())
                    RemoveTreeFolder(static_cast<CVirtualDirectory*>(child), nullptr);
                else
                    DeleteTreeFile(static_cast<CVirtualFileNode*>(child), force);
                level.next = children.GetNextIndex(index);
                continue;
            }
            levels.SetSize(levels.GetCount() - 1);
            RemoveTreeFolder(folder, folder == topFolder ? &path : nullptr);
            if (!levels.IsEmpty())
            {
                SLevel& parent = levels[levels.GetCount() - 1];
                parent.next = parent.folder->GetChildren().GetNextIndex(parent.next);
            }
        }
    });
}

void CVirtualFileSystem::DeleteTreeFile(CVirtualFileNode* file, bool force)
{
    if (force)
        file->SetAttributes(file->GetAttributes() & ~FILE_ATTRIBUTE_READONLY);
    if (file->GetAttributes() & FILE_ATTRIBUTE_READONLY)
        ThrowFileError(ERROR_ACCESS_DENIED, file->GetPath());
    if (file->HasOpenFiles())
        ThrowFileError(ERROR_SHARING_VIOLATION, file->GetPath());
    RemoveEntry(file);
}

// Errors name the path given (null: the folder's own path, built only then). A folder
// link is removed itself: what it points to lies outside the tree.
void CVirtualFileSystem::RemoveTreeFolder(CVirtualDirectory* folder, const CUnicodeString* path)
{
    folder->SetAttributes(folder->GetAttributes() & ~FILE_ATTRIBUTE_READONLY);
    if (!ZO_CHECK(folder != m_root.Get()))
        return;
    if (folder->HasChildren())
        ThrowFileError(ERROR_DIR_NOT_EMPTY, path ? *path : folder->GetPath());
    RemoveEntry(folder);
}

void CVirtualFileSystem::Shutdown()
{
    RunLocked(m_lock, [&] {
        if (!IsDebugFlagSet(DEBUG_FLAG_NO_DEBUG_TRACE))  // the paths are not built for nothing
            m_root->TraceEntries();
        m_root->ReleaseChildren();
    });
}

CVirtualFileSystem* GetVirtualFileSystem() { return g_virtualFileSystem.Get(); }

void ShutdownVirtualFileSystem() { g_virtualFileSystem.Get()->Shutdown(); }

namespace
{
// The disk's rules on the whole name, without regard to case: '*' takes any run of
// characters (dots included), '?' exactly one (with looseQuestionMarks also none at a
// '.' or at the end of the name), a '.' before a wildcard also the end of the name.
// Dynamic programming over the positions: no backtracking blows up.
bool MatchMask(const CUnicodeString& name, const CUnicodeString& mask, bool looseQuestionMarks)
{
    CUnicodeString pattern = SearchedMask(mask);
    if (pattern == L"*" || pattern == L"*.*")
        return true;
    if (pattern.IsEmpty())
        return false;
    int length = name.GetLength();
    // after[i]: the name from i on matches the pattern from j + 1 on; now[i]: from j on.
    CArray<BYTE, CProcessHeapPolicy> after;
    CArray<BYTE, CProcessHeapPolicy> now;
    after.SetSize(length + 1);
    now.SetSize(length + 1);
    for (int i = 0; i <= length; ++i)
        after[i] = i == length;
    for (int j = pattern.GetLength() - 1; j >= 0; --j)
    {
        wchar_t m = pattern[j];
        for (int i = length; i >= 0; --i)
        {
            bool more = i < length;
            bool match;
            if (m == L'*')
                match = after[i] || (more && now[i + 1]);
            else if (m == L'?')
                match = (more && after[i + 1]) || (looseQuestionMarks && (!more || name[i] == L'.') && after[i]);
            else if (IsDotBeforeWildcard(pattern, j))
                match = (more && name[i] == L'.' && after[i + 1]) || (!more && after[i]);
            else
                match = more && IsSameLetter(name[i], m) && after[i + 1];
            now[i] = match;
        }
        after.Swap(now);
    }
    return after[0] != 0;
}
}  // namespace

bool MatchFileMask(const CUnicodeString& name, const CUnicodeString& mask) { return MatchMask(name, mask, false); }

bool MatchFileMaskLoosely(const CUnicodeString& name, const CUnicodeString& mask)
{
    return MatchMask(name, mask, true);
}
