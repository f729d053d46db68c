#pragma once
#include <cstddef>
#include <cstdint>

// SHA-224/256/384/512 (FIPS 180-4) and their HMACs (RFC 2104) on caller-owned contexts.
// No allocation, no locking, no shared state.

constexpr size_t kSha224DigestSize = 28;
constexpr size_t kSha256DigestSize = 32;
constexpr size_t kSha384DigestSize = 48;
constexpr size_t kSha512DigestSize = 64;
constexpr size_t kSha256BlockSize = 64;
constexpr size_t kSha512BlockSize = 128;

// The 64-byte-block family (SHA-224, SHA-256).
struct Sha256Context
{
    uint64_t total;   // bytes already compressed (whole blocks)
    uint32_t pending; // bytes waiting in block
    uint8_t block[2 * kSha256BlockSize];
    uint32_t h[8];
};
using Sha224Context = Sha256Context;

// The 128-byte-block family (SHA-384, SHA-512).
struct Sha512Context
{
    uint64_t total;
    uint32_t pending;
    uint8_t block[2 * kSha512BlockSize];
    uint64_t h[8];
};
using Sha384Context = Sha512Context;

// Allows or forbids the processor's SHA instructions (allowed by default, used when present);
// answers the previous setting. For tests and measurements of the portable path.
bool Sha2UseProcessorExtensions(bool allow);

void Sha224Init(Sha224Context* ctx);
void Sha224Update(Sha224Context* ctx, const void* bytes, size_t count);
void Sha224Final(Sha224Context* ctx, uint8_t* digest);
void Sha224(const void* bytes, size_t count, uint8_t* digest);

void Sha256Init(Sha256Context* ctx);
void Sha256Update(Sha256Context* ctx, const void* bytes, size_t count);
void Sha256Final(Sha256Context* ctx, uint8_t* digest);
void Sha256(const void* bytes, size_t count, uint8_t* digest);

void Sha384Init(Sha384Context* ctx);
void Sha384Update(Sha384Context* ctx, const void* bytes, size_t count);
void Sha384Final(Sha384Context* ctx, uint8_t* digest);
void Sha384(const void* bytes, size_t count, uint8_t* digest);

void Sha512Init(Sha512Context* ctx);
void Sha512Update(Sha512Context* ctx, const void* bytes, size_t count);
void Sha512Final(Sha512Context* ctx, uint8_t* digest);
void Sha512(const void* bytes, size_t count, uint8_t* digest);

// HMAC contexts: inside and outside hashes, their copies taken right after the key was
// absorbed (for Reinit), then the inner and outer key blocks.
struct HmacSha224Context
{
    Sha224Context inside, outside, insideSaved, outsideSaved;
    uint8_t innerKey[kSha256BlockSize];
    uint8_t outerKey[kSha256BlockSize];
};
struct HmacSha256Context
{
    Sha256Context inside, outside, insideSaved, outsideSaved;
    uint8_t innerKey[kSha256BlockSize];
    uint8_t outerKey[kSha256BlockSize];
};
struct HmacSha384Context
{
    Sha384Context inside, outside, insideSaved, outsideSaved;
    uint8_t innerKey[kSha512BlockSize];
    uint8_t outerKey[kSha512BlockSize];
};
struct HmacSha512Context
{
    Sha512Context inside, outside, insideSaved, outsideSaved;
    uint8_t innerKey[kSha512BlockSize];
    uint8_t outerKey[kSha512BlockSize];
};

// Final copies the first macLength bytes (at most the digest size) of the tag to mac and
// consumes the inside and outside hashes; Reinit restores them for another message.
void HmacSha224Init(HmacSha224Context* ctx, const void* key, size_t keyLength);
void HmacSha224Reinit(HmacSha224Context* ctx);
void HmacSha224Update(HmacSha224Context* ctx, const void* bytes, size_t count);
void HmacSha224Final(HmacSha224Context* ctx, uint8_t* mac, size_t macLength);
void HmacSha224(const void* key, size_t keyLength, const void* bytes, size_t count, uint8_t* mac, size_t macLength);

void HmacSha256Init(HmacSha256Context* ctx, const void* key, size_t keyLength);
void HmacSha256Reinit(HmacSha256Context* ctx);
void HmacSha256Update(HmacSha256Context* ctx, const void* bytes, size_t count);
void HmacSha256Final(HmacSha256Context* ctx, uint8_t* mac, size_t macLength);
void HmacSha256(const void* key, size_t keyLength, const void* bytes, size_t count, uint8_t* mac, size_t macLength);

void HmacSha384Init(HmacSha384Context* ctx, const void* key, size_t keyLength);
void HmacSha384Reinit(HmacSha384Context* ctx);
void HmacSha384Update(HmacSha384Context* ctx, const void* bytes, size_t count);
void HmacSha384Final(HmacSha384Context* ctx, uint8_t* mac, size_t macLength);
void HmacSha384(const void* key, size_t keyLength, const void* bytes, size_t count, uint8_t* mac, size_t macLength);

void HmacSha512Init(HmacSha512Context* ctx, const void* key, size_t keyLength);
void HmacSha512Reinit(HmacSha512Context* ctx);
void HmacSha512Update(HmacSha512Context* ctx, const void* bytes, size_t count);
void HmacSha512Final(HmacSha512Context* ctx, uint8_t* mac, size_t macLength);
void HmacSha512(const void* key, size_t keyLength, const void* bytes, size_t count, uint8_t* mac, size_t macLength);
