#pragma once
// The benchmarks' fixed pseudo-random sequence (xorshift32): the same inputs every run, and for
// the engine's side and the baseline it is measured against.
#include <cstdint>
#include <utility>
#include <vector>

class BenchRandom
{
public:
    uint32_t Next()
    {
        mState ^= mState << 13;
        mState ^= mState >> 17;
        mState ^= mState << 5;
        return mState;
    }
    // In [0, 1).
    float Unit() { return float(Next()) / 4294967296.0f; }
    // A scattered order of the items.
    template <class T>
    void Shuffle(std::vector<T>& items)
    {
        for (size_t i = items.size() - 1; i > 0 && i < items.size(); --i)
            std::swap(items[i], items[Next() % (i + 1)]);
    }

private:
    uint32_t mState = 2463534242u;
};
