// The private allocators of string bodies and small records (size-class pools under one
// lock, larger blocks from the private heap), the virtual-memory page source of the
// pools, and the reserve from which the memory exception is made.
#pragma once
#include "alloc.h"

// Whole committed pages of virtual memory; the page source of the pools.
class CVirtualMemoryManager : public CMemoryManager
{
public:
    constexpr CVirtualMemoryManager() {}
    void* Alloc(size_t bytes) override;
    void Free(void* block) override;
};

CVirtualMemoryManager* GetVirtualMemoryManager();

// The private allocators: 32-, 64- and 128-byte pools under one lock, anything larger
// from the private heap. The caller hands back the granted size.
void* PrivateAlloc(int size, int& granted);
void PrivateFree(void* block, int size);
CHeapManager& GetPrivateHeapManager();

// Run before the program's entry point and at exit by the allocators' static object.
void InitializeAllocators();
void DeinitializeAllocators();

// The 64 blocks of 4 bytes from which the memory exception is made.
constexpr int kReserveSlots = 64;
void* AllocReserveBlock(size_t size);
void FreeReserveBlock(void* block);
