// The style module: attaching through "module_style.prop", slots and their keys, the base idle,
// keys driven by animations, and a whole agent switching classes of a guide read from a file.
#include "animation/Animation.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/AnimationManager.h"
#include "animation/AnimationValueInterface.h"
#include "animation/PlaybackController.h"
#include "chore/ActorAgentMapper.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/PaletteClassRuntime.h"
#include "chore/StyleGuide.h"
#include "chore/StyleModule.h"
#include "platform/EngineLife.h"
#include "scene/AgentModules.h"
#include "scene/SceneTestUtil.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStreamTestUtil.h"
#include "streams/TypeRegistrar.h"
#include "support/ConsoleLines.h"

namespace
{
using Status = ActingPaletteClass::PaletteClassStatus;

// A value that animates one property key; the style only reads its name.
class KeyValue : public AnimationValueInterfaceBase
{
public:
    explicit KeyValue(const char* key) { mName = Symbol(key); }
    MetaClassDescription* GetValueMetaClassDescription() const override { return ::GetMetaClassDescription<String>(); }
    // Left empty, so an animation holding this value writes nothing into the agent. The tests that
    // need a key to change write it themselves through Set and use this value only to claim the
    // key.
    void ComputeValue(void*, PlaybackController*, float, const float*) override {}
};

// Fixture shared by the tests below. The usual order is: write the guide file, choose the
// persistent slots, make the agents, open the scene, write style keys, then read the resulting
// status. Slots are counted in two ways: statuses and key names count from 1, with slot 1 having
// no digit ("Style Idle", then "Style Idle2"), while SetPersistentBehavior and the arrays inside
// Style count from 0. "Style Idle2" is therefore Current(2) but mIdleKeyController[1].
class StyleModuleTest : public SceneFixture
{
protected:
    // The types are registered before the chores are made, because MakeChore creates them through
    // their meta class description. The prefs are created here too, since some tests write into
    // GameEngine::GetPrefsSet().
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InstallChoreServices();
        InstallStyleModule();
        InitializeContributionOnes();
        GameEngine::CreatePrefs();
        // The three lengths differ on purpose: a test can tell by length which idle is meant, and
        // a phase kept across idles of 2 s and 4 s cannot be confused with an equal time.
        mIdleA = MakeChore("idle_a.chore", 2.0f);
        mIdleB = MakeChore("idle_b.chore", 4.0f);
        mBase = MakeChore("base.chore", 3.0f);
    }
    // Statuses, manual control and persistent slots are reached through static functions and so
    // outlive a test. They are put back here, or a test that turned slots persistent would change
    // the outcome of the next one, such as the one that expects idles to wait for an animation.
    void TearDown() override
    {
        ActingPaletteClass::ClearAllStatuses();
        Style::SetManualControl(false);
        // The index -1 stands for the slots as a whole: with it set to true, slot 1 and slot 2
        // both react without an animation. Passing 0 or 1 picks a single slot.
        Style::SetPersistentBehavior(-1, false);
        Scene::RemoveAllScenes();
        // Controllers are killed first and the unreferenced ones deleted after, once the statuses
        // and scenes that may hold them have been cleared above.
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        // Members of the fixture are destroyed only after TearDown returns, so the handles are
        // emptied by hand while the base fixture is still set up.
        mIdleA = mIdleB = mBase = Handle<Chore>();
        GameEngine::ReleasePrefs();
        SceneFixture::TearDown();
    }

    // Creates a chore in memory and registers it under its file name, so that a style key holding
    // text such as "idle_b.chore" can find it without a file on disk.
    static Handle<Chore> MakeChore(const char* name, float length)
    {
        auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
        pChore->mName = name;
        pChore->mLength = length;
        Handle<Chore> handle = HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<Chore>(), pChore, true, ResourceAddress(Symbol(name), eResourceScheme_Locator));
        // The chore is also told its own handle, which exists only after the table has taken the
        // object.
        pChore->SetRuntimeHandle(handle);
        return handle;
    }

    // A guide with "calm" (groups "Default" and "slumped") and "angry", written by the engine's
    // writer into the test folder as "hero.style".
    void WriteGuide()
    {
        // The guide lives only for this call and just its bytes remain. Tests that name "hero"
        // therefore get a guide read back from the file, and compare its classes by name or id
        // instead of by pointer.
        StyleGuide guide;
        ActingPaletteClass* pCalm = guide.AddNewPaletteClass(true);
        pCalm->mName = "calm";
        pCalm->GetDefaultGroup()->mIdle.SetChore(mIdleA);
        pCalm->NewGroup(String("slumped"))->mIdle.SetChore(mIdleB);
        ActingPaletteClass* pAngry = guide.AddNewPaletteClass(true);
        pAngry->mName = "angry";
        pAngry->GetDefaultGroup()->mIdle.SetChore(mIdleB);
        Bytes image = WriteImage([&](MetaStream& stream) {
            ASSERT_EQ(Meta::PerformSerialize(&guide, GetMetaClassDescription<StyleGuide>(), nullptr, stream), eMetaOp_Succeed);
        });
        // Style guide keys may name this file as "hero" or as "hero.style"; the tests use both
        // forms.
        WriteFile("hero.style", std::string(image.begin(), image.end()));
    }

    // Makes an agent in the shared scene. A styled agent differs from a plain one only in having
    // the style module's property set as a parent, and that alone is what attaches a Style to it.
    // Call this before OpenScene, which needs the scene made here.
    Ptr<Agent> MakeAgent(const char* name, bool styled)
    {
        auto* pProps = new PropertySet();
        if (styled)
            pProps->AddParent(GetAgentModuleHandle(eAgentModule_Style));
        Handle<PropertySet> props = HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<PropertySet>(), pProps, true,
            ResourceAddress(Symbol(std::string(name) + ".prop"), eResourceScheme_Locator));
        // The first agent creates the scene and later ones join it, so a test can put several
        // agents side by side.
        if (!mpScene)
        {
            mpScene = new Scene();
            mpScene->mName = "style.scene";
        }
        Ptr<Agent> agent = mpScene->CreateAgent(name, props, Vector3(), Quaternion(), false, false);
        return agent;
    }

    // Opens the scene and then delivers the property callbacks that are waiting, so a test starts
    // with none left over. It dereferences mpScene, so at least one MakeAgent call must come
    // first.
    void OpenScene()
    {
        mpScene->Open();
        PropertySet::RunDeferredCallbacks();
    }

    // Writes a text key and runs the deferred property callbacks at once. A bare SetKeyValue only
    // queues the reaction, so a check placed right after it could still see the old state. Values
    // that are not text are written directly, and a later run of the callbacks delivers them.
    static void Set(const Ptr<Agent>& agent, const char* key, const String& value)
    {
        agent->GetAgentProps()->SetKeyValue(Symbol(key), value);
        PropertySet::RunDeferredCallbacks();
    }
    static void SetOn(const Ptr<Agent>& agent, bool on)
    {
        agent->GetAgentProps()->SetKeyValue(Symbol("Style Idles On"), on);
        PropertySet::RunDeferredCallbacks();
    }
    // Returns the current status of a slot, counted from 1, or null when there is none: the
    // pointer starts as null and the result of the lookup is not looked at. Statuses are filed
    // under the name given in the request, which may be an actor's name and not an agent's.
    static Status* Current(int32_t slot, const char* agent = "hero")
    {
        Status* pStatus = nullptr;
        ActingPaletteClass::GetCurrentStatus(slot, String(agent), pStatus);
        return pStatus;
    }
    // Advances one frame. The controllers move first, so that the statuses are updated against
    // this frame's times and fades and not the last one's.
    static void Frame(float seconds)
    {
        PlaybackController::UpdateAll(seconds, seconds);
        PaletteClassRuntime::UpdateStatuses();
    }

    // Stays null until the first MakeAgent call.
    Scene* mpScene = nullptr;
    Handle<Chore> mIdleA, mIdleB, mBase;
};

TEST_F(StyleModuleTest, OnlyAgentsOfTheModuleGetAStyle)
{
    // Both agents sit in the same scene and are built alike except for the parent property set, so
    // that is the only thing that can explain the different results.
    Ptr<Agent> hero = MakeAgent("hero", true);
    Ptr<Agent> prop = MakeAgent("crate", false);
    OpenScene();
    EXPECT_NE(Style::Find(hero.Get()), nullptr);
    EXPECT_EQ(Style::Find(prop.Get()), nullptr);
    // The module's default file carries its keys.
    PropertySet defaults;
    // The keys checked below are a sample: the switch, slot 1 without a digit, a numbered slot,
    // the base idle and one user idle.
    Style::WriteModuleDefaults(defaults);
    for (const char* key : {"Style Idles On", "Style Idle", "Style Guide5", "Style Base Idle", "User Idle 3"})
        EXPECT_TRUE(defaults.HasKey(Symbol(key), false)) << key;
}

// No slot is persistent here, since TearDown leaves them all off. The test shows the other way a
// slot becomes active: an animation takes hold of its key.
TEST_F(StyleModuleTest, WithoutPersistentSlotsIdlesWaitForAnAnimation)
{
    WriteGuide();
    Ptr<Agent> hero = MakeAgent("hero", true);
    OpenScene();
    Style* pStyle = Style::Find(hero.Get());
    ASSERT_NE(pStyle, nullptr);
    Set(hero, "Style Guide", String("hero"));
    SetOn(hero, true);
    Set(hero, "Style Idle", String("calm"));
    // Guide, switch and class are all in place, yet there is no status, because the slot is
    // neither persistent nor driven.
    EXPECT_EQ(Current(1), nullptr);

    // An animation drives the key: from then on the slot is watched.
    Ptr<PlaybackController> driver(new PlaybackController());
    // The name of the value decides the claim: "Style Idle" and "Style Guide" are separate keys of
    // slot 1, and the same controller may own both.
    KeyValue idleKey("Style Idle");
    EXPECT_TRUE(pStyle->AddKeyCallbacks(driver.Get(), &idleKey));
    KeyValue guideKey("Style Guide");
    EXPECT_TRUE(pStyle->AddKeyCallbacks(driver.Get(), &guideKey));
    // The keys are written again after the claim, this time with the extension in the guide's
    // name.
    Set(hero, "Style Guide", String("hero.style"));
    Set(hero, "Style Idle", String("angry"));
    ASSERT_NE(Current(1), nullptr);
    EXPECT_EQ(Current(1)->mpPaletteClass->mName, "angry");

    // The animation ends: with no other owner the slot and the switch go off.
    pStyle->RemoveKeyCallbacks(driver.Get());
    // Both variables start at values the test does not expect, true here and "x" below, so a read
    // that finds nothing fails the check.
    bool on = true;
    hero->GetAgentProps()->GetKeyValue(Symbol("Style Idles On"), on, true);
    EXPECT_FALSE(on);
    String idle("x");
    hero->GetAgentProps()->GetKeyValue(Symbol("Style Idle"), idle, true);
    EXPECT_EQ(idle, "");
}

TEST_F(StyleModuleTest, ClassWithGroupSendsTheGroupsId)
{
    WriteGuide();
    // With the slots persistent, no animation is needed and the keys alone drive the idles.
    Style::SetPersistentBehavior(-1, true);
    Ptr<Agent> hero = MakeAgent("hero", true);
    OpenScene();
    Set(hero, "Style Guide", String("hero"));
    SetOn(hero, true);
    // Spaces around the text are ignored and the part in brackets is the group: "  calm (slumped)
    // " asks for class "calm" and group "slumped".
    Set(hero, "Style Idle", String("  calm (slumped) "));
    Status* pStatus = Current(1);
    ASSERT_NE(pStatus, nullptr);
    ASSERT_NE(pStatus->mpPaletteClass, nullptr);
    // A status stores the group as its number, not its name. The expected number is looked up in
    // the status's own class, which is the copy read from the file.
    EXPECT_EQ(pStatus->mGroupUID, pStatus->mpPaletteClass->FindGroupByName(String("slumped"))->miUniqueID);
    // A group the class lacks: the default group.
    Set(hero, "Style Idle", String("angry (nowhere)"));
    // The status is fetched again, because a new request may put a different status in the slot.
    pStatus = Current(1);
    EXPECT_EQ(pStatus->mpPaletteClass->mName, "angry");
    EXPECT_EQ(pStatus->mGroupUID, pStatus->mpPaletteClass->mDefaultPaletteGroupID);
    // An idle text naming a user idle key takes its value.
    Set(hero, "User Idle 1", String("calm"));
    // The text is first tried as the name of a user idle key. "User Idle 1" holds "calm", so the
    // request ends up as class "calm".
    Set(hero, "Style Idle", String("User Idle 1"));
    EXPECT_EQ(Current(1)->mpPaletteClass->mName, "calm");
    // A slot whose guide name is empty ignores even a chore idle.
    Set(hero, "Style Guide2", String());
    Set(hero, "Style Idle2", String("idle_a.chore"));
    EXPECT_EQ(Current(2), nullptr);
    Set(hero, "Style Guide2", String("hero"));
    Set(hero, "Style Idle2", String("idle_b.chore"));
    ASSERT_NE(Current(2), nullptr);
    // Text that names a chore gives a status in idle mode, with no palette class chosen from the
    // guide.
    EXPECT_EQ(Current(2)->mMode, Status::eMode_Idle);
}

// A slot whose style guide cannot be loaded names the guide's file on the console (level 0) and
// asks for no idle; a group the class lacks is named the same way.
TEST_F(StyleModuleTest, AGuideThatCannotBeLoadedOrAMissingGroupIsNamedOnTheConsole)
{
    WriteGuide();
    Style::SetPersistentBehavior(-1, true);
    Ptr<Agent> hero = MakeAgent("hero", true);
    OpenScene();
    // The recorder has to exist before the keys are written, since the messages come out while
    // their callbacks run.
    TestConsole::Recorder console;
    Set(hero, "Style Guide", String("nowhere"));
    SetOn(hero, true);
    Set(hero, "Style Idle", String("calm"));
    EXPECT_EQ(Current(1), nullptr);
    // Accepts only a line that both contains the text and was printed at level 0; the same text at
    // another level does not count.
    auto atLevel0 = [&](const char* text) {
        for (const TestConsole::Line& line : console.Find(text))
            if (line.mLevel == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(atLevel0("nowhere.style")) << console.All();

    Set(hero, "Style Guide", String("hero"));
    Set(hero, "Style Idle", String("calm (sitting)"));
    // Unlike a missing guide, a missing group does not stop the idle: the class "calm" is found
    // and a status is made, and only the message tells that "sitting" was not.
    ASSERT_NE(Current(1), nullptr);
    EXPECT_TRUE(atLevel0("sitting")) << console.All();
}

TEST_F(StyleModuleTest, BaseIdleFadesInAndOut)
{
    Ptr<Agent> hero = MakeAgent("hero", true);
    OpenScene();
    AnimOrChore base;
    base.SetChore(mBase);
    // Written without running the callbacks; SetOn below delivers this change together with the
    // switch.
    hero->GetAgentProps()->SetKeyValue(Symbol("Style Base Idle"), base);
    SetOn(hero, true);
    Style* pStyle = Style::Find(hero.Get());
    ASSERT_TRUE(pStyle->mpBaseIdleController);
    // A reference of the test's own keeps the controller alive after the style lets go of it, so
    // its fade-out time can still be read at the end.
    Ptr<PlaybackController> controller = pStyle->mpBaseIdleController;
    EXPECT_EQ(controller->mPriority, -999);
    // With no transition time in the prefs the two directions have different defaults: 0.5 s to
    // fade in and 1.5 s to fade out.
    EXPECT_FLOAT_EQ(controller->mFadeDuration, 0.5f);
    EXPECT_TRUE(controller->mFlags & PlaybackController::eFlagLooping);
    // Starting again while one runs does nothing.
    pStyle->StartBaseIdle();
    EXPECT_EQ(pStyle->mpBaseIdleController, controller);
    // Two frames of 0.25 s add up to the 0.5 s fade-in, so the idle is fully in before it is
    // switched off.
    Frame(0.25f);
    Frame(0.25f);
    SetOn(hero, false);
    EXPECT_FALSE(pStyle->mpBaseIdleController);
    EXPECT_FLOAT_EQ(controller->mFadeDuration, 1.5f);
}

// A base idle that names an animation plays it through the agent's animation manager, looping underneath at -999.
TEST_F(StyleModuleTest, BaseIdleAnimationPlaysThroughTheAgentsManager)
{
    Ptr<Agent> hero = MakeAgent("hero", true);
    OpenScene();
    auto* pAnimation = new Animation();
    pAnimation->mName = Symbol("base_breathe.anm");
    pAnimation->mLength = 2.5f;
    Handle<Animation> hAnimation(HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<Animation>(), pAnimation, true,
        ResourceAddress(Symbol("base_breathe.anm"), eResourceScheme_Locator)));
    AnimOrChore base;
    // Here the base idle holds a name and a type instead of an object; the style has to resolve it
    // to the animation registered above.
    base.SetFromName(ResourceAddress(Symbol("base_breathe.anm"), eResourceScheme_Locator), GetMetaClassDescription<Animation>());
    hero->GetAgentProps()->SetKeyValue(Symbol("Style Base Idle"), base);
    // Set before the switch goes on, because the time is read when the idle starts. One pref
    // replaces both defaults, so 0.75 s is expected for the fade-in and for the fade-out.
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Style Base Idle Transition Time"), 0.75f);
    SetOn(hero, true);
    Style* pStyle = Style::Find(hero.Get());
    ASSERT_TRUE(pStyle->mpBaseIdleController);
    Ptr<PlaybackController> controller = pStyle->mpBaseIdleController;
    EXPECT_EQ(controller->mPriority, -999);
    EXPECT_FLOAT_EQ(controller->mLength, 2.5f);
    EXPECT_EQ(controller->mName, Symbol("base_breathe.anm"));
    EXPECT_FLOAT_EQ(controller->mFadeDuration, 0.75f);
    EXPECT_TRUE(controller->mFlags & PlaybackController::eFlagLooping);
    EXPECT_NE(AnimationManager::GetOrCreate(hero.Get()), nullptr);
    SetOn(hero, false);
    EXPECT_FALSE(pStyle->mpBaseIdleController);
    EXPECT_FLOAT_EQ(controller->mFadeDuration, 0.75f);
    // No frame has run since the switch went off, so the fade-out is unfinished; killing the
    // controller ends it here.
    controller->Kill();
}

// A style key given a value of another type (a script's write) is read as the key's default, as a missing key is:
// a guide key of a number empties the slot's guide, a switch of a number turns the idles off.
TEST_F(StyleModuleTest, StyleKeysOfAnotherTypeReadAsTheirDefaults)
{
    WriteGuide();
    Style::SetPersistentBehavior(-1, true);
    Ptr<Agent> hero = MakeAgent("hero", true);
    OpenScene();
    Style* pStyle = Style::Find(hero.Get());
    AnimOrChore base;
    base.SetChore(mBase);
    hero->GetAgentProps()->SetKeyValue(Symbol("Style Base Idle"), base);
    Set(hero, "Style Guide", String("hero"));
    SetOn(hero, true);
    ASSERT_TRUE(pStyle->mpBaseIdleController);
    // Set takes only text, so the number is written directly and the callbacks are run by hand.
    hero->GetAgentProps()->SetKeyValue(Symbol("Style Guide"), int32_t(5));
    PropertySet::RunDeferredCallbacks();
    // Index 0 is slot 1, the slot of the key "Style Guide".
    EXPECT_EQ(pStyle->mSlotStyleGuide[0], "");
    // The number 1 is chosen because it would count as true if it were converted. The idles going
    // off shows that the type must match and the default is used instead.
    hero->GetAgentProps()->SetKeyValue(Symbol("Style Idles On"), int32_t(1));
    PropertySet::RunDeferredCallbacks();
    EXPECT_FALSE(pStyle->mpBaseIdleController);
}

// A style key has one owner at a time: the first controller keeps it until it is removed, and a
// second claim does not replace it.
TEST_F(StyleModuleTest, SecondAnimationOnAKeyIsRefused)
{
    Ptr<Agent> hero = MakeAgent("hero", true);
    OpenScene();
    Style* pStyle = Style::Find(hero.Get());
    Ptr<PlaybackController> first(new PlaybackController()), second(new PlaybackController());
    KeyValue key("Style Idle2");
    KeyValue other("Some Other Key");
    EXPECT_TRUE(pStyle->AddKeyCallbacks(first.Get(), &key));
    EXPECT_FALSE(pStyle->AddKeyCallbacks(second.Get(), &key));
    // True also comes back for a key that is no style key. The result means that nothing stands in
    // the way, not that the style took the key.
    EXPECT_TRUE(pStyle->AddKeyCallbacks(second.Get(), &other));
    EXPECT_EQ(pStyle->mIdleKeyController[1].Get(), first.Get());
    pStyle->RemoveKeyCallbacks(first.Get());
    // Once the first controller is removed, the key is free and the claim refused above succeeds.
    EXPECT_TRUE(pStyle->AddKeyCallbacks(second.Get(), &key));
}

TEST_F(StyleModuleTest, SwitchingClassesCrossFadesTheirIdlesInPhase)
{
    WriteGuide();
    // Index 0 makes only slot 1 persistent.
    Style::SetPersistentBehavior(0, true);
    Ptr<Agent> hero = MakeAgent("hero", true);
    OpenScene();
    Set(hero, "Style Guide", String("hero"));
    Set(hero, "Style Idle", String("calm"));
    // The switch comes last here: the guide and class are already in the keys, and turning the
    // idles on is what starts the status.
    SetOn(hero, true);
    Status* pCalm = Current(1);
    ASSERT_NE(pCalm, nullptr);
    ASSERT_TRUE(pCalm->mpController);
    EXPECT_EQ(pCalm->mpController->mName, Symbol("idle_a.chore"));
    Frame(0.5f);
    Frame(0.5f);
    // The phase is the share of the idle already played. At normal speed the two frames put the 2
    // s idle at 1 s, a phase of 0.5, so the 4 s idle should begin at 2 s and not at 1 s.
    const float phase = pCalm->mpController->mSyncTime / pCalm->mpController->mLength;

    Set(hero, "Style Idle", String("angry"));
    Status* pAngry = Current(1);
    ASSERT_NE(pAngry, pCalm);
    ASSERT_TRUE(pAngry->mpController);
    EXPECT_EQ(pAngry->mpController->mName, Symbol("idle_b.chore"));
    // Checked before any further frame, so the time is the one the new controller was started at.
    EXPECT_NEAR(pAngry->mpController->mTime / pAngry->mpController->mLength, phase, 1e-4);
    EXPECT_FLOAT_EQ(pAngry->mpController->mFadeDuration, 0.5f);
    // The new status keeps the old one linked behind it, which lets the old idle go on fading out
    // while the new one fades in.
    EXPECT_EQ(pAngry->mpPrevious.Get(), pCalm);
    // Ten frames of 0.1 s make 1 s, twice the 0.5 s fade. The plain pointer pCalm does not keep
    // its status alive, so it is not used from here on.
    for (int i = 0; i < 10; ++i)
        Frame(0.1f);
    // The calm idle faded out and went; the angry one plays alone at the base priority.
    EXPECT_EQ(Current(1), pAngry);
    // The size counts the statuses chained for this agent in slot 1; 1 means the faded one was
    // taken out of the chain.
    EXPECT_EQ(PaletteClassRuntime::GetStatusMap(1)->find(String("hero"))->second.GetSize(), 1);
    // Higher than the -999 of the base idle, so a slot's idle plays over it.
    EXPECT_EQ(pAngry->mPriority, -600);
}

TEST_F(StyleModuleTest, ProjectAutoActingDefaults)
{
    PropertySet project;
    // The first half checks the writer alone on an empty set; the second half checks the file that
    // the module registration produces.
    WriteAutoActingProjectProps(project);
    float fade = 0.0f;
    EXPECT_TRUE(project.GetKeyValue(Symbol("Auto-acted Animation Fade Time Default"), fade, false));
    EXPECT_FLOAT_EQ(fade, 0.25f);
    int32_t priority = 0;
    EXPECT_TRUE(project.GetKeyValue(Symbol("Auto-acted Animation Priority Default"), priority, false));
    EXPECT_EQ(priority, 30);
    for (const char* key : {"Validate Voice before Auto-acting", "Use New Auto Acting", "Display Debug Lookat Data",
                            "Set Default Intensity", "Fix Pop In Additive Idle Transitions"})
        EXPECT_TRUE(project.HasKey(Symbol(key), false)) << key;

    // The module registration writes the file with the other project and module files.
    RegisterAgentModules(mLocation.Get());
    Handle<PropertySet> written(ResourceAddressRegistry::NameSymbol("project_auto_acting.prop"));
    // Drops a copy held in memory, so that GetObject has to load the file that was just written.
    mpCache->UnloadHandle(written);
    PropertySet* pWritten = written.GetObject();
    ASSERT_NE(pWritten, nullptr);
    // Reset, because the 30 read in the first half would otherwise pass the check without a new
    // read.
    priority = 0;
    EXPECT_TRUE(pWritten->GetKeyValue(Symbol("Auto-acted Animation Priority Default"), priority, false));
    EXPECT_EQ(priority, 30);
    EXPECT_TRUE(pWritten->HasKey(Symbol("Use New Auto Acting"), false));
}

// The default project file holds each acting setting at the value its reader falls back to; the
// blending default is not in it.
TEST_F(StyleModuleTest, ProjectAutoActingFileKeys)
{
    PropertySet project;
    WriteAutoActingProjectProps(project);
    // Each row pairs a key with its expected value, and the key is printed on failure. When a
    // default changes, its row has to change with it.
    struct FloatRow
    {
        const char* key;
        float value;
    };
    const FloatRow floats[] = {
        {"Style Idle Transition Time", 0.5f},
        {"Style Idle Transition In Time Override", -1.0f},
        {"Style Idle Transition Out Time Override", -1.0f},
        {"Style Base Idle Transition Time", 0.5f},
        {"Default min delay for first talking gesture", 0.0f},
        {"Default max delay for first talking gesture", 1.0f},
        {"Default min delay for first listening gesture", 0.0f},
        {"Default max delay for first listening gesture", 1.0f},
        {"Default min delay for first always gesture", 0.0f},
        {"Default max delay for first always gesture", 1.0f},
        {"Acting-Command Pause Default Length", 2.0f},
        {"Talking Idle Transition Time", 0.1f},
    };
    for (const FloatRow& row : floats)
    {
        // A start value that is in no row. A plain -1 would not do, as two rows expect exactly
        // that.
        float value = -100.0f;
        EXPECT_TRUE(project.GetKeyValue(Symbol(row.key), value, false)) << row.key;
        EXPECT_FLOAT_EQ(value, row.value) << row.key;
    }
    struct BoolRow
    {
        const char* key;
        bool value;
    };
    const BoolRow bools[] = {
        {"Legacy- Enable Targeted Blocking on Attachments", true},
        {"Project Generates Procedural Look At Targets", false},
        {"Legacy Chore Camera Layers", true},
        {"Animated Lookats Active", false},
        {"Fix Pop In Additive Idle Transitions", false},
    };
    for (const BoolRow& row : bools)
    {
        // Starts as the opposite of the expected value, so only a real read can make the check
        // pass.
        bool value = !row.value;
        EXPECT_TRUE(project.GetKeyValue(Symbol(row.key), value, false)) << row.key;
        EXPECT_EQ(value, row.value) << row.key;
    }
    EXPECT_FALSE(project.HasKey(Symbol("Auto-acted Animation Blending Default"), false));
}

TEST_F(StyleModuleTest, RemovingAllScenesDropsTheStatuses)
{
    WriteGuide();
    Style::SetPersistentBehavior(0, true);
    Ptr<Agent> hero = MakeAgent("hero", true);
    OpenScene();
    Set(hero, "Style Guide", String("hero"));
    Set(hero, "Style Idle", String("calm"));
    SetOn(hero, true);
    ASSERT_NE(Current(1), nullptr);
    // The reset is reached through a function pointer in the scene services. The test calls it
    // directly, without removing a scene, to check the hook by itself.
    ASSERT_NE(GetSceneServices().mpResetActingPalettes, nullptr);
    GetSceneServices().mpResetActingPalettes();
    EXPECT_EQ(Current(1), nullptr);
}

} // namespace

namespace
{
TEST_F(StyleModuleTest, SwitchOffStopsOnlyPersistentSlots)
{
    WriteGuide();
    // Index 1 is slot 2, so slot 1 depends entirely on the animation below.
    Style::SetPersistentBehavior(1, true); // slot 2 only
    Ptr<Agent> hero = MakeAgent("hero", true);
    OpenScene();
    Style* pStyle = Style::Find(hero.Get());
    // Slot 1 is driven by an animation; slot 2 is watched always.
    Ptr<PlaybackController> driver(new PlaybackController());
    KeyValue idleKey("Style Idle");
    KeyValue guideKey("Style Guide");
    ASSERT_TRUE(pStyle->AddKeyCallbacks(driver.Get(), &idleKey));
    ASSERT_TRUE(pStyle->AddKeyCallbacks(driver.Get(), &guideKey));
    Set(hero, "Style Guide", String("hero"));
    Set(hero, "Style Guide2", String("hero"));
    SetOn(hero, true);
    Set(hero, "Style Idle", String("calm"));
    Set(hero, "Style Idle2", String("angry"));
    ASSERT_NE(Current(1), nullptr);
    ASSERT_NE(Current(2), nullptr);
    // Two seconds are well past the 0.5 s fade, so both idles have finished fading in and any
    // later change of state comes from the switch.
    Frame(1.0f);
    Frame(1.0f);
    SetOn(hero, false);
    // The switch leaves slot 1 alone because its animation still owns it. Slot 2 has no such
    // owner; its status remains in place but begins to fade out.
    EXPECT_EQ(Current(1)->mState, Status::eState_Playing);
    EXPECT_EQ(Current(2)->mState, Status::eState_FadingOut);
    pStyle->RemoveKeyCallbacks(driver.Get());
}

TEST_F(StyleModuleTest, EndOfADriverOfSlotFiveSwitchesIdlesOff)
{
    Ptr<Agent> hero = MakeAgent("hero", true);
    OpenScene();
    Style* pStyle = Style::Find(hero.Get());
    // The same steps run twice, first without and then with manual control. The end of the driver
    // turns the switch off in the first pass and leaves it on in the second, so the expected value
    // equals the flag.
    for (bool manual : {false, true})
    {
        Style::SetManualControl(manual);
        SetOn(hero, true);
        Ptr<PlaybackController> driver(new PlaybackController());
        KeyValue idleKey("Style Idle5");
        ASSERT_TRUE(pStyle->AddKeyCallbacks(driver.Get(), &idleKey));
        pStyle->RemoveKeyCallbacks(driver.Get());
        // Removing the driver changes properties of the agent, so the waiting callbacks are run
        // before the switch is read.
        PropertySet::RunDeferredCallbacks();
        bool on = false;
        hero->GetAgentProps()->GetKeyValue(Symbol("Style Idles On"), on, true);
        EXPECT_EQ(on, manual) << "manual control keeps the switch: " << manual;
    }
}
} // namespace

namespace
{
// The animation manager sends values flagged as style keys to the agent's style.
TEST_F(StyleModuleTest, AnimationsDrivingStyleKeysReachTheStyle)
{
    Ptr<Agent> hero = MakeAgent("hero", true);
    OpenScene();
    Style* pStyle = Style::Find(hero.Get());
    ASSERT_NE(pStyle, nullptr);
    auto* pAnimation = new Animation();
    pAnimation->mName = Symbol("drive.anm");
    pAnimation->mLength = 1.0f;
    auto* pValue = new KeyValue("Style Idle2");
    // This flag is what makes the manager offer the value to the style, which then matches it by
    // name.
    pValue->mFlags |= eAnimValue_StyleKey;
    pAnimation->mValues.Add(Ptr<AnimationValueInterfaceBase>(pValue));
    Handle<Animation> hAnimation(HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<Animation>(), pAnimation, true, ResourceAddress(Symbol("drive.anm"), eResourceScheme_Locator)));
    AnimationManager* pManager = AnimationManager::GetOrCreate(hero.Get());
    ASSERT_NE(pManager, nullptr);
    Ptr<PlaybackController> controller(new PlaybackController());
    // Applying the animation does what the other tests do by hand with AddKeyCallbacks, with this
    // controller as the owner of the key.
    pManager->ApplyAnimation(controller, Ptr<Animation>(pAnimation), -1);
    EXPECT_EQ(pStyle->mIdleKeyController[1].Get(), controller.Get());
    bool on = false;
    hero->GetAgentProps()->GetKeyValue(Symbol("Style Idles On"), on, true);
    // Nothing in this test writes the switch; it went on because an animation took a style key.
    EXPECT_TRUE(on);
    // The end of the controller is reported by hand instead of playing the animation out; the
    // manager passes it on and the key becomes free.
    pManager->OnControllerComplete(controller.Get());
    EXPECT_FALSE(pStyle->mIdleKeyController[1]);
    controller->Kill();
}
} // namespace

namespace
{
// A status's start writes the group's talking idle and mumble mouth into the agent. A dialog's
// stop clears the style keys of the agents it acted on: the statuses carry the names the
// requests gave, which the actor-agent map turns into agents; a name it does not map finds none.
TEST_F(StyleModuleTest, DialogStopClearsTheStyleKeysOfTheAgentsItActedOn)
{
    // Neither agent has the style module, so no Style reacts to the keys written below. Requests
    // go straight to ActingPaletteClass, and a key can change only through a status or a dialog's
    // stop.
    Ptr<Agent> hero = MakeAgent("hero", false);
    Ptr<Agent> extra = MakeAgent("extra", false);
    OpenScene();
    auto* pMapper = static_cast<ActorAgentMapper*>(GetMetaClassDescription<ActorAgentMapper>()->New());
    // The map leads from actor names to agent names. "hero" is an agent but not an entry here,
    // which the first stop below relies on.
    pMapper->mActorAgentMap.SetKeyValue(Symbol("HeroActor"), String("hero"));
    pMapper->mActorAgentMap.SetKeyValue(Symbol("ExtraActor"), String("extra"));
    mpCache->AddObject(ResourceAddress(Symbol("cast.aam"), eResourceScheme_Locator), pMapper,
                       GetMetaClassDescription<ActorAgentMapper>());
    // The map is found through this pref, which holds its file name.
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Actor to Agent Map"), String("cast.aam"));

    // A local guide that is never written to a file. The statuses point at its class, so they must
    // be cleared before the test returns.
    StyleGuide guide;
    ActingPaletteClass* pCalm = guide.AddNewPaletteClass(true);
    ActingPaletteGroup* pGroup = pCalm->GetDefaultGroup();
    pGroup->mIdle.SetChore(mIdleA);
    pGroup->mTalkingIdle.SetChore(mIdleB);
    pGroup->mMumbleMouth.SetChore(mBase);
    // Both agents get the same keys, so the one whose dialog keeps running serves as the
    // comparison.
    for (const Ptr<Agent>& agent : {hero, extra})
    {
        agent->GetAgentProps()->SetKeyValue(Symbol("Style Idles On"), true);
        agent->GetAgentProps()->SetKeyValue(Symbol("Style Guide3"), String("hero"));
    }
    // The last argument is the id of the dialog that made the request; StopAllForDialog picks its
    // statuses by this number.
    ASSERT_TRUE(ActingPaletteClass::PlayPaletteClass(3, String("hero"), Handle<StyleGuide>(), pCalm, false, -1, 7));
    PropertySet* pProps = hero->GetAgentProps();
    AnimOrChore talking, mumble;
    ASSERT_TRUE(pProps->GetKeyValue(Symbol("Talking Idle"), talking));
    EXPECT_EQ(talking.GetObject(), mIdleB.GetObject());
    ASSERT_TRUE(pProps->GetKeyValue(Symbol("Mumble Mouth Animation"), mumble));
    EXPECT_EQ(mumble.GetObject(), mBase.GetObject());
    // An idle request has no group: the talking idle is written empty.
    AnimOrChore idle;
    idle.SetChore(mIdleA);
    // Slot 4 belongs to the same agent, and the talking idle is one key for all its slots, so this
    // later request overwrites what slot 3 wrote.
    ASSERT_TRUE(ActingPaletteClass::PlayIdle(4, String("hero"), idle, false, 7));
    ASSERT_TRUE(pProps->GetKeyValue(Symbol("Talking Idle"), talking));
    EXPECT_TRUE(talking.GetName().IsEmpty());

    // "hero" is no actor: its statuses stop, its keys stay.
    Ptr<PlaybackController> controller = Current(3)->mpController;
    ActingPaletteClass::StopAllForDialog(7);
    EXPECT_EQ(Current(3), nullptr);
    EXPECT_EQ(Current(4), nullptr);
    EXPECT_FLOAT_EQ(controller->mFadeDuration, 0.5f); // fades out over the group's time on its own
    bool on = false;
    ASSERT_TRUE(pProps->GetKeyValue(Symbol("Style Idles On"), on));
    EXPECT_TRUE(on);

    // Now the requests use actor names, which the map can resolve, and each has a dialog of its
    // own: 8 for hero and 9 for extra.
    ASSERT_TRUE(ActingPaletteClass::PlayPaletteClass(3, String("HeroActor"), Handle<StyleGuide>(), pCalm, false, -1, 8));
    ASSERT_TRUE(ActingPaletteClass::PlayPaletteClass(3, String("ExtraActor"), Handle<StyleGuide>(), pCalm, false, -1, 9));
    ActingPaletteClass::StopAllForDialog(10); // no status carries it: nothing changes
    ASSERT_TRUE(pProps->GetKeyValue(Symbol("Style Idles On"), on));
    EXPECT_TRUE(on);
    ActingPaletteClass::StopAllForDialog(8);
    // The status is looked up by the actor's name, as it was requested, while the keys are checked
    // on the agent behind that name.
    EXPECT_EQ(Current(3, "HeroActor"), nullptr);
    ASSERT_TRUE(pProps->GetKeyValue(Symbol("Style Idles On"), on));
    EXPECT_FALSE(on);
    // The request used slot 3 only, yet the keys of slots 1 and 5 are emptied too: the stop clears
    // the agent's style keys as a whole. They stay present with an empty value, which is why the
    // read itself must succeed.
    for (const char* key : {"Style Guide3", "Style Idle", "Style Guide5", "Style Idle5"})
    {
        String value("x");
        EXPECT_TRUE(pProps->GetKeyValue(Symbol(key), value)) << key;
        EXPECT_EQ(value, "") << key;
    }
    // The other dialog's agent keeps its keys and its status.
    String guideKey;
    ASSERT_TRUE(extra->GetAgentProps()->GetKeyValue(Symbol("Style Guide3"), guideKey));
    EXPECT_EQ(guideKey, "hero");
    ASSERT_NE(Current(3, "ExtraActor"), nullptr);
    // The status of ExtraActor still points into the local guide, so it is dropped before the
    // guide goes out of scope.
    ActingPaletteClass::ClearAllStatuses();
}
} // namespace

namespace
{
// An idle that is an animation plays on its own looping controller, named after the animation,
// as long as the animation, applied through the agent's animation manager; an ease-in-out group
// fades it in smoothly, and the style guide stays locked while it plays.
TEST_F(StyleModuleTest, AnAnimationIdlePlaysThroughTheAgentsAnimationManager)
{
    // No style module is needed, since the request is made directly and not through keys.
    Ptr<Agent> hero = MakeAgent("hero", false);
    OpenScene();
    auto* pAnimation = new Animation();
    pAnimation->mName = Symbol("breathe.anm");
    pAnimation->mLength = 3.0f;
    Handle<Animation> hAnimation(HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<Animation>(), pAnimation, true, ResourceAddress(Symbol("breathe.anm"), eResourceScheme_Locator)));
    // Created on the heap and given to the cache, because a playing status needs a real handle
    // whose resource it can lock.
    auto* pGuide = new StyleGuide();
    ActingPaletteClass* pCalm = pGuide->AddNewPaletteClass(true);
    ActingPaletteGroup* pGroup = pCalm->GetDefaultGroup();
    pGroup->mIdle.SetAnimation(hAnimation);
    pGroup->mIdleTransitionKind.mVal = ActingPaletteGroup::EnumIdleTransition::transitionEaseInOut;
    Handle<StyleGuide> hGuide(mpCache->AddObject(ResourceAddress(Symbol("calm.style"), eResourceScheme_Locator), pGuide,
                                                 GetMetaClassDescription<StyleGuide>()));
    ASSERT_TRUE(ActingPaletteClass::PlayPaletteClass(1, String("hero"), hGuide, pCalm, false, -1, -1));
    Status* pStatus = Current(1);
    ASSERT_NE(pStatus, nullptr);
    Ptr<PlaybackController> controller = pStatus->mpController;
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->mName, hAnimation.GetObjectName());
    EXPECT_FLOAT_EQ(controller->mLength, 3.0f);
    EXPECT_EQ(controller->mPriority, -600);
    // Mode 1 follows from the ease-in-out transition set on the group above.
    EXPECT_EQ(controller->mFadeMode, 1);
    EXPECT_NE(controller->mFlags & PlaybackController::eFlagLooping, 0u);
    EXPECT_EQ(controller->GetResourceLockCount(), 2); // the guide's, and the animation's from the manager
    AnimationManager* pManager = AnimationManager::GetOrCreate(hero.Get());
    ASSERT_NE(pManager, nullptr);
    // The manager knows the controller by the animation's name, which shows that the idle was
    // applied through it and not beside it.
    EXPECT_EQ(pManager->FindController(controller->mName).Get(), controller.Get());

    // With no such agent the controller is still made, and applied to no one.
    ASSERT_TRUE(ActingPaletteClass::PlayPaletteClass(2, String("nobody"), hGuide, pCalm, false, -1, -1));
    ASSERT_NE(Current(2, "nobody"), nullptr);
    ASSERT_NE(Current(2, "nobody")->mpController, nullptr);
    EXPECT_EQ(Current(2, "nobody")->mpController->GetResourceLockCount(), 1); // the guide's only
    // Clears the statuses of both names. The local reference still holds the first controller, so
    // it is then killed explicitly.
    ActingPaletteClass::ClearAllStatuses();
    controller->Kill();
}
} // namespace
