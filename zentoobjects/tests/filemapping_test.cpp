// CFileMapping on the page file: views handed out by the address of a byte inside them,
// unmapped, flushed and dropped together. The system's own view of the address space
// (VirtualQuery) is the witness of what is mapped.
#include "alloc.h"
#include "filemapping.h"
#include "filetestutils.h"
#include <gtest/gtest.h>

namespace
{
MEMORY_BASIC_INFORMATION Query(const void* address)
{
    MEMORY_BASIC_INFORMATION info = {};
    VirtualQuery(address, &info, sizeof(info));
    return info;
}

bool IsMapped(const void* address) { return Query(address).State == MEM_COMMIT && Query(address).Type == MEM_MAPPED; }

// Expects a CLastErrorException (not an internal error) from the action.
template <class TAction>
void ExpectLastError(TAction action)
{
    try
    {
        action();
        ADD_FAILURE() << "no error";
    }
    catch (CException* error)
    {
        EXPECT_NE(nullptr, dynamic_cast<CLastErrorException*>(error));
        delete error;
    }
}
}  // namespace

TEST(FileMapping, AnUnalignedViewStartsAtItsGranuleAndIsUnmappedByTheAddressHandedOut)
{
    const INT64 g = GetAllocationGranularity();
    ASSERT_GT(g, 0);
    CChunkFileMapping mapping;
    mapping.Create(MAPPING_READ_WRITE, 3 * g);
    LONG viewsBefore = GetMappedViewCount();
    BYTE* address = static_cast<BYTE*>(mapping.MapView(FILE_MAP_WRITE, g + g / 2, 10));
    ASSERT_NE(nullptr, address);
    BYTE* base = address - g / 2;
    MEMORY_BASIC_INFORMATION info = Query(address);
    EXPECT_EQ(base, info.AllocationBase) << "the view begins at offset G";
    address[9] = 0x5A;  // the view reaches 10 bytes past the offset
    EXPECT_EQ(1, mapping.GetViewCount());
    EXPECT_EQ(viewsBefore + 1, GetMappedViewCount());

    // A second view of the same bytes sees the write.
    BYTE* again = static_cast<BYTE*>(mapping.MapView(FILE_MAP_READ, g + g / 2, 10));
    EXPECT_EQ(0x5A, again[9]);
    mapping.UnmapView(again);

    ExpectInternalError([&] { mapping.UnmapView(base); }, L"filemapping.cpp");
    ExpectInternalError([&] { mapping.UnmapView(nullptr); }, L"filemapping.cpp");
    EXPECT_TRUE(IsMapped(base));
    mapping.FlushViews();
    mapping.UnmapView(address);
    EXPECT_FALSE(IsMapped(base));
    EXPECT_EQ(0, mapping.GetViewCount());
    EXPECT_EQ(viewsBefore, GetMappedViewCount());
}

TEST(FileMapping, ArgumentAndStateChecks)
{
    CChunkFileMapping mapping;
    ExpectInternalError([&] { mapping.MapView(FILE_MAP_READ, 0, 1); }, L"filemapping.cpp");
    ExpectInternalError([&] { mapping.Resize(10); }, L"filemapping.cpp");
    ExpectInternalError([&] { mapping.Create(3, 10); }, L"filemapping.cpp");
    ExpectInternalError([&] { mapping.Create(MAPPING_READ_WRITE, -1); }, L"filemapping.cpp");
    ExpectInternalError([&] { mapping.Attach(nullptr); }, L"filemapping.cpp");
    EXPECT_FALSE(mapping.IsCreated());

    mapping.Create(MAPPING_READ_WRITE, 4096);
    ExpectInternalError([&] { mapping.Create(MAPPING_READ_WRITE, 4096); }, L"filemapping.cpp");
    ExpectInternalError([&] { mapping.MapView(FILE_MAP_READ, -1, 1); }, L"filemapping.cpp");
    ExpectInternalError([&] { mapping.MapView(FILE_MAP_READ, 0, -1); }, L"filemapping.cpp");
    // The chunk class needs a size; the base class passes 0 on to the system, which refuses.
    ExpectInternalError([&] { mapping.Resize(0); }, L"filemapping.cpp");
    EXPECT_TRUE(mapping.IsCreated());
    CFileMapping plain;
    plain.Create(MAPPING_READ_WRITE, 4096);
    ExpectLastError([&] { plain.Resize(0); });
}

TEST(FileMapping, CloseResizeAndDestructionReleaseEveryViewAndHandle)
{
    const INT64 g = GetAllocationGranularity();
    LONG mappingsBefore = GetOpenFileMappingCount();
    LONG viewsBefore = GetMappedViewCount();
    BYTE* first = nullptr;
    {
        CChunkFileMapping mapping;
        mapping.Create(MAPPING_READ_WRITE, 2 * g);
        first = static_cast<BYTE*>(mapping.MapView(FILE_MAP_WRITE, 0, 0));  // to the end
        EXPECT_GE(static_cast<INT64>(Query(first).RegionSize), 2 * g);
        mapping.MapView(FILE_MAP_WRITE, g, 1);
        EXPECT_EQ(mappingsBefore + 1, GetOpenFileMappingCount());

        mapping.Resize(4 * g);
        EXPECT_FALSE(IsMapped(first)) << "a resize drops every view";
        EXPECT_EQ(0, mapping.GetViewCount());
        BYTE* end = static_cast<BYTE*>(mapping.MapView(FILE_MAP_WRITE, 4 * g - 1, 1));
        *end = 1;

        mapping.Close();
        EXPECT_FALSE(mapping.IsCreated());
        EXPECT_EQ(mappingsBefore, GetOpenFileMappingCount());
        EXPECT_EQ(viewsBefore, GetMappedViewCount());

        // Made again with another type: a read-only mapping gives read-only views.
        mapping.Create(MAPPING_READ_ONLY, g);
        EXPECT_EQ(MAPPING_READ_ONLY, mapping.GetType());
        const BYTE* readOnly = static_cast<BYTE*>(mapping.MapView(FILE_MAP_READ, 0, g));
        EXPECT_EQ(static_cast<DWORD>(PAGE_READONLY), Query(readOnly).Protect);
        EXPECT_EQ(0, readOnly[g - 1]);
    }
    EXPECT_EQ(mappingsBefore, GetOpenFileMappingCount());
    EXPECT_EQ(viewsBefore, GetMappedViewCount());
}

TEST(FileMapping, AttachTakesOverAHandleAsReadOnly)
{
    HANDLE handle = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_NE(nullptr, handle);
    LONG mappingsBefore = GetOpenFileMappingCount();
    {
        CChunkFileMapping mapping;
        mapping.Attach(handle);
        EXPECT_EQ(MAPPING_READ_ONLY, mapping.GetType());
        EXPECT_EQ(handle, mapping.GetMappingHandle());
        ExpectInternalError([&] { mapping.Attach(handle); }, L"filemapping.cpp");
        EXPECT_NE(nullptr, mapping.MapView(FILE_MAP_READ, 0, 16));
        EXPECT_EQ(mappingsBefore + 1, GetOpenFileMappingCount());
    }
    EXPECT_EQ(mappingsBefore, GetOpenFileMappingCount());
    EXPECT_FALSE(CloseHandle(handle)) << "the mapping closed the handle it took over";
}

// A view longer than the address space can hold (4 GiB and more in a 32-bit process) is
// refused with the memory error; it is never mapped shorter than asked, with the address
// handed out as if the whole view were there. In a 64-bit process it is mapped whole.
TEST(FileMapping, AViewLongerThanTheAddressSpaceIsRefusedNotCut)
{
    const INT64 kSize = (INT64(1) << 32) + 16;
    CFileMapping mapping;
    mapping.Create(MAPPING_READ_WRITE, kSize);
    LONG viewsBefore = GetMappedViewCount();
    BYTE* address = nullptr;
    try
    {
        address = static_cast<BYTE*>(mapping.MapView(FILE_MAP_WRITE, 0, kSize));
    }
    catch (CException* error)
    {
        EXPECT_NE(nullptr, dynamic_cast<CMemoryException*>(error)) << "not the memory error";
        delete error;
    }
    if (sizeof(void*) == 4)
        EXPECT_EQ(nullptr, address) << "a 32-bit process mapped a view of 4 GiB and more";
    if (address)
    {
        EXPECT_TRUE(IsMapped(address + kSize - 1));
        mapping.UnmapView(address);
    }
    EXPECT_EQ(viewsBefore, GetMappedViewCount());
}
