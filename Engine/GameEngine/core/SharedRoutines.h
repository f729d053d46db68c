#pragma once
// Tiny routines that many records share as their copy, destroy and reference hooks: one body
// each instead of a copy per record type.
#include <cstdint>
#include <cstring>

// Copies a trivially copyable record of five 32-bit words (sound event names, cameras' small
// records, event contexts); returns the destination.
inline void* CopyPod20(void* destination, const void* source)
{
    std::memcpy(destination, source, 20);
    return destination;
}

// Copies four 32-bit words (four floats) in order, as the particle parameter block takes them.
inline void* CopyFloat4(void* destination, const void* source)
{
    std::memcpy(destination, source, 16);
    return destination;
}

// The per-element destructor of trivially destructible element types.
inline void EmptyDestructor(void*) {}

// The reference hook of pointers to records that keep no count.
inline void PtrAdjustRefCountNoOp2(const void*, int) {}
