/*
 * Writes keys into the property set of a scene's agent and checks what comes out the other end: a
 * stored setting, a scene member, an audio level or a dirty bit on a render object. The fixture
 * opens one scene whose agent takes its keys from a class set, and Set writes a value and runs the
 * deferred callbacks, so the effect can be read on the next line. Audio levels and the reverb
 * preset are reached through static calls and are not tied to one scene object. The key table
 * tests need no scene and query the table directly.
 */
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "SceneTestUtil.h"
#include "scene/Node.h"
#include "scene/RenderObjectInterface.h"
#include "scene/SceneInstData.h"
#include "scene/SoundRecords.h"

namespace
{
// A render object of the scene: its dirty bits are what the scene announced.
struct Drawable : RenderObjectInterface
{
    // Starts with no dirty bits, so the first TakeAnnounced reports just what the scene has sent
    // since the drawable was added.
    Drawable() : RenderObjectInterface(nullptr, 0, 0) { mRenderDirty = 0; }
};
} // namespace

// Holds one open scene named "keys" with one drawable on its render list. Tests change the agent's
// set through Set and read the effect from mpScene, SceneAudio or TakeAnnounced.
class SceneKeysTest : public SceneFixture
{
protected:
    // The order matters: the class set gets its audio keys before Open, because keys that bind
    // only when present are looked for at that time. The agent's own set can be fetched only after
    // Open has made the scene agent.
    void SetUp() override
    {
        SceneFixture::SetUp();
        mpClassProps = new PropertySet();
        mpScene = new Scene();
        mpScene->mName = "keys";
        mpClassProps->AddParent(GetAgentModuleHandle(eAgentModule_Scene));
        // Present before the scene opens, so the voice level is bound and starts at 0.5. No master
        // level is set here, which the audio test relies on.
        mpClassProps->SetKeyValue(Symbol("Scene Audio: Voice"), 0.5f);
        mpClassProps->SetKeyValue(Symbol("Scene Audio: Listener"), String());
        mpClassProps->SetKeyValue(Symbol("Scene Audio: Player Origin"), String());
        mpScene->AddAgentInfo("keys", mpClassProps->GetHandle());
        mpScene->Open();
        ASSERT_TRUE(mpScene->mpSceneAgent);
        mpProps = mpScene->mpSceneAgent->GetAgentProps();
        ASSERT_NE(mpProps, nullptr);
        // Opening may leave bits in the scene's mask, and a bit already in the mask is not
        // announced again. Clearing it first lets a test see the first change of each key.
        mpScene->ClearRenderDirty();
        mpScene->AddRenderObject(&mDrawable, 0);
    }
    void TearDown() override
    {
        // The drawable is a member of the fixture and outlives the scene, so it is unlinked while
        // the scene's list still exists.
        mpScene->RemoveRenderObject(&mDrawable);
        // Both go before the world they refer to.
        delete mpScene;
        // The scene's agent was made from this set, so the set is deleted after the scene.
        delete mpClassProps;
        SceneFixture::TearDown();
    }

    // Writes to the agent's own set, not to the class set it was made from. The change reaches the
    // scene through deferred callbacks; without running them here, a check on the next line would
    // still see the old value.
    template <class T>
    void Set(const char* key, const T& value)
    {
        mpProps->SetKeyValue(Symbol(key), value, true);
        PropertySet::RunDeferredCallbacks();
    }

    // The bits the scene announced to its render objects since the last call.
    uint32_t TakeAnnounced()
    {
        // Clears the drawable's bits but not the scene's own mask. A second change of the same
        // kind therefore reads as 0 here until Scene::ClearRenderDirty is called.
        const uint32_t bits = mDrawable.mRenderDirty;
        mDrawable.ClearAllRenderDirty();
        return bits;
    }

    // Owned by the fixture: made in SetUp and deleted in TearDown.
    PropertySet* mpClassProps = nullptr;
    Scene* mpScene = nullptr;
    // Borrowed from the scene's agent, so it is valid only while that agent lives.
    PropertySet* mpProps = nullptr;
    Drawable mDrawable;
};

TEST_F(SceneKeysTest, ConstructionValuesBeforeAnyKeyArrives)
{
    // A separate scene that is never opened, so no agent or property set has delivered a value to
    // it.
    Scene fresh;
    struct Case
    {
        const char* mKey;
        float mValue;
    };
    const Case kCases[] = {
        {"FX Tonemap White Point", 1.0f}, {"FX Tonemap Filmic Pivot", 0.1f}, {"FX DOF Coverage Boost", 1.5f},
        {"HDR lightmaps Intensity", 1.0f}, {"FX Levels Black Point", 0.0f}, {"Frame Buffer Scale Factor", 1.0f},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(fresh.mSettings.GetFloat(c.mKey), c.mValue) << c.mKey;
    EXPECT_EQ(fresh.mSettings.GetVector3("FX Tonemap RGB White Points"), Vector3(1, 1, 1));
    EXPECT_EQ(fresh.mSettings.GetColor("Ambient Color"), Color(0, 0, 0, 1));
    EXPECT_TRUE(fresh.mbInputEnabled);
    EXPECT_TRUE(fresh.mbPreloadable);
    EXPECT_EQ(fresh.mTimeScale, 1.0f);
}

TEST_F(SceneKeysTest, ClampedFloatsStoreTheirLimits)
{
    struct Case
    {
        const char* mKey;
        float mIn;
        float mStored;
    };
    // The white points stop at 0.000001 and not at 0, so both 0 and -5 are stored as that small
    // positive number. The intensity and toe keys stop at 0, which turns -3 into 0, while bloom
    // intensity has no floor and keeps -2. Values above the floor, such as 2 and 0.25, pass
    // unchanged.
    const Case kCases[] = {
        {"FX Tonemap White Point", 0.0f, 0.000001f},  {"FX Tonemap White Point", -5.0f, 0.000001f},
        {"FX Tonemap White Point", 2.0f, 2.0f},       {"FX Tonemap Far White Point", 0.0f, 0.000001f},
        {"FX Tonemap Intensity", -3.0f, 0.0f},        {"FX Tonemap Intensity", 0.25f, 0.25f},
        {"FX Tonemap Filmic Toe Intensity", -1.0f, 0.0f}, {"FX Bloom Intensity", -2.0f, -2.0f},
    };
    for (const Case& c : kCases)
    {
        Set(c.mKey, c.mIn);
        EXPECT_EQ(mpScene->mSettings.GetFloat(c.mKey), c.mStored) << c.mKey << " <- " << c.mIn;
    }
}

// A clamp changes only a value below its floor: one that is no number, and -0, are kept as given
// (their bits compared).
TEST_F(SceneKeysTest, ClampsKeepAValueThatIsNotBelowTheirFloor)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Compares representations, since == cannot do it here: a NaN is unequal even to itself, and
    // -0 equals +0, so a clamp that turned -0 into 0 would go unnoticed.
    const auto bits = [](float f) {
        uint32_t u = 0;
        std::memcpy(&u, &f, sizeof(u));
        return u;
    };
    struct Case
    {
        const char* mKey;
        float mIn;
    };
    // The comparison "value < floor" is false for NaN and, with a floor of 0, for -0 as well, so
    // neither is replaced. A clamp built on a maximum could return the floor instead, depending on
    // the order of its arguments.
    const Case kCases[] = {
        {"FX Tonemap Intensity", nan},   {"FX Tonemap Intensity", -0.0f},   {"FX Tonemap Far Filmic Pivot", nan},
        {"FX Tonemap White Point", nan}, {"FX Tonemap Far White Point", nan},
    };
    for (const Case& c : kCases)
    {
        Set(c.mKey, c.mIn);
        EXPECT_EQ(bits(mpScene->mSettings.GetFloat(c.mKey)), bits(c.mIn)) << c.mKey << " <- " << c.mIn;
    }
    // The same rule holds per component: NaN and -0 stay, and only the -1 is raised to 0.
    Set("FX Tonemap RGB Pivots", Vector3(nan, -0.0f, -1.0f));
    const Vector3 v = mpScene->mSettings.GetVector3("FX Tonemap RGB Pivots");
    EXPECT_EQ(bits(v.x), bits(nan));
    EXPECT_EQ(bits(v.y), bits(-0.0f));
    EXPECT_EQ(v.z, 0.0f);
}

TEST_F(SceneKeysTest, VectorsClampPerComponentAndSignsBecomeBools)
{
    // Each component is clamped on its own: -1 and -0.1 become 0, and 0.5 between them is kept.
    Set("FX Tonemap RGB Black Points", Vector3(-1, 0.5f, -0.1f));
    EXPECT_EQ(mpScene->mSettings.GetVector3("FX Tonemap RGB Black Points"), Vector3(0, 0.5f, 0));
    // A sign is stored as "is negative": -1 gives true, while 0 and 2 both give false. The single
    // filmic sign below follows the same rule, with -0.5 true and 0 false.
    Set("FX Tonemap RGB Signs", Vector3(-1, 0, 2));
    EXPECT_TRUE(mpScene->mSettings.GetSign("FX Tonemap RGB Signs", 0));
    EXPECT_FALSE(mpScene->mSettings.GetSign("FX Tonemap RGB Signs", 1));
    EXPECT_FALSE(mpScene->mSettings.GetSign("FX Tonemap RGB Signs", 2));
    Set("FX Tonemap Filmic Sign", -0.5f);
    EXPECT_TRUE(mpScene->mSettings.GetBool("FX Tonemap Filmic Sign"));
    Set("FX Tonemap Filmic Sign", 0.0f);
    EXPECT_FALSE(mpScene->mSettings.GetBool("FX Tonemap Filmic Sign"));
}

TEST_F(SceneKeysTest, NotifyingKeysAnnounceEachNewBitOnceUntilTheMaskIsCleared)
{
    Set("Ambient Color", Color(1, 0, 0, 1));
    EXPECT_EQ(TakeAnnounced(), 0x8u);
    Set("Ambient Color", Color(1, 0, 0, 1));
    EXPECT_EQ(TakeAnnounced(), 0u) << "an equal value changes nothing";
    Set("Shadow Color", Color(0, 1, 0, 1));
    EXPECT_EQ(TakeAnnounced(), 0x2u);
    // TakeAnnounced emptied the drawable, but the scene's mask still holds 0x8 from the first
    // colour. The new colour is stored without a second announcement, so a reader must take the
    // value from the settings and not count announcements.
    Set("Ambient Color", Color(0, 0, 1, 1));
    EXPECT_EQ(TakeAnnounced(), 0u) << "0x8 again before the render preparation is silent";
    EXPECT_EQ(mpScene->mSettings.GetColor("Ambient Color"), Color(0, 0, 1, 1));
    // Empties the scene's mask, after which the same key can announce 0x8 again.
    mpScene->ClearRenderDirty();
    Set("Ambient Color", Color(1, 1, 1, 1));
    EXPECT_EQ(TakeAnnounced(), 0x8u);
}

TEST_F(SceneKeysTest, KeysWithTheirOwnEffect)
{
    // This key lives in bit 0 of the scene's flags. Both directions are checked, because a handler
    // that only sets the bit would pass the first half.
    Set("Exclude From Save Games", true);
    EXPECT_EQ(mpScene->mSceneFlags & 1u, 1u);
    Set("Exclude From Save Games", false);
    EXPECT_EQ(mpScene->mSceneFlags & 1u, 0u);
    Set("Scene Time Scale", 0.25f);
    EXPECT_EQ(mpScene->mTimeScale, 0.25f);
    Set("Scene Input Enabled", false);
    EXPECT_FALSE(mpScene->mbInputEnabled);
    Set("Scene Preloadable", false);
    EXPECT_FALSE(mpScene->mbPreloadable);
    Set("Scene Render Priority", int32_t(7));
    EXPECT_EQ(mpScene->GetRenderPriority(), 7);
    Set("FX Color Enabled", true);
    EXPECT_TRUE(mpScene->IsColorEnabled());
    EXPECT_FALSE(mpScene->UsesBrushEffects()) << "no render feature is enabled";
}

TEST_F(SceneKeysTest, AudioKeysBindOnlyWhenPresentAndIgnoreNegativeLevels)
{
    // "Scene Audio: Voice" was present when the keys were bound; "Master" was not.
    EXPECT_EQ(SceneAudio::GetLevel(SceneAudio::eLevel_Voice), 0.5f);
    // The key was absent when the scene opened, so nothing listens to it: the write lands in the
    // property set and the level stays at 1.
    Set("Scene Audio: Master", 0.2f);
    EXPECT_EQ(SceneAudio::GetLevel(SceneAudio::eLevel_Master), 1.0f);
    Set("Scene Audio: Voice", -1.0f);
    EXPECT_EQ(SceneAudio::GetLevel(SceneAudio::eLevel_Voice), 0.5f);
    Set("Scene Audio: Voice", 0.75f);
    EXPECT_EQ(SceneAudio::GetLevel(SceneAudio::eLevel_Voice), 0.75f);
    // A plain "below zero" test would let NaN through, since every ordered comparison with it is
    // false. The level must be rejected here, unlike the tonemap values, which keep a NaN.
    Set("Scene Audio: Voice", std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(SceneAudio::GetLevel(SceneAudio::eLevel_Voice), 0.75f) << "a level that is no number is ignored too";
}

// The agents the listener keys name are the scene's while they live: one deleted since reads as
// none (no active camera stands in here).
TEST_F(SceneKeysTest, AnAudioAgentNamedByAKeyReadsAsNoneOnceDeleted)
{
    struct Case
    {
        const char* mKey;
        bool mbPlayerOrigin; // the answer the key feeds: the player origin, else the listener
    };
    const Case kCases[] = {
        {"Scene Audio: Listener", false},
        {"Scene Audio: Player Origin", true},
    };
    for (const Case& c : kCases)
    {
        // Asks the scene afresh on each call, so the same lambda gives the answer before and after
        // the agent is deleted.
        const auto answer = [&] {
            return (c.mbPlayerOrigin ? mpScene->GetAudioPlayerOrigin() : mpScene->GetAudioListener()).Get();
        };
        Ptr<Agent> ear = mpScene->CreateAgent("ear", Handle<PropertySet>(), Vector3(), Quaternion(), false, false);
        ASSERT_TRUE(ear) << c.mKey;
        Set(c.mKey, String("ear"));
        EXPECT_EQ(answer(), ear.Get()) << c.mKey;
        // Lets go of the test's own reference first, so that it plays no part in what the scene
        // answers after the deletion.
        ear = nullptr;
        mpScene->DeleteAgent(Symbol("ear"));
        EXPECT_EQ(answer(), nullptr) << c.mKey;
        // Empties the key again, so the next case, which makes a new agent of the same name, is
        // fed by its own key alone.
        Set(c.mKey, String());
    }
}

TEST_F(SceneKeysTest, AValueOfTheWrongTypeIsIgnored)
{
    // The write itself goes through to the property set; it is the scene that drops a text where
    // it needs a number and keeps the 1 it held. The same goes for a float written to a colour
    // key.
    Set("FX Tonemap White Point", String("not a number"));
    EXPECT_EQ(mpScene->mSettings.GetFloat("FX Tonemap White Point"), 1.0f);
    Set("Ambient Color", 3.0f);
    EXPECT_EQ(mpScene->mSettings.GetColor("Ambient Color"), Color(0, 0, 0, 1));
}

// The event-bank list reaches the sound system only as a list of bank file names; a list of
// another element type is ignored like any value of the wrong type.
TEST_F(SceneKeysTest, TheEventBankListReachesTheSoundSystemOnlyAsBankFileNames)
{
    // Static, so that the lambda below can reach it without a capture and still convert to a plain
    // function pointer. It is emptied first because it would keep its entries if the test ran
    // again in the same process.
    static std::vector<std::pair<Symbol, int32_t>> sCalls;
    sCalls.clear();
    // Starts from the services now installed and replaces one entry, so the others keep working.
    SceneServices services = GetSceneServices();
    services.mpSetSceneEventBanks = [](const Symbol& scene, ContainerInterface* pBanks) {
        // A null list is logged as -1, which keeps it apart from an empty list with size 0.
        sCalls.emplace_back(scene, pBanks ? pBanks->GetSize() : -1);
    };
    SetSceneServices(services);
    DCArray<String> texts;
    texts.Add(String("Forest"));
    Set("Scene Audio Event Banks", texts);
    EXPECT_TRUE(sCalls.empty()) << "texts are no bank file names";
    DCArray<FileName<SoundEventBankDummy>> files;
    files.AddDefault()->mFileName = Symbol("Forest.bank");
    files.AddDefault()->mFileName = Symbol("Birds.bank");
    Set("Scene Audio Event Banks", files);
    // One call in total shows that the list of texts made none. It carries the scene's name and
    // both files.
    ASSERT_EQ(sCalls.size(), 1u);
    EXPECT_EQ(sCalls[0].first, Symbol("keys"));
    EXPECT_EQ(sCalls[0].second, 2);
}

TEST_F(SceneKeysTest, RemovingTheModuleObjectUnbindsTheKeys)
{
    // Destroys the objects on the agent's node while the scene and the agent's set live on. The 4
    // is still written to the set, but no binding carries it to the settings.
    mpScene->mpSceneAgent->mpNode->DestroyAllObjects();
    Set("FX Tonemap White Point", 4.0f);
    EXPECT_EQ(mpScene->mSettings.GetFloat("FX Tonemap White Point"), 1.0f);
}

TEST(SceneKeyTableTest, EveryKeyHasAKnownNameAndSlot)
{
    int32_t count = 0;
    const SceneKeyDesc* pKeys = GetSceneKeyTable(count);
    EXPECT_GE(count, 120);
    int32_t presentOnly = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // Compares addresses, not names, so two entries with the same name would fail: a lookup
        // can return only one of them.
        EXPECT_EQ(FindSceneKey(pKeys[i].mpName), &pKeys[i]) << pKeys[i].mpName;
        presentOnly += pKeys[i].mbPresentOnly ? 1 : 0;
        // Rules from eSceneRule_ActiveCamera onwards keep their value outside the settings and
        // need no slot, except the audio level, which does use one. The test depends on the order
        // of the enum, so a new rule has to go on the right side of that limit.
        const bool ownStorage = pKeys[i].mRule >= eSceneRule_ActiveCamera && pKeys[i].mRule != eSceneRule_AudioLevel;
        if (!ownStorage)
        {
            EXPECT_GE(pKeys[i].mSlot, 0) << pKeys[i].mpName;
        }
    }
    // An exact count: marking one more key as present-only, or unmarking one, means changing this
    // number too.
    EXPECT_EQ(presentOnly, 10);
    EXPECT_EQ(FindSceneKey("No Such Key"), nullptr);
}

// A name asked for again at the same address is found as before; a buffer that now holds
// another name, another spelling of the same one, or no key's name is looked up anew.
TEST(SceneKeyTableTest, ABufferReusedForAnotherNameFindsThatName)
{
    int32_t count = 0;
    const SceneKeyDesc* pKeys = GetSceneKeyTable(count);
    ASSERT_GE(count, 2);
    const SceneKeyDesc* plain = FindSceneKey("FX Bloom Threshold");
    const SceneKeyDesc* other = FindSceneKey("FX Vignette Falloff");
    ASSERT_TRUE(plain && other && plain != other);
    // The order puts a different name, a miss and the table's last entry between repeats of the
    // same name, so a remembered hit or a remembered miss would each show up as a wrong answer.
    const char* const texts[] = {"FX Bloom Threshold", "FX Vignette Falloff", "FX Bloom Threshold", "No Such Key",
                                 "FX Bloom Threshold", pKeys[count - 1].mpName, "FX Vignette Falloff"};
    // One buffer for all the texts keeps the address the same while the content changes; a lookup
    // that remembered the address alone would return the previous key.
    char buffer[128];
    for (int32_t round = 0; round < 2; ++round)
        for (const char* text : texts)
        {
            std::snprintf(buffer, sizeof(buffer), "%s", text);
            // Compares text and not pointers, because equal string literals need not share an
            // address.
            const SceneKeyDesc* expected = std::strcmp(text, "No Such Key") == 0 ? nullptr
                                           : std::strcmp(text, "FX Bloom Threshold") == 0 ? plain
                                           : std::strcmp(text, "FX Vignette Falloff") == 0 ? other
                                                                                           : &pKeys[count - 1];
            EXPECT_EQ(FindSceneKey(buffer), expected) << text;
            // Asks a second time with the buffer unchanged, then compares with a lookup through
            // the text's own address. All routes must lead to the same table entry.
            EXPECT_EQ(FindSceneKey(buffer), FindSceneKey(text)) << text;
        }
}

// The snapshot suite, reverb definition and reverb preset are present-only keys: bound when the
// scene agent's set has them, the handles are stored and a negative preset is ignored.
TEST_F(SceneKeysTest, ReverbAndSnapshotKeysReachTheSceneWhenPresent)
{
    // Declared outside the block that holds the scene, so the set outlives the scene whose agent
    // is made from it.
    PropertySet classProps;
    classProps.AddParent(GetAgentModuleHandle(eAgentModule_Scene));
    SoundReverbPreset preset;
    preset.mPreset = 4;
    classProps.SetKeyValue(Symbol("Scene Audio Reverb"), preset);
    Handle<SoundBusSnapshot::SnapshotSuite> suite;
    // The test writes no such resources; it only checks that the scene ends up with the same
    // handles.
    suite.SetObject(ResourceAddressMakeChild(mLocation.Get()->GetAddress(), Symbol("forest.suite")),
                    GetMetaClassDescription<SoundBusSnapshot::SnapshotSuite>());
    Handle<SoundReverbDefinition> reverb;
    reverb.SetObject(ResourceAddressMakeChild(mLocation.Get()->GetAddress(), Symbol("cave.reverb")),
                     GetMetaClassDescription<SoundReverbDefinition>());
    classProps.SetKeyValue(Symbol("Scene Audio: Snapshot Suite"), suite);
    classProps.SetKeyValue(Symbol("Scene Audio: Reverb Definition"), reverb);
    {
        Scene scene;
        scene.mName = "cave";
        scene.AddAgentInfo("cave", classProps.GetHandle());
        scene.Open();
        ASSERT_TRUE(scene.mpSceneAgent);
        PropertySet* pProps = scene.mpSceneAgent->GetAgentProps();
        EXPECT_EQ(SceneAudio::GetReverbPreset(), 4);
        EXPECT_TRUE(scene.mhSnapshotSuite == suite);
        EXPECT_TRUE(scene.mhReverbDefinition == reverb);
        preset.mPreset = -1;
        pProps->SetKeyValue(Symbol("Scene Audio Reverb"), preset, true);
        PropertySet::RunDeferredCallbacks();
        EXPECT_EQ(SceneAudio::GetReverbPreset(), 4) << "a negative preset is ignored";
        // A valid preset after the ignored one shows that the key is still bound: the preset goes
        // 4, 4, 2.
        preset.mPreset = 2;
        pProps->SetKeyValue(Symbol("Scene Audio Reverb"), preset, true);
        PropertySet::RunDeferredCallbacks();
        EXPECT_EQ(SceneAudio::GetReverbPreset(), 2);
        // An empty handle counts as a value and is stored, which is how the suite is taken away;
        // only the preset has an ignored range.
        pProps->SetKeyValue(Symbol("Scene Audio: Snapshot Suite"), Handle<SoundBusSnapshot::SnapshotSuite>(), true);
        PropertySet::RunDeferredCallbacks();
        EXPECT_TRUE(scene.mhSnapshotSuite.IsEmpty());
        scene.Close();
    }
    // The preset is reached through static calls and does not go away with the scene, so it is set
    // to 0 for the tests that follow.
    SceneAudio::SetReverbPreset(0);
}
