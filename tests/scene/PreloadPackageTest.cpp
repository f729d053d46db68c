// Preload packages: the requests scene and dialog packages make of the load queue (recorded by a
// fake queue), and the stored form of a scene package, well formed and damaged.
#include "EngineTestPaths.h"
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "meta/MetaOperations.h"
#include "scene/PreloadPackage.h"
#include "scene/SceneServices.h"
#include "script/ScriptManager.h"
#include "streams/DataStreamMemory.h"

using namespace PreloadPackage;

namespace
{
// One queue request copied into plain values, so a test can compare it after the call that made it
// has returned.
struct Recorded
{
    // The name symbol's value as decimal text, the form NameOf() produces; the readable file name
    // is not kept.
    std::string mName;
    MetaClassDescription* mpType;
    int32_t mMode;
    float mStart;
    float mEnd;
    int32_t mPriority;
};

// Stands in for the real queue: it notes what is asked and loads nothing. Assigning a fresh
// RecordingQueue to the fixture's member resets the counters while the address given to
// SetLoadQueue() stays the same.
class RecordingQueue : public LoadQueue
{
public:
    Batch* NewBatch() override
    {
        ++mBatches;
        return new Batch();
    }
    void Request(Batch&, const LoadRequest& request) override
    {
        // The braces fill Recorded by position, so the order here must follow the order of its
        // fields.
        mRequests.push_back({std::string(request.mResourceName.AsDecimalText()), request.mpType, request.mMode,
                             request.mStartOffset, request.mEndOffset, request.mPriority});
    }
    void CloseBatch(Batch& batch) override
    {
        // The batch itself is marked as well as counted, so code that looks at its state finds it
        // closed.
        batch.SetClosed();
        ++mClosed;
    }
    // Returns at once, since there is nothing to wait for; a waiting preload then simply carries
    // on.
    void WaitForBatch(Batch&) override { ++mWaits; }
    bool IsMainThread() override { return mbMainThread; }

    std::vector<Recorded> mRequests;
    int mBatches = 0;
    int mClosed = 0;
    int mWaits = 0;
    // The answer IsMainThread() gives, which lets a test play a preload off the main thread
    // without starting a thread.
    bool mbMainThread = true;
};

// The render thread's hand-over as the renderer installs it: each call notes how many batch
// waits the queue had seen by then.
RecordingQueue* spFlushQueue = nullptr;
// {1} means one hand-over that came after one wait, {0} would mean a hand-over before the wait,
// and an empty list means no hand-over took place.
std::vector<int> sWaitsAtFlush;

// The service slot takes a plain function, so the queue is reached through spFlushQueue. Without a
// queue it notes -1, which no wait count can be.
void RecordFlush()
{
    sWaitsAtFlush.push_back(spFlushQueue ? spFlushQueue->mWaits : -1);
}

// Makes an expected name by the same conversion RecordingQueue::Request() applies, so the two
// strings compare equal for equal symbols.
std::string NameOf(const char* name)
{
    return Symbol(name).AsDecimalText();
}

// A described type flagged as a render resource.
MetaClassDescription* RenderType()
{
    // Created and registered once per process: later calls return the same description, so keys
    // built in different tests carry the same type CRC.
    static MetaClassDescription* sType = [] {
        MetaClassDescription* pType = Meta::CreateRuntimeDescription("PreloadTestRenderResource", 0x200000, 4);
        pType->Register();
        return pType;
    }();
    return sType;
}

// The number a ResourceKey stores to name its type.
uint64_t CrcOf(MetaClassDescription* pType)
{
    return pType->GetSymbol().mCrc64;
}

// A null type gives the key a CRC that no type in these tests is registered under. Such an entry
// is stored and read back like the others, but a preload finds no type for it and makes no
// request.
ResourceKey Key(const char* name, MetaClassDescription* pType)
{
    ResourceKey key;
    key.mResourceName = Symbol(name);
    key.mMetaClassDescriptionCrc = pType ? CrcOf(pType) : 0x1234567890ull;
    return key;
}

// Builds the symbol straight from the number, so Id(7) is the node that PreloadFromNode(7, ...)
// looks up.
DlgObjID Id(uint64_t value)
{
    return DlgObjID(Symbol(value));
}

// Keeps the entries in the order given. The walk over a vector depends on that order, so the tests
// list entries by rising earliest time.
DCArray<DialogResourceInfo> Seen(std::initializer_list<DialogResourceInfo> list)
{
    DCArray<DialogResourceInfo> out;
    for (const DialogResourceInfo& info : list)
        out.Add(info);
    return out;
}

// The node's own vector of the resources its lines use.
void AddVector(RuntimeDataDialog& dialog, uint64_t node, const DCArray<DialogResourceInfo>& seen)
{
    RuntimeDataDialog::DlgObjIdAndResourceVector vector;
    vector.mID = Id(node);
    vector.mVector = seen;
    dialog.mDialogResourceVectors.Add(vector);
}

// A start-node record: the node preloads its chain's vector from the start time on.
void AddStart(RuntimeDataDialog& dialog, uint64_t node, uint64_t chain, float startTime, float minDuration)
{
    RuntimeDataDialog::DlgObjIdAndStartNodeOffset start;
    start.mID = Id(node);
    start.mOffset.mStartNodeChain = Id(chain);
    start.mOffset.fStartTimeSeconds = startTime;
    start.mOffset.mfMinDurationToPreload = minDuration;
    dialog.mStartNodeOffsets.Add(start);
}

// The effect preload packs scene preloads asked for; none exists, as in a game that recorded
// none.
struct PackAsk
{
    Symbol mName;
    int32_t mScheme;
    float mOffset;
};
std::vector<PackAsk> sPackAsks;

// Has the signature of the mpLoadEffectPreloadPack service. Returning false reports that there is
// no pack, after which the preload must still request its own resources.
bool RecordPackAsk(const ResourceAddress& address, float timeOffset)
{
    sPackAsks.push_back({address.GetName(), address.GetScheme(), timeOffset});
    return false;
}

// One entry used from earliest to latest, in seconds on the timeline of the vector that holds it.
// The type is a known one, so the entry is not dropped for its type.
DialogResourceInfo Seen(const char* name, float earliest, float latest)
{
    DialogResourceInfo info;
    info.mResourceKey = Key(name, GetMetaClassDescription<PropertySet>());
    info.mResourceSeenTimes.mfEarliest = earliest;
    info.mResourceSeenTimes.mfLatest = latest;
    return info;
}
} // namespace

// Puts the recording queue and the hand-over recorder in place of the engine's own for each test,
// and takes them out again afterwards because both are reached through global state.
class PreloadPackageTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        PreloadPackage::Install();
        // The list of recent dialog requesters outlives a test. Without this, node 7 preloaded by
        // one test could be refused in the next.
        ClearRecords();
        SetLoadQueue(&mQueue);
        SetSkipRenderResourcesDuringPreload(false);
        spFlushQueue = &mQueue;
        sWaitsAtFlush.clear();
        SceneServices services;
        services.mpFlushRenderThread = &RecordFlush;
        // Installs the whole set of services, so those not set above are left at their defaults.
        SetSceneServices(services);
    }
    void TearDown() override
    {
        // Scenes go first, while the queue and the packages they may use are still there.
        Scene::RemoveAllScenes();
        // Releases the package locks before the base fixture is torn down.
        mHeld.clear();
        ClearRecords();
        // The queue is a member of this fixture and dies with it, so the global pointer must not
        // outlive the test.
        SetLoadQueue(nullptr);
        SetSkipRenderResourcesDuringPreload(false);
        spFlushQueue = nullptr;
        SceneFixture::TearDown();
    }

    // Four entries, one per case a preload tells apart: an ordinary resource, a render resource,
    // one of unknown type and a scene. Tests compare the requested names in this order, and the
    // damage test searches the image for the count 4.
    RuntimeDataScene MakeScenePackage()
    {
        RuntimeDataScene package;
        package.mResources.Add(Key("hero.prop", GetMetaClassDescription<PropertySet>()));
        package.mResources.Add(Key("wall.d3dtx", RenderType()));
        package.mResources.Add(Key("mystery.bin", nullptr));
        package.mResources.Add(Key("street.scene", GetMetaClassDescription<Scene>()));
        return package;
    }

    // The scenes "street" and "alley", each with a preload package that is already in memory (as a
    // bundle or a background load would leave it) and locked so that the purge after an open keeps it.
    void WriteStreetAndAlleyWithLoadedPackages()
    {
        RuntimeDataScene package = MakeScenePackage();
        for (const char* name : {"street", "alley"})
        {
            Scene scene;
            scene.mName = name;
            scene.AddAgentInfo(name, GetAgentModuleHandle(eAgentModule_Scene));
            WriteScene(scene, std::string(name) + ".scene");
            WriteFile(std::string(name) + ".preloadpackagerts",
                      scenetest::WriteImage(&package, GetMetaClassDescription<RuntimeDataScene>()));
            const std::string packageName = std::string(name) + ".preloadpackagerts";
            // The name is registered before the handle built from it is asked for its object, as
            // in the other tests that load a package.
            ResourceAddressRegistry::NameSymbol(packageName.c_str());
            Handle<RuntimeDataScene> loaded(Symbol(packageName.c_str()));
            // A failed ASSERT leaves only this helper, not the test that called it, so callers
            // wrap the call in ASSERT_NO_FATAL_FAILURE.
            ASSERT_NE(loaded.GetObject(), nullptr);
            // The lock moves into the fixture because the local handle ends with this pass of the
            // loop.
            mHeld.emplace_back(loaded);
        }
    }

    // A node with its own vector and a start-node record, and a start-node record whose chain
    // has the vector.
    RuntimeDataDialog MakeDialogPackage()
    {
        // Node 7 owns the vector; node 8 has none and points into 7's at 2.5 s, past the end of
        // "a" (2.0) and before the start of "b" (3.0).
        RuntimeDataDialog package;
        DCArray<DialogResourceInfo> seen = Seen({Seen("a", 1.0f, 2.0f), Seen("b", 3.0f, 9.0f)});
        // A non-empty scene set on one entry, so that reading back the set is tested too.
        seen[1].mResourceSeenTimes.mAdditionalScenes.insert(Symbol("attic.scene"));
        AddVector(package, 7, seen);
        AddStart(package, 8, 7, 2.5f, 1.0f);
        return package;
    }

    RecordingQueue mQueue;
    // Locks on the packages loaded by WriteStreetAndAlleyWithLoadedPackages(), held until
    // TearDown().
    std::vector<HandleLock<RuntimeDataScene>> mHeld;
};

// Writes a dialog package, loads it through a handle, and compares it with the source by single
// fields and as a whole. It then copies it and runs a preload from the loaded object, to show the
// data is usable as well as equal.
TEST_F(PreloadPackageTest, ADialogPackageLoadsUnderItsNameAndKeepsWhatNothingReads)
{
    MetaClassDescription* pType = GetMetaClassDescription<RuntimeDataDialog>();
    ASSERT_STREQ(pType->GetName(), "PreloadPackage::RuntimeDataDialog");
    RuntimeDataDialog package = MakeDialogPackage();
    WriteFile("intro.preloadpackagertd", scenetest::WriteImage(&package, pType));
    ResourceAddressRegistry::NameSymbol("intro.preloadpackagertd");
    Handle<RuntimeDataDialog> hPackage(Symbol("intro.preloadpackagertd"));
    RuntimeDataDialog* pLoaded = hPackage.GetObject();
    ASSERT_NE(pLoaded, nullptr);
    // The name comes from loading, not from the package written, whose mName was never set.
    EXPECT_EQ(pLoaded->mName, "intro.preloadpackagertd");
    ASSERT_EQ(pLoaded->mDialogResourceVectors.GetSize(), 1);
    const RuntimeDataDialog::DlgObjIdAndResourceVector& own = pLoaded->mDialogResourceVectors[0];
    EXPECT_EQ(own.mID, Id(7));
    ASSERT_EQ(own.mVector.GetSize(), 2);
    EXPECT_EQ(own.mVector[1].mResourceSeenTimes.mAdditionalScenes.count(Symbol("attic.scene")), 1u);
    ASSERT_EQ(pLoaded->mStartNodeOffsets.GetSize(), 1);
    EXPECT_EQ(pLoaded->mStartNodeOffsets[0].mOffset.mStartNodeChain, Id(7));
    // Equal although the names differ, so mName takes no part in this comparison.
    EXPECT_TRUE(Meta::Equals(pLoaded, &package, pType));
    RuntimeDataDialog copy(*pLoaded);
    EXPECT_EQ(copy.mName, pLoaded->mName);
    EXPECT_TRUE(Meta::Equals(&copy, pLoaded, pType));
    // A change deep inside the copy must make the two differ. This shows both that the comparison
    // reaches the nested seen times and that the copy does not share its vectors with the loaded
    // package.
    copy.mDialogResourceVectors[0].mVector[0].mResourceSeenTimes.mfLatest = 5.0f;
    EXPECT_FALSE(Meta::Equals(&copy, pLoaded, pType));

    // Node 8 starts 2.5 s into 7's vector: "a" ends before that and is skipped; a negative
    // delay is requested as 0.
    pLoaded->PreloadFromNode(8, -3.0f, 0.0f, 0, false, false, false);
    ASSERT_EQ(mQueue.mRequests.size(), 1u);
    EXPECT_EQ(mQueue.mRequests[0].mName, NameOf("b"));
    // "b" begins 3.0 - 2.5 = 0.5 s after the start; with the delay of -3.0 that is -2.5, which is
    // raised to 0.
    EXPECT_FLOAT_EQ(mQueue.mRequests[0].mStart, 0.0f);
}

// Render resources are left out only when the global switch and the call's filter argument are
// both on; the first two rows each set just one of them and still expect the full list.
TEST_F(PreloadPackageTest, AScenePackageRequestsEveryKnownTypeAndFiltersRenderResourcesOnlyWhenAsked)
{
    struct Row
    {
        // The value given to SetSkipRenderResourcesDuringPreload(), as opposed to mFilter, which
        // is an argument of the call.
        bool mSkipSwitch;
        bool mFilter;
        bool mWait;
        bool mMainThread;
        std::vector<std::string> mNames;
        int mWaits;
        // Waits seen at each render-thread hand-over: a waiting preload on the main thread
        // hands the frame over once, after its batch has loaded.
        std::vector<int> mWaitsAtFlush;
    };
    // "mystery.bin" is in neither list, because its type CRC matches no registered type.
    const std::vector<std::string> all = {NameOf("hero.prop"), NameOf("wall.d3dtx"), NameOf("street.scene")};
    const std::vector<std::string> noRender = {NameOf("hero.prop"), NameOf("street.scene")};
    const Row rows[] = {
        {false, true, true, true, all, 1, {1}},
        {true, false, false, true, all, 0, {}},
        {true, true, true, true, noRender, 1, {1}},
        // Off the main thread a waiting preload waits but leaves the render thread alone.
        {false, false, true, false, all, 1, {}},
        {false, false, false, false, all, 0, {}},
    };
    RuntimeDataScene package = MakeScenePackage();
    int line = 0;
    for (const Row& row : rows)
    {
        ++line;
        mQueue = RecordingQueue();
        // Must follow the reset above, which puts mbMainThread back to true.
        mQueue.mbMainThread = row.mMainThread;
        sWaitsAtFlush.clear();
        SetSkipRenderResourcesDuringPreload(row.mSkipSwitch);
        package.Preload(1.5f, 7, row.mWait, row.mFilter);
        std::vector<std::string> names;
        for (const Recorded& r : mQueue.mRequests)
        {
            names.push_back(r.mName);
            // A waiting preload asks with mode 0, one that does not wait with -1.
            EXPECT_EQ(r.mMode, row.mWait ? 0 : -1) << "row " << line;
            EXPECT_FLOAT_EQ(r.mStart, 1.5f) << "row " << line;
            // An end of -1 stands for no end: a scene package has no seen times to take one from.
            EXPECT_FLOAT_EQ(r.mEnd, -1.0f) << "row " << line;
            EXPECT_EQ(r.mPriority, 7) << "row " << line;
        }
        EXPECT_EQ(names, row.mNames) << "row " << line;
        EXPECT_EQ(mQueue.mBatches, 1) << "row " << line;
        // The batch is closed whether or not the preload waits for it.
        EXPECT_EQ(mQueue.mClosed, 1) << "row " << line;
        EXPECT_EQ(mQueue.mWaits, row.mWaits) << "row " << line;
        EXPECT_EQ(sWaitsAtFlush, row.mWaitsAtFlush) << "row " << line;
    }
}

// Traces one bounded preload through a start-node record. Of five entries one is requested: two
// begin before the start time, and the walk stops at the fourth, so the fifth is not reached.
TEST_F(PreloadPackageTest, ADialogWindowStartsLateSkipsThePastAndStopsBeyondTheWindow)
{
    RuntimeDataDialog dialog;
    AddVector(dialog, 200,
              Seen({Seen("past", 1.0f, 3.0f), Seen("early", 4.0f, 5.5f), Seen("line", 6.0f, 9.0f),
                    Seen("late", 20.0f, 25.0f), Seen("later", 21.0f, 22.0f)}));
    AddStart(dialog, 100, 200, 5.0f, 4.0f);

    // Node 100 has no vector of its own: its start-node chain is preloaded from 5 s on, in a
    // window of 6 + 4 s, with a delay of 2 s. The walk starts at the first entry seen at 5 s or
    // later and stops at the first one beyond 15 s.
    dialog.PreloadFromNode(100, 2.0f, 6.0f, 3, false, false, true);
    // "early" is still in use at 5 s (it ends at 5.5) but was first seen at 4, and a preload that
    // does not wait begins at the first entry seen from 5 s on. "late" at 20 s is beyond 5 + 6 + 4
    // = 15.
    ASSERT_EQ(mQueue.mRequests.size(), 1u);
    EXPECT_EQ(mQueue.mRequests[0].mName, NameOf("line"));
    // Times are moved from the vector's timeline to the moment of the request: 6 - 5 + 2 = 3 for
    // the start, and 9 - 5 + 2 = 6 for the end.
    EXPECT_FLOAT_EQ(mQueue.mRequests[0].mStart, 3.0f);
    EXPECT_FLOAT_EQ(mQueue.mRequests[0].mEnd, 6.0f);
    EXPECT_EQ(mQueue.mRequests[0].mMode, 0);
    EXPECT_EQ(mQueue.mRequests[0].mPriority, 3);
    // The node that asked is remembered, not the chain (200) whose vector was walked.
    EXPECT_EQ(GetRecentDialogPreloads(), (std::vector<uint64_t>{100}));
}

TEST_F(PreloadPackageTest, AnUnboundedDialogPreloadFromItsStartHasNoEndAndNoWindowLimit)
{
    RuntimeDataDialog dialog;
    DCArray<DialogResourceInfo> seen =
        Seen({Seen("a", 0.5f, 1.0f), Seen("b", 30.0f, 31.0f), Seen("unknown", 31.0f, 32.0f)});
    // A CRC without a registered type: the entry is passed over, which leaves two requests out of
    // three entries.
    seen[2].mResourceKey.mMetaClassDescriptionCrc = 0x5eedull;
    AddVector(dialog, 7, seen);
    // A window of 0 means no limit, so "b" is requested although it is first seen 30 s in.
    dialog.PreloadFromNode(7, 0.0f, 0.0f, -1, false, false, false);
    ASSERT_EQ(mQueue.mRequests.size(), 2u);
    EXPECT_FLOAT_EQ(mQueue.mRequests[0].mStart, 0.5f);
    EXPECT_FLOAT_EQ(mQueue.mRequests[0].mEnd, -1.0f);
    EXPECT_EQ(mQueue.mRequests[0].mMode, -1);
    EXPECT_FLOAT_EQ(mQueue.mRequests[1].mStart, 30.0f);
    // A node without a vector and without a start record preloads nothing.
    mQueue.mRequests.clear();
    // Node 8 has not asked before, so the empty result comes from the missing data and not from
    // the list of recent requesters.
    dialog.PreloadFromNode(8, 0.0f, 0.0f, -1, false, false, false);
    EXPECT_TRUE(mQueue.mRequests.empty());
}

// The list of recent requesters holds five ids, oldest first. A node found in it is refused, and a
// new id beyond the fifth drops the oldest.
TEST_F(PreloadPackageTest, TheLastFiveRequestersAreNotPreloadedAgain)
{
    RuntimeDataDialog dialog;
    // Each node uses the same resource "x", so a refusal can only depend on the requester and not
    // on what it would load.
    for (uint64_t id = 1; id <= 6; ++id)
        AddVector(dialog, id, Seen({Seen("x", 0.0f, 1.0f)}));
    dialog.PreloadFromNode(1, 0.0f, 0.0f, 0, false, false, false);
    dialog.PreloadFromNode(1, 0.0f, 0.0f, 0, false, false, false);
    // The second call for node 1 added nothing.
    EXPECT_EQ(mQueue.mRequests.size(), 1u);
    for (uint64_t id = 2; id <= 6; ++id)
        dialog.PreloadFromNode(id, 0.0f, 0.0f, 0, false, false, false);
    EXPECT_EQ(GetRecentDialogPreloads(), (std::vector<uint64_t>{2, 3, 4, 5, 6}));
    // The sixth pushed the first out: it preloads again.
    dialog.PreloadFromNode(1, 0.0f, 0.0f, 0, false, false, false);
    // One request for node 1, five for nodes 2 to 6, and one more for node 1 after it dropped out:
    // 1 + 5 + 1 = 7.
    EXPECT_EQ(mQueue.mRequests.size(), 7u);
    ClearRecords();
    EXPECT_TRUE(GetRecentDialogPreloads().empty());
}

// Calls RunPreload() directly, without a start-node record: the start time in the request says how
// far into node 9's vector the preload begins.
TEST_F(PreloadPackageTest, AWaitingDialogPreloadWalksFromTheFirstEntryAndWaits)
{
    RuntimeDataDialog dialog;
    AddVector(dialog, 9, Seen({Seen("gone", 0.0f, 1.0f), Seen("now", 2.0f, 8.0f)}));
    RuntimeDataDialog::Request request;
    request.mTargetId = 9;
    request.mRequesterId = 9;
    request.mStartTime = 3.0f;
    request.mbWait = true;
    ASSERT_TRUE(dialog.RunPreload(request));
    ASSERT_EQ(mQueue.mRequests.size(), 1u);
    EXPECT_EQ(mQueue.mRequests[0].mName, NameOf("now"));
    // "gone" ended at 1 s, before the start at 3 s. "now" began at 2 s and runs to 8, so it is 2 -
    // 3 = -1 s away, requested as 0.
    EXPECT_FLOAT_EQ(mQueue.mRequests[0].mStart, 0.0f);
    EXPECT_EQ(mQueue.mRequests[0].mMode, 0);
    EXPECT_EQ(mQueue.mWaits, 1);
    RuntimeDataDialog::Request missing;
    missing.mTargetId = 10;
    missing.mRequesterId = 10;
    // False tells the caller that nothing is stored for the target node.
    EXPECT_FALSE(dialog.RunPreload(missing));
}

TEST_F(PreloadPackageTest, AWaitingPreloadOfANodeInsideAnotherTimelineAlsoTakesWhatIsStillInUseAtItsStart)
{
    // Node 30 starts 5 s into 40's timeline. "held" is first seen before that and still used at 5 s: a waiting
    // preload walks the vector from its first entry and takes it; a preload that does not wait starts at the
    // first entry seen at 5 s or later.
    struct Row
    {
        bool mWait;
        std::vector<std::string> mNames;
    };
    const Row rows[] = {
        {true, {NameOf("held"), NameOf("next")}},
        {false, {NameOf("next")}},
    };
    for (const Row& row : rows)
    {
        // Both rows ask as node 30. Without clearing, the second would be refused as a recent
        // requester and record no names.
        ClearRecords();
        mQueue = RecordingQueue();
        RuntimeDataDialog dialog;
        // "done" ends at 1 s, before the start at 5 s, so neither row expects it.
        AddVector(dialog, 40, Seen({Seen("done", 0.0f, 1.0f), Seen("held", 2.0f, 7.0f), Seen("next", 6.0f, 8.0f)}));
        AddStart(dialog, 30, 40, 5.0f, 0.0f);
        dialog.PreloadFromNode(30, 0.0f, 0.0f, 0, false, row.mWait, false);
        std::vector<std::string> names;
        for (const Recorded& r : mQueue.mRequests)
            names.push_back(r.mName);
        EXPECT_EQ(names, row.mNames) << "wait " << row.mWait;
    }
}

// Reads back a filled and an empty package, then checks that the naming operation alone sets
// mName.
TEST_F(PreloadPackageTest, AScenePackageReadsBackAndTakesItsName)
{
    RuntimeDataScene package = MakeScenePackage();
    WriteFile("street.preloadpackagerts", scenetest::WriteImage(&package, GetMetaClassDescription<RuntimeDataScene>()));
    RuntimeDataScene empty;
    WriteFile("void.preloadpackagerts", scenetest::WriteImage(&empty, GetMetaClassDescription<RuntimeDataScene>()));

    ResourceAddressRegistry::NameSymbol("street.preloadpackagerts");
    Handle<RuntimeDataScene> handle(Symbol("street.preloadpackagerts"));
    RuntimeDataScene* pLoaded = handle.GetObject();
    ASSERT_NE(pLoaded, nullptr);
    // The entry of unknown type is counted as well: reading keeps it, and it is passed over only
    // when a preload runs.
    ASSERT_EQ(pLoaded->mResources.GetSize(), 4);
    EXPECT_EQ(pLoaded->mResources[1].mResourceName, Symbol("wall.d3dtx"));
    EXPECT_EQ(pLoaded->mResources[1].mMetaClassDescriptionCrc, CrcOf(RenderType()));
    EXPECT_EQ(MetaClassDescription::FindByExtension("preloadpackagerts"), GetMetaClassDescription<RuntimeDataScene>());

    ResourceAddressRegistry::NameSymbol("void.preloadpackagerts");
    Handle<RuntimeDataScene> voidHandle(Symbol("void.preloadpackagerts"));
    ASSERT_NE(voidHandle.GetObject(), nullptr);
    // A package without entries loads as an object with an empty list, not as a failed load.
    EXPECT_EQ(voidHandle.GetObject()->mResources.GetSize(), 0);

    String name("street.preloadpackagerts");
    RuntimeDataScene named;
    // Runs the operation on an object that was never loaded, passing the String to be taken as its
    // name.
    EXPECT_EQ(Meta::PerformOperation(&named, GetMetaClassDescription<RuntimeDataScene>(), eMetaOp22, &name),
              eMetaOp_Succeed);
    EXPECT_EQ(named.mName, name);
}

// Map keys compare by resource name alone; the type CRC is carried along without telling two keys
// apart.
TEST(PreloadPackageKeyTest, KeysNamingOneResourceUnderTwoTypesAreOneMapEntry)
{
    Map<ResourceKey, ResourceSeenTimes> seen;
    ResourceKey asAnimation, asChore, other;
    asAnimation.mResourceName = asChore.mResourceName = Symbol("walk.anm");
    asAnimation.mMetaClassDescriptionCrc = 1;
    asChore.mMetaClassDescriptionCrc = 2;
    other.mResourceName = Symbol("run.anm");
    seen[asAnimation].mfEarliest = 1.0f;
    // Finds the entry made for asAnimation and writes into it, so that one entry ends up with
    // earliest 1 and latest 4.
    seen[asChore].mfLatest = 4.0f;
    seen[other].mfLatest = 9.0f;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[asAnimation].mfEarliest, 1.0f);
    EXPECT_EQ(seen[asAnimation].mfLatest, 4.0f);
    // Indexing a map with an equal key leaves the stored key alone, so the CRC is still the 1 it
    // was inserted with.
    EXPECT_EQ(seen.find(asAnimation)->first.mMetaClassDescriptionCrc, 1u) << "the first key stays";
}

// Feeds cut and altered images to the reader. A damaged image may be refused or read in part; what
// must hold is that no more than the four real entries come out.
TEST_F(PreloadPackageTest, DamagedPackagesFailWithoutReadingPastTheirBytes)
{
    RuntimeDataScene package = MakeScenePackage();
    const std::string image = scenetest::WriteImage(&package, GetMetaClassDescription<RuntimeDataScene>());
    ASSERT_FALSE(image.empty());
    // Every truncation, and a count far beyond the bytes that follow.
    std::vector<std::string> damaged;
    // Cuts at 0, 3, 6 and so on below the full size, so the empty image is among them.
    for (size_t cut = 0; cut < image.size(); cut += 3)
        damaged.push_back(image.substr(0, cut));
    // The element count (4) made huge.
    std::string huge = image;
    // The count is stored as four bytes, lowest first. The explicit length is needed because the
    // literal contains zero bytes, and searching from the end takes the last match.
    const size_t countAt = huge.rfind(std::string("\x04\x00\x00\x00", 4));
    ASSERT_NE(countAt, std::string::npos);
    // Changes the highest byte, turning the count 4 into 0x7f000004: over two billion, yet still
    // positive as a signed number.
    huge[countAt + 3] = char(0x7f);
    damaged.push_back(huge);
    for (const std::string& bytes : damaged)
    {
        Ptr<DataStream> stream = CreateMemoryStream(Symbol("damaged.preloadpackagerts"), 0x1000, eMemoryPages_Heap);
        // For the cut at 0 nothing is written and the reader is given an empty stream.
        if (!bytes.empty())
        {
            DataStreamOp op;
            op.mpBuffer = const_cast<char*>(bytes.data());
            op.mSize = uint32_t(bytes.size());
            ASSERT_TRUE(stream->Write(op));
        }
        MetaStream meta;
        // Refusing the stream outright is an accepted outcome for damaged bytes.
        if (!meta.Attach(stream, eMetaStreamMode_Read, nullptr))
            continue;
        RuntimeDataScene read;
        MetaSerialize::SerializeObject(meta, &read, GetMetaClassDescription<RuntimeDataScene>());
        EXPECT_LE(read.mResources.GetSize(), 4) << "bytes " << bytes.size();
    }
}

// The DISABLED_ prefix makes GoogleTest skip this unless disabled tests are asked for. It checks
// nothing: it writes sample images into the source tree as starting inputs for fuzzing.
TEST_F(PreloadPackageTest, DISABLED_WriteFuzzSeeds)
{
    const std::string folder = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/PreloadPackage/";
    (void)std::system(("mkdir -p '" + folder + "'").c_str());
    auto write = [&](const char* name, const std::string& bytes) {
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // the lambda returns.
        std::ofstream(folder + name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    };
    RuntimeDataScene package = MakeScenePackage();
    const std::string image = scenetest::WriteImage(&package, GetMetaClassDescription<RuntimeDataScene>());
    write("scene-package", image);
    write("truncated-package", image.substr(0, image.size() / 2));
    RuntimeDataScene empty;
    write("empty-package", scenetest::WriteImage(&empty, GetMetaClassDescription<RuntimeDataScene>()));

    const std::string dialogFolder = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/DialogPreloadPackage/";
    (void)std::system(("mkdir -p '" + dialogFolder + "'").c_str());
    RuntimeDataDialog dialog = MakeDialogPackage();
    const std::string dialogImage = scenetest::WriteImage(&dialog, GetMetaClassDescription<RuntimeDataDialog>());
    std::ofstream(dialogFolder + "dialog-package", std::ios::binary)
        .write(dialogImage.data(), std::streamsize(dialogImage.size()));
    std::ofstream(dialogFolder + "truncated-dialog-package", std::ios::binary)
        .write(dialogImage.data(), std::streamsize(dialogImage.size() / 2));
}

TEST_F(PreloadPackageTest, PreloadSceneRunsALoadedPackageForOpensAndAdds)
{
    Scene scene;
    scene.mName = "street";
    // With no package on the scene there is nothing to run, and the result says so.
    EXPECT_FALSE(PreloadScene(&scene, true));
    RuntimeDataScene package = MakeScenePackage();
    WriteFile("street.preloadpackagerts", scenetest::WriteImage(&package, GetMetaClassDescription<RuntimeDataScene>()));
    ResourceAddressRegistry::NameSymbol("street.preloadpackagerts");
    // Sets the handle by hand, so PreloadScene() can be tested without opening the scene.
    scene.mhPreloadRuntimeData = Handle<RuntimeDataScene>(Symbol("street.preloadpackagerts"));
    ASSERT_NE(scene.mhPreloadRuntimeData.GetObject(), nullptr);
    // Opening: priority 0, waiting, filtered.
    SetSkipRenderResourcesDuringPreload(true);
    EXPECT_TRUE(PreloadScene(&scene, true));
    // The render resource is filtered out and the unknown type is passed over: 4 - 2 = 2.
    ASSERT_EQ(mQueue.mRequests.size(), 2u);
    EXPECT_EQ(mQueue.mRequests[0].mPriority, 0);
    EXPECT_EQ(mQueue.mWaits, 1);
    // Adding: priority -1, no wait, no filter.
    mQueue = RecordingQueue();
    EXPECT_TRUE(PreloadScene(&scene, false));
    // The skip switch is still on, but adding does not ask for the filter, so the render resource
    // is requested again.
    ASSERT_EQ(mQueue.mRequests.size(), 3u);
    EXPECT_EQ(mQueue.mRequests[0].mPriority, -1);
    EXPECT_EQ(mQueue.mWaits, 0);
}

// The same rules as for PreloadScene(), this time through the scene requests a game makes, and
// including the hand-over to the render thread.
TEST_F(PreloadPackageTest, OpeningASceneRunsItsLoadedPackageWaitingAndAddingOneDoesNotWait)
{
    ASSERT_NO_FATAL_FAILURE(WriteStreetAndAlleyWithLoadedPackages());
    // The scene pass serves requests only while a script state exists.
    ScriptManager::Initialize(false, false);
    SetSkipRenderResourcesDuringPreload(true);
    Scene::RequestOpen(ResourceAddress(ResourceAddressRegistry::NameSymbol("street.scene"), eResourceScheme_Locator), "");
    // RequestOpen() only leaves a request; the scene is opened, and its package run, in this pass.
    Scene::UpdateScenes();
    ASSERT_TRUE(Scene::IsSceneOpen(Symbol("street")));
    // Opening: waited for, priority 0, render resources filtered out.
    ASSERT_EQ(mQueue.mRequests.size(), 2u);
    EXPECT_EQ(mQueue.mRequests[0].mPriority, 0);
    EXPECT_EQ(mQueue.mRequests[0].mMode, 0);
    EXPECT_EQ(mQueue.mWaits, 1);
    // Then the frame being built goes to the render thread, once.
    EXPECT_EQ(sWaitsAtFlush, std::vector<int>{1});

    // Resets the counters so that what follows belongs to the added scene alone.
    mQueue = RecordingQueue();
    sWaitsAtFlush.clear();
    Scene::RequestAdd(ResourceAddress(ResourceAddressRegistry::NameSymbol("alley.scene"), eResourceScheme_Locator), "");
    Scene::UpdateScenes();
    ASSERT_TRUE(Scene::IsSceneOpen(Symbol("alley")));
    ASSERT_EQ(mQueue.mRequests.size(), 3u);
    EXPECT_EQ(mQueue.mRequests[0].mPriority, -1);
    EXPECT_EQ(mQueue.mRequests[0].mMode, -1);
    EXPECT_EQ(mQueue.mWaits, 0);
    EXPECT_TRUE(sWaitsAtFlush.empty());

    // Closing every scene empties the records kept for dialog preloads.
    RuntimeDataDialog dialog;
    AddVector(dialog, 3, Seen({Seen("x", 0.0f, 1.0f)}));
    // Leaves one id in the list of recent requesters, so that the check after RemoveAllScenes()
    // has something to see emptied.
    dialog.PreloadFromNode(3, 0.0f, 0.0f, 0, false, false, true);
    EXPECT_EQ(GetRecentDialogPreloads().size(), 1u);
    Scene::RemoveAllScenes();
    EXPECT_TRUE(GetRecentDialogPreloads().empty());
    ScriptManager::Shutdown();
}

// The pack name is the scene's name with the extension "r3fxpreloadpack", and the time offset of
// the preload is passed on with it.
TEST_F(PreloadPackageTest, AScenePreloadAsksForTheEffectPackNamedAfterItsScene)
{
    ASSERT_NO_FATAL_FAILURE(WriteStreetAndAlleyWithLoadedPackages());
    SceneServices services;
    services.mpLoadEffectPreloadPack = &RecordPackAsk;
    SetSceneServices(services);
    ScriptManager::Initialize(false, false);
    sPackAsks.clear();

    struct Case
    {
        const char* what;
        // A plain function pointer is enough, since the lambdas capture nothing; the record
        // arrives as an argument, and the two scene cases ignore it.
        void (*run)(RuntimeDataScene& record);
        const char* pack;
        float offset;
    };
    const Case cases[] = {
        {"opening a scene",
         [](RuntimeDataScene&) {
             Scene::RequestOpen(ResourceAddress(ResourceAddressRegistry::NameSymbol("street.scene"), eResourceScheme_Locator), "");
             Scene::UpdateScenes();
         },
         "street.r3fxpreloadpack", 0.0f},
        {"adding a scene",
         [](RuntimeDataScene&) {
             Scene::RequestAdd(ResourceAddress(ResourceAddressRegistry::NameSymbol("alley.scene"), eResourceScheme_Locator), "");
             Scene::UpdateScenes();
         },
         "alley.r3fxpreloadpack", 0.0f},
        {"a record's preload from an offset", [](RuntimeDataScene& record) { record.Preload(2.5f, 0, false, false); },
         "attic.r3fxpreloadpack", 2.5f},
        {"a record named after its scene's file",
         [](RuntimeDataScene& record) {
             // Both extensions must go: "attic.scene.preloadpackagerts" leads to the same pack as
             // "attic.preloadpackagerts".
             record.mName = "attic.scene.preloadpackagerts";
             record.Preload(0.0f, 0, false, false);
         },
         "attic.r3fxpreloadpack", 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        sPackAsks.clear();
        mQueue = RecordingQueue();
        RuntimeDataScene record = MakeScenePackage();
        // Set before the case runs, so that a case can replace it.
        record.mName = "attic.preloadpackagerts";
        c.run(record);
        // Exactly one ask per preload, however many resources the package lists.
        ASSERT_EQ(sPackAsks.size(), 1u);
        EXPECT_EQ(sPackAsks[0].mName, Symbol(c.pack));
        EXPECT_EQ(sPackAsks[0].mScheme, eResourceScheme_Locator);
        EXPECT_EQ(sPackAsks[0].mOffset, c.offset);
        // No pack: the scene's own resources are requested all the same.
        EXPECT_FALSE(mQueue.mRequests.empty());
    }
    ScriptManager::Shutdown();
}
