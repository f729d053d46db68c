// A scene's particle manager and light-probe list: made on first request, taken apart in a
// fixed order when the scene closes, and the attach steps when the heap refuses a record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/Scene.h"
#include "scene/SceneRenderLists.h"

namespace
{
// One log for every fake below: the two Detach methods and the Record destructor append to it, so
// a single comparison can check the order of calls across emitters, buckets, groups and probes.
// SetUp empties it, or entries from one test would leak into the next.
std::vector<std::string> sSceneRenderListsLog;

struct Emitter : ParticleManagerMember
{
    Emitter(ParticleManager* manager, std::string name, bool affector = false)
        : mpManager(manager), mName(std::move(name)), mbAffector(affector)
    {
    }
    // Logs first, then unlinks itself from the list it is on; mbAffector picks between the
    // manager's two lists. mpManager is cleared last because the removal still calls through it,
    // and the null left behind shows that the detach ran.
    void Detach() override
    {
        sSceneRenderListsLog.push_back("detach " + mName);
        if (mbAffector)
            mpManager->RemoveAffector(this);
        else
            mpManager->RemoveEmitter(this);
        mpManager = nullptr;
    }
    ParticleManager* mpManager;
    std::string mName;
    bool mbAffector;
};

struct Record : ParticleManagerRecord
{
    explicit Record(std::string name) : mName(std::move(name)) {}
    // The tests never delete the records they add with new, so a "delete" entry in the log shows
    // that the manager owned them and let them go.
    ~Record() override { sSceneRenderListsLog.push_back("delete " + mName); }
    std::string mName;
};

struct Probe : LightProbeListMember
{
    Probe(LightProbeList* list, std::string name) : mpList(list), mName(std::move(name)) {}
    void Detach() override
    {
        sSceneRenderListsLog.push_back("detach " + mName);
        mpList->Remove(this);
        mpList = nullptr;
    }
    LightProbeList* mpList;
    std::string mName;
};

void* Refuse(size_t, size_t)
{
    return nullptr;
}

class SceneRenderListsTest : public ::testing::Test
{
protected:
    void SetUp() override { sSceneRenderListsLog.clear(); }
    // The allocator is process-wide, so it is put back here even when an assertion leaves a test
    // early. Passing null restores an allocator that works, as the end of the last test shows.
    void TearDown() override { SetSceneRecordAllocator(nullptr); }
};
} // namespace

TEST_F(SceneRenderListsTest, ClosingDetachesEmittersInOrderThenAffectorsThenDeletesBucketsAndGroups)
{
    Scene scene;
    EXPECT_FALSE(scene.HasParticleManager());
    ParticleManager* manager = scene.GetParticleManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(scene.GetParticleManager(), manager) << "later calls answer the same record";
    EXPECT_EQ(manager->mpScene.Get(), &scene);
    // These live on the test's stack and are only linked into the manager, unlike the heap records
    // added below. A1 goes in between E2 and E3, which shows that affectors are detached after all
    // emitters whatever the order of adding.
    Emitter e1(manager, "E1"), e2(manager, "E2"), e3(manager, "E3"), a1(manager, "A1", true);
    manager->AddEmitter(&e1);
    manager->AddEmitter(&e2);
    manager->AddAffector(&a1);
    manager->AddEmitter(&e3);
    manager->AddBucket(new Record("B1"));
    manager->AddBucket(new Record("B2"));
    manager->AddAffectorGroup(new Record("G1"));
    manager->AddAffectorGroup(new Record("G2"));
    scene.Close();
    // Buckets go front to back, B1 then B2, while affector groups go back to front, G2 then G1.
    EXPECT_EQ(sSceneRenderListsLog, (std::vector<std::string>{"detach E1", "detach E2", "detach E3", "detach A1", "delete B1",
                                              "delete B2", "delete G2", "delete G1"}));
    EXPECT_FALSE(scene.HasParticleManager());
    // The module instances live on, detached.
    EXPECT_EQ(e1.mpManager, nullptr);
    EXPECT_EQ(e1.mpNext, nullptr);
    ParticleManager* fresh = scene.GetParticleManager();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->mEmitters.GetCount(), 0);
    EXPECT_EQ(fresh->mBuckets.GetCount(), 0);
}

TEST_F(SceneRenderListsTest, ClearingAnEmptyManagerOnlyDropsTheScene)
{
    Scene scene;
    ParticleManager manager(&scene);
    manager.Clear();
    EXPECT_EQ(manager.mpScene.Get(), nullptr);
    EXPECT_TRUE(sSceneRenderListsLog.empty());
}

TEST_F(SceneRenderListsTest, ALightProbeListDetachesItsProbesInOrder)
{
    Scene scene;
    LightProbeList* list = scene.GetLightProbeList();
    ASSERT_NE(list, nullptr);
    Probe p1(list, "P1"), p2(list, "P2");
    list->PushBack(&p1);
    EXPECT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->mProbes.GetHead(), &p1);
    EXPECT_EQ(list->mProbes.GetTail(), &p1);
    list->PushBack(&p2);
    // Remove unlinks without calling Detach, so it leaves nothing in the log. P1 then goes in
    // again behind P2, which is why Clear reports P2 first.
    EXPECT_TRUE(list->Remove(&p1));
    EXPECT_FALSE(list->Remove(&p1)) << "a probe that is not linked changes nothing";
    list->PushBack(&p1);
    list->Clear();
    EXPECT_EQ(sSceneRenderListsLog, (std::vector<std::string>{"detach P2", "detach P1"}));
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(list->mProbes.GetHead(), nullptr);
    EXPECT_EQ(list->mProbes.GetTail(), nullptr);
    EXPECT_EQ(list->mpScene.Get(), nullptr);
}

TEST_F(SceneRenderListsTest, WhenTheHeapRefusesTheRecordTheAttachIsSkipped)
{
    Scene scene;
    SetSceneRecordAllocator(&Refuse);
    EXPECT_EQ(scene.GetParticleManager(), nullptr);
    EXPECT_EQ(scene.GetLightProbeList(), nullptr);
    // Both fakes start without an owner, and nothing here sets the emitter's mpManager later. Its
    // Detach would therefore call through null, so the emitter is taken off the list by hand at
    // the end.
    Emitter emitter(nullptr, "E");
    Probe probe(nullptr, "P");
    EXPECT_FALSE(AttachParticleEmitter(&scene, &emitter));
    EXPECT_FALSE(AttachParticleAffector(&scene, &emitter));
    EXPECT_FALSE(AttachLightProbe(&scene, &probe));
    EXPECT_FALSE(scene.HasParticleManager());
    // Closing must cope with a scene that has neither record, and must leave it able to make one
    // once allocation works again.
    scene.Close();
    SetSceneRecordAllocator(nullptr);
    EXPECT_TRUE(AttachParticleEmitter(&scene, &emitter));
    EXPECT_EQ(scene.GetParticleManager()->mEmitters.GetHead(), &emitter);
    scene.GetParticleManager()->RemoveEmitter(&emitter);
}
