#pragma once
#include <cstdint>

// Marsaglia's xorshift128 generator. Small, allocation-free and copied by value; each
// instance belongs to one thread.
class XorShift128
{
public:
    XorShift128() = default;
    XorShift128(uint32_t p, uint32_t q, uint32_t r, uint32_t s) { Seed(p, q, r, s); }

    // Zero words after the first are derived from it: y = p*p, z = p*y, w = p*z (mod 2^32).
    void Seed(uint32_t p, uint32_t q, uint32_t r, uint32_t s)
    {
        x = p;
        y = q != 0 ? q : p * p;
        z = r != 0 ? r : p * y;
        w = s != 0 ? s : p * z;
    }

    // The engine's general-use generator (idles, particles, acting, dialog shuffles). It keeps its
    // default state for the process: scripts have a generator of their own, which they reseed.
    // Main thread only.
    static XorShift128& Shared();

    uint32_t Next()
    {
        const uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        return w;
    }

    uint32_t x = 123456789;
    uint32_t y = 362436069;
    uint32_t z = 521288629;
    uint32_t w = 88675123;
};
