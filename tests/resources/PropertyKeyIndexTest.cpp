#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ResourceTestUtil.h"
#include "resources/PropertyKeyIndex.h"
#include "resources/PropertySet.h"

namespace {

// The index against an ordered map under a long mix of inserts and erases, with tables grown
// and shrunk through high load: every key must answer as the map does.
TEST(PropertyKeyIndexTest, AnswersAsTheMapDoesThroughInsertsAndErases)
{
    PropertyKeyIndex index;
    std::map<uint64_t, int> reference;
    std::vector<int> records(4096);
    std::mt19937_64 rng(5);
    std::vector<uint64_t> universe;
    // Keys that differ only in high bits, only in low bits, zero, and random ones.
    for (uint64_t i = 0; i < 64; ++i)
    {
        universe.push_back(i);
        universe.push_back(i << 56);
        universe.push_back(~i);
    }
    for (int i = 0; i < 1000; ++i)
        universe.push_back(rng());
    for (int step = 0; step < 20000; ++step)
    {
        uint64_t key = universe[rng() % universe.size()];
        bool present = reference.count(key) != 0;
        if (!present && (rng() % 3) != 0)
        {
            int slot = step % int(records.size());
            ASSERT_TRUE(index.Insert(key, &records[size_t(slot)]));
            reference[key] = slot;
        }
        else if (present)
        {
            index.Erase(key);
            reference.erase(key);
        }
        if (step % 997 == 0)
        {
            for (uint64_t probe : universe)
            {
                auto it = reference.find(probe);
                void* expected = it == reference.end() ? nullptr : &records[size_t(it->second)];
                ASSERT_EQ(index.Find(probe), expected) << "step " << step << " key " << probe;
            }
            ASSERT_EQ(index.GetCount(), reference.size());
        }
    }
    index.Clear();
    EXPECT_FALSE(index.IsBuilt());
}

class PropertyKeyLookupTest : public ResourceFixture
{
};

// The lookup order as the ordered map alone answers it: own keys, then each parent in list
// order, depth first.
PropertySet* ReferenceOwner(PropertySet& set, const Symbol& key, PropertySet::KeyInfo** ppKey)
{
    if (PropertySet::KeyInfo* pKey = set.mKeyMap.FindInTree(key.GetCRC()))
    {
        *ppKey = pKey;
        return &set;
    }
    for (const PropertySet::ParentInfo& parent : set.GetParentList())
    {
        PropertySet* pParent = GetPropertySetOf(parent.mhParent);
        if (!pParent)
            continue;
        if (PropertySet* pOwner = ReferenceOwner(*pParent, key, ppKey))
            return pOwner;
    }
    return nullptr;
}

// Sets with 0 to 6 parents (some shared, some deep), keys shadowed along the way, keys removed
// again, and names that differ only in case: the indexed lookups give what the ordered-map
// walk gives, for every key of the universe and every set.
TEST_F(PropertyKeyLookupTest, IndexedLookupsMatchTheOrderedWalk)
{
    constexpr int kSets = 14;
    std::vector<std::unique_ptr<PropertySet>> sets;
    for (int i = 0; i < kSets; ++i)
        sets.push_back(std::make_unique<PropertySet>());
    std::mt19937 rng(17);
    // Set i takes up to six parents among the sets after it, so the graph has no cycle.
    for (int i = 0; i < kSets; ++i)
    {
        int parents = std::min(i % 7, kSets - 1 - i);
        for (int p = 0; p < parents; ++p)
        {
            int target = i + 1 + int(rng() % uint32_t(kSets - 1 - i));
            sets[size_t(i)]->AddParent(sets[size_t(target)]->GetHandle(), false, true, (rng() & 1) != 0);
        }
    }
    std::vector<std::string> names;
    for (int k = 0; k < 80; ++k)
        names.push_back("Key " + std::to_string(k));
    // Each set holds a different share of the keys: empty, small (tree only) and indexed.
    for (int i = 0; i < kSets; ++i)
    {
        int share = (i * 13) % 60;
        for (int n = 0; n < share; ++n)
        {
            const std::string& name = names[rng() % names.size()];
            sets[size_t(i)]->SetKeyValue(Symbol(name.c_str()), int32_t(i * 1000 + n));
        }
    }
    // Remove some again, through names in another case.
    for (int i = 0; i < kSets; i += 2)
    {
        for (int n = 0; n < 10; ++n)
        {
            std::string name = names[rng() % names.size()];
            for (char& c : name)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            sets[size_t(i)]->RemoveKey(Symbol(name.c_str()));
        }
    }
    PropertySet::RunDeferredCallbacks();

    std::vector<std::string> asked = names;
    asked.push_back("not a key");
    asked.push_back("KEY 3");
    asked.push_back("key 41");
    for (int i = 0; i < kSets; ++i)
    {
        PropertySet& set = *sets[size_t(i)];
        for (const std::string& name : asked)
        {
            Symbol key(name.c_str());
            PropertySet::KeyInfo* pExpected = nullptr;
            PropertySet* pExpectedOwner = ReferenceOwner(set, key, &pExpected);
            PropertySet::KeyInfo* pKey = nullptr;
            PropertySet* pOwner = nullptr;
            set.GetKeyInfo(key, &pKey, &pOwner, PropertySet::eKeyInfo_SearchParents);
            EXPECT_EQ(pKey, pExpected) << "set " << i << " key " << name;
            EXPECT_EQ(pOwner, pExpectedOwner) << "set " << i << " key " << name;
            EXPECT_EQ(set.HasKey(key, true), pExpected != nullptr) << "set " << i << " key " << name;
            void* pValue = pExpected ? pExpected->mValue.GetValue() : nullptr;
            EXPECT_EQ(set.GetKeyValuePointer(key, true), pValue) << "set " << i << " key " << name;
            PropertySet::KeyInfo* pOwn = set.mKeyMap.FindInTree(key.GetCRC());
            EXPECT_EQ(set.HasKey(key, false), pOwn != nullptr) << "set " << i << " key " << name;
            int32_t value = -1;
            EXPECT_EQ(set.GetKeyValue(key, value), pExpected != nullptr) << "set " << i << " key " << name;
            if (pExpected)
            {
                EXPECT_EQ(value, *static_cast<int32_t*>(pExpected->mValue.GetValue())) << "set " << i << " key " << name;
            }
        }
    }
    // Emptied sets answer nothing of their own, through the index or the tree.
    for (auto& pSet : sets)
    {
        pSet->ClearKeys(false);
        for (const std::string& name : asked)
            EXPECT_FALSE(pSet->HasKey(Symbol(name.c_str()), false)) << name;
    }
}

} // namespace
