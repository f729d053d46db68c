#pragma once
#include <atomic>
#include <cstdint>

// The engine cipher: a 64-bit block cipher (16 Feistel rounds over an 18-word P-array and
// four 256-word S-boxes) run in ECB mode, in place. A block is two 32-bit words stored in
// the machine's little-endian order. One shared context, keyed at start-up with the engine
// key, serves enciphered container chunks, legacy enciphered streams and compiled scripts.
class Blowfish
{
public:
    // Count 0, not ready; the tables hold the initial values until a key is set.
    Blowfish();
    // Count 0, then keyed with the zero-terminated key.
    explicit Blowfish(const char* key);

    // Loads the initial tables and mixes in the key up to its terminating zero. An empty
    // key leaves the initial tables in force.
    void Initialize(const char* key);

    // Transform the buffer in place, 8 bytes at a time. A length that is not a multiple of
    // 8 leaves the whole buffer untouched. Returns the length.
    uint32_t Encrypt(void* buffer, uint32_t length) const;
    uint32_t Decrypt(void* buffer, uint32_t length) const;

    void EncryptBlock(uint32_t& left, uint32_t& right) const;
    void DecryptBlock(uint32_t& left, uint32_t& right) const;

    bool IsReady() const { return mbReady; }

    void AddRef();
    // Drops one holder; the context is freed at 0.
    void Release();
    int32_t GetRefCount() const { return mRefCount.load(std::memory_order_relaxed); }

    // The shared context, created on first use (held once by the process, not keyed);
    // later calls return it without adding a reference. Null only when it cannot be made.
    static Blowfish* GetShared();
    // Keys the shared context with the engine key (see EngineCipherKey.h).
    static bool InitializeShared();
    // Clears the process's pointer and drops its reference; later holders keep it alive.
    static void ReleaseShared();

    static const uint32_t sInitialP[18];
    static const uint32_t sInitialS[1024];

private:
    ~Blowfish() = default;
    uint32_t F(uint32_t x) const
    {
        return ((mS[x >> 24] + mS[256 + ((x >> 16) & 0xFF)]) ^ mS[512 + ((x >> 8) & 0xFF)]) + mS[768 + (x & 0xFF)];
    }

    std::atomic<int32_t> mRefCount{0};
    uint32_t mP[18];
    uint32_t mS[1024];
    bool mbReady = false;
};

// Reference hook of Ptr<Blowfish>.
void PtrAdjustRefCount(Blowfish* cipher, int delta);
