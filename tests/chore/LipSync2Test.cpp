// Lip sync from phoneme keys: the phoneme chore built from a line's "Phoneme" track (envelopes,
// clamping, priorities, the rest mouth, the cache), the table controllers under the line's
// controller and their cross-fade on a table change, the module's attach step, its default file
// and its preference switch; and the phoneme table record itself.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <vector>

#include "animation/AnimatedValueTypes.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/KeyframedValue.h"
#include "animation/PhonemeTable.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/ChoreInst.h"
#include "chore/LipSync2.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "streams/ResourceAddressRegistry.h"
#include "scene/SceneTestUtil.h"
#include "streams/TypeRegistrar.h"
#include "support/FuzzSeeds.h"

namespace
{
// Seeds of fuzz/PhonemeChore.cpp.
void LipSync2WriteFuzzSeed(const char* name, const std::string& bytes)
{
    testsupport::WriteFuzzSeed("PhonemeChore", name, bytes);
}

// One phoneme of a line, with defaults so that a test names just the time and the phoneme. The
// default envelope lasts 0.4 s: a key at 1.0 rises to 0.5 by 1.1, holds until 1.3 and is back at 0
// by 1.4.
struct Key
{
    float mTime;
    const char* mpPhoneme;
    float mFadeIn = 0.1f;
    float mHold = 0.2f;
    float mFadeOut = 0.1f;
    float mWeight = 0.5f;
};

// Three mouth animations, two tables that use them, and helpers to make lines and their
// controllers. The tables share the same animations and differ in name, which is enough to give a
// line a separate chore for each.
class LipSync2Test : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InstallChoreServices();
        LipSync2::Install();
        InitializeContributionOnes();
        // The animations come before the tables, because AddTable copies these handles into its
        // entries. In the other order the tables would hold empty handles.
        mhAA = AddAnimation("aa.anim");
        mhEE = AddAnimation("ee.anim");
        mhRest = AddAnimation("rest.anim");
        mhTable = AddTable("mouth.ptable", 1.0f);
        mhOtherTable = AddTable("other.ptable", 1.0f);
    }
    void TearDown() override
    {
        // The line controllers are killed first, while the scene fixture and its resources still
        // exist, and the references dropped so that DeleteUnreferenced can remove them. The
        // handles go before the base TearDown.
        for (Ptr<PlaybackController>& c : mControllers)
            if (c)
                c->Kill();
        mControllers.clear();
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        // The switch is static, so a test that turned it on would otherwise change the ones after
        // it.
        LipSync2::SetEnabled(false);
        mhAA = mhEE = mhRest = Handle<Animation>();
        mhTable = mhOtherTable = Handle<PhonemeTable>();
        SceneFixture::TearDown();
    }

    template <class T>
    static Handle<T> AddObject(const char* name, T* pObject)
    {
        // Registers the object under its name, so that a test can also reach it later with a
        // handle made from the name alone.
        return Handle<T>(HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<T>(), pObject, true, ResourceAddress(Symbol(name), eResourceScheme_Locator)));
    }

    // An agent file of the lip-sync module whose "Phoneme Table" is the first table.
    Handle<PropertySet> AddTalkerProps(const char* name)
    {
        auto* pProps = new PropertySet();
        // The module's own file as parent is what makes an agent with these properties get a
        // LipSync2; an agent with a plain set gets none.
        pProps->AddParent(GetAgentModuleHandle(eAgentModule_LipSync));
        pProps->SetKeyValue(Symbol("Phoneme Table"), mhTable);
        return AddObject(name, pProps);
    }

    static Handle<Animation> AddAnimation(const char* name)
    {
        auto* pAnimation = new Animation();
        pAnimation->mName = Symbol(name);
        // One second, the length that GetPhonemeLength gives for a phoneme with this animation and
        // a time scale of 1.
        pAnimation->mLength = 1.0f;
        return AddObject(name, pAnimation);
    }

    Handle<PhonemeTable> AddTable(const char* name, float scaler)
    {
        auto* pTable = new PhonemeTable();
        pTable->mContributionScaler = scaler;
        pTable->SetAnimation(Symbol("AA"), mhAA);
        pTable->SetAnimation(Symbol("EE"), mhEE);
        pTable->SetAnimation(Symbol("Default"), mhRest);
        return AddObject(name, pTable);
    }

    // A line animation whose "Phoneme" track holds the keys.
    static Handle<Animation> AddLine(const char* name, const std::vector<Key>& keys)
    {
        // The line is 5 s long, but the chore's length comes from the line's controller, so tests
        // can cut it short without another animation.
        auto* pLine = new Animation();
        pLine->mName = Symbol(name);
        pLine->mLength = 5.0f;
        auto* pTrack = new KeyframedValue<PhonemeKey>();
        pTrack->mName = Symbol("Phoneme");
        for (const Key& k : keys)
        {
            PhonemeKey value(Symbol(k.mpPhoneme));
            value.mFadeInTime = k.mFadeIn;
            value.mHoldTime = k.mHold;
            value.mFadeOutTime = k.mFadeOut;
            value.mTargetContribution = k.mWeight;
            pTrack->AddKey(k.mTime, value, eTangentStepped);
        }
        pLine->AddValue(pTrack);
        return AddObject(name, pLine);
    }

    // The fixture keeps a reference until TearDown, so the raw pointer returned stays valid for
    // the whole test, even after the controller is killed.
    PlaybackController* NewLineController(float length)
    {
        mControllers.push_back(Ptr<PlaybackController>(new PlaybackController()));
        mControllers.back()->SetLength(length);
        return mControllers.back().Get();
    }

    // Builds the line's chore for the table under a line controller of that length.
    Handle<Chore> Build(const Handle<Animation>& line, float length, const Handle<PhonemeTable>& table)
    {
        // A line played without an agent or a module, just to get the chore. The remap starts
        // empty for each build, and the line is completed by hand before the local data goes out
        // of scope.
        LipSync2::PhonemeAnimationData data;
        data.SetLine(Ptr<Agent>(), NewLineController(length), line);
        Map<String, String> remap;
        Handle<Chore> chore = data.GetOrBuildPhonemeChore(table, remap);
        data.OnLineCompleted(nullptr);
        return chore;
    }

    // Every resource of that name, in chore order.
    static std::vector<ChoreResource*> ResourcesNamed(Chore& chore, const Handle<Animation>& animation)
    {
        // Compares resource names with the animation's name, so a phoneme used by several keys
        // gives one entry per key.
        std::vector<ChoreResource*> out;
        for (int32_t i = 0; i < chore.GetNumResources(); ++i)
            if (chore.GetResource(i)->mResName == animation.GetObjectName())
                out.push_back(chore.GetResource(i));
        return out;
    }

    // Returns the time and value pairs of the resource's "contribution" curve. The cast gives null
    // when the curve is missing or of another type; the list is then empty, and the callers' size
    // checks fail instead of a null pointer being read.
    static std::vector<std::pair<float, float>> Contribution(ChoreResource* pResource)
    {
        std::vector<std::pair<float, float>> keys;
        auto* pCurve = dynamic_cast<KeyframedValue<float>*>(
            pResource->FindControlValue(Symbol("contribution"), nullptr).Get());
        if (pCurve)
            for (const auto& sample : pCurve->mSamples)
                keys.emplace_back(sample.mTime, sample.mValue);
        return keys;
    }

    Handle<Animation> mhAA, mhEE, mhRest;
    Handle<PhonemeTable> mhTable, mhOtherTable;
    std::vector<Ptr<PlaybackController>> mControllers;
};

TEST_F(LipSync2Test, EachKeyBecomesAContributionEnvelopeCutAtTheLinesEnd)
{
    // An envelope that would pass the line's end is shrunk as a whole. For "cut.anim" 0.2 s are
    // left for a span of 0.4 s, so s = 0.5 and the parts become 0.05, 0.1 and 0.05: keys at 1.0,
    // 1.05, 1.15 and 1.2.
    const struct
    {
        const char* mpLine;
        float mLength;
        Key mKey;
        // The table's scaler multiplies the key's weight and the result is capped at 1: 0.8 * 3 =
        // 2.4 becomes 1.0 in "loud.anim".
        float mScaler;
        std::vector<std::pair<float, float>> mExpected;
        // Stretches the hold in the span that is compared with the line's end. In
        // "stretched-cut.anim" the span is 0.1 + 0.2 * 2 + 0.1 = 0.6 with 0.3 s left, so s = 0.5.
        // The hold written is 0.2 * 0.5 = 0.1, and the envelope ends at 1.2, before the line does
        // at 1.3.
        float mTimeScalar = 1.0f;
    } rows[] = {
        {"whole.anim", 5.0f, {1.0f, "AA"}, 1.0f, {{1.0f, 0.0f}, {1.1f, 0.5f}, {1.3f, 0.5f}, {1.4f, 0.0f}}},
        {"cut.anim", 1.2f, {1.0f, "AA"}, 1.0f, {{1.0f, 0.0f}, {1.05f, 0.5f}, {1.15f, 0.5f}, {1.2f, 0.0f}}},
        {"loud.anim", 5.0f, {1.0f, "AA", 0.1f, 0.2f, 0.1f, 0.8f}, 3.0f, {{1.0f, 0.0f}, {1.1f, 1.0f}, {1.3f, 1.0f}, {1.4f, 0.0f}}},
        // No span past the end: nothing to divide; the key keeps its own (zero) times.
        {"empty.anim", 0.5f, {1.0f, "AA", 0.0f, 0.0f, 0.0f, 0.5f}, 1.0f, {{1.0f, 0.0f}, {1.0f, 0.5f}, {1.0f, 0.5f}, {1.0f, 0.0f}}},
        // The entry's time scale lengthens the span that decides the cut; the held keys keep the key's hold.
        {"stretched.anim", 5.0f, {1.0f, "AA"}, 1.0f, {{1.0f, 0.0f}, {1.1f, 0.5f}, {1.3f, 0.5f}, {1.4f, 0.0f}}, 2.0f},
        {"stretched-cut.anim", 1.3f, {1.0f, "AA"}, 1.0f, {{1.0f, 0.0f}, {1.05f, 0.5f}, {1.15f, 0.5f}, {1.2f, 0.0f}}, 2.0f},
        // A negative span past the end still scales: s = (0.25 - 1) / -0.5 = 1.5, the hold ends at 0.25.
        {"backwards.anim", 0.25f, {1.0f, "AA", 0.0f, -0.5f, 0.0f, 0.5f}, 1.0f, {{0.25f, 0.0f}, {0.25f, 0.0f}, {1.0f, 0.0f}, {1.0f, 0.0f}}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.mpLine);
        // Counts across the rows so that each changed table gets a name of its own; the chore
        // cache goes by the names of line and table.
        static int sTable = 0;
        const std::string tableName = "scaled" + std::to_string(sTable++) + ".ptable";
        // Rows with both factors at 1 share the fixture's table, so the assignment below writes
        // the value it already has. A row with another factor gets a fresh table and leaves the
        // shared one as it was.
        Handle<PhonemeTable> table =
            row.mScaler == 1.0f && row.mTimeScalar == 1.0f ? mhTable : AddTable(tableName.c_str(), row.mScaler);
        table.GetObject()->mAnimations[Symbol("AA")].mTimeScalar = row.mTimeScalar;
        Handle<Chore> chore = Build(AddLine(row.mpLine, {row.mKey}), row.mLength, table);
        ASSERT_FALSE(chore.IsEmpty());
        Chore* pChore = chore.GetObject();
        ASSERT_NE(pChore, nullptr);
        // The controller's length, not the animation's 5 s.
        EXPECT_FLOAT_EQ(pChore->mLength, row.mLength);
        std::vector<ChoreResource*> aa = ResourcesNamed(*pChore, mhAA);
        ASSERT_EQ(aa.size(), 1u);
        const auto keys = Contribution(aa[0]);
        ASSERT_EQ(keys.size(), row.mExpected.size());
        for (size_t i = 0; i < keys.size(); ++i)
        {
            // A span of zero would divide to infinity or NaN if it were used for the scale, as in
            // "empty.anim".
            EXPECT_TRUE(std::isfinite(keys[i].first));
            EXPECT_NEAR(keys[i].first, row.mExpected[i].first, 1e-5f) << i;
            if (row.mKey.mFadeIn > 0.0f) // keys at one time keep no particular order
            {
                EXPECT_NEAR(keys[i].second, row.mExpected[i].second, 1e-6f) << i;
            }
        }
    }
}

TEST_F(LipSync2Test, KeysStackByStartTimeAboveTheRestMouth)
{
    // Two phonemes start together at 0.5, one follows at 1.0, and a "Default" key comes last at
    // 2.0, after the last real phoneme is over.
    Handle<Chore> chore = Build(AddLine("stack.anim", {{0.5f, "AA"}, {0.5f, "EE"}, {1.0f, "AA"}, {2.0f, "Default"}}), 5.0f,
                                mhTable);
    Chore* pChore = chore.GetObject();
    ASSERT_NE(pChore, nullptr);
    std::vector<ChoreResource*> aa = ResourcesNamed(*pChore, mhAA);
    std::vector<ChoreResource*> ee = ResourcesNamed(*pChore, mhEE);
    std::vector<ChoreResource*> rest = ResourcesNamed(*pChore, mhRest);
    ASSERT_EQ(aa.size(), 2u);
    ASSERT_EQ(ee.size(), 1u);
    ASSERT_EQ(rest.size(), 1u) << "\"Default\" keys make no resource of their own";
    // The priority rises by one for each new start time, not for each key: 2 for the pair at 0.5
    // and 3 for the key at 1.0. The rest mouth at 0 lies under them all, so later phonemes cover
    // earlier ones.
    EXPECT_EQ(aa[0]->mPriority, 2);
    EXPECT_EQ(ee[0]->mPriority, 2) << "same start, same priority";
    EXPECT_EQ(aa[1]->mPriority, 3);
    EXPECT_EQ(rest[0]->mPriority, 0);
    // The rest mouth fades in over a quarter second and out at the last hold's end (1.1 + 0.2).
    const auto restKeys = Contribution(rest[0]);
    ASSERT_EQ(restKeys.size(), 4u);
    EXPECT_NEAR(restKeys[2].first, 1.05f, 1e-5f);
    EXPECT_NEAR(restKeys[3].first, 1.3f, 1e-5f);
    // Every resource plays on the chore agent "default".
    ASSERT_EQ(pChore->GetNumAgents(), 1);
    EXPECT_EQ(pChore->GetAgent(0)->mAgentName, String("default"));
    // Two for "AA", one for "EE" and the rest mouth.
    EXPECT_EQ(pChore->GetAgent(0)->GetNumResources(), 4);

    // Built once per line and table.
    EXPECT_EQ(Build(Handle<Animation>(Symbol("stack.anim")), 5.0f, mhTable), chore);
    // The other table holds the same animations and the same scaler; its name alone makes this
    // another chore.
    EXPECT_NE(Build(Handle<Animation>(Symbol("stack.anim")), 5.0f, mhOtherTable), chore);
    LipSync2WriteFuzzSeed("line-four-keys", testsupport::WriteImage(Handle<Animation>(Symbol("stack.anim")).GetObject(),
                                                             GetMetaClassDescription<Animation>()));
    LipSync2WriteFuzzSeed("table-three-entries", testsupport::WriteImage(mhTable.GetObject(), GetMetaClassDescription<PhonemeTable>()));
}

TEST_F(LipSync2Test, LinesWithoutPhonemesBuildNothingAndAllDefaultLinesMoveNoMouth)
{
    // A "Phoneme" track without keys and a line without the track both give an empty handle, so a
    // caller must check the handle before using the chore.
    EXPECT_TRUE(Build(AddLine("silent.anim", {}), 5.0f, mhTable).IsEmpty());
    EXPECT_TRUE(Build(AddAnimation("notrack.anim"), 5.0f, mhTable).IsEmpty());
    // The name differs from "rest.anim", which the fixture has already registered for the rest
    // mouth.
    Handle<Chore> chore = Build(AddLine("rest.anim2", {{0.5f, "Default"}}), 5.0f, mhTable);
    Chore* pChore = chore.GetObject();
    ASSERT_NE(pChore, nullptr);
    EXPECT_EQ(pChore->GetNumResources(), 1);
    EXPECT_EQ(pChore->GetNumAgents(), 0) << "the rest mouth is on no agent";
}

TEST_F(LipSync2Test, ATableChangeCrossFadesTheTablesChoresUnderTheLine)
{
    LipSync2 module;
    // The table is set before the line is played, because PlayLine starts a chore for the table
    // that is current then.
    module.OnPhonemeTableChanged(mhTable);
    EXPECT_EQ(module.mhPhonemeTable, mhTable);
    Handle<Animation> line = AddLine("talk.anim", {{0.2f, "AA"}, {1.0f, "EE"}});
    PlaybackController* pLine = NewLineController(5.0f);
    pLine->Play();
    module.PlayLine(line, Ptr<PlaybackController>(pLine));
    ASSERT_EQ(module.mLines.size(), 1u);
    // A reference into the module's map. It may be used until the module.Update at the end, which
    // removes the entry; after that the test looks at the map alone.
    LipSync2::PhonemeAnimationData& data = module.mLines.begin()->second;
    ASSERT_EQ(data.mTableControllers.size(), 1u);
    // Looking up a missing table with [] would add an empty entry, so the size is checked first
    // and the pointer after.
    Ptr<PlaybackController> first = data.mTableControllers[mhTable];
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetParent(), pLine);
    EXPECT_EQ(first->mPriority, LipSync2::kPhonemeChorePriority);
    EXPECT_FLOAT_EQ(first->mEffectiveContribution, 1.0f);
    EXPECT_TRUE(first->mFlags & PlaybackController::eFlagPaused) << "its time is the line's";

    // The line moves on by half a second, and the paused table controller has to take over its
    // time instead of advancing by itself.
    PlaybackController::UpdateAll(0.5f, 0.5f);
    EXPECT_FLOAT_EQ(first->mSyncTime, pLine->mSyncTime);
    // Changes the table in the middle of the line. The old table's controller is kept and fades
    // out, and a second one joins it at the line's current time.
    module.OnPhonemeTableChanged(mhOtherTable);
    ASSERT_EQ(data.mTableControllers.size(), 2u);
    Ptr<PlaybackController> second = data.mTableControllers[mhOtherTable];
    EXPECT_TRUE(first->mFlags & PlaybackController::eFlagFading);
    EXPECT_FLOAT_EQ(first->mFadeDuration, LipSync2::kTableFadeTime);
    EXPECT_FLOAT_EQ(second->mEffectiveContribution, 1.0f) << "starts at the line's contribution";

    // Three frames of 0.1 s are enough for the whole fade. The controllers move first and the
    // module follows, as it works on what the frame has left.
    for (int i = 0; i < 3; ++i)
    {
        PlaybackController::UpdateAll(0.1f, 0.1f);
        module.Update();
    }
    EXPECT_FLOAT_EQ(first->mEffectiveContribution, 0.0f);
    EXPECT_FALSE(first->mFlags & PlaybackController::eFlagFading);
    // A faded-out table is kept, paused and at contribution 0, so that the line can return to it
    // without a new chore instance.
    EXPECT_TRUE(first->mFlags & PlaybackController::eFlagPaused);

    module.OnPhonemeTableChanged(mhTable);
    EXPECT_EQ(data.mTableControllers[mhTable], first) << "the first table's controller comes back";
    // The fade back starts from 0, so the target is checked here and the contribution itself after
    // the frames below.
    EXPECT_FLOAT_EQ(first->mFadeTo, 1.0f);
    for (int i = 0; i < 3; ++i)
    {
        PlaybackController::UpdateAll(0.1f, 0.1f);
        module.Update();
    }
    EXPECT_FLOAT_EQ(first->mEffectiveContribution, 1.0f);
    EXPECT_FLOAT_EQ(second->mEffectiveContribution, 0.0f);

    // The line ends: its chores go, and the next update forgets the line.
    pLine->Kill();
    EXPECT_TRUE(data.mTableControllers.empty());
    EXPECT_FALSE(first->HasChoreInst());
    module.Update();
    EXPECT_TRUE(module.mLines.empty());
}

// The table chores hold their controllers: when the line ends, both must go, or every spoken
// line leaves an instance and a controller that the frame updates forever.
TEST_F(LipSync2Test, AnEndedLineLeavesNoTableChoreOrControllerBehind)
{
    LipSync2 module;
    module.OnPhonemeTableChanged(mhTable);
    // The counts cover all instances and controllers in the process, so the test compares
    // differences and takes its starting point before the line exists.
    const int32_t instances = ChoreInst::GetCount();
    const int32_t controllers = PlaybackController::GetCount();
    PlaybackController* pLine = NewLineController(5.0f);
    pLine->Play();
    module.PlayLine(AddLine("ends.anim", {{0.2f, "AA"}}), Ptr<PlaybackController>(pLine));
    module.OnPhonemeTableChanged(mhOtherTable);
    PlaybackController::UpdateAll(0.1f, 0.1f);
    EXPECT_EQ(ChoreInst::GetCount(), instances + 2);
    // The line's own controller and one for each of the two tables.
    EXPECT_EQ(PlaybackController::GetCount(), controllers + 3);

    pLine->Kill();
    module.Update();
    // One more frame, so that controllers nobody refers to any longer are deleted before they are
    // counted.
    PlaybackController::UpdateAll(0.1f, 0.1f);
    EXPECT_EQ(ChoreInst::GetCount(), instances);
    EXPECT_EQ(PlaybackController::GetCount(), controllers + 1) << "only the line's, which the test holds";
}

TEST_F(LipSync2Test, ACopyCountsItsOwnReferencesAndLeavesTheOriginalsChoresPlaying)
{
    LipSync2 module;
    module.OnPhonemeTableChanged(mhTable);
    Handle<Animation> line = AddLine("copied.anim", {{0.2f, "AA"}});
    PlaybackController* pFirst = NewLineController(5.0f);
    PlaybackController* pSecond = NewLineController(5.0f);
    module.PlayLine(line, Ptr<PlaybackController>(pFirst));
    // The same animation under a second controller is a second line: the entries go by controller,
    // not by animation.
    module.PlayLine(line, Ptr<PlaybackController>(pSecond));
    ASSERT_EQ(module.mLines.size(), 2u);
    const int32_t before = pFirst->mRefCount.load();
    {
        LipSync2 copy(module);
        EXPECT_EQ(copy.mLines.size(), 2u);
        EXPECT_EQ(copy.mhPhonemeTable, mhTable);
        // The copy holds exactly one reference of its own to the line's controller and returns it
        // when it is destroyed. A copy that took none would release one too many.
        EXPECT_EQ(pFirst->mRefCount.load(), before + 1);
    }
    EXPECT_EQ(pFirst->mRefCount.load(), before);
    // Read after the copy is gone. Its destruction must not complete the line, which would have
    // cleared this table controller in the original too.
    PlaybackController* pTable = module.mLines[pFirst].mTableControllers[mhTable].Get();
    ASSERT_NE(pTable, nullptr);
    EXPECT_TRUE(pTable->HasChoreInst()) << "the copy's end took nothing from the original";
}

TEST_F(LipSync2Test, AnAgentOfTheLipSyncModuleGetsTheModuleWithItsTable)
{
    Handle<PropertySet> props = AddTalkerProps("talker.prop");
    auto* pPlainProps = new PropertySet();
    Handle<PropertySet> plain = AddObject("plain.prop", pPlainProps);
    auto* pScene = new Scene();
    pScene->mName = "lips.scene";
    Ptr<Agent> talker = pScene->CreateAgent("talker", props, Vector3(), Quaternion(), false, false);
    Ptr<Agent> other = pScene->CreateAgent("other", plain, Vector3(), Quaternion(), false, false);
    pScene->Open();
    // The module hears of property changes through deferred callbacks, so the tests run them
    // before they look at the module.
    PropertySet::RunDeferredCallbacks();
    ASSERT_TRUE(talker && other);
    // Find gives null for an agent without the module, so a caller has to check.
    LipSync2* pModule = LipSync2::Find(talker.Get());
    ASSERT_NE(pModule, nullptr);
    EXPECT_EQ(LipSync2::Find(other.Get()), nullptr);
    EXPECT_EQ(pModule->mhPhonemeTable, mhTable) << "the current table is taken at once";

    talker->GetAgentProps()->SetKeyValue(Symbol("Phoneme Table"), mhOtherTable);
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(pModule->mhPhonemeTable, mhOtherTable);
    // A handle of another resource type (a script's property write takes any handle) is no table.
    talker->GetAgentProps()->SetKeyValue(Symbol("Phoneme Table"), mhAA);
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(pModule->mhPhonemeTable, mhOtherTable);

    // The agent's name stands in for the chore agent "default".
    PlaybackController* pLine = NewLineController(5.0f);
    pLine->Play();
    pModule->PlayLine(AddLine("said.anim", {{0.2f, "AA"}}), Ptr<PlaybackController>(pLine));
    // The agent's table is the other one by now, since the animation's handle above was refused,
    // so the chore is found under that table.
    Ptr<PlaybackController> table = pModule->mLines.begin()->second.mTableControllers[mhOtherTable];
    ASSERT_TRUE(table);
    auto* pInst = static_cast<ChoreInst*>(table->GetChoreInst());
    ASSERT_NE(pInst, nullptr);
    // The chore names its agent "default", so finding the talker in the instance shows that the
    // remap put the speaker in that place.
    EXPECT_NE(pInst->FindAgentInstByAgent(talker.Get()), nullptr);

    // The agent references are dropped before the scene is closed and deleted, so that none is
    // left to release an agent after its scene is gone.
    talker = nullptr;
    other = nullptr;
    pScene->Close();
    delete pScene;
}

// What "Phoneme Table" may hold: only a phoneme table's handle changes the module's table; a
// handle of another resource (read as a table it crashed), an empty handle or a number leave
// the table and the line's chores as they were.
TEST_F(LipSync2Test, OnlyAPhonemeTablesHandleChangesTheTable)
{
    Handle<PropertySet> props = AddTalkerProps("typed.prop");
    auto* pScene = new Scene();
    pScene->mName = "typed.scene";
    Ptr<Agent> talker = pScene->CreateAgent("talker", props, Vector3(), Quaternion(), false, false);
    pScene->Open();
    PropertySet::RunDeferredCallbacks();
    ASSERT_TRUE(talker);
    LipSync2* pModule = LipSync2::Find(talker.Get());
    ASSERT_NE(pModule, nullptr);
    PlaybackController* pLine = NewLineController(5.0f);
    pLine->Play();
    // A line is playing during the writes, so a value taken by mistake would show twice: in the
    // module's table and as an extra table controller.
    pModule->PlayLine(AddLine("typed.anim", {{0.2f, "AA"}}), Ptr<PlaybackController>(pLine));
    ASSERT_EQ(pModule->mLines.size(), 1u);
    // Refers to the line's entry in the map, so the sizes read below are the current ones. No
    // update runs in this test that could remove the entry.
    const LipSync2::PhonemeAnimationData& data = pModule->mLines.begin()->second;

    PropertySet* pAgentProps = talker->GetAgentProps();
    const Symbol key("Phoneme Table");
    // Each row writes one value to the property; mTaken tells whether the module must switch to
    // the other table or stay with the first.
    const struct
    {
        const char* mName;
        std::function<void()> mSet;
        bool mTaken;
    } rows[] = {
        {"another table", [&] { pAgentProps->SetKeyValue(key, mhOtherTable); }, true},
        {"an animation's handle", [&] { pAgentProps->SetKeyValue(key, mhAA); }, false},
        {"an empty table handle", [&] { pAgentProps->SetKeyValue(key, Handle<PhonemeTable>()); }, false},
        {"a number", [&] { pAgentProps->SetKeyValue(key, 1.0f); }, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.mName);
        // Each row starts from the first table, so a refused value must leave mhTable whatever the
        // row before it did.
        pAgentProps->SetKeyValue(key, mhTable);
        PropertySet::RunDeferredCallbacks();
        ASSERT_EQ(pModule->mhPhonemeTable, mhTable);
        // Taken after the reset, which may itself have brought the first table back. After a
        // refused write the number has to be the same.
        const size_t tables = data.mTableControllers.size();
        row.mSet();
        PropertySet::RunDeferredCallbacks();
        EXPECT_EQ(pModule->mhPhonemeTable, row.mTaken ? mhOtherTable : mhTable);
        if (!row.mTaken)
        {
            EXPECT_EQ(data.mTableControllers.size(), tables) << "no chore for it";
        }
    }

    talker = nullptr;
    pScene->Close();
    delete pScene;
}

TEST_F(LipSync2Test, TheModuleFileEnablesLipSyncButOnlyAPreferenceChangeSetsTheSwitch)
{
    PropertySet set;
    // Writes the module's defaults into a plain set. The value there is true, while the switch
    // itself is still off further down: the default file alone does not turn lip sync on.
    LipSync2::RegisterModule(set);
    bool enabled = false;
    EXPECT_TRUE(set.GetKeyValue(Symbol("Enable LipSync 2.0"), enabled));
    EXPECT_TRUE(enabled);

    GameEngine::CreatePrefs();
    ASSERT_NE(GameEngine::GetPrefsSet(), nullptr);
    // Registered before the key is written, and it does not read a current value: the switch stays
    // off until a change arrives.
    LipSync2::RegisterPreferenceCallback();
    EXPECT_FALSE(LipSync2::IsEnabled());
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Enable LipSync 2.0"), true);
    PropertySet::RunDeferredCallbacks();
    EXPECT_TRUE(LipSync2::IsEnabled());
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Enable LipSync 2.0"), false);
    PropertySet::RunDeferredCallbacks();
    EXPECT_FALSE(LipSync2::IsEnabled());
    // A value that is no bool is not read as one.
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Enable LipSync 2.0"), 1);
    PropertySet::RunDeferredCallbacks();
    EXPECT_FALSE(LipSync2::IsEnabled());
    GameEngine::ReleasePrefs();
}

TEST_F(LipSync2Test, ANewPhonemeTableHoldsTheTwelvePhonemesWithScalarsOfOne)
{
    PhonemeTable table;
    EXPECT_EQ(table.mContributionScaler, 1.0f);
    EXPECT_TRUE(table.mName.empty());
    ASSERT_EQ(table.mAnimations.size(), 12u);
    for (const char* phoneme : {"AA", "EE", "I", "O", "U", "MM", "FV", "TH", "LL", "NN", "SH", "Default"})
    {
        const auto it = table.mAnimations.find(Symbol(phoneme));
        ASSERT_NE(it, table.mAnimations.end()) << phoneme;
        EXPECT_FLOAT_EQ(it->second.mContributionScalar, 1.0f);
        EXPECT_FLOAT_EQ(it->second.mTimeScalar, 1.0f);
        // The twelve entries exist from the start but name no animation, so there is nothing to
        // load and the set collected below is empty.
        EXPECT_FALSE(it->second.mAnimation.EnsureLoaded());
    }
    Set<Symbol> loadable;
    table.CollectLoadablePhonemes(&loadable);
    EXPECT_TRUE(loadable.empty());
    // An unknown phoneme has length 0 and is not added by the question: the size goes from 12 to
    // 13 with SetAnimation.
    EXPECT_FLOAT_EQ(table.GetPhonemeLength(Symbol("XX")), 0.0f);
    table.SetAnimation(Symbol("XX"), mhAA);
    EXPECT_EQ(table.mAnimations.size(), 13u);
    // The animation's 1 s with the new entry's time scale of 1.
    EXPECT_FLOAT_EQ(table.GetPhonemeLength(Symbol("XX")), 1.0f);
    table.CollectLoadablePhonemes(&loadable);
    EXPECT_EQ(loadable.size(), 1u);

    // The loaded name replaces the stored one; the operations succeed on an empty map too.
    String loadedName("loaded.ptable");
    EXPECT_EQ(Meta::PerformOperation(&table, GetMetaClassDescription<PhonemeTable>(), eMetaOp22, &loadedName), eMetaOp_Succeed);
    EXPECT_EQ(table.mName, loadedName);
    // Removes the entries the constructor made, so that the two operations below have nothing to
    // walk over.
    table.mAnimations.clear();
    float argument = 1.0f;
    EXPECT_EQ(Meta::PerformOperation(&table, GetMetaClassDescription<PhonemeTable>(), eMetaOpLoadDependentResources, nullptr),
              eMetaOp_Succeed);
    EXPECT_EQ(Meta::PerformOperation(&table, GetMetaClassDescription<PhonemeTable>(), eMetaOp54, &argument), eMetaOp_Succeed);
}

// Loading a table's dependent resources takes each entry's animation when it loads, else its chore.
TEST_F(LipSync2Test, DependentResourcesFallBackToTheChoreWhenTheAnimationDoesNotLoad)
{
    // One table entry with an animation, or none, and a chore. No chore of these names exists, so
    // an attempt to load one must fail and leave its mark. The names differ per row, so one row's
    // mark cannot answer for another.
    struct Case
    {
        const char* mAnimation; // null: none named
        const char* mChore;
        bool mChoreTried;
    };
    const Case cases[] = {
        {"absent.anim", "absent1.chore", true},
        {nullptr, "absent2.chore", true},
        {"aa.anim", "absent3.chore", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mAnimation ? c.mAnimation : "no animation");
        PhonemeTable table;
        table.mAnimations.clear();
        PhonemeTable::PhonemeEntry& entry = table.mAnimations[Symbol("AA")];
        Handle<Chore> chore(Symbol(c.mChore));
        entry.mAnimation.mhChore = chore;
        if (c.mAnimation)
            entry.mAnimation.mhAnim = Handle<Animation>(Symbol(c.mAnimation));
        ASSERT_NE(chore.GetHandleObjectInfo(), nullptr);
        // The flag is cleared just before the operation. If it is set afterwards, the operation
        // tried the chore; if not, the animation was enough.
        chore.GetHandleObjectInfo()->SetFlag(HandleObjectInfo::eFlag_LoadFailed, false);
        EXPECT_EQ(Meta::PerformOperation(&table, GetMetaClassDescription<PhonemeTable>(), eMetaOpLoadDependentResources,
                                         nullptr),
                  eMetaOp_Succeed);
        EXPECT_EQ(chore.GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_LoadFailed), c.mChoreTried);
    }
}

TEST_F(LipSync2Test, APhonemeTableRoundTripsThroughItsFile)
{
    PhonemeTable table;
    // Values unlike the constructor's, so that a field left out of the file cannot pass for one
    // that was read.
    table.mName = "stored";
    table.mContributionScaler = 0.75f;
    table.mAnimations[Symbol("AA")].mTimeScalar = 2.0f;
    table.SetAnimation(Symbol("EE"), mhEE);
    const std::string bytes = testsupport::WriteImage(&table, GetMetaClassDescription<PhonemeTable>());
    ASSERT_FALSE(bytes.empty());
    PhonemeTable read;
    // The constructor would supply twelve entries by itself. Emptied first, the map shows that the
    // twelve came from the file.
    read.mAnimations.clear();
    ASSERT_TRUE(testsupport::ReadImage(bytes, &read, GetMetaClassDescription<PhonemeTable>()));
    EXPECT_FLOAT_EQ(read.mContributionScaler, 0.75f);
    EXPECT_EQ(read.mAnimations.size(), 12u);
    EXPECT_FLOAT_EQ(read.mAnimations[Symbol("AA")].mTimeScalar, 2.0f);
    // The file stores the animation by name, so names are compared and the animation need not be
    // loaded.
    EXPECT_EQ(read.mAnimations[Symbol("EE")].mAnimation.GetName(), mhEE.GetObjectName());
    // Truncated files fail without harm.
    for (size_t cut : {size_t(0), bytes.size() / 2, bytes.size() - 1})
    {
        PhonemeTable partial;
        (void)testsupport::ReadImage(bytes.substr(0, cut), &partial, GetMetaClassDescription<PhonemeTable>());
    }
}
TEST_F(LipSync2Test, APhonemeAnimationComesFromTheEntrysAnimationOrItsChoresAgent)
{
    // A mouth animation with one track, and a chore playing it on the chore agent "default".
    Handle<Animation> mouth = AddAnimation("mouth.anim");
    auto* pTrack = new KeyframedValue<float>();
    // The track's name is the mark by which the test later recognises this animation inside the
    // chore instance's own.
    pTrack->mName = Symbol("jaw");
    pTrack->AddKey(0.0f, 1.0f, eTangentStepped);
    mouth.GetObject()->AddValue(pTrack);
    auto* pChore = new Chore();
    pChore->mName = "oo.chore";
    pChore->mLength = 1.0f;
    pChore->AddAgent("default");
    const int32_t index = pChore->FindOrCreateResource(Symbol("mouth.anim"), nullptr, 0);
    // The resource was created from a name alone, so its object and length are filled in here; the
    // chore instance needs them to play the mouth animation.
    pChore->GetResource(index)->mhObject = mouth;
    pChore->GetResource(index)->mResLength = 1.0f;
    pChore->GetAgent(0)->AddResource(index);
    Handle<Chore> chore = AddObject("oo.chore", pChore);

    PhonemeTable table;
    // "OO" is not one of the twelve phonemes a new table holds, so SetChore adds the entry, just
    // as SetAnimation does.
    table.SetChore(Symbol("OO"), chore);
    Handle<PropertySet> props = AddObject("hero.prop", new PropertySet());
    auto* pScene = new Scene();
    pScene->mName = "mouth.scene";
    Ptr<Agent> hero = pScene->CreateAgent("hero", props, Vector3(), Quaternion(), false, false);
    ASSERT_TRUE(hero);
    Agent* pHero = hero.Get();

    // No entry: nothing.
    Ptr<PlaybackController> controller(NewLineController(1.0f));
    EXPECT_EQ(table.GetPhonemeAnimation(Symbol("ZZ"), hero, controller).Get(), nullptr);

    // An animation entry: the animation itself, locked by the controller while it lives.
    const int32_t locksBefore = mhAA.GetHandleObjectInfo()->GetLockCount();
    // The entry itself exists in a new table but names nothing, which gives null just like the
    // unknown "ZZ" above.
    EXPECT_EQ(table.GetPhonemeAnimation(Symbol("AA"), hero, controller).Get(), nullptr); // no "AA" in this table yet
    table.SetAnimation(Symbol("AA"), mhAA);
    EXPECT_EQ(table.GetPhonemeAnimation(Symbol("AA"), hero, controller).Get(), mhAA.GetObject());
    EXPECT_EQ(controller->GetResourceLockCount(), 1);
    EXPECT_EQ(mhAA.GetHandleObjectInfo()->GetLockCount(), locksBefore + 1);
    // The lock belongs to the controller, not to the pointer returned: releasing it brings the
    // count back while the controller lives on.
    controller->ReleaseResourceLocks();
    EXPECT_EQ(mhAA.GetHandleObjectInfo()->GetLockCount(), locksBefore);

    // A chore entry whose only chore agent is "default" serves any speaker: the controller owns
    // a chore instance and the answer is its agent instance's animation, holding the track.
    Ptr<PlaybackController> choreController(NewLineController(1.0f));
    const int32_t choreLocksBefore = chore.GetHandleObjectInfo()->GetLockCount();
    Ptr<Animation> anim = table.GetPhonemeAnimation(Symbol("OO"), hero, choreController);
    ASSERT_NE(anim.Get(), nullptr);
    // The chore instance keeps the chore locked while it plays it.
    EXPECT_EQ(chore.GetHandleObjectInfo()->GetLockCount(), choreLocksBefore + 1);
    auto* pInst = static_cast<ChoreInst*>(choreController->GetChoreInst());
    ASSERT_NE(pInst, nullptr);
    ASSERT_NE(pInst->mpFirstAgentInst, nullptr);
    // The answer is a member of the agent instance and not an object of its own, so it is good no
    // longer than the chore instance behind the controller.
    EXPECT_EQ(anim.Get(), &pInst->mpFirstAgentInst->mAnimation);
    EXPECT_EQ(pInst->mpFirstAgentInst->mpAgent.Get(), pHero);
    bool hasJaw = false;
    // A value's pointer can be empty, so it is tested before its name is read.
    for (int32_t i = 0; i < anim->mValues.GetSize(); ++i)
        hasJaw = hasJaw || (anim->mValues[i].Get() && anim->mValues[i]->mName == Symbol("jaw"));
    EXPECT_TRUE(hasJaw);

    // A chore agent named like the speaker wins over "default"; one naming neither gives null.
    pChore->GetAgent(0)->mAgentName = "hero";
    Ptr<PlaybackController> named(NewLineController(1.0f));
    EXPECT_NE(table.GetPhonemeAnimation(Symbol("OO"), hero, named).Get(), nullptr);
    pChore->GetAgent(0)->mAgentName = "villain";
    Ptr<PlaybackController> unnamed(NewLineController(1.0f));
    EXPECT_EQ(table.GetPhonemeAnimation(Symbol("OO"), hero, unnamed).Get(), nullptr);

    // Without the chore area's source a chore entry gives nothing.
    pChore->GetAgent(0)->mAgentName = "default";
    // The animation code reaches chores through this installed source. Without it the entry gives
    // null and no instance is made on the controller.
    PhonemeTable::SetChoreAnimationSource(nullptr);
    Ptr<PlaybackController> bare(NewLineController(1.0f));
    EXPECT_EQ(table.GetPhonemeAnimation(Symbol("OO"), hero, bare).Get(), nullptr);
    EXPECT_EQ(bare->GetChoreInst(), nullptr);
    // The source is static, so it is put back for the tests that follow.
    InstallChoreServices();
    // The chore instances play on the hero, so their controllers are killed and deleted before the
    // agent reference is dropped and the scene deleted.
    for (auto* p : {&controller, &choreController, &named, &unnamed, &bare})
        (*p)->Kill();
    PlaybackController::DeleteUnreferenced();
    hero = nullptr;
    delete pScene;
}
} // namespace

// A line replayed with the same table takes its chore from the cache (the build adds nothing to
// the remap then) and still plays it on the speaking agent.
TEST_F(LipSync2Test, AReplayedLineTakesTheCachedChoreOnTheSpeakingAgent)
{
    Handle<PropertySet> props = AddTalkerProps("replay.prop");
    auto* pScene = new Scene();
    pScene->mName = "replay.scene";
    Ptr<Agent> talker = pScene->CreateAgent("replayer", props, Vector3(), Quaternion(), false, false);
    pScene->Open();
    PropertySet::RunDeferredCallbacks();
    ASSERT_TRUE(talker);
    LipSync2* pModule = LipSync2::Find(talker.Get());
    ASSERT_NE(pModule, nullptr);
    Handle<Animation> line = AddLine("again.anim", {{0.2f, "AA"}});
    // Holds the table controller of each round, so both chore instances can be compared after the
    // loop.
    Ptr<PlaybackController> tables[2];
    for (Ptr<PlaybackController>& table : tables)
    {
        // A new line controller per round, while the first is still playing: the module has two
        // entries for one animation, and the second round finds the chore already built.
        PlaybackController* pLine = NewLineController(5.0f);
        pLine->Play();
        pModule->PlayLine(line, Ptr<PlaybackController>(pLine));
        table = pModule->mLines[pLine].mTableControllers[mhTable];
        ASSERT_TRUE(table);
        auto* pInst = static_cast<ChoreInst*>(table->GetChoreInst());
        ASSERT_NE(pInst, nullptr);
        // In the second round this fails if the remap is filled while building alone, because a
        // chore from the cache skips that step.
        EXPECT_NE(pInst->FindAgentInstByAgent(talker.Get()), nullptr);
    }
    // Two instances of one chore: the cache shares the chore, while each line has its own playback
    // of it.
    EXPECT_EQ(static_cast<ChoreInst*>(tables[0]->GetChoreInst())->GetChore(),
              static_cast<ChoreInst*>(tables[1]->GetChoreInst())->GetChore());

    talker = nullptr;
    pScene->Close();
    delete pScene;
}

// A name already in the cache without an object gets the built chore as its object.
TEST_F(LipSync2Test, AnEmptyCacheEntryOfTheChoresNameTakesTheBuiltChore)
{
    Handle<Animation> line = AddLine("waiting.anim", {{0.2f, "AA"}});
    // The name under which the build looks for its chore: the CRCs of the line's and the table's
    // names as decimal numbers, one after the other, and ".chore". A change to the naming in the
    // build has to be made here too, or the prepared entry is not the one it meets.
    const std::string name = std::to_string(line.GetObjectName().GetCRC()) +
                             std::to_string(mhTable.GetObjectName().GetCRC()) + ".chore";
    const ResourceAddress address(ResourceAddressRegistry::NameSymbol(name.c_str()), eResourceScheme_Locator);
    // Makes the cache entry without an object, as a handle to a chore that is not there yet would.
    // The assertion on the null object pointer makes sure the test starts from that state.
    const HandleBase waiting = ObjectCache::Get()->FindOrCreateHandle(address, GetMetaClassDescription<Chore>());
    ASSERT_NE(waiting.GetHandleObjectInfo(), nullptr);
    ASSERT_EQ(waiting.GetHandleObjectInfo()->GetObjectPointer(), nullptr);
    Handle<Chore> chore = Build(line, 5.0f, mhTable);
    ASSERT_FALSE(chore.IsEmpty());
    // The same entry, not a second one of that name, so handles taken before the build see the
    // chore as well.
    EXPECT_EQ(chore.GetHandleObjectInfo(), waiting.GetHandleObjectInfo());
    Chore* pChore = static_cast<Chore*>(waiting.GetHandleObjectInfo()->GetObjectPointer());
    ASSERT_NE(pChore, nullptr);
    EXPECT_EQ(pChore->mName, String(name.c_str()));
    EXPECT_EQ(ResourcesNamed(*pChore, mhAA).size(), 1u);
}
