/*
 * Checks that type descriptions are built correctly when several threads ask at once, when two
 * types reach each other, and when everything is released and built again in one process. The
 * describers run on request and leave traces in namespace variables, which the tests read
 * afterwards. Descriptions are shared by the whole process, so a test that releases them all also
 * affects later tests, which have to request their types again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "core/String.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"

namespace {

// One fresh type per round, so every round races on a description nobody has built.
template <int N>
struct RaceType
{
    int32_t mA = 0;
    float mB = 0.0f;
};

// Counts the describer runs for each RaceType, indexed by N, so N must stay below 8.
std::atomic<int> sBuilds[8];
// Threads that have started in the current round; Race resets it before launching them.
std::atomic<int> sWaiting{0};

// Two types that reach each other through their members.
struct LoopA;
struct LoopB;
// Neither struct holds the other in C++. The link exists in the describers alone, as a member at
// offset 0 that is not serialized.
struct LoopA
{
    int32_t mValue = 0;
};
struct LoopB
{
    int32_t mValue = 0;
};

// What LoopB's describer received when it asked for LoopA, kept for the test to compare.
MetaClassDescription* sSeenFromB = nullptr;

struct Rebuilt
{
    int32_t mCount = 3;
    String mText;
};

int32_t RebuiltToString(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    *static_cast<String*>(pUserData) = "rebuilt";
    return 1;
}

} // namespace

template <int N>
struct MetaDescriber<RaceType<N>>
{
    static void Describe(MetaBuilder<RaceType<N>>& b)
    {
        // The building thread has already counted itself in sWaiting, so a value of 3 means that
        // at least two others have started. Race launches four, so the wait ends.
        ++sBuilds[N];
        // Hold the build until other threads are waiting on the lock word.
        while (sWaiting.load() < 3)
            std::this_thread::yield();
        String name("RaceType<");
        name += std::to_string(N).c_str();
        name += ">";
        b.Name(name);
        b.Member("mA", &RaceType<N>::mA);
        b.Member("mB", &RaceType<N>::mB);
    }
};

META_DESCRIBED(LoopA);
META_DESCRIBED(LoopB);
META_DESCRIBED(Rebuilt);

META_DESCRIBE(LoopA)
{
    b.Name("LoopA");
    b.Member("mValue", &LoopA::mValue);
    b.MemberAt("mPartner", 0, GetMetaClassDescription<LoopB>(), MemberFlag_NotSerialized);
}

META_DESCRIBE(LoopB)
{
    b.Name("LoopB");
    sSeenFromB = GetMetaClassDescription<LoopA>(); // A is being built on this thread
    b.MemberAt("mPartner", 0, sSeenFromB, MemberFlag_NotSerialized);
}

META_DESCRIBE(Rebuilt)
{
    b.Name("Rebuilt");
    b.Extension("rebuilt");
    b.Operation(eMetaOpToString, &RebuiltToString);
    b.Member("mCount", &Rebuilt::mCount).Enum("eThree", 3);
    b.Member("mText", &Rebuilt::mText);
}

template <int N>
void Race()
{
    // Must happen before the first thread starts, or the describer would see the last round's
    // count and not wait.
    sWaiting = 0;
    std::vector<std::thread> threads;
    std::vector<MetaClassDescription*> results(4, nullptr);
    for (int t = 0; t < 4; ++t)
    {
        // Each thread writes its own slot of a vector sized beforehand, so no lock is needed; the
        // slots are read after the joins. t is captured by value because the loop changes it.
        threads.emplace_back([t, &results] {
            ++sWaiting;
            MetaClassDescription* pDesc = GetMetaClassDescription<RaceType<N>>();
            // Whoever returns sees a fully built description.
            EXPECT_TRUE(pDesc->IsInitialized());
            EXPECT_NE(pDesc->GetMemberDescription("mB"), nullptr);
            results[static_cast<size_t>(t)] = pDesc;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(sBuilds[N].load(), 1) << "round " << N;
    for (MetaClassDescription* p : results)
        EXPECT_EQ(p, results[0]);
}

TEST(MetaConcurrency, ThreadsRequestingOneDescriptionRunItsBuilderOnce)
{
    Race<0>();
    Race<1>();
    Race<2>();
    Race<3>();
    Race<4>();
    Race<5>();
    Race<6>();
    Race<7>();
}

TEST(MetaConcurrency, IntrinsicsRequestedFromManyThreadsRegisterOnce)
{
    // Drops what earlier tests have built, so the eight threads race on the first registration
    // again.
    Meta::ReleaseAllDescriptions();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            GetMetaClassDescription<float>();
            GetMetaClassDescription<String>();
            GetMetaClassDescription<uint64_t>();
        });
    for (std::thread& t : threads)
        t.join();
    std::vector<MetaClassDescription*> all;
    Meta::ForEachDescription([](MetaClassDescription* p, void* ctx) { static_cast<std::vector<MetaClassDescription*>*>(ctx)->push_back(p); }, &all);
    // A type registered twice would be listed twice, and the set would then be smaller than the
    // vector.
    EXPECT_EQ(std::set<MetaClassDescription*>(all.begin(), all.end()).size(), all.size());
    EXPECT_EQ(MetaClassDescription::FindByName("float"), GetMetaClassDescription<float>());
}

TEST(MetaConcurrency, ATypeReachingItselfThroughAMemberGetsThePartialDescription)
{
    // LoopA has to be requested first. Its describer asks for LoopB, whose describer asks for
    // LoopA again on the same thread; that inner request returns the address of the unfinished
    // description instead of waiting for itself.
    MetaClassDescription* pA = GetMetaClassDescription<LoopA>();
    EXPECT_EQ(sSeenFromB, pA);
    EXPECT_EQ(pA->GetMemberDescription("mPartner")->mpMemberDesc, GetMetaClassDescription<LoopB>());
    EXPECT_TRUE(pA->IsInitialized());
}

TEST(MetaConcurrency, ReleaseAllThenRebuildInTheSameProcess)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Rebuilt>();
    MetaClassDescription* pInt = GetMetaClassDescription<int32_t>();
    Symbol symbol = pDesc->mHash;
    EXPECT_EQ(MetaClassDescription::FindByExtension("rebuilt"), pDesc);

    Meta::ReleaseAllDescriptions();
    // The description object outlives the release: its members, operations and registration are
    // gone, but the pointer may still be read and is the one the rebuild fills again.
    EXPECT_FALSE(pDesc->IsInitialized());
    EXPECT_EQ(pDesc->mpFirstMember, nullptr);
    EXPECT_EQ(pDesc->GetOperation(eMetaOpToString), nullptr);
    EXPECT_EQ(MetaClassDescription::FindBySymbol(symbol), nullptr);
    EXPECT_EQ(MetaClassDescription::FindByName("int32"), nullptr);

    EXPECT_EQ(GetMetaClassDescription<Rebuilt>(), pDesc);
    EXPECT_TRUE(pDesc->IsInitialized());
    EXPECT_EQ(pDesc->mHash, symbol);
    EXPECT_EQ(MetaClassDescription::FindBySymbol(symbol), pDesc);
    EXPECT_EQ(MetaClassDescription::FindByExtension("REBUILT"), pDesc);
    ASSERT_NE(pDesc->GetMemberDescription("mCount"), nullptr);
    EXPECT_EQ(pDesc->GetMemberDescription("mCount")->mpMemberDesc, pInt);
    EXPECT_STREQ(pDesc->GetMemberDescription("mCount")->mpEnumDescriptions->mpEnumName, "eThree");
    // One value record shows that the rebuild started from an empty list and did not add to the
    // old one.
    EXPECT_EQ(pDesc->GetMemberDescription("mCount")->mpEnumDescriptions->mpNext, nullptr);
    EXPECT_EQ(pDesc->GetOperation(eMetaOpToString), &RebuiltToString);
    // This test does not request int32_t again after the release; building Rebuilt brought it back
    // through mCount.
    EXPECT_TRUE(pInt->IsInitialized());
    EXPECT_EQ(MetaClassDescription::FindByName("int32"), pInt);
    EXPECT_NE(pInt->GetOperation(eMetaOpToString), nullptr);

    std::vector<MetaClassDescription*> all;
    Meta::ForEachDescription([](MetaClassDescription* p, void* ctx) { static_cast<std::vector<MetaClassDescription*>*>(ctx)->push_back(p); }, &all);
    EXPECT_EQ(std::set<MetaClassDescription*>(all.begin(), all.end()).size(), all.size());
}
