// Copies between the native and the in-memory file systems, through CFile on both sides;
// the in-memory side moves its data through its mapped windows.
#include "virtualfilecopies.h"
#include "errors.h"
#include "file.h"
#include "filesystem.h"
#include "reportoutsidelock.h"
#include "virtualfile.h"

namespace
{
// As the disk's own copy does, a source that another object has open for writing (a log
// being written) is copied as it stands.
const DWORD kCopySourceFlags = OPEN_READ | OPEN_SHARE_READ_WRITE;  // 0x41
const DWORD kCopyTargetFlags = OPEN_WRITE | OPEN_SHARE_NONE | OPEN_CREATE_ALWAYS;  // 0x1032

// A file of a copy, which runs inside the in-memory file system's lock: a failure to close
// it on the way out of a failed copy is reported once that lock is let go, as nothing may
// be reported while it is held.
class CCopiedFile : public CFile
{
public:
    using CFile::CFile;
    ~CCopiedFile() override
    {
        try
        {
            Close();
        }
        catch (CException* error)
        {
            ReportAfterLocks(error);
        }
    }
};

CVirtualFile* AsVirtualFile(CFile& file)
{
    CVirtualFile* virtualFile = dynamic_cast<CVirtualFile*>(file.GetFileObject());
    ZO_CHECK(virtualFile != nullptr);
    return virtualFile;
}

// As the disk's own copy does: the copy keeps the source's read-only, hidden and system
// bits (the open that makes it may write all the same).
DWORD CopiedAttributes(const CUnicodeString& source)
{
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    CFileSystem* fileSystem = GetFileSystemForPath(source);
    DWORD attributes = fileSystem ? fileSystem->GetAttributes(source) & kept : 0;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

void WriteToNative(CVirtualFile* source, CFile& target, const CUnicodeString& targetPath, DWORD attributes)
{
    target.Open(targetPath, kCopyTargetFlags, attributes);
    source->WriteTo(target.GetFileObject());
    target.Close();
}
}  // namespace

void CopyVirtualToVirtual(const CUnicodeString& target, const CUnicodeString& source)
{
    CCopiedFile sourceFile;
    sourceFile.Open(source, kCopySourceFlags, FILE_ATTRIBUTE_READONLY);
    INT64 length = sourceFile.GetLength();
    CCopiedFile targetFile;
    targetFile.Open(target, kCopyTargetFlags, CopiedAttributes(source), static_cast<UINT64>(length));
    CVirtualFile* virtualSource = AsVirtualFile(sourceFile);
    if (!virtualSource)
        return;
    virtualSource->WriteTo(targetFile.GetFileObject());
    targetFile.Close();
    sourceFile.Close();
}

void CopyNativeToVirtual(const CUnicodeString& target, const CUnicodeString& source)
{
    CCopiedFile sourceFile(source, kCopySourceFlags);
    CCopiedFile targetFile;
    targetFile.Open(target, kCopyTargetFlags, CopiedAttributes(source), static_cast<UINT64>(sourceFile.GetLength()));
    CVirtualFile* virtualTarget = AsVirtualFile(targetFile);
    if (!virtualTarget)
        return;
    virtualTarget->ReadFrom(sourceFile.GetFileObject());
    targetFile.Close();
    sourceFile.Close();
}

void CopyVirtualToNative(const CUnicodeString& target, const CUnicodeString& source)
{
    CCopiedFile sourceFile;
    sourceFile.Open(source, kCopySourceFlags, FILE_ATTRIBUTE_READONLY);
    CVirtualFile* virtualSource = AsVirtualFile(sourceFile);
    if (!virtualSource)
        return;
    DWORD attributes = CopiedAttributes(source);
    CCopiedFile targetFile;
    try
    {
        WriteToNative(virtualSource, targetFile, target, attributes);
        return;
    }
    catch (CException* error)
    {
        delete error;
        // Closed without a word: the copy runs inside the in-memory file system's lock,
        // where nothing may be shown, and the second attempt reports its own failure.
        try
        {
            targetFile.Close();
        }
        catch (CException* closing)
        {
            delete closing;
        }
    }
    CheckTargetWritable(target);
    CFileSystem* targetSystem = GetFileSystemForPath(target);
    if (targetSystem && targetSystem->Exists(target, kExistsAnyEntry))
        targetSystem->Delete(target);
    WriteToNative(virtualSource, targetFile, target, attributes);
}
