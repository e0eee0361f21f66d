// CFileMapping: one Windows file-mapping object with every view it has mapped. Views are
// handed out by the address of a byte inside them, unmapped by that address, and all
// released when the mapping is closed, resized or destroyed. The in-memory files keep
// each chunk of their data in a page-file mapping of the chunk class.
#pragma once
#include "alloc.h"
#include "map.h"
#include "staticlocks.h"
#include <windows.h>

// Protection types of a mapping.
enum
{
    MAPPING_READ_ONLY = 0,
    MAPPING_READ_WRITE = 1,
    MAPPING_EXECUTE_READ = 2
};

class CFileMapping
{
public:
    CFileMapping();
    // Unmaps every view and closes the mapping handle.
    virtual ~CFileMapping();
    CFileMapping(const CFileMapping&) = delete;
    CFileMapping& operator=(const CFileMapping&) = delete;

    // A mapping of the size on the page file; exhausted memory raises the memory error,
    // any other failure the system's last error.
    void Create(int type, INT64 size);
    // Takes over an existing mapping handle (type read-only).
    void Attach(HANDLE mapping);
    // The address of the byte at the offset; the view starts at the offset rounded down to
    // the allocation granularity and reaches size bytes past the offset (0: to the end).
    void* MapView(DWORD access, INT64 offset, INT64 size);
    // The address must be one MapView handed out.
    void UnmapView(void* address);

    virtual void FlushViews();
    virtual void Close();
    // Drops every view and makes the mapping again with the new size.
    virtual void Resize(INT64 size);

    bool IsCreated() const { return m_mapping != nullptr; }
    int GetType() const { return m_type; }
    HANDLE GetMappingHandle() const { return m_mapping; }
    int GetViewCount() const;

protected:
    void MakeMapping(INT64 size);
    void UnmapAllViews();
    void CloseMappingHandle();

    HANDLE m_file;
    int m_type;
    HANDLE m_mapping;
    // Each address handed out -> the base of the view it lies in. The file objects of one
    // in-memory file share its mappings from several threads: the records have a lock.
    CMap<void*, void*, CPointerKeyKind<void>, CProcessHeapPolicy> m_views;
    mutable CCriticalSection m_viewsLock;
};

// A mapping that never shrinks to nothing: Resize needs a size above 0.
class CNonEmptyFileMapping : public CFileMapping, public CProcessHeapObject
{
public:
    void Resize(INT64 size) override;
};

// The mapping of one chunk of an in-memory file's data.
class CChunkFileMapping : public CNonEmptyFileMapping
{
public:
    ~CChunkFileMapping() override;
};

// Mapping handles held by CFileMapping objects in this process, and views they have mapped.
LONG GetOpenFileMappingCount();
LONG GetMappedViewCount();
