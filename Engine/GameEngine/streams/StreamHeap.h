#pragma once
#include <cstddef>

// Blocks of the engine heap for the stream layer (results handed to callers, page tables,
// copy buffers). One place, so the stream layer follows the engine heap wherever it lives.
void* StreamHeapAllocate(size_t size, size_t alignment);
void StreamHeapFree(void* block);
