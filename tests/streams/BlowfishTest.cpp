/*
 * Exercises the Blowfish cipher, its process-wide shared context and the lookup of the engine's
 * cipher key. The cipher tests work in place on byte vectors and compare them with published
 * vectors, with a second context or with the untouched original. Contexts are reference counted,
 * so local ones live in a Context holder. The shared context outlives a single test, so tests that
 * use it release it before and after. The key tests switch the key through an environment
 * variable, which has to be unset again at the end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "streams/Blowfish.h"
#include "streams/EngineCipherKey.h"

namespace
{
// Keeps a context alive for the scope of a test (contexts are counted, not stack objects).
struct Context
{
    // Takes the one reference that the destructor drops.
    explicit Context(const char* key) : p(new Blowfish(key)) { p->AddRef(); }
    Context() : p(new Blowfish()) { p->AddRef(); }
    ~Context() { p->Release(); }
    Blowfish* operator->() const { return p; }
    Blowfish* p;
};

// Reads two hex digits per byte, so "0ACE" gives 0x0A, 0xCE. An odd last digit is ignored.
std::vector<uint8_t> BlowfishBytes(const char* hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(uint8_t(std::strtoul(std::string(hex + i, 2).c_str(), nullptr, 16)));
    return out;
}

// Published vectors are written with big-endian words; the engine stores words little-endian.
void SwapWords(std::vector<uint8_t>& block)
{
    // Reverses each group of four bytes, 01 23 45 67 to 67 45 23 01. A second call undoes the
    // first, so the same function converts in both directions; a tail shorter than four bytes
    // stays as it is.
    for (size_t i = 0; i + 4 <= block.size(); i += 4)
    {
        std::swap(block[i], block[i + 3]);
        std::swap(block[i + 1], block[i + 2]);
    }
}

// The step 29 is odd, so the values run through all 256 bytes before one repeats. Seed 3 starts 3,
// 32, 61.
std::vector<uint8_t> BlowfishPattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 29);
    return v;
}
} // namespace

TEST(Blowfish, InitialTablesAreThePublishedDigits)
{
    // The checks pick the ends of the tables: P has 18 words, and the four S boxes of 256 words
    // lie in one flat array, so index 256 opens the second box and 1023 closes the last.
    EXPECT_EQ(Blowfish::sInitialP[0], 0x243F6A88u);
    EXPECT_EQ(Blowfish::sInitialP[17], 0x8979FB1Bu);
    EXPECT_EQ(Blowfish::sInitialS[0], 0xD1310BA6u);
    EXPECT_EQ(Blowfish::sInitialS[256], 0x4B7A70E9u);
    EXPECT_EQ(Blowfish::sInitialS[1023], 0x3AC372E6u);
}

TEST(Blowfish, TextbookVectorsAfterWordSwap)
{
    struct Vector
    {
        std::vector<uint8_t> key;
        const char* plain;
        const char* cipher;
    };
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); };
    const Vector vectors[] = {
        {BlowfishBytes("FFFFFFFFFFFFFFFF"), "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {BlowfishBytes("1111111111111111"), "1111111111111111", "2466DD878B963C9D"},
        {BlowfishBytes("0123456789ABCDEF"), "1111111111111111", "61F9C3802281B096"},
        {BlowfishBytes("FEDCBA9876543210"), "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {BlowfishBytes("7CA110454A1A6E57"), "01A1D6D039776742", "59C68245EB05282B"},
        {text("abcdefghijklmnopqrstuvwxyz"), "424C4F5746495348", "324ED0FEF413A203"},
        {text("Who is John Galt?"), "FEDCBA9876543210", "CC91732B8022F684"},
    };
    for (const Vector& v : vectors)
    {
        // The key reaches the cipher as a zero-terminated string, so a vector whose key contains a
        // zero byte cannot go in this table.
        std::string key(v.key.begin(), v.key.end());
        Context bf(key.c_str());
        std::vector<uint8_t> block = BlowfishBytes(v.plain);
        // The block is in engine order only around the cipher call and goes back to published
        // order for each comparison. That is why the ciphertext is swapped once more before it is
        // decrypted.
        SwapWords(block);
        bf->Encrypt(block.data(), 8);
        SwapWords(block);
        EXPECT_EQ(block, BlowfishBytes(v.cipher)) << "plain " << v.plain;
        SwapWords(block);
        bf->Decrypt(block.data(), 8);
        SwapWords(block);
        EXPECT_EQ(block, BlowfishBytes(v.plain)) << "plain " << v.plain;
    }
}

TEST(Blowfish, EncryptThenDecryptRestores)
{
    Context bf("engine test key");
    for (uint32_t length : {8u, 16u, 64u, 4096u})
    {
        std::vector<uint8_t> original = BlowfishPattern(length, uint8_t(length));
        std::vector<uint8_t> data = original;
        // Both calls return the length they were given, and do so even when they leave the data
        // alone, as the next test shows.
        EXPECT_EQ(bf->Encrypt(data.data(), length), length);
        EXPECT_NE(data, original) << length;
        EXPECT_EQ(bf->Decrypt(data.data(), length), length);
        EXPECT_EQ(data, original) << length;
    }
}

TEST(Blowfish, LengthNotMultipleOfEightIsUntouched)
{
    Context bf("engine test key");
    // An uneven length is not rounded down: 9 bytes hold a whole block, yet that block must stay
    // unchanged too.
    for (uint32_t length : {1u, 7u, 9u, 13u, 20u, 4095u})
    {
        std::vector<uint8_t> original = BlowfishPattern(length, 3);
        std::vector<uint8_t> data = original;
        EXPECT_EQ(bf->Encrypt(data.data(), length), length);
        EXPECT_EQ(data, original) << length;
        EXPECT_EQ(bf->Decrypt(data.data(), length), length);
        EXPECT_EQ(data, original) << length;
    }
}

TEST(Blowfish, ThirteenBytesRoundedDownChangeOnlyTheFirstEight)
{
    Context bf("engine test key");
    std::vector<uint8_t> original = BlowfishPattern(13, 77);
    std::vector<uint8_t> data = original;
    // Here the caller does the rounding: 13 / 8 * 8 = 8, so one block changes and the last five
    // bytes keep their values.
    bf->Decrypt(data.data(), 13 / 8 * 8);
    EXPECT_NE(std::memcmp(data.data(), original.data(), 8), 0);
    EXPECT_EQ(std::memcmp(data.data() + 8, original.data() + 8, 5), 0);
}

TEST(Blowfish, EmptyKeyLeavesInitialTables)
{
    // An empty key still counts as initialised, so IsReady tells the two contexts apart although
    // their tables give the same output.
    Context keyed("");
    Context fresh;
    EXPECT_TRUE(keyed->IsReady());
    EXPECT_FALSE(fresh->IsReady());
    // The same output as a context that never ran the key schedule.
    std::vector<uint8_t> a = BlowfishPattern(32, 5), b = a;
    keyed->Encrypt(a.data(), 32);
    fresh->Encrypt(b.data(), 32);
    EXPECT_EQ(a, b);
    // And a known block: the published tables with no key mixed in.
    uint32_t l = 0, r = 0;
    // EncryptBlock works on the two halves in place, so l and r hold the ciphertext that
    // DecryptBlock turns back into zeros below.
    keyed->EncryptBlock(l, r);
    uint32_t l2 = 0, r2 = 0;
    fresh->EncryptBlock(l2, r2);
    EXPECT_EQ(l, l2);
    EXPECT_EQ(r, r2);
    keyed->DecryptBlock(l, r);
    EXPECT_EQ(l, 0u);
    EXPECT_EQ(r, 0u);
}

TEST(Blowfish, SameKeySameOutputAndReinitialiseMatchesFresh)
{
    Context a("first key"), b("first key"), c("other key");
    // Keying again has to start from the published tables. If it went on from those left by "other
    // key", z would differ from x.
    c->Initialize("first key");
    std::vector<uint8_t> x = BlowfishPattern(64, 9), y = x, z = x;
    a->Encrypt(x.data(), 64);
    b->Encrypt(y.data(), 64);
    c->Encrypt(z.data(), 64);
    EXPECT_EQ(x, y);
    EXPECT_EQ(x, z);
}

TEST(Blowfish, SharedContextLifecycle)
{
    // An earlier test in the same process may have left a shared context; this one needs a new,
    // unkeyed one.
    Blowfish::ReleaseShared();
    Blowfish* shared = Blowfish::GetShared();
    ASSERT_NE(shared, nullptr);
    // Asking again returns the same object and takes no reference for the caller, so the count
    // stays at 1.
    EXPECT_EQ(Blowfish::GetShared(), shared);
    EXPECT_EQ(shared->GetRefCount(), 1);
    EXPECT_FALSE(shared->IsReady());
    // Keys the object that already exists, so the pointer fetched before stays valid.
    ASSERT_TRUE(Blowfish::InitializeShared());
    EXPECT_TRUE(shared->IsReady());

    // Keyed with the built-in engine key.
    Context expected(GetDefaultEngineCipherKey());
    std::vector<uint8_t> a = BlowfishPattern(24, 1), b = a;
    shared->Encrypt(a.data(), 24);
    expected->Encrypt(b.data(), 24);
    EXPECT_EQ(a, b);

    // A holder keeps it alive past the process's release.
    shared->AddRef();
    // The count goes from 2 to 1, and the object lives on through the reference taken above.
    Blowfish::ReleaseShared();
    EXPECT_EQ(shared->GetRefCount(), 1);
    Blowfish* next = Blowfish::GetShared();
    EXPECT_NE(next, nullptr);
    // The process now has another context, which did not inherit the key of the old one.
    EXPECT_FALSE(next->IsReady());
    // Gives back the test's own reference; the line after it drops the process's new context.
    shared->Release();
    Blowfish::ReleaseShared();
}

TEST(Blowfish, FirstUseFromManyThreadsMakesOneSharedContext)
{
    for (int round = 0; round < 20; ++round)
    {
        // Each round starts without a shared context, so the threads race for the first use 20
        // times over.
        Blowfish::ReleaseShared();
        Blowfish* seen[8] = {};
        std::vector<std::thread> threads;
        // The loop variable is a reference, so each thread writes its own element of seen. No two
        // threads share a slot, and the joins below come before the slots are read.
        for (Blowfish*& slot : seen)
            threads.emplace_back([&slot] { slot = Blowfish::GetShared(); });
        for (std::thread& t : threads)
            t.join();
        Blowfish* shared = Blowfish::GetShared();
        ASSERT_NE(shared, nullptr);
        for (Blowfish* s : seen)
            EXPECT_EQ(s, shared) << round;
        EXPECT_EQ(shared->GetRefCount(), 1) << round; // only the process holds it
        // A counted pointer takes and drops its own reference.
        {
            Ptr<Blowfish> held(shared);
            EXPECT_EQ(shared->GetRefCount(), 2);
        }
        EXPECT_EQ(shared->GetRefCount(), 1);
    }
    Blowfish::ReleaseShared();
}

TEST(EngineCipherKey, DefaultIsFiftyFiveNonZeroBytes)
{
    const char* key = GetDefaultEngineCipherKey();
    // strlen stops at the first zero byte, so equality with the constant also shows that none lies
    // inside the key.
    EXPECT_EQ(std::strlen(key), kEngineCipherKeyDefaultLength);
}

TEST(EngineCipherKey, OverrideFileReplacesKeyAndBadFilesFallBack)
{
    std::string dir = ::testing::TempDir();
    struct Case
    {
        const char* name;
        std::string contents;
        bool usable;
        std::string key;
    };
    // A line ending, LF or CRLF, is not part of the key. An empty file, a zero byte inside and one
    // byte over the maximum are refused, while a key of exactly the maximum length is accepted.
    const Case cases[] = {
        {"good.key", "replacement key\n", true, "replacement key"},
        {"crlf.key", "another key\r\n", true, "another key"},
        {"empty.key", "", false, ""},
        {"zero.key", std::string("ab\0cd", 5), false, ""},
        {"long.key", std::string(kEngineCipherKeyMaxLength + 1, 'k'), false, ""},
        {"max.key", std::string(kEngineCipherKeyMaxLength, 'm'), true, std::string(kEngineCipherKeyMaxLength, 'm')},
    };
    for (const Case& c : cases)
    {
        std::string path = dir + "/" + c.name;
        // Binary mode, so that the line endings and zero bytes reach the file as listed.
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.contents.data(), 1, c.contents.size(), f);
        std::fclose(f);
        setenv(kEngineCipherKeyFileVariable, path.c_str(), 1);
        // One byte more than the longest key, for the terminating zero.
        char key[kEngineCipherKeyMaxLength + 1];
        // False does not mean that the buffer is unset: it then holds the default key, as the next
        // check shows.
        EXPECT_EQ(GetEngineCipherKey(key), c.usable) << c.name;
        EXPECT_EQ(std::string(key), c.usable ? c.key : std::string(GetDefaultEngineCipherKey())) << c.name;
        std::remove(path.c_str());
    }
    setenv(kEngineCipherKeyFileVariable, (dir + "/missing.key").c_str(), 1);
    char key[kEngineCipherKeyMaxLength + 1];
    EXPECT_FALSE(GetEngineCipherKey(key));
    EXPECT_STREQ(key, GetDefaultEngineCipherKey());
    // With no override set the default is the regular answer, so the call returns true again,
    // unlike the missing file above. Unsetting also keeps the path from reaching later tests.
    unsetenv(kEngineCipherKeyFileVariable);
    EXPECT_TRUE(GetEngineCipherKey(key));
    EXPECT_STREQ(key, GetDefaultEngineCipherKey());
}
