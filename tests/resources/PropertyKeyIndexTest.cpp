#include <algorithm>
#include <cctype>
#include <functional>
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

// The typed read answers with the record the walk found, when it holds an int.
void ExpectTypedReadMatches(PropertySet& set, const Symbol& key, PropertySet::KeyInfo* pExpected, const char* change,
                            size_t index)
{
    const bool holdsInt = pExpected && pExpected->mValue.GetType() == GetMetaClassDescription<int32_t>();
    int32_t value = -1;
    EXPECT_EQ(set.GetKeyValue(key, value), holdsInt) << "after " << change << ": set " << index << " key " << key.GetCRC();
    if (holdsInt)
    {
        EXPECT_EQ(value, *static_cast<const int32_t*>(pExpected->mValue.GetValue()))
            << "after " << change << ": set " << index << " key " << key.GetCRC();
    }
}

// Every set and key answers through GetKeyInfo and the typed read as the plain walk over the
// lists does.
void ExpectLookupsMatchTheWalk(std::vector<std::unique_ptr<PropertySet>>& sets, const std::vector<std::string>& names,
                               const char* change)
{
    for (size_t i = 0; i < sets.size(); ++i)
    {
        if (!sets[i])
            continue;
        for (const std::string& name : names)
        {
            Symbol key(name.c_str());
            PropertySet::KeyInfo* pExpected = nullptr;
            PropertySet* pExpectedOwner = ReferenceOwner(*sets[i], key, &pExpected);
            PropertySet::KeyInfo* pKey = nullptr;
            PropertySet* pOwner = nullptr;
            sets[i]->GetKeyInfo(key, &pKey, &pOwner, PropertySet::eKeyInfo_SearchParents);
            EXPECT_EQ(pKey, pExpected) << "after " << change << ": set " << i << " key " << name;
            EXPECT_EQ(pOwner, pExpectedOwner) << "after " << change << ": set " << i << " key " << name;
            ExpectTypedReadMatches(*sets[i], key, pExpected, change, i);
        }
    }
}

// The search order a set keeps of its ancestors must follow every change of the graph below it:
// each row changes the parents (through the set's calls, the list's own calls, an entry edited
// in place, the container interface) or the object a parent handle names, and every lookup of
// every set must then still answer as the walk over the lists does.
TEST_F(PropertyKeyLookupTest, CachedSearchOrderFollowsEveryParentChange)
{
    // 0 -> [1, 2]; 1 -> [3]; 2 -> [3, 4]; 3 -> [5]; 6, 7, 8 stand by.
    constexpr int kSets = 9;
    std::vector<std::unique_ptr<PropertySet>> sets;
    for (int i = 0; i < kSets; ++i)
        sets.push_back(std::make_unique<PropertySet>());
    auto h = [&](int i) { return sets[size_t(i)]->GetHandle(); };
    sets[0]->AddParent(h(1));
    sets[0]->AddParent(h(2));
    sets[1]->AddParent(h(3));
    sets[2]->AddParent(h(3));
    sets[2]->AddParent(h(4));
    sets[3]->AddParent(h(5));
    std::vector<std::string> names = {"shared", "Deep Key", "not a key"};
    for (int i = 0; i < kSets; ++i)
    {
        names.push_back("own " + std::to_string(i));
        sets[size_t(i)]->SetKeyValue(Symbol(names.back().c_str()), int32_t(i));
        // Sets 1, 3, 5 and 7 shadow a common key; 5 and 8 are large enough to be indexed.
        if (i % 2 == 1)
            sets[size_t(i)]->SetKeyValue(Symbol("shared"), int32_t(100 + i));
        if (i == 5 || i == 8)
            for (int k = 0; k < 12; ++k)
                sets[size_t(i)]->SetKeyValue(Symbol(("filler " + std::to_string(k)).c_str()), int32_t(k));
    }
    sets[8]->SetKeyValue(Symbol("Deep Key"), int32_t(8));
    PropertySet::RunDeferredCallbacks();
    ExpectLookupsMatchTheWalk(sets, names, "building");

    HandleObjectInfo* pInfo3 = h(3).GetHandleObjectInfo();
    struct Change
    {
        const char* mName;
        std::function<void()> mApply;
    };
    const Change changes[] = {
        {"a parent added at the back, deep", [&] { sets[5]->AddParent(h(8)); }},
        {"a parent added at the front", [&] { sets[1]->AddParent(h(7), false, true, true); }},
        {"a parent moved to the front", [&] { sets[2]->MoveParentToFront(h(4)); }},
        {"a key added to an ancestor", [&] { sets[4]->SetKeyValue(Symbol("shared"), int32_t(44)); }},
        {"a key removed from an ancestor", [&] { sets[1]->RemoveKey(Symbol("SHARED")); }},
        {"a parent removed, deep", [&] { sets[3]->RemoveParent(h(5)); }},
        {"an entry appended through the list", [&] {
             sets[4]->mParentList.emplace_back();
             sets[4]->mParentList.back().mhParent = h(6);
         }},
        {"an entry's handle changed in place", [&] { sets[4]->mParentList.back().mhParent = h(8); }},
        {"an entry emptied in place", [&] { sets[4]->mParentList.back().mhParent = Handle<PropertySet>(); }},
        {"an entry removed through the container interface", [&] {
             ContainerInterface& list = sets[4]->mParentList;
             list.RemoveElement(0);
         }},
        {"a handle naming another set", [&] { pInfo3->mpObject = sets[6].get(); }},
        {"a handle naming no set", [&] { pInfo3->mpObject = nullptr; }},
        {"a handle naming its set again", [&] { pInfo3->mpObject = sets[3].get(); }},
        {"a parent destroyed", [&] {
             sets[7].reset();
             PropertySet::RunDeferredCallbacks();
         }},
        {"a set made in a freed set's place", [&] {
             sets[7] = std::make_unique<PropertySet>();
             sets[7]->SetKeyValue(Symbol("shared"), int32_t(77));
             sets[7]->AddParent(h(8));
             sets[1]->AddParent(h(7), false, true, true);
         }},
        {"a middle set's parents cleared", [&] { sets[2]->ClearParents(0); }},
        {"every parent of the root removed", [&] {
             sets[0]->RemoveParent(h(1));
             sets[0]->RemoveParent(h(2));
         }},
        {"parents given back to the root", [&] {
             sets[0]->AddParent(h(2));
             sets[0]->AddParent(h(1));
         }},
    };
    for (const Change& change : changes)
    {
        // Each row starts from orders made and used, and from lookups remembered (a set looked
        // up through its parents often keeps its answers), so a stale one would answer.
        for (int pass = 0; pass < 6; ++pass)
            ExpectLookupsMatchTheWalk(sets, names, "warming up");
        change.mApply();
        ExpectLookupsMatchTheWalk(sets, names, change.mName);
    }
}

// Remembered answers of a set asked for more keys than its buckets hold, among them keys that
// share their low word (the part a bucket entry compares first): between rounds of lookups keys
// come and go in every set of the chain and a parent entry is pointed elsewhere and back, and
// every lookup still answers as the walk over the lists does.
TEST_F(PropertyKeyLookupTest, CrowdedRememberedLookupsFollowEveryChange)
{
    // child -> a -> b -> c; child -> d.
    std::vector<std::unique_ptr<PropertySet>> sets;
    for (int i = 0; i < 5; ++i)
        sets.push_back(std::make_unique<PropertySet>());
    PropertySet& child = *sets[0];
    child.AddParent(sets[1]->GetHandle());
    child.AddParent(sets[4]->GetHandle());
    sets[1]->AddParent(sets[2]->GetHandle());
    sets[2]->AddParent(sets[3]->GetHandle());
    // Keys in pairs whose low 32 bits are equal.
    std::vector<Symbol> keys;
    for (uint64_t k = 1; k <= 1500; ++k)
    {
        const uint64_t low = k * 0x9E3779B1u & 0xFFFFFFFFu;
        keys.push_back(Symbol((k << 32) | low));
        keys.push_back(Symbol(((k + 5000) << 32) | low));
    }
    std::mt19937 rng(23);
    for (const Symbol& key : keys)
        sets[rng() % sets.size()]->SetKeyValue(key, int32_t(rng() % 1000));
    PropertySet::RunDeferredCallbacks();

    auto lookupsMatch = [&](const char* change, int round) {
        // Most keys of the universe, in an order that changes from round to round.
        for (int n = 0; n < 3000; ++n)
        {
            const Symbol& key = keys[rng() % keys.size()];
            PropertySet::KeyInfo* pExpected = nullptr;
            PropertySet* pExpectedOwner = ReferenceOwner(child, key, &pExpected);
            PropertySet::KeyInfo* pKey = nullptr;
            PropertySet* pOwner = nullptr;
            child.GetKeyInfo(key, &pKey, &pOwner, PropertySet::eKeyInfo_SearchParents);
            ASSERT_EQ(pKey, pExpected) << change << " round " << round << " key " << key.GetCRC();
            ASSERT_EQ(pOwner, pExpectedOwner) << change << " round " << round << " key " << key.GetCRC();
            if (n % 2 == 0)
                ExpectTypedReadMatches(child, key, pExpected, change, 0);
        }
    };
    Handle<PropertySet> hB = sets[2]->GetHandle();
    Handle<PropertySet> hD = sets[4]->GetHandle();
    struct Change
    {
        const char* mName;
        std::function<void()> mApply;
    };
    const Change changes[] = {
        {"nothing", [] {}},
        {"keys removed here and there", [&] {
             for (int n = 0; n < 40; ++n)
                 sets[rng() % sets.size()]->RemoveKey(keys[rng() % keys.size()]);
         }},
        {"keys made here and there", [&] {
             for (int n = 0; n < 40; ++n)
                 sets[rng() % sets.size()]->SetKeyValue(keys[rng() % keys.size()], int32_t(n));
         }},
        {"one key made in the child", [&] { child.SetKeyValue(keys[rng() % keys.size()], int32_t(-7)); }},
        {"a's entry pointed at d", [&] { sets[1]->mParentList.front().mhParent = hD; }},
        {"a's entry pointed at b again", [&] { sets[1]->mParentList.front().mhParent = hB; }},
        {"c emptied", [&] { sets[3]->ClearKeys(false); }},
        {"c filled again", [&] {
             for (size_t k = 0; k < keys.size(); k += 3)
                 sets[3]->SetKeyValue(keys[k], int32_t(k));
         }},
    };
    for (int round = 0; round < 2; ++round)
        for (const Change& change : changes)
        {
            lookupsMatch("before the change", round);
            change.mApply();
            PropertySet::RunDeferredCallbacks();
            lookupsMatch(change.mName, round);
        }
}

// Remembered answers through parents (the lookups repeated until the set keeps them) still visit
// every set the walk visits, in its order: each parent up to the one holding the key is stamped
// used in the current frame, the ones after it are not; a key made in an earlier set or removed
// from the holder is seen at once, in every row of this table.
TEST_F(PropertyKeyLookupTest, RememberedLookupsStampAndFollowKeyChanges)
{
    // child -> a -> b; child -> c. The key lives in b, so a lookup stamps a and b, never c.
    std::vector<std::unique_ptr<PropertySet>> sets;
    for (int i = 0; i < 4; ++i)
        sets.push_back(std::make_unique<PropertySet>());
    PropertySet& child = *sets[0];
    PropertySet& a = *sets[1];
    PropertySet& b = *sets[2];
    PropertySet& c = *sets[3];
    child.AddParent(a.GetHandle());
    child.AddParent(c.GetHandle());
    a.AddParent(b.GetHandle());
    const Symbol key("Deep");
    b.SetKeyValue(key, int32_t(2));
    c.SetKeyValue(key, int32_t(3));
    for (int k = 0; k < 40; ++k)
        child.SetKeyValue(Symbol(("own " + std::to_string(k)).c_str()), int32_t(k));
    PropertySet::RunDeferredCallbacks();
    auto frameOf = [](PropertySet& set) { return set.GetHandle().GetHandleObjectInfo()->mLastUsedFrame; };
    auto lookup = [&](int32_t frame) {
        ResourceClock::SetFrameNumber(frame);
        int32_t value = -1;
        child.GetKeyValue(key, value);
        return value;
    };

    struct Row
    {
        const char* mName;
        std::function<void()> mApply;
        int32_t mExpected;
        bool mStampsB; // whether the lookup reaches b (a is always reached first)
        bool mStampsC;
    };
    const Row rows[] = {
        {"nothing changed", [] {}, 2, true, false},
        {"the key made in a, before b", [&] { a.SetKeyValue(key, int32_t(1)); }, 1, false, false},
        {"the key removed from a again", [&] { a.RemoveKey(key); }, 2, true, false},
        {"the key made in the child", [&] { child.SetKeyValue(key, int32_t(0)); }, 0, false, false},
        {"the child's own key removed", [&] { child.RemoveKey(key); }, 2, true, false},
        {"the key removed from b", [&] { b.RemoveKey(key); }, 3, true, true},
        {"b's keys cleared", [&] { b.ClearKeys(false); }, 3, true, true},
        {"the key removed from c too", [&] { c.RemoveKey(key); }, -1, true, true},
        {"the key given to b again", [&] { b.SetKeyValue(key, int32_t(22)); }, 22, true, false},
    };
    int32_t frame = 100;
    for (const Row& row : rows)
    {
        // Enough lookups, of this key and of others, for the child to remember its answers.
        for (int i = 0; i < 80; ++i)
        {
            lookup(frame);
            int32_t ignored = 0;
            child.GetKeyValue(Symbol(("missing " + std::to_string(i % 20)).c_str()), ignored);
        }
        row.mApply();
        PropertySet::RunDeferredCallbacks();
        for (int repeat = 0; repeat < 3; ++repeat)
        {
            ++frame;
            EXPECT_EQ(lookup(frame), row.mExpected) << row.mName;
            const bool ownHit = row.mExpected == 0;
            EXPECT_EQ(frameOf(a) == frame, !ownHit) << row.mName;
            EXPECT_EQ(frameOf(b) == frame, row.mStampsB) << row.mName;
            EXPECT_EQ(frameOf(c) == frame, row.mStampsC) << row.mName;
        }
    }
    ResourceClock::SetFrameNumber(0);
}

} // namespace
