// The footstep modules: the two-threshold step of each foot, the material under the agent from
// its scene's walk boxes, the bank and material fallbacks, the older module's cycling, one sound a
// frame and its walk-animator gate.
#include <memory>
#include <string>
#include <vector>

#include "animation/PlaybackController.h"
#include "navigation/NavigationEngineSteps.h"
#include "platform/FrameClock.h"
#include "resources/ObjectCache.h"
#include "scene/Node.h"
#include "scene/SceneTestUtil.h"
#include "scene/WalkAnimator.h"
#include "scene/WalkBoxes.h"
#include "sound/front/Footsteps.h"
#include "sound/front/SoundReference.h"

namespace
{
// One call of the play hook, reduced to the fields the tests compare.
struct Played
{
    int32_t mKind;
    Symbol mName;
    Symbol mBus;
    float mContribution;
    Vector3 mPosition;
};
// The play hook is a lambda without captures, so it reaches the running fixture's list through
// this pointer. SetUp points it at mPlayed and TearDown clears it after the hook is gone.
std::vector<Played>* spPlayed = nullptr;
// The fake clock is not set back between tests; it only moves forward, 33 a frame.
uint32_t sNow = 0;
uint32_t FakeMilliseconds() { return sNow; }

// A walk controller whose contribution the test sets.
class FakeForward final : public WalkController
{
public:
    // The count starts at 0 and the object deletes itself when a change brings it to 0 or below,
    // so it must be made with new and not used after its last reference is dropped.
    void AdjustRefCount(int32_t delta) override
    {
        if ((mCount += delta) <= 0)
            delete this;
    }
    void SetPriority(int32_t) override {}
    void SetLooping(bool) override {}
    void SetLength(float) override {}
    float GetTime() const override { return 0.0f; }
    void SetTime(float) override {}
    float GetContribution() const override { return mContribution; }
    void SetContribution(float c) override { mContribution = c; }
    void SetTimeScale(float) override {}
    void SetName(const Symbol&) override {}
    bool IsActive() const override { return true; }
    void SetActive(bool) override {}
    void Play() override {}
    void Pause() override {}
    void Stop() override {}
    void Kill() override {}
    void FadeIn(float) override {}
    void FadeOut(float) override {}
    void CrossFadeFrom(WalkController*, float, float) override {}
    void* GetScriptObject(MetaClassDescription*& type) override
    {
        type = nullptr;
        return nullptr;
    }
    int32_t mCount = 0;
    float mContribution = 1.0f;
};

// Walk boxes of two triangles: x below 0 is triangle 0, the rest triangle 1; z beyond 5 is off.
bool OnBoxes(const WalkBoxes&, const Vector3& pos, float, Vector3* pOut, bool, float)
{
    *pOut = pos;
    // The position is written out even when the answer is "off the boxes"; only the return value
    // tells the two apart.
    return pos.z <= 5.0f;
}
// The border x = 0 counts as triangle 1.
int32_t NearestTriangle(const WalkBoxes&, const Vector3& pos) { return pos.x < 0.0f ? 0 : 1; }

class FootstepsTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        InstallFootstepModules(); // before the fixture writes the module files
        SceneFixture::SetUp();
        RegisterSoundReferenceTypes();
        RegisterSoundDataType();
        spPlayed = &mPlayed;
        SetFootstepPlayHook([](const SoundReference& s, const SoundPlayRequest& r) {
            spPlayed->push_back({s.mKind, s.mHandle.GetObjectName(), r.mBus, r.mContribution, r.mPosition});
        });
        WalkBoxFootstepQueries queries;
        queries.mpGetPosOnWalkBoxes = &OnBoxes;
        queries.mpGetNearestTriangle = &NearestTriangle;
        WalkBoxes::SetFootstepQueries(queries);
        FrameClock::SetTimeSource(&FakeMilliseconds);
        // Ticks once on the fake source, so that the clock has a fake time to measure from before
        // a module updates.
        Frame();
    }
    void TearDown() override
    {
        // The scene is closed and destroyed while the hooks, the fake clock and the fixture's base
        // are still in place. After the reset mScene refers to a dead object, so nothing below may
        // use it.
        mScene.Close();
        mpOwnedScene.reset();
        SetFootstepPlayHook(nullptr);
        WalkBoxes::SetFootstepQueries(WalkBoxFootstepQueries());
        FrameClock::SetTimeSource(nullptr);
        FrameClock::ResetState();
        spPlayed = nullptr;
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        SceneFixture::TearDown();
    }

    static void Frame()
    {
        // A step of 33 ms is about 30 frames a second. The tick is what turns the new time into a
        // frame, so setting sNow alone would not do.
        sNow += 33;
        FrameClock::Tick();
    }

    // Opens a scene with one agent, "walker", that carries the given footstep module. The two foot
    // nodes are made after the scene opens, so a test must set its "Foot Nodes" key after this
    // call for the names to be found.
    Agent& OpenWith(AgentModuleId module)
    {
        mScene.mName = "yard";
        mScene.AddAgentInfo("yard", GetAgentModuleHandle(eAgentModule_Scene));
        mScene.AddAgentInfo("walker", GetAgentModuleHandle(module));
        mScene.Open();
        PropertySet::RunDeferredCallbacks();
        Agent& agent = *Agent::FindAgent(Symbol("walker"));
        for (const char* name : {"foot_l", "foot_r"})
        {
            Ptr<Node> foot;
            Node::Create(foot);
            foot->SetName(Symbol(name));
            foot->SetAgent(&agent);
            // The feet hang under the agent's node, so Place moves them along with the agent and
            // Foot sets their offset from it.
            foot->AttachTo(agent.mpNode.Get(), false);
        }
        return agent;
    }
    // Sets a property on the walker and runs the deferred callbacks straight away, so the module
    // has taken the value before the test's next line. The walker must exist already.
    template <class T>
    static void SetKey(const char* key, const T& value)
    {
        Agent::FindAgent(Symbol("walker"))->GetAgentProps()->SetKeyValue(Symbol(key), value, true);
        PropertySet::RunDeferredCallbacks();
    }
    // Puts a foot at a height above the agent's node, not above the world's origin; x is an offset
    // from that node too. Invalidate makes the node work out its world transform anew from the
    // changed local one.
    static void Foot(const char* name, float height, float x = 0.0f)
    {
        Node* pFoot = Agent::FindAgent(Symbol("walker"))->mpNode->FindNode(Symbol(name));
        pFoot->SetLocalTransform(Transform(Quaternion(), Vector3(x, height, 0.0f)));
        pFoot->Invalidate();
    }
    // Four frames with the foot at 0.075, between a minimum of 0.1 and a maximum of 0.05.
    template <class Update>
    size_t StepsBetweenCrossedThresholds(Update update)
    {
        // The list is cleared once, before the loop, so the result is the total of all four frames
        // and not that of the last.
        mPlayed.clear();
        for (int frame = 0; frame < 4; ++frame)
        {
            Frame();
            Foot("foot_l", 0.075f);
            update();
        }
        return mPlayed.size();
    }
    // Moves the agent, which decides the material, since the walk boxes are asked about the ground
    // under the agent.
    static void Place(const Vector3& position)
    {
        Node* pNode = Agent::FindAgent(Symbol("walker"))->mpNode.Get();
        pNode->SetLocalTransform(Transform(Quaternion(), position));
        pNode->Invalidate();
    }
    // The module sits on the walker's node as object data under the empty symbol.
    template <class T>
    static T* ModuleOf()
    {
        return Agent::FindAgent(Symbol("walker"))->mpNode->GetObjData<T>(Symbol());
    }
    static SoundEventName<0> Event(const char* name)
    {
        SoundEventName<0> e;
        e.mEventName = Symbol(name);
        return e;
    }
    static SoundFootsteps::EnumMaterial Material(int32_t value)
    {
        SoundFootsteps::EnumMaterial m;
        m.mVal = value;
        return m;
    }
    // Adds an empty SoundData to the cache under the name, so that the handle resolves. A handle
    // built from a name alone, with no such object added, stands for a missing sample.
    Handle<SoundData> Sample(const char* name)
    {
        return Handle<SoundData>(mpCache->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator),
                                                    new SoundData(), GetMetaClassDescription<SoundData>()));
    }
    // The scene's walk boxes: triangle 0 "Wood" (18), triangle 1 "Grass" (6).
    void GiveWalkBoxes()
    {
        // The triangles get materials but no geometry. That is enough because the fake queries
        // look at the position alone; a test with the real queries has to add real triangles.
        auto* pBoxes = new WalkBoxes();
        pBoxes->mTris.SetSize(2);
        pBoxes->mTris[0].mFootstepMaterial.mVal = 18;
        pBoxes->mTris[1].mFootstepMaterial.mVal = 6;
        mScene.mhWalkBoxes = HandleBase(mpCache->AddObject(ResourceAddress(Symbol("yard.wbox"), eResourceScheme_Locator),
                                                          pBoxes, GetMetaClassDescription<WalkBoxes>()));
    }

    std::vector<Played> mPlayed;
    // Must stay declared before mScene, which is bound to what it points at when the fixture is
    // constructed. The unique_ptr lets TearDown destroy the scene before the base fixture is torn
    // down.
    std::unique_ptr<Scene> mpOwnedScene = std::make_unique<Scene>();
    Scene& mScene = *mpOwnedScene;
};
} // namespace

// Runs one foot through a list of heights and checks for each frame whether a step is heard. No
// height keys are set, so the module's own defaults apply.
TEST_F(FootstepsTest, AFootStepsOnlyWhenItComesDownPastBothThresholds)
{
    OpenWith(eAgentModule_Footsteps2);
    Footsteps2::FootstepBank bank;
    bank.mEventName = Event("event:/Step");
    SetKey("Footsteps2 - Default Footstep Bank", bank);
    // The foot is lowered before the module is told about it, so it is down when monitoring
    // begins.
    Foot("foot_l", 0.02f);
    DCArray<Symbol> feet;
    feet.Add(Symbol("foot_l"));
    feet.Add(Symbol("missing_foot"));
    SetKey("Footsteps2 - Foot Nodes", feet);
    auto* pModule = ModuleOf<Footsteps2::Instance>();
    ASSERT_NE(pModule, nullptr);
    ASSERT_EQ(pModule->mMonitors.size(), 1u) << "a name without a node is skipped";

    // Down from the start: nothing until the foot has risen once.
    const float heights[] = {0.02f, 0.1f, 0.04f, 0.06f, 0.04f, 0.08f, 0.04f, 0.075f, 0.05f, 0.04f};
    // By index: 0.1 at 1 arms the foot and 0.04 at 2 steps. 0.06 at 3 is too low to arm it, so
    // 0.04 at 4 is silent. 0.08 at 5 arms it again and 0.04 at 6 steps. 0.075 at 7 equals the
    // maximum without passing it, which leaves the last two silent.
    const bool steps[] = {false, false, true, false, false, false, true, false, false, false};
    for (size_t i = 0; i < sizeof(heights) / sizeof(heights[0]); ++i)
    {
        mPlayed.clear();
        Frame();
        Foot("foot_l", heights[i]);
        pModule->Update();
        EXPECT_EQ(mPlayed.size(), steps[i] ? 1u : 0u) << "height " << heights[i] << " at " << i;
    }
    // 0.075 (the maximum) did not re-arm the foot, so 0.05 and 0.04 played nothing.

    // Time standing still evaluates nothing: the rise is never seen.
    mScene.mTimeScale = 0.0f;
    Frame();
    Foot("foot_l", 0.2f);
    pModule->Update();
    // Time runs again with the foot already low. Had the rise to 0.2 been noted while time stood
    // still, this update would play a step. mPlayed is still empty from the loop's last pass.
    mScene.mTimeScale = 1.0f;
    Frame();
    Foot("foot_l", 0.01f);
    pModule->Update();
    EXPECT_TRUE(mPlayed.empty());
}

// Rising and coming down are two tests: with "Min Height" above "Max Height" a foot between them
// comes down and rises again in one frame, so it steps every frame once it has risen (a new
// foot starts down). Both modules.
TEST_F(FootstepsTest, AFootBetweenCrossedThresholdsStepsEveryFrame)
{
    OpenWith(eAgentModule_Footsteps2);
    Footsteps2::FootstepBank bank;
    bank.mEventName = Event("event:/Step");
    SetKey("Footsteps2 - Default Footstep Bank", bank);
    SetKey("Footsteps2 - Min Height", 0.1f);
    SetKey("Footsteps2 - Max Height", 0.05f);
    DCArray<Symbol> feet;
    feet.Add(Symbol("foot_l"));
    SetKey("Footsteps2 - Foot Nodes", feet);
    // Three steps in four frames. In frame 1 the foot counts as down, and 0.075 is above the
    // maximum of 0.05, so it only rises. In frames 2 to 4 it is below the minimum of 0.1, so it
    // steps, then rises again. Testing the rise before the descent would give four.
    EXPECT_EQ(StepsBetweenCrossedThresholds([] { ModuleOf<Footsteps2::Instance>()->Update(); }), 3u);
}

TEST_F(FootstepsTest, AFootBetweenCrossedThresholdsStepsEveryFrameInTheOlderModule)
{
    OpenWith(eAgentModule_Footsteps);
    DCArray<Handle<SoundData>> samples;
    // The sample has to resolve, since the older module skips missing ones and no step would be
    // heard.
    samples.Add(Sample("crossed.wav"));
    SetKey("Footsteps - Sound files", samples);
    SetKey("Footsteps - Min Height", 0.1f);
    SetKey("Footsteps - Max Height", 0.05f);
    DCArray<String> feet;
    feet.Add(String("foot_l"));
    SetKey("Footsteps - Foot Nodes", feet);
    // The count of three comes about as in the newer module: one frame to rise, then a step in
    // each of the other three.
    EXPECT_EQ(StepsBetweenCrossedThresholds([] { ModuleOf<FootSteps::Instance>()->Update(); }), 3u);
}

// Checks the choice of event in two ways: through whole steps over wood, grass and no boxes, then
// by calling PlayFootstep with banks and materials that have no direct match.
TEST_F(FootstepsTest, EventsFollowTheMaterialUnderTheAgentAndFallBack)
{
    OpenWith(eAgentModule_Footsteps2);
    GiveWalkBoxes();
    Footsteps2::FootstepBank plain;
    plain.mEventName = Event("event:/Plain");
    Footsteps2::FootstepBank boots;
    boots.mEventName = Event("event:/Boots");
    boots.mMaterialMap[Material(18)] = Event("event:/Boots/Wood");
    boots.mMaterialMap[Material(6)] = Event("event:/Boots/Grass");
    // An entry with an empty event is not the same as no entry: it silences the material, where a
    // missing one falls back to the bank's own event.
    boots.mMaterialMap[Material(3)] = Event("");
    Map<Symbol, Footsteps2::FootstepBank> banks;
    banks[Symbol("boots")] = boots;
    SetKey("Footsteps2 - Default Footstep Bank", plain);
    SetKey("Footsteps2 - Footstep Banks", banks);
    SetKey("Footsteps2 - Selected Footstep Bank", Symbol("boots"));
    SetKey("Footsteps2 - Volume", 0.7f);
    DCArray<Symbol> feet;
    feet.Add(Symbol("foot_l"));
    feet.Add(Symbol("foot_r"));
    SetKey("Footsteps2 - Foot Nodes", feet);
    auto* pModule = ModuleOf<Footsteps2::Instance>();

    // Over wood, then over grass: both feet come down together, two events each time.
    struct Case
    {
        Vector3 where;
        const char* event;
    } cases[] = {{Vector3(-2.0f, 0.0f, 0.0f), "event:/Boots/Wood"},
                 {Vector3(3.0f, 0.0f, 0.0f), "event:/Boots/Grass"},
                 {Vector3(3.0f, 0.0f, 9.0f), "event:/Boots"}}; // off the boxes: "Default"
    for (const Case& c : cases)
    {
        // The agent's x picks the triangle: -2 gives triangle 0 and material 18, 3 gives triangle
        // 1 and material 6. At z = 9 the query fails, and the material used has no entry in
        // "boots".
        Place(c.where);
        Frame();
        // Both feet have to be seen high in one update before the next can count as a landing. The
        // x offsets of 0.1 and -0.1 tell the feet apart by position.
        Foot("foot_l", 0.2f, 0.1f);
        Foot("foot_r", 0.2f, -0.1f);
        pModule->Update();
        // Dropped here so that the count below holds the landing alone.
        mPlayed.clear();
        Frame();
        Foot("foot_l", 0.0f, 0.1f);
        Foot("foot_r", 0.0f, -0.1f);
        pModule->Update();
        ASSERT_EQ(mPlayed.size(), 2u) << c.event;
        EXPECT_EQ(mPlayed[0].mName, Symbol(c.event));
        EXPECT_EQ(mPlayed[0].mKind, int32_t(eSoundRef_Event));
        EXPECT_FLOAT_EQ(mPlayed[0].mContribution, 0.7f);
        // An x of 0.1 beyond the agent's belongs to foot_l, so the first sound comes from the foot
        // listed first in the key.
        EXPECT_NEAR(mPlayed[0].mPosition.x, c.where.x + 0.1f, 1e-5f) << "played at the foot";
    }

    // Fallbacks, asked directly.
    struct Fallback
    {
        const char* bank;
        int32_t material;
        const char* event; // null: nothing plays
    } fallbacks[] = {
        {"nobody", 18, "event:/Plain"},  // an unknown bank: the default bank; it maps nothing: its own event
        {"boots", 9, "event:/Boots"},    // an unmapped material: the selected bank's own event
        {"boots", 3, nullptr},           // mapped to an empty event: nothing
        {"", 1, "event:/Plain"},
    };
    for (const Fallback& f : fallbacks)
    {
        mPlayed.clear();
        // The unknown bank is tried with no bank selected, the other rows with "boots" selected.
        // The last row passes an empty name and still gets the default bank's event, so
        // PlayFootstep goes by its argument and not by the selection.
        if (std::string(f.bank) == "nobody")
            pModule->mSelectedBank = Symbol();
        else
            pModule->mSelectedBank = Symbol("boots");
        pModule->PlayFootstep(Vector3(), f.bank[0] ? Symbol(f.bank) : Symbol(), f.material);
        if (!f.event)
        {
            EXPECT_TRUE(mPlayed.empty()) << f.bank << " " << f.material;
            continue;
        }
        ASSERT_EQ(mPlayed.size(), 1u) << f.bank << " " << f.material;
        EXPECT_EQ(mPlayed[0].mName, Symbol(f.event)) << f.bank << " " << f.material;
    }
}

// Lands both feet together several times and records which sample is heard, first with one sample
// missing from the list and then with all three present.
TEST_F(FootstepsTest, TheOlderModuleCyclesItsSamplesOncePerFrame)
{
    OpenWith(eAgentModule_Footsteps);
    DCArray<Handle<SoundData>> samples;
    samples.Add(Sample("s1.wav"));
    // Only a name, with no object in the cache behind it, so this entry does not load.
    samples.Add(Handle<SoundData>(Symbol("s2_missing.wav")));
    samples.Add(Sample("s3.wav"));
    SetKey("Footsteps - Sound files", samples);
    SetKey("Footsteps - Bus", Symbol("/SFX/Steps"));
    DCArray<String> feet;
    feet.Add(String("foot_l"));
    feet.Add(String("foot_r"));
    SetKey("Footsteps - Foot Nodes", feet);
    auto* pModule = ModuleOf<FootSteps::Instance>();
    ASSERT_NE(pModule, nullptr);
    ASSERT_EQ(pModule->mMonitors.size(), 2u);
    EXPECT_FALSE(pModule->mbPreloaded);

    // One full step: both feet up and seen by an update, then both down in the same frame. The two
    // landings reach one Update call, which plays a single sound.
    auto step = [&] {
        Frame();
        Foot("foot_l", 0.2f);
        Foot("foot_r", 0.2f);
        pModule->Update();
        Frame();
        Foot("foot_l", 0.0f);
        Foot("foot_r", 0.0f);
        pModule->Update();
    };
    std::vector<Symbol> heard;
    for (int i = 0; i < 4; ++i)
    {
        mPlayed.clear();
        step();
        ASSERT_EQ(mPlayed.size(), 1u) << "two feet, one sound";
        heard.push_back(mPlayed[0].mName);
        EXPECT_EQ(mPlayed[0].mBus, Symbol("/SFX/Steps"));
        EXPECT_EQ(mPlayed[0].mKind, int32_t(eSoundRef_SoundData));
    }
    EXPECT_EQ(heard, (std::vector<Symbol>{Symbol("s1.wav"), Symbol("s3.wav"), Symbol("s1.wav"), Symbol("s3.wav")})) << "the missing one is skipped";
    EXPECT_TRUE(pModule->mbPreloaded) << "the first step preloads";

    // All three load: 1, 2, 3, 1 from the start again once the list is set anew.
    samples[1] = Sample("s2.wav");
    SetKey("Footsteps - Sound files", samples);
    heard.clear();
    for (int i = 0; i < 4; ++i)
    {
        mPlayed.clear();
        step();
        ASSERT_EQ(mPlayed.size(), 1u);
        heard.push_back(mPlayed[0].mName);
    }
    EXPECT_EQ(heard, (std::vector<Symbol>{Symbol("s1.wav"), Symbol("s2.wav"), Symbol("s3.wav"), Symbol("s1.wav")}));
}

// Walks the same step twice with the forward controller's contribution just under and exactly at
// the limit: 0.89 stays silent and 0.9 plays, so the limit itself opens the gate.
TEST_F(FootstepsTest, TheWalkAnimatorGateOpensAtNinetyPercentForward)
{
    Agent& agent = OpenWith(eAgentModule_Footsteps);
    DCArray<Handle<SoundData>> samples;
    samples.Add(Sample("s1.wav"));
    SetKey("Footsteps - Sound files", samples);
    DCArray<String> feet;
    feet.Add(String("foot_l"));
    SetKey("Footsteps - Foot Nodes", feet);
    auto* pModule = ModuleOf<FootSteps::Instance>();
    auto* pWalk = new WalkAnimator();
    auto* pForward = new FakeForward();
    pWalk->mpForwardController = Ptr<WalkController>(pForward);
    // The animator is added after the module was made and set up, so the module has to look for it
    // on the node later than its own creation for the gate to work.
    agent.mpNode->AddObjData(pWalk, Symbol());

    for (float contribution : {0.89f, 0.9f})
    {
        pForward->mContribution = contribution;
        mPlayed.clear();
        Frame();
        Foot("foot_l", 0.2f);
        pModule->Update();
        Frame();
        Foot("foot_l", 0.0f);
        pModule->Update();
        EXPECT_EQ(mPlayed.size(), contribution >= 0.9f ? 1u : 0u) << contribution;
    }
}

// The same with the navigation area's own walk-box queries: feet coming down over a "Wood" and
// a "Grass" floor play the two mapped events.
TEST_F(FootstepsTest, RealWalkBoxesGiveTheMaterialsUnderTheFeet)
{
    // Comes after SetUp, which installed the fake queries, so that the real ones replace them for
    // this test. TearDown puts back empty queries.
    InstallNavigation();
    OpenWith(eAgentModule_Footsteps2);
    auto* pBoxes = new WalkBoxes();
    // Builds two unit squares at height 0 with z from 0 to 1: one with x from -2 to -1, the other
    // with x from 1 to 2. The ground between them is left open.
    for (float x0 : {-2.0f, 1.0f})
    {
        const Vector3 p(x0, 0, 0), q(x0 + 1, 0, 0), r(x0, 0, 1), t(x0 + 1, 0, 1);
        pBoxes->AddTri(p, q, r, false);
        // The second triangle shares the edge q-r and lists its corners so that it winds the same
        // way as the first, which makes both face the same side.
        pBoxes->AddTri(t, r, q, false);
    }
    ASSERT_EQ(pBoxes->mTris.GetSize(), 4);
    // Triangles were added square by square, so 0 and 1 are the left floor (wood) and 2 and 3 the
    // right one (grass).
    for (int32_t i = 0; i < 4; ++i)
        pBoxes->mTris[i].mFootstepMaterial.mVal = i < 2 ? 18 : 6;
    mScene.mhWalkBoxes = HandleBase(mpCache->AddObject(ResourceAddress(Symbol("floor.wbox"), eResourceScheme_Locator),
                                                      pBoxes, GetMetaClassDescription<WalkBoxes>()));
    Footsteps2::FootstepBank bank;
    bank.mEventName = Event("event:/Step");
    bank.mMaterialMap[Material(18)] = Event("event:/Step/Wood");
    bank.mMaterialMap[Material(6)] = Event("event:/Step/Grass");
    SetKey("Footsteps2 - Default Footstep Bank", bank);
    DCArray<Symbol> feet;
    feet.Add(Symbol("foot_l"));
    SetKey("Footsteps2 - Foot Nodes", feet);
    auto* pModule = ModuleOf<Footsteps2::Instance>();

    std::vector<Symbol> heard;
    // The first two places are the centres of the squares. The third, x = 0, lies in the gap,
    // where no triangle is below and the bank's own event is expected.
    for (const Vector3& where : {Vector3(-1.5f, 0.0f, 0.5f), Vector3(1.5f, 0.0f, 0.5f), Vector3(0.0f, 0.0f, 0.5f)})
    {
        Place(where);
        Frame();
        Foot("foot_l", 0.2f);
        pModule->Update();
        mPlayed.clear();
        Frame();
        Foot("foot_l", 0.0f);
        pModule->Update();
        ASSERT_EQ(mPlayed.size(), 1u);
        heard.push_back(mPlayed[0].mName);
    }
    EXPECT_EQ(heard, (std::vector<Symbol>{Symbol("event:/Step/Wood"), Symbol("event:/Step/Grass"), Symbol("event:/Step")}))
        << "between the floors: the default material";
}

// The older module is made and copied through its description: a new one is unbound, a copy
// keeps every setting and the monitors and joins the frame list, and dropping the copy leaves the
// original bound to its agent's keys.
TEST_F(FootstepsTest, TheOlderModuleIsMadeAndCopiedThroughItsDescription)
{
    Agent& agent = OpenWith(eAgentModule_Footsteps);
    SetKey("Footsteps - Bus", Symbol("/SFX/Steps"));
    SetKey("Footsteps - Volume Adjust", 0.5f);
    DCArray<String> feet;
    feet.Add(String("foot_l"));
    SetKey("Footsteps - Foot Nodes", feet);
    auto* pModule = ModuleOf<FootSteps::Instance>();
    ASSERT_NE(pModule, nullptr);
    // Set by hand so that the copy's false, checked below, proves the flag is left out of the
    // copy; with false on both sides the check would show nothing.
    pModule->mbPreloaded = true; // as after the first step

    MetaClassDescription* pDesc = GetMetaClassDescription<FootSteps::Instance>();
    // Only the agent is a described member. The bus, volume and monitors are not in this list, so
    // the copy's values for them are each checked on their own below.
    ASSERT_NE(pDesc->mpFirstMember, nullptr);
    EXPECT_STREQ(pDesc->mpFirstMember->mpName, "mpAgent");
    EXPECT_EQ(pDesc->mpFirstMember->mpNextMember, nullptr) << "one described member";

    // The baseline for the list checks: a module joins the periodic list when constructed and has
    // to leave it when destroyed, or the list would keep a pointer to a dead module.
    const int32_t listed = Periodic::GetList().GetCount();
    auto* pNew = static_cast<FootSteps::Instance*>(pDesc->New());
    ASSERT_NE(pNew, nullptr);
    EXPECT_FALSE(pNew->mpAgent);
    EXPECT_TRUE(pNew->mMonitors.empty());
    EXPECT_EQ(Periodic::GetList().GetCount(), listed + 1);
    pDesc->Delete(pNew);
    EXPECT_EQ(Periodic::GetList().GetCount(), listed);

    auto* pCopy = static_cast<FootSteps::Instance*>(pDesc->New());
    ASSERT_NE(pCopy, nullptr);
    // New returns a constructed object, while CopyConstruct needs bare storage. Destroy ends the
    // first object and keeps its memory; without it the first object would be overwritten while
    // still in the periodic list.
    pDesc->Destroy(pCopy);
    pDesc->CopyConstruct(pCopy, pModule);
    EXPECT_EQ(pCopy->mpAgent.Get(), &agent);
    EXPECT_EQ(pCopy->mBus, Symbol("/SFX/Steps"));
    EXPECT_EQ(pCopy->mVolume, 0.5f);
    ASSERT_EQ(pCopy->mMonitors.size(), 1u);
    EXPECT_EQ(pCopy->mMonitors[0].mpNode.Get(), pModule->mMonitors[0].mpNode.Get());
    EXPECT_FALSE(pCopy->mbPreloaded) << "the copy preloaded nothing of its own";
    // One more than the baseline and not two: the destroyed object left the list and the copy
    // joined it.
    EXPECT_EQ(Periodic::GetList().GetCount(), listed + 1);
    pDesc->Delete(pCopy);
    EXPECT_EQ(Periodic::GetList().GetCount(), listed);

    // The copy was bound to the same agent, so this shows that deleting it did not take away the
    // original's callbacks.
    SetKey("Footsteps - Volume Adjust", 0.75f);
    EXPECT_EQ(pModule->mVolume, 0.75f) << "the original keeps its key callbacks";
    // Takes back the flag set by hand above, as this module has played no step and so preloaded
    // nothing.
    pModule->mbPreloaded = false;
}
