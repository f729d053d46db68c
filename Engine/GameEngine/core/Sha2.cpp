/*
 * Computes SHA-224, SHA-256, SHA-384 and SHA-512 digests and the HMACs built on them. Init loads
 * the start values, Update gathers input into blocks and compresses each full one into the state
 * h, and Final pads the rest and writes the state out big-endian. The two 32-bit hashes share one
 * compression, which picks the processor's SHA instructions or plain C++ at run time; the two
 * 64-bit hashes share another. HMAC keeps two such contexts, one for the inner and one for the
 * outer hash. A context that went through Final needs a new start before it takes more data.
 */
#include "core/Sha2.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// One constant per round, in round order. The SHA instruction path loads them four at a time from
// index 4 * g, so the order matters to both paths.
const uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// One constant per round of the 64-bit hashes. The upper halves of the first 64 entries equal
// kK256, which gives a quick check after an edit.
const uint64_t kK512[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull};

// Built byte by byte, so p needs no alignment and the host's byte order plays no part: 01 02 03 04
// gives 0x01020304. The casts come before the shifts because a byte of 0x80 or more shifted by 24
// would overflow a signed int.
inline uint32_t Load32BE(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t Sha2Load64BE(const uint8_t* p)
{
    return (uint64_t(Load32BE(p)) << 32) | Load32BE(p + 4);
}
inline void Store32BE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void Store64BE(uint8_t* p, uint64_t v)
{
    Store32BE(p, uint32_t(v >> 32));
    Store32BE(p + 4, uint32_t(v));
}
// s must lie in 1 to 31: with 0 the left shift would be by 32, which is undefined. The callers
// pass constants from 2 to 25.
inline uint32_t Rotr32(uint32_t v, int s)
{
    return (v >> s) | (v << (32 - s));
}
// The same rule for 64 bits: s in 1 to 63.
inline uint64_t Rotr64(uint64_t v, int s)
{
    return (v >> s) | (v << (64 - s));
}

// Takes the bit of y where x has a 1 and the bit of z where x has a 0, without a branch: x = 1100,
// y = 1010, z = 0110 gives 1010.
#define SHA_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Each result bit is the value that at least two of the three inputs have. Both macros evaluate
// arguments more than once, so pass plain variables.
#define SHA_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))

#if defined(__x86_64__)
// Lets a single function use these instructions while the rest of the file is built for the plain
// processor. Such a function may run only after HasShaNi has said yes.
#define SHA_NI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// One group of four rounds with the SHA extensions. cur holds this group's message words;
// the message schedule for later groups is advanced alongside.
#define SHA_NI_GROUP(g, cur, next, prev)                                                                              \
    {                                                                                                                  \
        __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kK256[4 * (g)])));       \
        state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                                                          \
        if ((g) >= 3 && (g) <= 14)                                                                                    \
        {                                                                                                              \
            next = _mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4));                                                \
            next = _mm_sha256msg2_epu32(next, cur);                                                                   \
        }                                                                                                              \
        msg = _mm_shuffle_epi32(msg, 0x0E);                                                                           \
        state0 = _mm_sha256rnds2_epu32(state0, state1, msg);                                                          \
        if ((g) >= 1 && (g) <= 12)                                                                                    \
            prev = _mm_sha256msg1_epu32(prev, cur);                                                                   \
    }

// Gives the same h as Sha256BlocksPortable, four rounds per group. The round instruction wants the
// eight state words split as ABEF and CDGH, so h is rearranged once on entry and once on exit, not
// for every block.
SHA_NI_TARGET void Sha256BlocksShaNi(uint32_t h[8], const uint8_t* data, size_t blocks)
{
    // Reverses the bytes inside each 32-bit lane, since the message words are big-endian and the
    // lanes little-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    // The lane names in these notes run from the highest lane to the lowest; h[0] to h[3] load as
    // DCBA.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[0])), 0xB1); // CDAB
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&h[4])), 0x1B); // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);    // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);         // CDGH

    for (; blocks > 0; --blocks, data += 64)
    {
        // The state before the block is added back after its 64 rounds, as the portable path does
        // with h[0] to h[7].
        const __m128i saved0 = state0;
        const __m128i saved1 = state1;
        __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 0)), byteSwap);
        __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), byteSwap);
        __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), byteSwap);
        __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), byteSwap);
        // The four registers swap roles from group to group, so the argument order matters. Each
        // schedule step is spread over several groups: group 1 starts w[16..19] in m0 by adding
        // the s0 terms, group 3 adds w[9..12] and the s1 terms, and group 4 uses the result. Group
        // 14 finishes w[60..63], hence the limits inside the macro. One instruction does two
        // rounds with the low two words, so the upper two are shuffled down for the second half.
        SHA_NI_GROUP(0, m0, m1, m3)
        SHA_NI_GROUP(1, m1, m2, m0)
        SHA_NI_GROUP(2, m2, m3, m1)
        SHA_NI_GROUP(3, m3, m0, m2)
        SHA_NI_GROUP(4, m0, m1, m3)
        SHA_NI_GROUP(5, m1, m2, m0)
        SHA_NI_GROUP(6, m2, m3, m1)
        SHA_NI_GROUP(7, m3, m0, m2)
        SHA_NI_GROUP(8, m0, m1, m3)
        SHA_NI_GROUP(9, m1, m2, m0)
        SHA_NI_GROUP(10, m2, m3, m1)
        SHA_NI_GROUP(11, m3, m0, m2)
        SHA_NI_GROUP(12, m0, m1, m3)
        SHA_NI_GROUP(13, m1, m2, m0)
        SHA_NI_GROUP(14, m2, m3, m1)
        SHA_NI_GROUP(15, m3, m0, m2)
        state0 = _mm_add_epi32(state0, saved0);
        state1 = _mm_add_epi32(state1, saved1);
    }

    // Undoes the entry shuffles, so that A lands in h[0] and H in h[7]. The stores are unaligned
    // ones because h is only promised the alignment of a uint32_t.
    tmp = _mm_shuffle_epi32(state0, 0x1B);       // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);    // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0); // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);    // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&h[4]), state1);
}

#undef SHA_NI_GROUP
#undef SHA_NI_TARGET

// Atomic because one thread may flip it while others are hashing.
std::atomic<bool> sAllowShaNi{true};

// The switch is read on every call, while the processor is asked only once. Since the switch is
// tested outside the cached result, turning it off and on again works at any time.
bool HasShaNi()
{
    if (!sAllowShaNi)
        return false;
    // Read CPUID directly: clang's __builtin_cpu_supports does not know "sha".
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // Fails when the processor does not offer the leaf; the answer is then no and the portable
        // path runs.
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        // Both flags must be kept now, because the next query overwrites a to d.
        const bool sse41 = (c & bit_SSE4_1) != 0;
        const bool ssse3 = (c & bit_SSSE3) != 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
            return false;
        // All three are needed: the block function also uses SSSE3 byte shuffles and alignr and an
        // SSE4.1 blend.
        return sse41 && ssse3 && (b & bit_SHA) != 0;
    }();
    return has;
}
#endif

// Declared ahead of its body because the dispatcher below calls it.
void Sha256BlocksPortable(uint32_t h[8], const uint8_t* data, size_t blocks);

// Compresses count whole blocks starting at data.
void Sha256Blocks(uint32_t h[8], const uint8_t* data, size_t blocks)
{
#if defined(__x86_64__)
    // ShaUpdate often passes 0 blocks, which skips the processor check. The choice is made per
    // call, and h has the same layout between calls on both paths, so one message may pass through
    // both.
    if (blocks > 0 && HasShaNi())
    {
        Sha256BlocksShaNi(h, data, blocks);
        return;
    }
#endif
    Sha256BlocksPortable(h, data, blocks);
}

// The reference form of the compression. All sums are on uint32_t and wrap modulo 2^32, which the
// hash requires.
void Sha256BlocksPortable(uint32_t h[8], const uint8_t* data, size_t blocks)
{
    uint32_t w[64];
    for (; blocks > 0; --blocks, data += 64)
    {
        for (int i = 0; i < 16; ++i)
            w[i] = Load32BE(data + 4 * i);
        // Must run upward, since each word is made from earlier ones: w[16] = w[0] + s0(w[1]) +
        // w[9] + s1(w[14]). The last term of s0 and s1 is a plain shift, not a rotation.
        for (int i = 16; i < 64; ++i)
        {
            const uint32_t s0 = Rotr32(w[i - 15], 7) ^ Rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotr32(w[i - 2], 17) ^ Rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // The eighth variable is hh because h is the state array.
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
// A round changes only d and h. Instead of moving all eight values along by one, the next call
// names them shifted by one.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                                                       \
    {                                                                                                                  \
        const uint32_t t1 = h + (Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25)) + SHA_CH(e, f, g) + kK256[i] + w[i];  \
        const uint32_t t2 = (Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22)) + SHA_MAJ(a, b, c);                        \
        d += t1;                                                                                                       \
        h = t1 + t2;                                                                                                   \
    }
        // After the first round the new a sits in hh and the new e in d, so the second round
        // passes hh first and d fifth. After eight rounds every name is back in its own role,
        // which is why the loop steps by 8.
        for (int i = 0; i < 64; i += 8)
        {
            SHA256_ROUND(a, b, c, d, e, f, g, hh, i + 0);
            SHA256_ROUND(hh, a, b, c, d, e, f, g, i + 1);
            SHA256_ROUND(g, hh, a, b, c, d, e, f, i + 2);
            SHA256_ROUND(f, g, hh, a, b, c, d, e, i + 3);
            SHA256_ROUND(e, f, g, hh, a, b, c, d, i + 4);
            SHA256_ROUND(d, e, f, g, hh, a, b, c, i + 5);
            SHA256_ROUND(c, d, e, f, g, hh, a, b, i + 6);
            SHA256_ROUND(b, c, d, e, f, g, hh, a, i + 7);
        }
#undef SHA256_ROUND
        // Adding the old state makes the compression one-way; the rounds alone could be run
        // backwards.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

// The same scheme with 64-bit words, 128-byte blocks, 80 rounds and other rotation counts. It has
// the parameter order of Sha256Blocks so that ShaUpdate and ShaPad can take either, and it has no
// processor-specific path.
void Sha512Blocks(uint64_t h[8], const uint8_t* data, size_t blocks)
{
    uint64_t w[80];
    for (; blocks > 0; --blocks, data += 128)
    {
        for (int i = 0; i < 16; ++i)
            w[i] = Sha2Load64BE(data + 8 * i);
        // Uses the same four earlier words as the 32-bit schedule, so the order is bound in the
        // same way.
        for (int i = 16; i < 80; ++i)
        {
            const uint64_t s0 = Rotr64(w[i - 15], 1) ^ Rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
            const uint64_t s1 = Rotr64(w[i - 2], 19) ^ Rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i)                                                                       \
    {                                                                                                                  \
        const uint64_t t1 = h + (Rotr64(e, 14) ^ Rotr64(e, 18) ^ Rotr64(e, 41)) + SHA_CH(e, f, g) + kK512[i] + w[i]; \
        const uint64_t t2 = (Rotr64(a, 28) ^ Rotr64(a, 34) ^ Rotr64(a, 39)) + SHA_MAJ(a, b, c);                       \
        d += t1;                                                                                                       \
        h = t1 + t2;                                                                                                   \
    }
        // The names rotate as in the 32-bit rounds; 80 is a multiple of 8, so they end in place.
        for (int i = 0; i < 80; i += 8)
        {
            SHA512_ROUND(a, b, c, d, e, f, g, hh, i + 0);
            SHA512_ROUND(hh, a, b, c, d, e, f, g, i + 1);
            SHA512_ROUND(g, hh, a, b, c, d, e, f, i + 2);
            SHA512_ROUND(f, g, hh, a, b, c, d, e, i + 3);
            SHA512_ROUND(e, f, g, hh, a, b, c, d, i + 4);
            SHA512_ROUND(d, e, f, g, hh, a, b, c, i + 5);
            SHA512_ROUND(c, d, e, f, g, hh, a, b, i + 6);
            SHA512_ROUND(b, c, d, e, f, g, hh, a, i + 7);
        }
#undef SHA512_ROUND
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

#undef SHA_CH
#undef SHA_MAJ

// Shared update of both families: fill the block, compress it, compress whole blocks of the
// input in place, keep the tail.
template <class Ctx, size_t B, class Compress>
void ShaUpdate(Ctx* ctx, const void* bytes, size_t count, Compress compress)
{
    const uint8_t* input = static_cast<const uint8_t*>(bytes);
    // pending is below B between calls, so there is room for at least one byte.
    const size_t room = B - ctx->pending;
    const size_t take = count < room ? count : room;
    if (take > 0)
        std::memcpy(ctx->block + ctx->pending, input, take);
    // The block is still not full: with B = 64, 60 pending and 3 new bytes just wait. Reaching
    // exactly 64 goes on and compresses at once, which keeps pending below B. A count of 0 ends
    // here without reading the input.
    if (ctx->pending + count < B)
    {
        ctx->pending += static_cast<uint32_t>(count);
        return;
    }
    // With B = 64, 10 pending and 200 new bytes: take is 54, rest 146, whole 2 and tail 18. Then
    // total grows by 192 and pending becomes 18, together the 210 bytes seen.
    const size_t rest = count - take;
    const size_t whole = rest / B;
    const size_t tail = rest % B;
    // The gathered block holds the older bytes, so it must be compressed before the blocks taken
    // straight from the input.
    compress(ctx->h, ctx->block, 1);
    compress(ctx->h, input + take, whole);
    // Only now may the block be overwritten, as its old content has been compressed.
    if (tail > 0)
        std::memcpy(ctx->block, input + take + whole * B, tail);
    // total counts compressed bytes only; the message length is total + pending.
    ctx->total += (whole + 1) * B;
    ctx->pending = static_cast<uint32_t>(tail);
}

// Padding: 0x80, zeros, then the message bit length big-endian in the last lengthBytes.
template <class Ctx, size_t B, size_t LengthBytes, class Compress>
void ShaPad(Ctx* ctx, Compress compress)
{
    // Taken before padding, which must not count towards the length. The times 8 pushes the top
    // three bits of the byte count out.
    const uint64_t bits = (ctx->total + ctx->pending) * 8;
    // The marker byte and the length must fit behind the pending bytes. With 64-byte blocks 55
    // pending bytes still fit in one block (55 + 1 + 8 = 64) and 56 need a second; with 128-byte
    // blocks the limit is 111. ctx->block must therefore have room for 2 * B bytes.
    const size_t blocks = (ctx->pending + 1 + LengthBytes > B) ? 2 : 1;
    const size_t end = blocks * B;
    ctx->block[ctx->pending] = 0x80;
    // Clears up to the end, length field included, so the length is stored afterwards. For a
    // 3-byte message the marker is at 3, bytes 4 to 63 become 0, and the last byte then gets 24.
    std::memset(ctx->block + ctx->pending + 1, 0, end - ctx->pending - 1);
    // The length field's upper bytes stay zero beyond 64 bits.
    Store64BE(ctx->block + end - 8, bits);
    // Puts the three bits lost by the times 8 into the lowest byte of the upper half of a 16-byte
    // length field.
    if (LengthBytes > 8)
        ctx->block[end - 9] = static_cast<uint8_t>((ctx->total + ctx->pending) >> 61);
    // h now includes the padding while total and pending are unchanged, so a second Final on the
    // same context would give a different digest.
    compress(ctx->h, ctx->block, blocks);
}

// N counts state words, so 4 * N bytes are written: 28 for 7 words, 32 for 8.
template <size_t N>
void ShaStore32(const uint32_t* h, uint8_t* digest)
{
    for (size_t i = 0; i < N; ++i)
        Store32BE(digest + 4 * i, h[i]);
}

// Writes 8 * N bytes: 48 for 6 words, 64 for 8.
template <size_t N>
void ShaStore64(const uint64_t* h, uint8_t* digest)
{
    for (size_t i = 0; i < N; ++i)
        Store64BE(digest + 8 * i, h[i]);
}

// The block is left as it is, since bytes at pending and beyond are written before they are read.
// Taking iv by array reference keeps sizeof(iv) the size of all eight words, not of a pointer.
void Init256(Sha256Context* ctx, const uint32_t (&iv)[8])
{
    ctx->total = 0;
    ctx->pending = 0;
    std::memcpy(ctx->h, iv, sizeof(iv));
}

void Init512(Sha512Context* ctx, const uint64_t (&iv)[8])
{
    ctx->total = 0;
    ctx->pending = 0;
    std::memcpy(ctx->h, iv, sizeof(iv));
}

// Different start values keep a SHA-224 digest from being just a shortened SHA-256 one. These
// words are the lower halves of kIv384.
const uint32_t kIv224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                            0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
// These words are the upper halves of kIv512.
const uint32_t kIv256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
// Separate from kIv512 for the same reason as kIv224 from kIv256.
const uint64_t kIv384[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull,
                            0x152fecd8f70e5939ull, 0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
                            0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
const uint64_t kIv512[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                            0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                            0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};

} // namespace

// Returns the former setting so that a caller can put it back, for instance after comparing both
// paths. Allowing the extensions does not force them: HasShaNi still asks the processor. SHA-384
// and SHA-512 are not affected.
bool Sha2UseProcessorExtensions(bool allow)
{
#if defined(__x86_64__)
    const bool before = sAllowShaNi;
    sAllowShaNi = allow;
    return before;
#else
    (void)allow;
    // There is only the portable path here, so the setting is never on.
    return false;
#endif
}

namespace {
// The context lives on the stack, so calls on different threads share no hash state. digest must
// hold the full size of the chosen hash.
template <class Context, void (*Init)(Context*), void (*Update)(Context*, const void*, size_t),
          void (*Final)(Context*, uint8_t*)>
void OneShot(const void* bytes, size_t count, uint8_t* digest)
{
    Context ctx;
    Init(&ctx);
    Update(&ctx, bytes, count);
    Final(&ctx, digest);
}

// The members of a family share their compression and padding; they differ in start values
// and in how many state words the digest keeps.
template <size_t Words>
void Final256(Sha256Context* ctx, uint8_t* digest)
{
    // 64-byte blocks end in an 8-byte length, 128-byte ones in a 16-byte length. The state may be
    // read only after the padding has been compressed.
    ShaPad<Sha256Context, 64, 8>(ctx, Sha256Blocks);
    ShaStore32<Words>(ctx->h, digest);
}

template <size_t Words>
void Final512(Sha512Context* ctx, uint8_t* digest)
{
    ShaPad<Sha512Context, 128, 16>(ctx, Sha512Blocks);
    ShaStore64<Words>(ctx->h, digest);
}
} // namespace

void Sha224Init(Sha224Context* ctx)
{
    Init256(ctx, kIv224);
}
void Sha224Update(Sha224Context* ctx, const void* bytes, size_t count)
{
    // Start values play no part here, so SHA-224 input goes through the SHA-256 code unchanged.
    Sha256Update(ctx, bytes, count);
}
void Sha224Final(Sha224Context* ctx, uint8_t* digest)
{
    // Leaves out h[7], for 28 bytes.
    Final256<7>(ctx, digest);
}
void Sha224(const void* bytes, size_t count, uint8_t* digest)
{
    OneShot<Sha224Context, Sha224Init, Sha224Update, Sha224Final>(bytes, count, digest);
}

void Sha256Init(Sha256Context* ctx)
{
    Init256(ctx, kIv256);
}
void Sha256Update(Sha256Context* ctx, const void* bytes, size_t count)
{
    ShaUpdate<Sha256Context, 64>(ctx, bytes, count, Sha256Blocks);
}
void Sha256Final(Sha256Context* ctx, uint8_t* digest)
{
    // Keeps all eight words, for 32 bytes.
    Final256<8>(ctx, digest);
}
void Sha256(const void* bytes, size_t count, uint8_t* digest)
{
    OneShot<Sha256Context, Sha256Init, Sha256Update, Sha256Final>(bytes, count, digest);
}

void Sha384Init(Sha384Context* ctx)
{
    Init512(ctx, kIv384);
}
void Sha384Update(Sha384Context* ctx, const void* bytes, size_t count)
{
    Sha512Update(ctx, bytes, count);
}
void Sha384Final(Sha384Context* ctx, uint8_t* digest)
{
    // Leaves out h[6] and h[7], for 48 bytes.
    Final512<6>(ctx, digest);
}
void Sha384(const void* bytes, size_t count, uint8_t* digest)
{
    OneShot<Sha384Context, Sha384Init, Sha384Update, Sha384Final>(bytes, count, digest);
}

void Sha512Init(Sha512Context* ctx)
{
    Init512(ctx, kIv512);
}
void Sha512Update(Sha512Context* ctx, const void* bytes, size_t count)
{
    ShaUpdate<Sha512Context, 128>(ctx, bytes, count, Sha512Blocks);
}
void Sha512Final(Sha512Context* ctx, uint8_t* digest)
{
    // Keeps all eight words, for 64 bytes.
    Final512<8>(ctx, digest);
}
void Sha512(const void* bytes, size_t count, uint8_t* digest)
{
    OneShot<Sha512Context, Sha512Init, Sha512Update, Sha512Final>(bytes, count, digest);
}

namespace {

// The hash operations of one family member, for the shared HMAC code.
template <class Ctx, size_t BlockSize, size_t DigestSize, void (*Init)(Ctx*),
          void (*Update)(Ctx*, const void*, size_t), void (*Final)(Ctx*, uint8_t*)>
struct HashOps
{
    using Context = Ctx;
    // Compile-time constants, because the HMAC code sizes its local arrays with kDigest.
    static constexpr size_t kBlock = BlockSize;
    static constexpr size_t kDigest = DigestSize;
    // Needed only for keys longer than a block.
    static void Hash(const void* bytes, size_t count, uint8_t* digest)
    {
        OneShot<Ctx, Init, Update, Final>(bytes, count, digest);
    }
};

using Ops224 = HashOps<Sha224Context, 64, 28, Sha224Init, Sha224Update, Sha224Final>;
using Ops256 = HashOps<Sha256Context, 64, 32, Sha256Init, Sha256Update, Sha256Final>;
using Ops384 = HashOps<Sha384Context, 128, 48, Sha384Init, Sha384Update, Sha384Final>;
using Ops512 = HashOps<Sha512Context, 128, 64, Sha512Init, Sha512Update, Sha512Final>;

template <class Ops, class HmacCtx, void (*Init)(typename Ops::Context*),
          void (*Update)(typename Ops::Context*, const void*, size_t)>
void HmacInit(HmacCtx* ctx, const void* key, size_t keyLength)
{
    // Declared outside the branch because k may point into it until the loop ends.
    uint8_t hashedKey[Ops::kDigest];
    const uint8_t* k = static_cast<const uint8_t*>(key);
    size_t n = keyLength;
    // A key of exactly one block is used as it is. For SHA-256, 64 bytes stay 64, while 65 are
    // replaced by their 32-byte digest.
    if (keyLength > Ops::kBlock)
    {
        Ops::Hash(key, keyLength, hashedKey);
        k = hashedKey;
        n = Ops::kDigest;
    }
    for (size_t i = 0; i < Ops::kBlock; ++i)
    {
        // Shorter keys are filled up with zeros, so a key and the same key with zero bytes added,
        // up to one block, give the same MAC. With a length of 0 the key pointer is not read.
        const uint8_t b = i < n ? k[i] : 0;
        // The two constants give the inner and outer hash different keys from one: a key byte of
        // 0x0B becomes 0x3D here and 0x57 in the outer key.
        ctx->innerKey[i] = b ^ 0x36;
        ctx->outerKey[i] = b ^ 0x5C;
    }
    // Each context takes in exactly one block, so it is compressed at once and nothing stays
    // pending.
    Init(&ctx->inside);
    Update(&ctx->inside, ctx->innerKey, Ops::kBlock);
    Init(&ctx->outside);
    Update(&ctx->outside, ctx->outerKey, Ops::kBlock);
    // Saved after the key block and before any message byte, so Reinit can start the next message
    // under the same key by copying, without the key and without compressing those blocks again.
    ctx->insideSaved = ctx->inside;
    ctx->outsideSaved = ctx->outside;
}

template <class Ops, class HmacCtx, void (*Update)(typename Ops::Context*, const void*, size_t),
          void (*Final)(typename Ops::Context*, uint8_t*)>
void HmacFinal(HmacCtx* ctx, uint8_t* mac, size_t macLength)
{
    uint8_t inner[Ops::kDigest];
    // The message went only into the inside context; its digest becomes the message of the outer
    // hash, which already holds its key block.
    Final(&ctx->inside, inner);
    Update(&ctx->outside, inner, Ops::kDigest);
    // The full tag goes to a local array first, since Final writes the whole digest and mac may be
    // shorter.
    uint8_t tag[Ops::kDigest];
    Final(&ctx->outside, tag);
    // A short macLength keeps the first bytes of the tag. A long one is capped: 40 with SHA-256
    // writes 32 bytes and leaves the last 8 of mac untouched.
    std::memcpy(mac, tag, macLength < Ops::kDigest ? macLength : Ops::kDigest);
}

} // namespace

// Makes the five public functions of one HMAC by pasting N into the names, so N needs a matching
// Ops alias, hash functions and context type. After Final, call Reinit for the same key or Init
// for a new one.
#define DEFINE_HMAC(N)                                                                                                \
    void HmacSha##N##Init(HmacSha##N##Context* ctx, const void* key, size_t keyLength)                                \
    {                                                                                                                  \
        HmacInit<Ops##N, HmacSha##N##Context, Sha##N##Init, Sha##N##Update>(ctx, key, keyLength);                      \
    }                                                                                                                  \
    void HmacSha##N##Reinit(HmacSha##N##Context* ctx)                                                                 \
    {                                                                                                                  \
        ctx->inside = ctx->insideSaved;                                                                                \
        ctx->outside = ctx->outsideSaved;                                                                              \
    }                                                                                                                  \
    void HmacSha##N##Update(HmacSha##N##Context* ctx, const void* bytes, size_t count)                                \
    {                                                                                                                  \
        Sha##N##Update(&ctx->inside, bytes, count);                                                                    \
    }                                                                                                                  \
    void HmacSha##N##Final(HmacSha##N##Context* ctx, uint8_t* mac, size_t macLength)                                  \
    {                                                                                                                  \
        HmacFinal<Ops##N, HmacSha##N##Context, Sha##N##Update, Sha##N##Final>(ctx, mac, macLength);                    \
    }                                                                                                                  \
    void HmacSha##N(const void* key, size_t keyLength, const void* bytes, size_t count, uint8_t* mac,                 \
                    size_t macLength)                                                                                  \
    {                                                                                                                  \
        HmacSha##N##Context ctx;                                                                                       \
        HmacSha##N##Init(&ctx, key, keyLength);                                                                        \
        HmacSha##N##Update(&ctx, bytes, count);                                                                        \
        HmacSha##N##Final(&ctx, mac, macLength);                                                                       \
    }

DEFINE_HMAC(224)
DEFINE_HMAC(256)
DEFINE_HMAC(384)
DEFINE_HMAC(512)

#undef DEFINE_HMAC
