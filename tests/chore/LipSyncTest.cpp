// The phoneme-key lip sync module: the blend curve of one key, the key text form, key
// priorities, the module switch, table changes, instance recycling, the module's default file
// and its attach step; end to end through an agent's property keys over fixed frames.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cmath>

#include "animation/AnimatedValueTypes.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/KeyframedValue.h"
#include "animation/PhonemeTable.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/LipSync.h"
#include "scene/SceneTestUtil.h"
#include "streams/TypeRegistrar.h"
#include "support/FuzzSeeds.h"

namespace
{
// Fixture that puts one talking agent in a scene and drives its lip sync module by hand. A test
// builds the agent with MakeTalker, changes its property keys through SetKey or SetProp, and then
// advances time with Frame. Results are read from the module's table entries and their
// controllers, so what is checked is the route from a property key to a controller's contribution
// and priority.
class LipSyncTest : public SceneFixture
{
protected:
    // The order matters. The base fixture and the type registrations come before the mouths and
    // tables, because AddObject needs their class descriptions. The mouths come before the tables,
    // because AddTable copies mhAA and mhEE into each table as they stand at that moment.
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InstallChoreServices();
        LipSync::Install();
        InitializeContributionOnes();
        mhAA = AddMouth("aa.anim");
        mhEE = AddMouth("ee.anim");
        mhTable = AddTable("mouth.ptable");
        mhOtherTable = AddTable("other.ptable");
    }
    // Takes things down from the user to the used: agent pointer, scene, controllers, then
    // handles. The handles are fixture members, so without the explicit reset they would live
    // until the fixture is destroyed, which is after SceneFixture::TearDown has run.
    void TearDown() override
    {
        // The pointer is null when a test made no scene, or closed and deleted its own and cleared
        // it, so this block must be skipped then.
        if (mpScene)
        {
            mAgent = nullptr;
            mpScene->Close();
            delete mpScene;
            mpScene = nullptr;
        }
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        mhAA = mhEE = Handle<Animation>();
        mhTable = mhOtherTable = Handle<PhonemeTable>();
        SceneFixture::TearDown();
    }

    // Registers a runtime object under a locator address made from its name and returns a handle
    // to it. The name matters later: FindTable is asked for an entry by the table handle's object
    // name, so two tables in one test need different names.
    template <class T>
    static Handle<T> AddObject(const char* name, T* pObject)
    {
        return Handle<T>(HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<T>(), pObject, true, ResourceAddress(Symbol(name), eResourceScheme_Locator)));
    }

    // A mouth shape: one "jaw" float track.
    static Handle<Animation> AddMouth(const char* name)
    {
        auto* pAnimation = new Animation();
        pAnimation->mName = Symbol(name);
        pAnimation->mLength = 1.0f;
        auto* pJaw = new KeyframedValue<float>();
        // Both mouths use the same track name on purpose. The module makes one mixer per animated
        // value, so AA and EE together must yield a single mixer, which the module file test
        // counts.
        pJaw->mName = Symbol("jaw");
        pJaw->AddKey(0.0f, 1.0f, eTangentStepped);
        pAnimation->AddValue(pJaw);
        return AddObject(name, pAnimation);
    }

    // Each table maps AA and EE to the same two mouths. Tables made here differ in name alone, so
    // a test that switches between them sees the effect of the switch and not of different
    // content.
    Handle<PhonemeTable> AddTable(const char* name)
    {
        auto* pTable = new PhonemeTable();
        pTable->SetAnimation(Symbol("AA"), mhAA);
        pTable->SetAnimation(Symbol("EE"), mhEE);
        return AddObject(name, pTable);
    }

    // An agent inheriting the module's default file, with the table set.
    LipSync* MakeTalker(const Handle<PhonemeTable>& table)
    {
        auto* pProps = new PropertySet();
        pProps->AddParent(GetAgentModuleHandle(eAgentModule_LipSync));
        // An empty handle leaves the key unset, so the agent keeps the module default, which is an
        // empty table. A given table is written before the agent exists, so it is already in place
        // when the module is attached.
        if (!table.IsEmpty())
            pProps->SetKeyValue(Symbol("Phoneme Table"), table);
        Handle<PropertySet> props = AddObject("talker.prop", pProps);
        // The scene is stored in the fixture without releasing an earlier one, so call this at
        // most once per test. TearDown closes and deletes it.
        mpScene = new Scene();
        mpScene->mName = "lips.scene";
        mAgent = mpScene->CreateAgent("talker", props, Vector3(), Quaternion(), false, false);
        mpScene->Open();
        // Callbacks held back during creation run here, before the module is looked up, so the
        // caller gets a module that has already applied its table key. The result is null if the
        // agent was not created or has no lip sync module.
        PropertySet::RunDeferredCallbacks();
        return mAgent ? LipSync::Find(mAgent.Get()) : nullptr;
    }

    // Writes a key and runs the deferred callbacks, so the module has reacted by the time this
    // returns. A value equal to the stored one triggers no callback, which is why tests that play
    // the same key twice in a row write it to "Phoneme" and then to "Phoneme Override".
    void SetKey(const char* key, const PhonemeKey& value)
    {
        mAgent->GetAgentProps()->SetKeyValue(Symbol(key), value);
        PropertySet::RunDeferredCallbacks();
    }
    template <class T>
    void SetProp(const char* key, const T& value)
    {
        mAgent->GetAgentProps()->SetKeyValue(Symbol(key), value);
        PropertySet::RunDeferredCallbacks();
    }

    // Times are in seconds and a key lasts for the sum of its three times: Key("AA", 0.1f, 0.2f,
    // 0.1f, 1.0f) runs for 0.4 s. Frame takes milliseconds, so 50 there is 0.05 s of such a key.
    static PhonemeKey Key(const char* phoneme, float in, float hold, float out, float target)
    {
        PhonemeKey key{Symbol(phoneme)};
        key.mFadeInTime = in;
        key.mHoldTime = hold;
        key.mFadeOutTime = out;
        key.mTargetContribution = target;
        return key;
    }

    // The clock must tick before the update, since the module steps its keys by the time of the
    // current frame. The module is updated directly, so one call is exactly one step of its keys.
    static void Frame(LipSync& module, uint32_t milliseconds)
    {
        scenetest::TestFrameClock::Tick(milliseconds);
        module.Update();
    }

    scenetest::TestFrameClock mClock;
    Handle<Animation> mhAA, mhEE;
    Handle<PhonemeTable> mhTable, mhOtherTable;
    // Owned by the fixture. Null means there is nothing left to close.
    Scene* mpScene = nullptr;
    // Cleared before the scene is closed, so the fixture does not keep the agent referenced past
    // its scene.
    Ptr<Agent> mAgent;
};

// With 0.1 in, 0.2 hold and 0.1 out, the rise covers 0 to 0.1, the hold 0.1 to 0.3 and the fall
// 0.3 to 0.4. At 0.05 the rise is half done, giving 0.5, and at 0.35 the fall is half done, giving
// 0.5 again. The hold is not flat: it swells to 1.125 times the target at its middle, 0.2, and is
// back at the target by 0.3.
TEST(PhonemeKeyCurve, RisesHoldsAboveTargetAndFalls)
{
    struct Case
    {
        float mElapsed;
        float mExpected;
    } cases[] = {{0.0f, 0.0f}, {0.05f, 0.5f}, {0.1f, 1.0f}, {0.2f, 1.125f}, {0.3f, 1.0f}, {0.35f, 0.5f}, {0.4f, 0.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(PhonemeKeyContribution(c.mElapsed, 0.1f, 0.2f, 0.1f, 1.0f), c.mExpected, 1e-4f) << c.mElapsed;
    // Scaled by the target; a zero-length segment does not divide by zero.
    EXPECT_NEAR(PhonemeKeyContribution(0.2f, 0.1f, 0.2f, 0.1f, 0.5f), 0.5625f, 1e-4f);
    // With each segment of zero length a plain elapsed / length would be 0 / 0, which is NaN, and
    // a NaN contribution would spread into whatever is blended with it.
    EXPECT_FALSE(std::isnan(PhonemeKeyContribution(0.0f, 0.0f, 0.0f, 0.0f, 1.0f)));
}

// The text form is a name followed by up to four numbers: fade in, hold, fade out and target. It
// can be read but not written, so converting a key to text must report failure.
TEST(PhonemeKeyText, ParsesNameAndNumbersAndNeverWritesText)
{
    // Called for its effect, as the result is dropped. This is a plain TEST without the fixture,
    // so none of the registrations in SetUp have run.
    GetMetaClassDescription<PhonemeKey>();
    struct Case
    {
        const char* mpText;
        bool mbParses;
        PhonemeKey mExpected;
    };
    auto make = [](const char* name, float in, float hold, float out, float target) {
        PhonemeKey key{Symbol(name)};
        key.mFadeInTime = in, key.mHoldTime = hold, key.mFadeOutTime = out, key.mTargetContribution = target;
        return key;
    };
    // Numbers left out keep their defaults, 0 for the three times and 1 for the target, so "EE
    // 0.1" sets the fade in alone and "MM" is a key of no length. Text without a name does not
    // parse.
    const Case cases[] = {
        {"EE 0.1", true, make("EE", 0.1f, 0.0f, 0.0f, 1.0f)},
        {"AA 0.1 0.2 0.3 0.5", true, make("AA", 0.1f, 0.2f, 0.3f, 0.5f)},
        {"MM", true, make("MM", 0.0f, 0.0f, 0.0f, 1.0f)},
        {"", false, PhonemeKey()},
        {"   ", false, PhonemeKey()},
    };
    for (const Case& c : cases)
    {
        // A fresh key for each case, because the comparison below is made for failed parses too: a
        // rejected text must leave the key at its default values.
        PhonemeKey key;
        String text(c.mpText);
        const int32_t result = Meta::PerformOperation(&key, GetMetaClassDescription<PhonemeKey>(), eMetaOpFromString, &text);
        EXPECT_EQ(result == eMetaOp_Succeed, c.mbParses) << c.mpText;
        EXPECT_TRUE(key == c.mExpected) << c.mpText;
        
    }
    // A name longer than the read limit is cut, not overrun.
    PhonemeKey longKey;
    String longText(std::string(600, 'x').c_str());
    EXPECT_EQ(Meta::PerformOperation(&longKey, GetMetaClassDescription<PhonemeKey>(), eMetaOpFromString, &longText), eMetaOp_Succeed);

    PhonemeKey key = make("AA", 1, 2, 3, 4);
    String out;
    EXPECT_EQ(Meta::PerformOperation(&key, GetMetaClassDescription<PhonemeKey>(), eMetaOpToString, &out), eMetaOp_Fail);
    MetaEqualsInfo equal;
    PhonemeKey other = key;
    // The comparison reads the other key through this pointer, so the change made to other below
    // is seen by the second comparison without setting it up again.
    equal.mpOther = &other;
    EXPECT_EQ(Meta::PerformOperation(&key, GetMetaClassDescription<PhonemeKey>(), eMetaOpEquals, &equal), eMetaOp_Succeed);
    EXPECT_TRUE(equal.mbEqual);
    other.mTargetContribution = 5;
    Meta::PerformOperation(&key, GetMetaClassDescription<PhonemeKey>(), eMetaOpEquals, &equal);
    EXPECT_FALSE(equal.mbEqual);
}

// The first half reads the defaults straight from a property set filled by Register, without an
// agent. The second half makes a talker that inherits them and checks what the module prepares
// from its table before any key is played.
TEST_F(LipSyncTest, TheModuleFileHoldsSixKeysAndItsAgentsGetOneModule)
{
    PropertySet set;
    LipSync::Register(set);
    // Starts with a phoneme that is not the default, so the check below shows that the read really
    // replaced it. The table handle and the enabled flag below are likewise seeded with the
    // opposite of what is expected.
    PhonemeKey key(Symbol("x"));
    EXPECT_TRUE(set.GetKeyValue(Symbol("Phoneme"), key));
    EXPECT_TRUE(key == PhonemeKey::Default());
    EXPECT_EQ(key.mPhoneme, Symbol("Neutral"));
    EXPECT_TRUE(set.GetKeyValue(Symbol("Phoneme Override"), key));
    EXPECT_TRUE(key == PhonemeKey::Default());
    Handle<PhonemeTable> table = mhTable;
    EXPECT_TRUE(set.GetKeyValue(Symbol("Phoneme Table"), table));
    EXPECT_TRUE(table.IsEmpty());
    bool enabled = false;
    EXPECT_TRUE(set.GetKeyValue(Symbol("Phoneme Enable"), enabled));
    EXPECT_TRUE(enabled);
    AnimOrChore mumble, base;
    EXPECT_TRUE(set.GetKeyValue(Symbol("Mumble Mouth Animation"), mumble));
    EXPECT_TRUE(set.GetKeyValue(Symbol("Phoneme Base Animation"), base));
    EXPECT_TRUE(mumble.GetName().IsEmpty() && base.GetName().IsEmpty());

    LipSync* pModule = MakeTalker(mhTable);
    ASSERT_NE(pModule, nullptr);
    ASSERT_NE(pModule->GetCurrentTable(), nullptr) << "the table key is applied at once";
    EXPECT_EQ(pModule->GetCurrentTable()->mhTable, mhTable);
    // Both phonemes are prepared idle; their one shared "jaw" value gets one mixer.
    EXPECT_EQ(pModule->GetCurrentTable()->GetIdleCount(Symbol("AA")), 1);
    EXPECT_EQ(pModule->GetCurrentTable()->GetIdleCount(Symbol("EE")), 1);
    EXPECT_EQ(pModule->GetCurrentTable()->mMixers.mValues.GetSize(), 1);
    // The table's own controller sits at the idle priority. Priorities of the playing keys are
    // given to the instances' controllers instead.
    EXPECT_EQ(pModule->GetCurrentTable()->mpController->mPriority, LipSync::kIdlePriority);
}

// An update first sets the contribution for the time elapsed so far and then adds the frame's
// step. The contribution therefore lags one frame behind, while the end is tested after the step,
// so a key finishes in the very frame that reaches its total time.
TEST_F(LipSyncTest, AKeyFollowsTheCurveFrameByFrameAndFinishesInTheFrameReachingItsEnd)
{
    LipSync* pModule = MakeTalker(mhTable);
    ASSERT_NE(pModule, nullptr);
    SetKey("Phoneme", Key("AA", 0.1f, 0.2f, 0.1f, 1.0f));
    LipSync::TableEntry* pEntry = pModule->GetCurrentTable();
    ASSERT_NE(pEntry, nullptr);
    ASSERT_EQ(pEntry->GetActiveCount(), 1);
    LipSync::PhonemeInstance* pInstance = pEntry->GetOldestActive();
    // Kept as a raw pointer because the instance is recycled when the key ends, not destroyed. The
    // same controller can then be checked for its reset contribution and idle priority.
    PlaybackController* pController = pInstance->mpController.Get();
    EXPECT_EQ(pController->mPriority, LipSync::kFirstKeyPriority);

    // Each update sets the contribution of the time before its step: 0, 0.05, 0.1, ... 0.3.
    const float expected[] = {0.0f, 0.5f, 1.0f, 1.09375f, 1.125f, 1.09375f, 1.0f};
    for (float value : expected)
    {
        Frame(*pModule, 50);
        EXPECT_NEAR(pController->mContribution, value, 2e-3f);
    }
    EXPECT_EQ(pEntry->GetActiveCount(), 1);
    // The eighth update sets the value of 0.35 and its step reaches 0.4: the key is done and
    // its instance idle again.
    Frame(*pModule, 50);
    EXPECT_EQ(pEntry->GetActiveCount(), 0);
    EXPECT_EQ(pEntry->GetIdleCount(Symbol("AA")), 1);
    EXPECT_EQ(pController->mContribution, 0.0f);
    EXPECT_EQ(pController->mPriority, LipSync::kIdlePriority);

    // Over 33 ms frames the same key ends in the thirteenth (12 * 0.033 < 0.4 <= 13 * 0.033).
    // (Through the other key: setting a key to the value it holds calls nothing.)
    SetKey("Phoneme Override", Key("AA", 0.1f, 0.2f, 0.1f, 1.0f));
    for (int32_t frame = 1; frame <= 12; ++frame)
        Frame(*pModule, 33);
    EXPECT_EQ(pEntry->GetActiveCount(), 1);
    Frame(*pModule, 33);
    EXPECT_EQ(pEntry->GetActiveCount(), 0);
    EXPECT_EQ(pEntry->GetIdleCount(Symbol("AA")), 1) << "the instance was reused, not made again";

    // A key whose times are all 0 finishes on its first update without contributing.
    SetKey("Phoneme", Key("EE", 0.0f, 0.0f, 0.0f, 1.0f));
    // Setting the key starts an instance even when it has no length. Finishing is left to the
    // update, so the count is 1 until the next frame.
    EXPECT_EQ(pEntry->GetActiveCount(), 1);
    Frame(*pModule, 33);
    EXPECT_EQ(pEntry->GetActiveCount(), 0);
}

// The first key gets priority 11100 and each further one 100 more, so a later key lies above those
// still playing. Once nothing plays, the count goes back to 11100, which keeps priorities from
// climbing for as long as the agent talks.
TEST_F(LipSyncTest, KeysStackByPriorityAndTheCountRestartsWhenAllAreDone)
{
    LipSync* pModule = MakeTalker(mhTable);
    ASSERT_NE(pModule, nullptr);
    LipSync::TableEntry* pEntry = pModule->GetCurrentTable();
    SetKey("Phoneme", Key("AA", 0.1f, 0.0f, 0.1f, 1.0f));
    SetKey("Phoneme Override", Key("AA", 0.1f, 0.0f, 0.1f, 1.0f));
    ASSERT_EQ(pEntry->GetActiveCount(), 2) << "a phoneme already playing gets a second instance";
    LipSync::PhonemeInstance* pFirst = pEntry->GetOldestActive();
    EXPECT_EQ(pFirst->mpController->mPriority, 11100);
    EXPECT_EQ(pFirst->mpNext->mpController->mPriority, 11200);
    EXPECT_NE(pFirst->mpController.Get(), pFirst->mpNext->mpController.Get());
    EXPECT_EQ(pModule->GetNextPriority(), 11300);
    // Ten frames of 0.033 s make 0.33 s, well past the 0.2 s both keys last.
    for (int32_t i = 0; i < 10; ++i)
        Frame(*pModule, 33);
    EXPECT_EQ(pEntry->GetActiveCount(), 0);
    EXPECT_EQ(pEntry->GetIdleCount(Symbol("AA")), 2);
    EXPECT_EQ(pModule->GetNextPriority(), 11100);
    SetKey("Phoneme", Key("EE", 0.1f, 0.0f, 0.1f, 1.0f));
    EXPECT_EQ(pEntry->GetOldestActive()->mpController->mPriority, 11100);

    // A phoneme the table lacks starts nothing but is still the current key.
    SetKey("Phoneme", Key("ZZ", 0.1f, 0.0f, 0.1f, 1.0f));
    // The one active instance is the EE key started just above, which has not been updated yet.
    EXPECT_EQ(pEntry->GetActiveCount(), 1);
    EXPECT_EQ(pModule->mCurrentKey.mPhoneme, Symbol("ZZ"));
}

// The switch acts on the contribution of the table's controller and leaves the phoneme controllers
// alone. Keys keep their timing while muted, so enabling again in the middle of a key picks it up
// where it would have been anyway.
TEST_F(LipSyncTest, DisablingMutesTheTableControllersWithoutStoppingPhonemes)
{
    LipSync* pModule = MakeTalker(mhTable);
    ASSERT_NE(pModule, nullptr);
    LipSync::TableEntry* pEntry = pModule->GetCurrentTable();
    SetKey("Phoneme", Key("AA", 0.1f, 0.2f, 0.1f, 1.0f));
    Frame(*pModule, 50);
    Frame(*pModule, 50);
    SetProp("Phoneme Enable", false);
    EXPECT_FALSE(pModule->IsEnabled());
    EXPECT_EQ(pEntry->mpController->mContribution, 0.0f);
    ASSERT_EQ(pEntry->GetActiveCount(), 1);
    PlaybackController* pPhoneme = pEntry->GetOldestActive()->mpController.Get();
    // The two frames before the switch set the values for 0 and 0.05. This third one sets the
    // value for 0.1, the end of the fade in, so the phoneme reaches 1 although its table is muted.
    Frame(*pModule, 50);
    EXPECT_NEAR(pPhoneme->mContribution, 1.0f, 2e-3f) << "the key runs on underneath";

    // The same value again changes nothing, even a contribution set meanwhile.
    pEntry->mpController->SetContribution(0.25f);
    SetProp("Phoneme Enable", false);
    EXPECT_EQ(pEntry->mpController->mContribution, 0.25f);
    SetProp("Phoneme Enable", true);
    EXPECT_EQ(pEntry->mpController->mContribution, 1.0f);

    // A table made while disabled starts muted.
    SetProp("Phoneme Enable", false);
    SetProp("Phoneme Table", mhOtherTable);
    ASSERT_NE(pModule->GetCurrentTable(), nullptr);
    EXPECT_EQ(pModule->GetCurrentTable()->mpController->mContribution, 0.0f);
}

// A table that is replaced is not dropped at once. Its entry stays in the module, no longer
// current, until an update finds no key running in it, so a mouth shape fades out instead of
// snapping shut.
TEST_F(LipSyncTest, SwitchingTablesLetsTheOldOneFinishThenDropsIt)
{
    LipSync* pModule = MakeTalker(mhTable);
    ASSERT_NE(pModule, nullptr);
    LipSync::TableEntry* pFirst = pModule->GetCurrentTable();
    // Read while the entry exists, so the number includes the entry's own hold on the table. After
    // the entry is dropped it must be exactly one lower.
    const int32_t locks = mhTable.GetHandleObjectInfo()->GetLockCount();

    // The same table again: nothing changes.
    SetProp("Phoneme Table", mhTable);
    EXPECT_EQ(pModule->GetCurrentTable(), pFirst);
    EXPECT_EQ(pModule->GetTableCount(), 1);

    SetKey("Phoneme", Key("AA", 0.1f, 0.0f, 0.1f, 1.0f));
    SetProp("Phoneme Table", mhOtherTable);
    LipSync::TableEntry* pSecond = pModule->GetCurrentTable();
    ASSERT_NE(pSecond, nullptr);
    EXPECT_NE(pSecond, pFirst);
    EXPECT_EQ(pModule->GetTableCount(), 2);
    Frame(*pModule, 33);
    EXPECT_EQ(pModule->FindTable(mhTable.GetObjectName()), pFirst) << "still running its key";
    // With the frame above this makes eight, or 0.264 s, past the key's 0.2 s. pFirst must not be
    // followed after this loop, as its entry is gone.
    for (int32_t i = 0; i < 7; ++i)
        Frame(*pModule, 33);
    EXPECT_EQ(pModule->FindTable(mhTable.GetObjectName()), nullptr);
    EXPECT_EQ(pModule->GetTableCount(), 1);
    EXPECT_EQ(mhTable.GetHandleObjectInfo()->GetLockCount(), locks - 1) << "the dropped entry let go of its table";

    // A table that cannot be loaded leaves none current; the old entry finishes its key.
    SetKey("Phoneme", Key("EE", 0.1f, 0.0f, 0.1f, 1.0f));
    ResourceAddressRegistry::NameSymbol("missing.ptable");
    SetProp("Phoneme Table", Handle<PhonemeTable>(Symbol("missing.ptable")));
    EXPECT_EQ(pModule->GetCurrentTable(), nullptr);
    EXPECT_EQ(pModule->GetTableCount(), 1);
    SetKey("Phoneme", Key("AA", 0.1f, 0.0f, 0.1f, 1.0f));
    // pSecond may still be read here because its entry is running the EE key. The AA key did not
    // go to it: new keys start in the current table alone, and there is none.
    EXPECT_EQ(pSecond->GetActiveCount(), 1) << "keys without a current table start nothing";
    for (int32_t i = 0; i < 8; ++i)
        Frame(*pModule, 33);
    EXPECT_EQ(pModule->GetTableCount(), 0);
}

// A table entry belongs to one module. The copy takes over the agent, current key, switch and next
// priority but starts with no entries, so destroying it cannot take down what the original is
// playing.
TEST_F(LipSyncTest, ACopyKeepsTheKeyAndSwitchButNotTheOriginalsTables)
{
    LipSync* pModule = MakeTalker(mhTable);
    ASSERT_NE(pModule, nullptr);
    SetKey("Phoneme", Key("AA", 0.1f, 0.2f, 0.1f, 1.0f));
    SetProp("Phoneme Enable", false);
    {
        // The inner scope destroys the copy before the original is checked again, so the checks
        // after it also cover the copy's destructor.
        LipSync copy(*pModule);
        EXPECT_EQ(copy.mAgent.Get(), mAgent.Get());
        EXPECT_TRUE(copy.mCurrentKey == pModule->mCurrentKey);
        EXPECT_FALSE(copy.IsEnabled());
        EXPECT_EQ(copy.GetNextPriority(), pModule->GetNextPriority());
        EXPECT_EQ(copy.GetTableCount(), 0);
        EXPECT_EQ(copy.GetCurrentTable(), nullptr);
        // Updating a module that has no tables must simply do nothing.
        copy.Update();
    }
    // The original still owns and runs its entry.
    ASSERT_NE(pModule->GetCurrentTable(), nullptr);
    EXPECT_EQ(pModule->GetCurrentTable()->GetActiveCount(), 1);
    Frame(*pModule, 33);
    EXPECT_EQ(pModule->GetCurrentTable()->GetActiveCount(), 1);
}

// Mouth shapes made of bone tracks (a jaw lowered) gather each phoneme's bones into one pose
// value that the table's pose mixer takes and owns. Keys play, finish and are recycled, and the
// scene closes with the talker: the pose values go once, with the mixer's hold on them.
TEST_F(LipSyncTest, BoneShapedMouthsGoToThePoseMixerAndLeaveWithTheScene)
{
    // Builds a mouth with a single bone track, the jaw, set at a height of 0.08 less the drop:
    // 0.03 for the wide shape and 0.05 for the half one. The object's name is also the animation's
    // name.
    const auto jawShape = [](const char* name, float drop) {
        auto* pAnimation = new Animation();
        pAnimation->mName = Symbol(name);
        pAnimation->mLength = 1.0f;
        auto* pJaw = new KeyframedValue<Transform>();
        pJaw->mName = Symbol("jaw");
        pJaw->SetKind(eAnimKind_BoneTransform);
        pJaw->mFlags |= eAnimValue_NoNameCollection; // homogeneous, as the pose gathers bone tracks
        pJaw->AddKey(0.0f, Transform(Quaternion(), Vector3(0.0f, 0.08f - drop, 0.0f)), eTangentStepped);
        pAnimation->AddValue(pJaw);
        return AddObject(name, pAnimation);
    };
    Handle<Animation> wide = jawShape("wide.anim", 0.05f);
    Handle<Animation> half = jawShape("half.anim", 0.03f);
    auto* pTable = new PhonemeTable();
    pTable->SetAnimation(Symbol("AA"), wide);
    pTable->SetAnimation(Symbol("EE"), half);
    Handle<PhonemeTable> bones = AddObject("bones.ptable", pTable);
    LipSync* pModule = MakeTalker(bones);
    ASSERT_NE(pModule, nullptr);
    LipSync::TableEntry* pEntry = pModule->GetCurrentTable();
    ASSERT_NE(pEntry, nullptr);
    ASSERT_EQ(pEntry->GetIdleCount(Symbol("AA")), 1);
    ASSERT_EQ(pEntry->GetIdleCount(Symbol("EE")), 1);
    // One pose mixer for both phonemes, holding their poses.
    int32_t poseMixers = 0;
    // The mixers are counted by the name of their value. Two here would mean each phoneme had
    // received a pose mixer of its own, and the poses would not be blended together.
    for (int32_t i = 0; i < pEntry->mMixers.mValues.GetSize(); ++i)
        if (AnimationValueInterfaceBase* pMixer = pEntry->mMixers.mValues[i].Get())
            poseMixers += pMixer->mName == Symbol("SkeletonPose");
    EXPECT_EQ(poseMixers, 1);
    for (const char* phoneme : {"AA", "EE"})
        EXPECT_EQ(pEntry->mIdle.find(Symbol(phoneme))->second->mpPose, nullptr) << phoneme << ": the mixer holds it";

    SetKey("Phoneme", Key("AA", 0.033f, 0.033f, 0.033f, 1.0f));
    SetKey("Phoneme Override", Key("EE", 0.033f, 0.0f, 0.033f, 1.0f));
    EXPECT_EQ(pEntry->GetActiveCount(), 2);
    // Six frames make 0.198 s. The longer key, AA, lasts 0.099 s, so both are done with frames to
    // spare.
    for (int frame = 0; frame < 6; ++frame)
        Frame(*pModule, 33);
    EXPECT_EQ(pEntry->GetActiveCount(), 0);
    EXPECT_EQ(pEntry->GetIdleCount(Symbol("AA")), 1) << "recycled, not made again";

    // Closed here and not left to TearDown, so the scene goes while this test's own handles to the
    // animations and the table are still alive. Clearing mpScene makes TearDown skip its own close
    // and delete.
    mAgent = nullptr;
    mpScene->Close();
    delete mpScene;
    mpScene = nullptr;
}

// The agent's properties do not have the module's default file as a parent, and that is what
// decides whether an agent gets a module. MakeTalker is not used because it adds that parent.
TEST_F(LipSyncTest, AnAgentOutsideTheModuleGetsNone)
{
    Handle<PropertySet> plain = AddObject("plain.prop", new PropertySet());
    mpScene = new Scene();
    mpScene->mName = "plain.scene";
    mAgent = mpScene->CreateAgent("plain", plain, Vector3(), Quaternion(), false, false);
    mpScene->Open();
    ASSERT_TRUE(mAgent);
    EXPECT_EQ(LipSync::Find(mAgent.Get()), nullptr);
    // The engine's own start-up fills the attach step.
    int32_t count = 0;
    const AgentModuleStep* pSteps = GetAgentModuleSteps(count);
    bool filled = false;
    // The step is looked up by name, so the check does not depend on its place in the list. If no
    // step has that name, filled stays false and the test fails.
    for (int32_t i = 0; i < count; ++i)
        if (std::string(pSteps[i].mpName) == "LipSync")
            filled = pSteps[i].mpAttach == &LipSync::AttachToAgent;
    EXPECT_TRUE(filled);
}
// Going back to a table whose entry still runs a key makes that entry current again: no second
// entry, no second start on the agent; the table left meanwhile goes once it runs nothing.
TEST_F(LipSyncTest, ReturningToATableStillRunningTakesItsEntryBack)
{
    LipSync* pModule = MakeTalker(mhTable);
    ASSERT_NE(pModule, nullptr);
    LipSync::TableEntry* pFirst = pModule->GetCurrentTable();
    ASSERT_NE(pFirst, nullptr);
    const int32_t locks = mhTable.GetHandleObjectInfo()->GetLockCount();
    SetKey("Phoneme", Key("AA", 0.1f, 0.0f, 0.1f, 1.0f));
    SetProp("Phoneme Table", mhOtherTable);
    LipSync::TableEntry* pSecond = pModule->GetCurrentTable();
    ASSERT_NE(pSecond, nullptr);
    EXPECT_NE(pSecond, pFirst);
    SetProp("Phoneme Table", mhTable);
    EXPECT_EQ(pModule->GetCurrentTable(), pFirst);
    // The other table's entry is idle but still counted, since entries are dropped by an update
    // and none has run since the switch.
    EXPECT_EQ(pModule->GetTableCount(), 2);
    EXPECT_EQ(mhTable.GetHandleObjectInfo()->GetLockCount(), locks) << "the entry was not made again";
    EXPECT_EQ(pFirst->GetActiveCount(), 1);
    Frame(*pModule, 33);
    EXPECT_EQ(pModule->GetTableCount(), 1) << "the other table ran nothing";
    EXPECT_EQ(pModule->FindTable(mhOtherTable.GetObjectName()), nullptr);
    // The key runs on in the entry taken back, and a new key starts there.
    SetKey("Phoneme Override", Key("EE", 0.1f, 0.0f, 0.1f, 1.0f));
    // AA has run 0.033 s of its 0.2 s, so it is still active beside the new EE key.
    EXPECT_EQ(pFirst->GetActiveCount(), 2);
}

// The idle instance that became idle first is the one a later key takes.
TEST_F(LipSyncTest, ALaterKeyTakesTheInstanceThatWentIdleFirst)
{
    LipSync* pModule = MakeTalker(mhTable);
    ASSERT_NE(pModule, nullptr);
    LipSync::TableEntry* pEntry = pModule->GetCurrentTable();
    ASSERT_NE(pEntry, nullptr);
    SetKey("Phoneme", Key("AA", 0.2f, 0.0f, 0.2f, 1.0f));
    PlaybackController* pLong = pEntry->GetOldestActive()->mpController.Get();
    SetKey("Phoneme Override", Key("AA", 0.033f, 0.0f, 0.0f, 1.0f));
    ASSERT_EQ(pEntry->GetActiveCount(), 2);
    PlaybackController* pShort = pEntry->GetOldestActive()->mpNext->mpController.Get();
    ASSERT_NE(pLong, pShort);
    Frame(*pModule, 33);
    // The short key lasts as long as one frame. The second frame takes it clearly past its end, so
    // the check does not hang on rounding.
    Frame(*pModule, 33);
    ASSERT_EQ(pEntry->GetActiveCount(), 1) << "the short key is done";
    // Fourteen frames in all make 0.462 s, past the 0.4 s of the long key, so both instances are
    // now idle in the order they finished.
    for (int32_t i = 0; i < 12; ++i)
        Frame(*pModule, 33);
    ASSERT_EQ(pEntry->GetActiveCount(), 0);
    ASSERT_EQ(pEntry->GetIdleCount(Symbol("AA")), 2);
    SetKey("Phoneme", Key("AA", 0.1f, 0.0f, 0.1f, 0.5f));
    ASSERT_EQ(pEntry->GetActiveCount(), 1);
    EXPECT_EQ(pEntry->GetOldestActive()->mpController.Get(), pShort);
}

// A phoneme whose entry names an animation that does not load starts nothing: no instance is
// made and the key is only remembered.
TEST_F(LipSyncTest, APhonemeWhoseAnimationDoesNotLoadStartsNothing)
{
    ResourceAddressRegistry::NameSymbol("gone.anim");
    auto* pTable = new PhonemeTable();
    pTable->SetAnimation(Symbol("AA"), mhAA);
    pTable->SetAnimation(Symbol("OO"), Handle<Animation>(Symbol("gone.anim")));
    Handle<PhonemeTable> table = AddObject("gaps.ptable", pTable);
    LipSync* pModule = MakeTalker(table);
    ASSERT_NE(pModule, nullptr);
    LipSync::TableEntry* pEntry = pModule->GetCurrentTable();
    ASSERT_NE(pEntry, nullptr);
    EXPECT_EQ(pEntry->GetIdleCount(Symbol("OO")), 0) << "not loadable, not prepared";
    // Taken before the key is set, so the last check compares against the module's own state and
    // not a fixed number.
    const int32_t priority = pModule->GetNextPriority();
    SetKey("Phoneme", Key("OO", 0.1f, 0.0f, 0.1f, 1.0f));
    EXPECT_EQ(pEntry->GetActiveCount(), 0);
    EXPECT_EQ(pEntry->GetIdleCount(Symbol("OO")), 0);
    EXPECT_EQ(pModule->mCurrentKey.mPhoneme, Symbol("OO"));
    EXPECT_EQ(pModule->GetNextPriority(), priority) << "an ignored key takes no priority";
}

} // namespace
