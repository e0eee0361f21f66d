// Copies between the native and the in-memory file systems, through CFile on both sides;
// the in-memory side moves its data through its mapped windows.
#include "virtualfilecopies.h"
#include "errors.h"
#include "file.h"
#include "filesystem.h"
#include "virtualfile.h"

namespace
{
const DWORD kCopySourceFlags = OPEN_READ | OPEN_SHARE_READ;     // 0x21
const DWORD kCopyTargetFlags = OPEN_WRITE | OPEN_SHARE_NONE | OPEN_CREATE_ALWAYS;  // 0x1032

CVirtualFile* AsVirtualFile(CFile& file)
{
    CVirtualFile* virtualFile = dynamic_cast<CVirtualFile*>(file.GetFileObject());
    ZO_CHECK(virtualFile != nullptr);
    return virtualFile;
}

void WriteToNative(CVirtualFile* source, CFile& target, const CUnicodeString& targetPath)
{
    target.Open(targetPath, kCopyTargetFlags);
    source->WriteTo(target.GetFileObject());
    target.Close();
}
}  // namespace

void CopyVirtualToVirtual(const CUnicodeString& target, const CUnicodeString& source)
{
    CFile sourceFile;
    sourceFile.Open(source, kCopySourceFlags, FILE_ATTRIBUTE_READONLY);
    INT64 length = sourceFile.GetLength();
    CFile targetFile;
    targetFile.Open(target, kCopyTargetFlags, FILE_ATTRIBUTE_NORMAL, static_cast<UINT64>(length));
    CVirtualFile* virtualSource = AsVirtualFile(sourceFile);
    if (!virtualSource)
        return;
    virtualSource->WriteTo(targetFile.GetFileObject());
    targetFile.Close();
    sourceFile.Close();
}

void CopyNativeToVirtual(const CUnicodeString& target, const CUnicodeString& source)
{
    CFile sourceFile(source, kCopySourceFlags);
    CFile targetFile;
    targetFile.Open(target, kCopyTargetFlags, FILE_ATTRIBUTE_NORMAL, static_cast<UINT64>(sourceFile.GetLength()));
    CVirtualFile* virtualTarget = AsVirtualFile(targetFile);
    if (!virtualTarget)
        return;
    virtualTarget->ReadFrom(sourceFile.GetFileObject());
    targetFile.Close();
    sourceFile.Close();
}

void CopyVirtualToNative(const CUnicodeString& target, const CUnicodeString& source)
{
    CFile sourceFile;
    sourceFile.Open(source, kCopySourceFlags, FILE_ATTRIBUTE_READONLY);
    CVirtualFile* virtualSource = AsVirtualFile(sourceFile);
    if (!virtualSource)
        return;
    CFile targetFile;
    try
    {
        WriteToNative(virtualSource, targetFile, target);
        return;
    }
    catch (CException* error)
    {
        delete error;
        targetFile.Abort();
    }
    CheckTargetWritable(target);
    CFileSystem* targetSystem = GetFileSystemForPath(target);
    if (targetSystem && targetSystem->Exists(target, kExistsAnyEntry))
        targetSystem->Delete(target);
    WriteToNative(virtualSource, targetFile, target);
}
