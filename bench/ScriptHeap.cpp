// The script heap's small-block arena against plain malloc/realloc/free, on the same
// traffic in the same run: a synthetic churn of script-sized blocks, and a script VM
// running a table- and string-heavy chunk.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "lua.hpp"
#include "script/ScriptHeap.h"

namespace {

// One step of the churn: a non-zero size allocates into an empty slot or resizes the block already
// held there.
struct Op {
    uint32_t slot;
    uint32_t size;  // 0 frees
};

// Mostly small blocks (strings, table nodes, closures), some up to the arena's 4 KB limit.
std::vector<Op> MakeTraffic(size_t count, uint32_t slots) {
    // The fixed seed gives both backends the same sequence of operations, so their times can be
    // compared.
    std::mt19937 rng(42);
    std::vector<Op> ops(count);
    for (Op& op : ops) {
        op.slot = rng() % slots;
        // Three draws in ten free, six give 16 to 127 bytes, and one gives 128 to 4027, which
        // stays under 4096.
        const unsigned kind = rng() % 10;
        if (kind < 3)
            op.size = 0;
        else if (kind < 9)
            op.size = 16 + rng() % 112;
        else
            op.size = 128 + rng() % 3900;
    }
    return ops;
}

constexpr uint32_t kSlots = 8192;
const std::vector<Op>& Traffic() {
    static const std::vector<Op> ops = MakeTraffic(1 << 16, kSlots);
    return ops;
}

struct MallocBackend {
    // realloc on null allocates, so empty and occupied slots take the same path.
    void* Reallocate(void* p, size_t n) { return std::realloc(p, n); }
    void Free(void* p) { std::free(p); }
};

struct ArenaBackend {
    ScriptHeap heap;
    ArenaBackend() { heap.Initialize(); }
    void* Reallocate(void* p, size_t n) { return heap.Reallocate(p, n); }
    void Free(void* p) { heap.Free(p); }
};

template <class Backend>
void BM_SmallBlockChurn(benchmark::State& state) {
    Backend backend;
    // The slots outlive an iteration: the first pass starts empty, and later passes start with the
    // blocks the previous one left.
    std::vector<void*> slots(kSlots, nullptr);
    const std::vector<Op>& ops = Traffic();
    for (auto _ : state) {
        for (const Op& op : ops) {
            void*& slot = slots[op.slot];
            // Clearing the slot matters because the traffic may free it again before refilling it;
            // the second free then gets null, not a stale pointer.
            if (op.size == 0) {
                backend.Free(slot);
                slot = nullptr;
            } else if (void* p = backend.Reallocate(slot, op.size)) {
                static_cast<char*>(p)[0] = 1;
                slot = p;
            }
        }
        benchmark::ClobberMemory();
    }
    for (void* p : slots)
        backend.Free(p);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(ops.size()));
}
BENCHMARK_TEMPLATE(BM_SmallBlockChurn, MallocBackend);
BENCHMARK_TEMPLATE(BM_SmallBlockChurn, ArenaBackend);

// The script runtime's routing: small blocks in the arena, the rest on the system heap.
void* ArenaLuaAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto& heap = *static_cast<ScriptHeap*>(ud);
    // The address decides which heap owns the block. osize cannot, since Lua passes a type tag
    // there when ptr is null.
    const bool inArena = ptr && heap.Contains(ptr);
    if (nsize == 0) {
        if (inArena)
            heap.Free(ptr);
        else
            std::free(ptr);
        return nullptr;
    }
    // A block already on the system heap stays there even when it shrinks below 4096. A null
    // result from the arena falls through to the system heap.
    if ((!ptr || inArena) && nsize < 4096)
        if (void* p = heap.Reallocate(ptr, nsize))
            return p;
    if (!inArena)
        return std::realloc(ptr, nsize);
    // An arena block leaving the arena is moved by hand, as realloc cannot take its pointer.
    // Growing from 3000 to 5000 bytes copies 3000. The old block is freed only after the copy, so
    // a failed malloc leaves it intact for Lua.
    void* p = std::malloc(nsize);
    if (p) {
        std::memcpy(p, ptr, osize < nsize ? osize : nsize);
        heap.Free(ptr);
    }
    return p;
}

void* MallocLuaAlloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

const char* kChunk = R"(
    local parts = {}
    for i = 1, 2000 do
        local t = { x = i, y = i * 2, name = "agent" .. i }
        parts[#parts + 1] = t.name .. ":" .. t.x
    end
    return #table.concat(parts, ",")
)";

void RunLua(benchmark::State& state, lua_Alloc alloc, void* ud) {
    lua_State* L = lua_newstate(alloc, ud);
    luaL_openlibs(L);
    if (luaL_loadstring(L, kChunk) != LUA_OK) {
        state.SkipWithError("chunk did not load");
        lua_close(L);
        return;
    }
    // Keeping the compiled function in the registry leaves compilation out of the timing;
    // lua_pcall consumes the pushed copy, so each iteration fetches it again.
    const int chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, chunk);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            break;
        }
        lua_pop(L, 1);
        // The collector step is timed too, so freeing garbage counts towards the allocator's cost.
        lua_gc(L, LUA_GCSTEP, 0);
    }
    lua_close(L);
}

void BM_LuaChunk_Malloc(benchmark::State& state) {
    RunLua(state, MallocLuaAlloc, nullptr);
}
BENCHMARK(BM_LuaChunk_Malloc);

void BM_LuaChunk_Arena(benchmark::State& state) {
    // The heap must outlive RunLua, whose lua_close frees the remaining blocks through it.
    ScriptHeap heap;
    heap.Initialize();
    RunLua(state, ArenaLuaAlloc, &heap);
}
BENCHMARK(BM_LuaChunk_Arena);

}  // namespace
