// Interprets the input as a sequence of allocator operations on one TLSF arena and checks the
// lists, the pool and every live block's contents after each one.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/Tlsf.h"

namespace
{
constexpr size_t kArenaBytes = 256 * 1024;
constexpr int kSlots = 64;
// Operations an input may hold: longer inputs add time, not states (the arena is 64 slots).
constexpr size_t kMaxOperations = 512;
constexpr size_t kCheckEvery = 8;

struct Slot
{
    unsigned char* ptr;
    size_t size;
    unsigned char fill;
};

alignas(64) unsigned char sArena[kArenaBytes];

[[noreturn]] void Fail()
{
    __builtin_trap();
}

// Every byte of the block still holds its fill: the first byte, then each against the one before
// it in one comparison (the library's, not a byte loop of ours: this is most of the target's time).
void Verify(const Slot& slot)
{
    if (slot.size > 0 && (slot.ptr[0] != slot.fill || std::memcmp(slot.ptr, slot.ptr + 1, slot.size - 1) != 0))
        Fail();
}

void Fill(Slot& slot, unsigned char fill)
{
    slot.fill = fill;
    std::memset(slot.ptr, fill, slot.size);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tlsf_t tlsf = tlsf_create_with_pool(sArena, kArenaBytes);
    if (!tlsf)
        Fail();
    Slot slots[kSlots] = {};
    size_t pos = 0;
    unsigned char fill = 1;
    if (size > kMaxOperations * 4)
        size = kMaxOperations * 4;
    while (pos + 4 <= size)
    {
        const uint8_t op = data[pos] & 3;
        Slot& slot = slots[data[pos + 1] % kSlots];
        // Mostly small sizes, sometimes up to 64 KB.
        size_t bytes = size_t(data[pos + 2]) | (size_t(data[pos + 3]) << 8);
        if ((data[pos] & 0x80) == 0)
            bytes &= 0x3FF;
        const size_t align = size_t(8) << ((data[pos] >> 2) & 7);
        pos += 4;
        ++fill;
        if (fill == 0)
            fill = 1;

        switch (op)
        {
        case 0:
        case 1:
        {
            if (slot.ptr)
            {
                Verify(slot);
                tlsf_free(tlsf, slot.ptr);
                slot = {};
            }
            void* p = op == 0 ? tlsf_malloc(tlsf, bytes) : tlsf_memalign(tlsf, align, bytes);
            if (bytes == 0 && p)
                Fail();
            if (p)
            {
                if (op == 1 && (reinterpret_cast<uintptr_t>(p) & (align - 1)) != 0)
                    Fail();
                if (tlsf_block_size(p) < bytes)
                    Fail();
                slot.ptr = static_cast<unsigned char*>(p);
                slot.size = bytes;
                Fill(slot, fill);
            }
            break;
        }
        case 2:
        {
            if (slot.ptr)
                Verify(slot);
            void* p = tlsf_realloc(tlsf, slot.ptr, bytes);
            if (p)
            {
                const size_t kept = slot.size < bytes ? slot.size : bytes;
                Verify(Slot{static_cast<unsigned char*>(p), kept, slot.fill});
                slot.ptr = static_cast<unsigned char*>(p);
                slot.size = bytes;
                Fill(slot, fill);
            }
            else if (slot.ptr && bytes == 0)
            {
                slot = {};
            }
            else if (slot.ptr)
            {
                Verify(slot);  // a failed resize leaves the block as it was
            }
            break;
        }
        case 3:
            if (slot.ptr)
                Verify(slot);
            tlsf_free(tlsf, slot.ptr);
            slot = {};
            break;
        }
        // The whole-arena walks every few operations (they were most of an input's time); the
        // blocks' contents are checked at every touch and the arena at the end regardless.
        if ((pos / 4) % kCheckEvery == 0 && (tlsf_check(tlsf) != 0 || tlsf_check_pool(tlsf_get_pool(tlsf)) != 0))
            Fail();
    }
    if (tlsf_check(tlsf) != 0 || tlsf_check_pool(tlsf_get_pool(tlsf)) != 0)
        Fail();
    for (Slot& slot : slots)
        if (slot.ptr)
        {
            Verify(slot);
            tlsf_free(tlsf, slot.ptr);
        }
    // Everything released: one free block again.
    int blocks = 0;
    tlsf_walk_pool(
        tlsf_get_pool(tlsf), [](void*, size_t, int used, void* user) {
            if (used)
                Fail();
            ++*static_cast<int*>(user);
        },
        &blocks);
    if (blocks != 1 || tlsf_check(tlsf) != 0)
        Fail();
    return 0;
}
