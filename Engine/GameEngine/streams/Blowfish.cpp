/*
 * Keys and runs the block cipher, and manages the one shared context. Initialize builds the tables
 * by running EncryptBlock over them, so the block routine serves both keying and data. Encrypt and
 * Decrypt walk a buffer in 8-byte blocks through the little-endian helpers. The shared context is
 * published through an atomic pointer and lives by its reference count.
 */
#include "streams/Blowfish.h"

#include <cstring>
#include <new>

#include "streams/EngineCipherKey.h"

namespace
{
std::atomic<Blowfish*> sShared{nullptr};

// Bytes 78 56 34 12 load as 0x12345678. Common Blowfish libraries load big-endian words, so their
// output for the same key and data differs from this one's.
inline uint32_t LoadLE(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
} // namespace

Blowfish::Blowfish()
{
    std::memcpy(mP, sInitialP, sizeof(mP));
    std::memcpy(mS, sInitialS, sizeof(mS));
}

Blowfish::Blowfish(const char* key)
{
    Initialize(key);
}

void Blowfish::Initialize(const char* key)
{
    std::memcpy(mP, sInitialP, sizeof(mP));
    std::memcpy(mS, sInitialS, sizeof(mS));
    size_t length = key ? std::strlen(key) : 0;
    if (length == 0)
    {
        mbReady = true;
        return;
    }
    const uint8_t* k = reinterpret_cast<const uint8_t*>(key);
    size_t j = 0;
    for (int i = 0; i < 18; ++i)
    {
        uint32_t word = 0;
        for (int b = 0; b < 4; ++b)
        {
            // The key repeats as often as needed and, unlike the data, is packed high byte first.
            // With "abc" the first word is 0x61626361 and the second starts at 'b': 0x62636162.
            word = word << 8 | k[j];
            j = (j + 1) % length;
        }
        mP[i] ^= word;
    }
    // The halves carry over from call to call and through both loops. Each call also uses the
    // entries replaced so far, so neither the order nor the in-place update can change without
    // changing every key's result.
    uint32_t left = 0, right = 0;
    for (int i = 0; i < 18; i += 2)
    {
        EncryptBlock(left, right);
        mP[i] = left;
        mP[i + 1] = right;
    }
    for (int i = 0; i < 1024; i += 2)
    {
        EncryptBlock(left, right);
        mS[i] = left;
        mS[i + 1] = right;
    }
    mbReady = true;
}

void Blowfish::EncryptBlock(uint32_t& left, uint32_t& right) const
{
    uint32_t l = left, r = right;
    for (int i = 0; i < 16; i += 2)
    {
        l ^= mP[i];
        r ^= F(l);
        r ^= mP[i + 1];
        l ^= F(r);
    }
    l ^= mP[16];
    r ^= mP[17];
    // The last round's swap is undone, so the halves come out crossed.
    left = r;
    right = l;
}

void Blowfish::DecryptBlock(uint32_t& left, uint32_t& right) const
{
    uint32_t l = left, r = right;
    // Same rounds as EncryptBlock with the P-array taken from 17 down to 0.
    for (int i = 17; i > 1; i -= 2)
    {
        l ^= mP[i];
        r ^= F(l);
        r ^= mP[i - 1];
        l ^= F(r);
    }
    l ^= mP[1];
    r ^= mP[0];
    left = r;
    right = l;
}

uint32_t Blowfish::Encrypt(void* buffer, uint32_t length) const
{
    if (length % 8 != 0 || !buffer)
        return length;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length; i += 8)
    {
        uint32_t l = LoadLE(p + i), r = LoadLE(p + i + 4);
        EncryptBlock(l, r);
        StoreLE(p + i, l);
        StoreLE(p + i + 4, r);
    }
    return length;
}

uint32_t Blowfish::Decrypt(void* buffer, uint32_t length) const
{
    if (length % 8 != 0 || !buffer)
        return length;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length; i += 8)
    {
        uint32_t l = LoadLE(p + i), r = LoadLE(p + i + 4);
        DecryptBlock(l, r);
        StoreLE(p + i, l);
        StoreLE(p + i + 4, r);
    }
    return length;
}

void Blowfish::AddRef()
{
    mRefCount.fetch_add(1, std::memory_order_relaxed);
}

void Blowfish::Release()
{
    // The acquire-release order makes other holders' earlier writes visible to the thread that
    // deletes.
    if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

Blowfish* Blowfish::GetShared()
{
    Blowfish* shared = sShared.load(std::memory_order_acquire);
    if (shared)
        return shared;
    Blowfish* created = new (std::nothrow) Blowfish();
    if (!created)
        return nullptr;
    // Set before publishing, so other threads never see the context with a count of 0.
    created->mRefCount.store(1, std::memory_order_relaxed);
    // When another thread publishes first, the failed exchange loads its pointer into shared; the
    // local context was never visible and can be deleted directly.
    if (sShared.compare_exchange_strong(shared, created, std::memory_order_acq_rel))
        return created;
    delete created;
    return shared;
}

bool Blowfish::InitializeShared()
{
    Blowfish* shared = GetShared();
    if (!shared)
        return false;
    char key[kEngineCipherKeyMaxLength + 1];
    GetEngineCipherKey(key);
    shared->Initialize(key);
    // Writes through a volatile pointer are kept, whereas plain stores to a local about to die may
    // be optimised away.
    volatile char* wipe = key;
    for (size_t i = 0; i < sizeof(key); ++i)
        wipe[i] = 0;
    return true;
}

void Blowfish::ReleaseShared()
{
    // The exchange lets only one caller obtain the pointer, so the process's reference is dropped
    // once. A later GetShared makes a new context that has to be keyed again.
    Blowfish* shared = sShared.exchange(nullptr, std::memory_order_acq_rel);
    if (shared)
        shared->Release();
}

void PtrAdjustRefCount(Blowfish* cipher, int delta)
{
    if (!cipher)
        return;
    if (delta > 0)
        cipher->AddRef();
    else
        cipher->Release();
}
