// Small-block allocation through the engine's allocators against the engine heap and plain
// malloc, for 16 to 512 bytes on 1 and 8 threads. Each iteration allocates a batch, touches it
// and frees it; compare each allocator's time with BM_Malloc of the same size and thread count.
// BM_PoolVsMalloc prints the block pool's time over malloc's in the same run (goals: at most 1
// on one thread, at most 2 on eight).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Heap.h"
#include "core/MemoryPool.h"
#include "core/StringAllocator.h"
#include "core/Tlsf.h"

namespace
{
constexpr int kBatch = 64;

// kBatch blocks of size taken (each touched) and given back in the other order.
template <class Alloc, class Free>
inline void OneBatch(size_t size, void* (&blocks)[kBatch], Alloc& allocate, Free& release)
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

template <class Alloc, class Free>
void RunBatches(benchmark::State& state, Alloc allocate, Free release)
{
    const size_t size = size_t(state.range(0));
    void* blocks[kBatch];
    for (auto _ : state)
    {
        OneBatch(size, blocks, allocate, release);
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

// One barrier per thread count, shared by the threads of one run.
std::barrier<>& BarrierFor(int threads)
{
    static std::mutex lock;
    static std::map<int, std::unique_ptr<std::barrier<>>> barriers;
    std::lock_guard<std::mutex> hold(lock);
    std::unique_ptr<std::barrier<>>& b = barriers[threads];
    if (!b)
        b = std::make_unique<std::barrier<>>(threads);
    return *b;
}

template <class Alloc, class Free>
double TimeBatches(size_t size, int batches, Alloc allocate, Free release)
{
    void* blocks[kBatch];
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < batches; ++b)
    {
        OneBatch(size, blocks, allocate, release);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every thread runs the pool's turn, then (after a barrier) malloc's: both sides see the same
// contention. The counter is the median of the turns' ratios, averaged over the threads.
void BM_PoolVsMalloc(benchmark::State& state)
{
    constexpr int kBatchesPerTurn = 200;
    const size_t size = size_t(state.range(0));
    MemoryPool* pool = MemoryPool::FindForSize(size);
    std::barrier<>& barrier = BarrierFor(state.threads());
    std::vector<double> ratios;
    for (auto _ : state)
    {
        barrier.arrive_and_wait();
        const double ours = TimeBatches(size, kBatchesPerTurn, [pool](size_t n) { return pool->Allocate(n); },
                                        [pool](void* p) { pool->Free(p); });
        barrier.arrive_and_wait();
        const double baseline = TimeBatches(size, kBatchesPerTurn, [](size_t n) { return std::malloc(n); },
                                            [](void* p) { std::free(p); });
        if (baseline > 0.0)
            ratios.push_back(ours / baseline);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_vs_malloc"] =
        benchmark::Counter(ratios.empty() ? 0.0 : ratios[ratios.size() / 2], benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations() * kBatch * kBatchesPerTurn * 2);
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
BENCHMARK(BM_PoolVsMalloc)->Apply(Sizes)->Iterations(31);
