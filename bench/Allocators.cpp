// Small-block allocation through the engine's allocators against the engine heap and plain
// malloc, for 16 to 512 bytes on 1 and 8 threads. Each iteration allocates a batch, touches it
// and frees it; compare each allocator's time with BM_Malloc of the same size and thread count.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "core/Heap.h"
#include "core/MemoryPool.h"
#include "core/StringAllocator.h"
#include "core/Tlsf.h"

namespace
{
constexpr int kBatch = 64;

template <class Alloc, class Free>
void RunBatches(benchmark::State& state, Alloc allocate, Free release)
{
    const size_t size = size_t(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            blocks[i] = allocate(size);
            static_cast<char*>(blocks[i])[0] = char(i);
        }
        benchmark::DoNotOptimize(blocks);
        for (int i = kBatch - 1; i >= 0; --i)
            release(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Malloc(benchmark::State& state)
{
    RunBatches(state, [](size_t size) { return std::malloc(size); }, [](void* p) { std::free(p); });
}

void BM_Heap(benchmark::State& state)
{
    RunBatches(state, [](size_t size) { return Heap::Allocate(size, 16); }, [](void* p) { Heap::Free(p); });
}

void BM_Pool(benchmark::State& state)
{
    MemoryPool* pool = MemoryPool::FindForSize(size_t(state.range(0)));
    RunBatches(state, [pool](size_t size) { return pool->Allocate(size); }, [pool](void* p) { pool->Free(p); });
}

void BM_TlsfStringArena(benchmark::State& state)
{
    RunBatches(state, [](size_t size) { return StringAllocator::Allocate(size); }, [](void* p) { StringAllocator::Free(p); });
}

// The TLSF algorithm alone: each thread on an arena of its own, no lock.
void BM_TlsfPerThreadArena(benchmark::State& state)
{
    constexpr size_t kBytes = 1 << 20;
    void* memory = Heap::Allocate(kBytes, 32);
    tlsf_t tlsf = tlsf_create_with_pool(memory, kBytes);
    RunBatches(state, [tlsf](size_t size) { return tlsf_malloc(tlsf, size); }, [tlsf](void* p) { tlsf_free(tlsf, p); });
    Heap::Free(memory);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    for (int size : {16, 64, 128, 512})
        b->Arg(size);
    b->Threads(1)->Threads(8)->UseRealTime();
}
} // namespace

BENCHMARK(BM_Malloc)->Apply(Sizes);
BENCHMARK(BM_Heap)->Apply(Sizes);
BENCHMARK(BM_Pool)->Apply(Sizes);
BENCHMARK(BM_TlsfStringArena)->Apply(Sizes);
BENCHMARK(BM_TlsfPerThreadArena)->Apply(Sizes);
