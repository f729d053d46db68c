#pragma once
#include <cstddef>
#include <cstdint>

// MD5 (RFC 1321) on a caller-owned context. No allocation, no shared state.
struct Md5Context
{
    uint32_t state[4];
    uint32_t count[2]; // message bits so far, low word first
    uint8_t buffer[64];
};

void Md5Init(Md5Context* ctx);
void Md5Update(Md5Context* ctx, const void* bytes, size_t count);
// Writes the 16-byte digest, then zeroes the whole context (Init again before reuse).
void Md5Final(uint8_t digest[16], Md5Context* ctx);
// One RFC 1321 compression of a 64-byte block.
void Md5Transform(const uint8_t block[64], uint32_t state[4]);

constexpr size_t kMd5DigestSize = 16;
