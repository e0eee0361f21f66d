// A memory manager over malloc that counts the blocks it serves and takes back: shows
// which manager an allocation went to and that every block came home.
#pragma once
#include "alloc.h"
#include <cstdlib>
#include <windows.h>

class CCountingManager : public CMemoryManager
{
public:
    void* Alloc(size_t bytes) override
    {
        InterlockedIncrement(&allocations);
        return malloc(bytes);
    }
    void Free(void* block) override
    {
        InterlockedIncrement(&frees);
        free(block);
    }
    volatile LONG allocations = 0;
    volatile LONG frees = 0;
};
