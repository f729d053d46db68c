#pragma once
// An open-addressed table from a key's 64-bit symbol value to its record, kept beside a
// property set's ordered key map: the map gives the order (iteration, serialisation,
// callbacks), the table answers a lookup in about one probe instead of a tree descent.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

// Moves on whenever any set's key map gains or loses a key (records are made or freed only
// then) and whenever a parent list changes shape: a lookup through parents remembered at one
// value still answers alike while it stands.
namespace PropertyKeyEpoch
{
extern std::atomic<uint64_t> sValue;
inline uint64_t Get()
{
    return sValue.load(std::memory_order_relaxed);
}
inline void Move()
{
    sValue.fetch_add(1, std::memory_order_relaxed);
}
} // namespace PropertyKeyEpoch

class PropertyKeyIndex
{
public:
    PropertyKeyIndex() = default;
    ~PropertyKeyIndex() { Clear(); }
    PropertyKeyIndex(const PropertyKeyIndex&) = delete;
    PropertyKeyIndex& operator=(const PropertyKeyIndex&) = delete;

    bool IsBuilt() const { return mpKeys != nullptr; }
    uint32_t GetCount() const { return mCount; }

    // The record stored under the key, or null. A word of filter bits per sixteen home slots
    // answers most misses without a probe (a lookup through parents misses in most sets); probes
    // touch only the key array (eight keys a cache line). 0 marks a free slot, so the key 0 is
    // kept apart.
    void* Find(uint64_t key) const
    {
        if (key == 0)
            return mpZeroRecord;
        const uint64_t h = Spread(key);
        uint32_t i = uint32_t(h >> mShift);
        const uint64_t bits = FilterBits(h);
        if ((mpFilter[i >> kSlotsPerFilterWordLog2] & bits) != bits)
            return nullptr;
        for (;;)
        {
            uint64_t k = mpKeys[i];
            if (k == key)
                return mpRecords[i];
            if (k == 0)
                return nullptr;
            i = (i + 1) & mMask;
        }
    }

    // The key must not be present; false when the table could not grow (it is then dropped,
    // and the caller falls back to its map).
    bool Insert(uint64_t key, void* pRecord);
    void Erase(uint64_t key);
    void Clear();

private:
    static constexpr uint32_t kSlotsPerFilterWordLog2 = 4;

    // Symbol values are CRCs already; the multiply spreads them over the high bits.
    static uint64_t Spread(uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }
    static uint64_t FilterBits(uint64_t h) { return (1ull << ((h >> 8) & 63)) | (1ull << ((h >> 14) & 63)); }
    uint32_t Home(uint64_t key) const { return uint32_t(Spread(key) >> mShift); }
    bool Grow();
    void Place(uint64_t key, void* pRecord);
    void Mark(uint64_t key);
    void RebuildFilter();

    // What a probe reads comes first, so it shares a cache line.
    uint64_t* mpFilter = nullptr;
    uint64_t* mpKeys = nullptr; // capacity keys, capacity record pointers, the filter: one block
    uint32_t mMask = 0;
    uint32_t mShift = 63;
    void** mpRecords = nullptr;
    void* mpZeroRecord = nullptr;
    uint32_t mErasedSinceFilter = 0; // erased keys leave their bits set until the filter is remade
    uint32_t mCount = 0;
};

// A property set's own keys: the ordered map plus its index. Small maps are searched in the
// tree; the index is made once the map holds more than a few keys.
template <class Tree>
class IndexedKeyMap
{
public:
    using Value = typename Tree::mapped_type;
    using iterator = typename Tree::iterator;
    using const_iterator = typename Tree::const_iterator;
    static constexpr size_t kIndexFrom = 6;

    IndexedKeyMap() = default;
    // As in erase, the index lets go before the records go.
    ~IndexedKeyMap()
    {
        clear();
    }
    IndexedKeyMap(const IndexedKeyMap&) = delete;
    IndexedKeyMap& operator=(const IndexedKeyMap&) = delete;

    iterator begin() { return mTree.begin(); }
    iterator end() { return mTree.end(); }
    const_iterator begin() const { return mTree.begin(); }
    const_iterator end() const { return mTree.end(); }
    size_t size() const { return mTree.size(); }
    bool empty() const { return mTree.empty(); }

    Value* Find(uint64_t key)
    {
        if (mIndex.IsBuilt())
            return static_cast<Value*>(mIndex.Find(key));
        return FindInTree(key);
    }
    // The ordered map's own descent, without the index.
    Value* FindInTree(uint64_t key)
    {
        auto it = mTree.find(key);
        return it == mTree.end() ? nullptr : &it->second;
    }
    size_t count(uint64_t key) { return Find(key) ? 1 : 0; }
    iterator find(uint64_t key) { return mTree.find(key); }

    std::pair<iterator, bool> try_emplace(uint64_t key)
    {
        auto result = mTree.try_emplace(key);
        if (!result.second)
            return result;
        PropertyKeyEpoch::Move();
        if (mIndex.IsBuilt())
            mIndex.Insert(key, &result.first->second);
        else if (mTree.size() > kIndexFrom)
            BuildIndex();
        return result;
    }
    // The index lets go first: the value's destructor may look keys up.
    void erase(iterator it)
    {
        if (mIndex.IsBuilt())
            mIndex.Erase(it->first);
        // Before and after: a lookup made while the value is destroyed is not kept either.
        PropertyKeyEpoch::Move();
        mTree.erase(it);
        PropertyKeyEpoch::Move();
    }
    void clear()
    {
        mIndex.Clear();
        if (mTree.empty())
            return;
        PropertyKeyEpoch::Move();
        mTree.clear();
        PropertyKeyEpoch::Move();
    }

private:
    void BuildIndex()
    {
        for (auto& entry : mTree)
            if (!mIndex.Insert(entry.first, &entry.second))
                return;
    }

    PropertyKeyIndex mIndex;
    Tree mTree;
};
