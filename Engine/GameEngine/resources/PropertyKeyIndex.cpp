#include "resources/PropertyKeyIndex.h"

#include <new>

std::atomic<uint64_t> PropertyKeyEpoch::sValue{1};

namespace {

constexpr uint32_t kFirstCapacity = 16;

} // namespace

void PropertyKeyIndex::Mark(uint64_t key)
{
    const uint64_t h = Spread(key);
    mpFilter[uint32_t(h >> mShift) >> kSlotsPerFilterWordLog2] |= FilterBits(h);
}

void PropertyKeyIndex::RebuildFilter()
{
    const uint32_t capacity = mMask + 1;
    for (uint32_t w = 0; w < capacity >> kSlotsPerFilterWordLog2; ++w)
        mpFilter[w] = 0;
    for (uint32_t i = 0; i < capacity; ++i)
        if (mpKeys[i] != 0)
            Mark(mpKeys[i]);
    mErasedSinceFilter = 0;
}

void PropertyKeyIndex::Place(uint64_t key, void* pRecord)
{
    Mark(key);
    uint32_t i = Home(key);
    while (mpKeys[i] != 0)
        i = (i + 1) & mMask;
    mpKeys[i] = key;
    mpRecords[i] = pRecord;
}

bool PropertyKeyIndex::Grow()
{
    uint32_t oldCapacity = mpKeys ? mMask + 1 : 0;
    uint32_t capacity = oldCapacity ? oldCapacity * 2 : kFirstCapacity;
    uint64_t* pOldKeys = mpKeys;
    void** pOldRecords = mpRecords;
    // One block: the keys, the record pointers (both eight bytes), then a filter word per
    // sixteen slots.
    const size_t filterWords = capacity >> kSlotsPerFilterWordLog2;
    uint64_t* pBlock = new (std::nothrow) uint64_t[size_t(capacity) * 2 + filterWords]();
    if (!pBlock)
        return false;
    mpKeys = pBlock;
    mpRecords = reinterpret_cast<void**>(pBlock + capacity);
    mpFilter = pBlock + size_t(capacity) * 2;
    mErasedSinceFilter = 0;
    mMask = capacity - 1;
    mShift = 64 - uint32_t(__builtin_ctz(capacity));
    for (uint32_t i = 0; i < oldCapacity; ++i)
        if (pOldKeys[i] != 0)
            Place(pOldKeys[i], pOldRecords[i]);
    delete[] pOldKeys;
    return true;
}

bool PropertyKeyIndex::Insert(uint64_t key, void* pRecord)
{
    // At most half full: a miss ends within a probe or two, mostly in the same cache line.
    if (!mpKeys || (mCount + 1) * 2 > mMask + 1)
    {
        if (!Grow())
        {
            Clear();
            return false;
        }
    }
    if (key == 0)
        mpZeroRecord = pRecord;
    else
        Place(key, pRecord);
    ++mCount;
    return true;
}

void PropertyKeyIndex::Erase(uint64_t key)
{
    if (!mpKeys)
        return;
    if (key == 0)
    {
        if (mpZeroRecord)
        {
            mpZeroRecord = nullptr;
            --mCount;
        }
        return;
    }
    uint32_t i = Home(key);
    while (mpKeys[i] != 0 && mpKeys[i] != key)
        i = (i + 1) & mMask;
    if (mpKeys[i] == 0)
        return;
    // Shift later members of the run back, so no probe meets a hole before its key.
    uint32_t hole = i;
    for (uint32_t j = (i + 1) & mMask; mpKeys[j] != 0; j = (j + 1) & mMask)
    {
        uint32_t home = Home(mpKeys[j]);
        // The entry stays when its home lies in (hole, j], cyclically.
        bool between = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (between)
            continue;
        mpKeys[hole] = mpKeys[j];
        mpRecords[hole] = mpRecords[j];
        hole = j;
    }
    mpKeys[hole] = 0;
    mpRecords[hole] = nullptr;
    --mCount;
    // Stale bits only cost probes; the filter is remade once they could be a fair share.
    if (++mErasedSinceFilter > mCount / 2 + 8)
        RebuildFilter();
}

void PropertyKeyIndex::Clear()
{
    delete[] mpKeys;
    mpKeys = nullptr;
    mpRecords = nullptr;
    mpFilter = nullptr;
    mErasedSinceFilter = 0;
    mpZeroRecord = nullptr;
    mMask = 0;
    mShift = 63;
    mCount = 0;
}
