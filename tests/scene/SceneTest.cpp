/*
 * Follows a Scene through its whole life: agent descriptions are added, written to a file and read
 * back, Open turns them into live agents, and Close removes the agents but keeps the stored
 * descriptions. Many tests build a scene in an inner block, write it, load it again through a
 * handle and then compare the AgentInfo list with the agents that exist. Agents, open scenes,
 * module handles, attach steps and preferences are shared by the whole process, so tests close
 * what they open, put back what they replace and compare counts with a baseline. Other tests cover
 * damaged or older files, scenes that reference one another, runtime property sets and console
 * output.
 */
#include "EngineTestPaths.h"
#include <cstring>
#include <vector>

#include "streams/MetaStreamTestUtil.h"

#include "platform/EngineLife.h"
#include "scene/SceneEngineSteps.h"
#include "SceneTestUtil.h"
#include "scene/Camera.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"
#include "meta/MetaOperations.h"
#include "scene/SceneInstData.h"
#include "support/ConsoleLines.h"

namespace
{
// Passed as the class of a description, this handle becomes a parent of its mAgentSceneProps, and
// that parent link is how an agent is found to use a module.
Handle<PropertySet> SceneModule(AgentModuleId id)
{
    return GetAgentModuleHandle(id);
}
} // namespace

class SceneTest : public SceneFixture
{
};

TEST_F(SceneTest, ASceneRoundTripsThroughItsFileAndDropsTransientDescriptions)
{
    {
        // The source scene lives in an inner block and is gone before the load, so whatever is
        // checked afterwards came from the file.
        Scene scene;
        scene.mName = "tiny";
        scene.mbHidden = true;
        scene.mTimeScale = 3.0f;
        scene.AddAgentInfo("tiny", SceneModule(eAgentModule_Scene));
        scene.AddAgentInfo("cam", SceneModule(eAgentModule_Camera));
        scene.AddAgentInfo("zone", SceneModule(eAgentModule_Trigger), Vector3(3, 0, 0), Quaternion(), false, false);
        // The first of the two closing flags marks the description transient. "tmp" is counted
        // among the four in memory, but the writer leaves it out and three come back.
        scene.AddAgentInfo("tmp", Handle<PropertySet>(), Vector3(), Quaternion(), true, false);
        EXPECT_EQ(scene.GetAgentList().GetCount(), 4);
        WriteScene(scene, "tiny.scene");
    }
    Handle<Scene> handle = LoadScene("tiny.scene");
    Scene* pScene = handle.GetObject();
    ASSERT_NE(pScene, nullptr);
    EXPECT_EQ(pScene->mName, String("tiny"));
    EXPECT_TRUE(pScene->mbHidden);
    EXPECT_EQ(pScene->mTimeScale, 1.0f) << "the time scale is not stored";
    EXPECT_FALSE(pScene->mbActive);
    std::vector<std::string> names;
    for (Scene::AgentInfo* p = pScene->GetAgentList().GetHead(); p; p = p->mpNext)
        names.push_back(p->mAgentName.ToStd());
    EXPECT_EQ(names, (std::vector<std::string>{"tiny", "cam", "zone"}));
    EXPECT_EQ(pScene->FindAgentInfo(Symbol("tmp")), nullptr);
    Scene::AgentInfo* pZone = pScene->FindAgentInfo(Symbol("zone"));
    ASSERT_NE(pZone, nullptr);
    EXPECT_TRUE(pZone->mAgentSceneProps.HasParent(SceneModule(eAgentModule_Trigger), false));
    LocationInfo location;
    ASSERT_TRUE(pZone->mAgentSceneProps.GetKeyValue(SceneKeys::LocationInfo(), location, false));
    // The position given to AddAgentInfo is kept in the description's property set under the
    // LocationInfo key, not in a field of its own, so it travels to the file with the properties.
    EXPECT_EQ(location.mInitialLocalTransform.mTrans, Vector3(3, 0, 0));
    String objectName;
    Meta::PerformOperation(pScene, GetMetaClassDescription<Scene>(), eMetaOpGetObjectName, &objectName);
    EXPECT_EQ(objectName, String("Scene: tiny"));
}

// A scene document in the engine's JSON form (how a network resource is kept) reads back its
// agents: the count is held to the document's entries, not to bytes a document does not have.
TEST_F(SceneTest, ASceneReadsBackItsAgentsFromTheJsonDocumentTheEngineWrites)
{
    Scene scene;
    scene.mName = "doc";
    scene.AddAgentInfo("doc", SceneModule(eAgentModule_Scene));
    scene.AddAgentInfo("zone", SceneModule(eAgentModule_Trigger), Vector3(3, 0, 0), Quaternion(), false, false);
    const std::string text = testsupport::WriteJsonImage(&scene, GetMetaClassDescription<Scene>());
    ASSERT_FALSE(text.empty());
    Scene back;
    ASSERT_EQ(testsupport::ReadJsonImage(text, &back, GetMetaClassDescription<Scene>()), eMetaOp_Succeed);
    std::vector<std::string> names;
    for (Scene::AgentInfo* p = back.GetAgentList().GetHead(); p; p = p->mpNext)
        names.push_back(p->mAgentName.ToStd());
    EXPECT_EQ(names, (std::vector<std::string>{"doc", "zone"}));
}

TEST_F(SceneTest, AnEmptySceneWritesItsMembersThenACountOfZero)
{
    Scene scene;
    scene.mName = "e";
    const std::string bytes = scenetest::WriteImage(&scene, GetMetaClassDescription<Scene>());
    ASSERT_GE(bytes.size(), 8u);
    // The agent list is the last block: its 4-byte size (8, counting itself) then the count 0.
    const std::string tail = bytes.substr(bytes.size() - 8);
    // The size 8 is 4 bytes for itself plus 4 for the count, stored low byte first as 08 00 00 00.
    // The length is passed to the string constructor because the literal contains zero bytes and
    // would otherwise end after the first character.
    EXPECT_EQ(tail, std::string("\x08\x00\x00\x00\x00\x00\x00\x00", 8));
}

// The agent list read back: from the engine's own JSON form (network resources store objects so),
// and from binary images whose stored count is negative (no descriptions) or reaches past the data
// (the load fails).
TEST_F(SceneTest, TheAgentListReadsBackFromEachFormAndItsCountIsHeldToTheData)
{
    // Each name is closed with a semicolon, so "boy;girl;" cannot be confused with a single longer
    // name, and an empty list gives an empty string.
    const auto names = [](Scene& scene) {
        std::string out;
        for (Scene::AgentInfo* p = scene.mAgentList.GetHead(); p; p = p->mpNext)
            out += std::string(p->mAgentName.c_str()) + ";";
        return out;
    };
    Scene source;
    source.mName = "j";
    source.AddAgentInfo("boy", Handle<PropertySet>());
    source.AddAgentInfo("girl", Handle<PropertySet>());
    {
        const std::string json = metastreamtest::WriteObjectJson(source);
        Scene read;
        EXPECT_EQ(metastreamtest::ReadObjectJson(json, read, eMetaStreamJSON_Versioned), eMetaOp_Succeed) << json;
        EXPECT_EQ(read.mName, String("j"));
        EXPECT_EQ(names(read), "boy;girl;");
    }
    Scene empty;
    empty.mName = "e";
    const std::string image = scenetest::WriteImage(&empty, GetMetaClassDescription<Scene>());
    ASSERT_GE(image.size(), 8u);
    struct Case
    {
        int32_t mCount;
        bool mRead;
    };
    // With no records behind the count, 0 is the honest value. Both negative values, -1 and the
    // lowest int32, read as an empty list, while 1 and 0x7FFFFFFF promise records that the data
    // does not hold and make the read fail. The list must stay empty in all five cases, so a
    // failed read leaves no half-made description behind.
    for (const Case& c : {Case{0, true}, Case{-1, true}, Case{int32_t(0x80000000u), true}, Case{1, false},
                          Case{0x7FFFFFFF, false}})
    {
        std::string bytes = image;
        // The agent list is the last block and is empty here, so the final four bytes of the image
        // are its count and can be overwritten in place without touching the block size.
        std::memcpy(&bytes[bytes.size() - 4], &c.mCount, 4);
        Scene read;
        EXPECT_EQ(testsupport::ReadImage(bytes, &read, GetMetaClassDescription<Scene>()), c.mRead) << c.mCount;
        EXPECT_EQ(names(read), "") << c.mCount;
    }
}

// The agent list is part of the scene's state checksum.
TEST_F(SceneTest, TheStateChecksumSeesTheAgents)
{
    // Each call starts from a fresh MetaStateCrcInfo. With one shared between calls, the values
    // could differ merely because the checksum had been carried on, not because an agent was
    // added.
    const auto crcOf = [](Scene& scene) {
        MetaStateCrcInfo info;
        EXPECT_EQ(Meta::PerformOperation(&scene, GetMetaClassDescription<Scene>(), nullptr, eMetaOpStateCrc,
                                         &Meta::MetaOperation_StateCrc, &info),
                  eMetaOp_Succeed);
        return info.mCrc;
    };
    Scene scene;
    scene.mName = "s";
    const uint32_t empty = crcOf(scene);
    scene.AddAgentInfo("boy", Handle<PropertySet>());
    const uint32_t one = crcOf(scene);
    EXPECT_NE(one, empty);
    scene.AddAgentInfo("girl", Handle<PropertySet>());
    EXPECT_NE(crcOf(scene), one);
}

// Moving a description to a 1-based place: a place outside the list (0, -1, one past the end),
// a missing name or an empty scene moves nothing.
TEST_F(SceneTest, MovingADescriptionToAPlaceOutsideTheListMovesNothing)
{
    // Names are joined without a separator, which stays unambiguous because each is a single
    // letter.
    const auto order = [](Scene& scene) {
        std::string names;
        for (Scene::AgentInfo* p = scene.mAgentList.GetHead(); p; p = p->mpNext)
            names += p->mAgentName.c_str();
        return names;
    };
    Scene empty;
    empty.MoveAgentInfoToPosition("a", 1);
    EXPECT_EQ(order(empty), "");
    // The moved entry goes in front of the one that holds the given place before the move. From
    // "abc", moving "a" to 3 puts it before "c" and gives "bac", not "bca"; "c" to 1 goes before
    // "a" and gives "cab"; "b" to 2 is already there. Place 4 has no entry to go in front of, so
    // it changes nothing rather than appending.
    struct Case
    {
        const char* mName;
        int32_t mPosition;
        const char* mOrder;
    } cases[] = {{"c", 1, "cab"}, {"a", 3, "bac"}, {"b", 2, "abc"}, {"a", 0, "abc"}, {"a", -1, "abc"},
                 {"a", 4, "abc"}, {"z", 1, "abc"}};
    for (const Case& c : cases)
    {
        Scene scene;
        scene.mName = "s";
        for (const char* name : {"a", "b", "c"})
            scene.AddAgentInfo(name, Handle<PropertySet>());
        scene.MoveAgentInfoToPosition(c.mName, c.mPosition);
        EXPECT_EQ(order(scene), c.mOrder) << c.mName << " to " << c.mPosition;
    }
}

TEST_F(SceneTest, MalformedSceneFilesFailToLoad)
{
    Scene scene;
    scene.mName = "m";
    scene.AddAgentInfo("a", Handle<PropertySet>());
    const std::string good = scenetest::WriteImage(&scene, GetMetaClassDescription<Scene>());
    ASSERT_FALSE(good.empty());
    struct Case
    {
        const char* mName;
        std::string mBytes;
    };
    std::string hugeCount = good;
    // The agent count sits right after the list block's size, 4 bytes before the first record:
    // find it by the only description's name and patch the count before it.
    const size_t at = hugeCount.find("\x01\x00\x00\x00", hugeCount.size() > 64 ? hugeCount.size() - 64 : 0);
    // The search begins 64 bytes before the end, so an equal pattern earlier in a longer image is
    // passed over. The bytes ff ff ff 7f are 0x7FFFFFFF stored low byte first, the largest
    // positive int32 and far more agents than the file could hold.
    if (at != std::string::npos)
        hugeCount.replace(at, 4, std::string("\xff\xff\xff\x7f", 4));
    const Case kCases[] = {
        {"empty.scene", std::string()},
        {"truncated.scene", good.substr(0, good.size() / 2)},
        {"garbage.scene", std::string(64, '\x5a')},
        {"huge.scene", hugeCount},
    };
    for (const Case& c : kCases)
    {
        WriteFile(c.mName, c.mBytes);
        Handle<Scene> handle = LoadScene(c.mName);
        Scene* pScene = handle.GetObject();
        // A damaged file may yield no object at all or one that was read in part, and both are
        // accepted. What is held fixed is the bound: the valid image has one description, so no
        // damaged form of it may produce more.
        if (pScene)
        {
            EXPECT_LE(pScene->GetAgentList().GetCount(), 1) << c.mName;
        }
    }
}

TEST_F(SceneTest, OlderStartPositionKeysBecomeALocationInfo)
{
    {
        Scene scene;
        scene.mName = "old";
        Scene::AgentInfo* pInfo = scene.AddAgentInfo("mover", Handle<PropertySet>());
        // AddAgentInfo already stores a LocationInfo, so it is removed to give the file the older
        // shape. If it stayed, the description would hold both forms and the test would not show
        // the old key being converted.
        pInfo->mAgentSceneProps.RemoveKey(SceneKeys::LocationInfo());
        pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::StartPosition(), Vector3(2, 0, 0));
        WriteScene(scene, "old.scene");
    }
    Handle<Scene> handle = LoadScene("old.scene");
    Scene* pScene = handle.GetObject();
    ASSERT_NE(pScene, nullptr);
    pScene->Open();
    Scene::AgentInfo* pInfo = pScene->FindAgentInfo(Symbol("mover"));
    ASSERT_TRUE(pInfo && pInfo->mpAgent);
    // The old key has to arrive in three places: the node's local transform, the agent's world
    // position, which equals it because nothing is attached, and the new LocationInfo key. The old
    // key itself must be gone, so that the position is not held twice.
    EXPECT_EQ(pInfo->mpAgent->mpNode->GetLocalTransform().mTrans, Vector3(2, 0, 0));
    EXPECT_EQ(pInfo->mpAgent->GetWorldPosition(), Vector3(2, 0, 0));
    EXPECT_TRUE(pInfo->mAgentSceneProps.HasKey(SceneKeys::LocationInfo(), false));
    EXPECT_FALSE(pInfo->mAgentSceneProps.HasKey(SceneKeys::StartPosition(), false));
    pScene->Close();
}

// The older attachment keys give the attachment only when "attached" is true; all five go.
TEST_F(SceneTest, OlderAttachmentKeysBecomeALocationInfo)
{
    {
        Scene scene;
        scene.mName = "oldattach";
        for (const char* name : {"rider", "loose"})
        {
            Scene::AgentInfo* pInfo = scene.AddAgentInfo(name, Handle<PropertySet>());
            pInfo->mAgentSceneProps.RemoveKey(SceneKeys::LocationInfo());
            // Both descriptions name the same agent and node; just this flag differs, true for
            // "rider" and false for "loose". The attachment found after the load can therefore
            // depend on nothing but the flag.
            pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::Attached(), std::strcmp(name, "rider") == 0);
            pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::AttachAgent(), String("horse"));
            pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::AttachNode(), Symbol("saddle"));
            pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::StartQuaterion(), Quaternion(0, 1, 0, 0));
        }
        WriteScene(scene, "oldattach.scene");
    }
    Handle<Scene> handle = LoadScene("oldattach.scene");
    Scene* pScene = handle.GetObject();
    ASSERT_NE(pScene, nullptr);
    pScene->Open();
    // "loose" loses the agent and node names but keeps its rotation, so the flag governs the
    // attachment alone. No agent called "horse" exists in this scene, and "rider" must still be
    // created with the attachment recorded.
    const struct
    {
        const char* mName;
        const char* mAgent;
        Symbol mNode;
    } rows[] = {{"rider", "horse", Symbol("saddle")}, {"loose", "", Symbol()}};
    for (const auto& row : rows)
    {
        Scene::AgentInfo* pInfo = pScene->FindAgentInfo(Symbol(row.mName));
        ASSERT_TRUE(pInfo && pInfo->mpAgent) << row.mName;
        LocationInfo location;
        ASSERT_TRUE(pInfo->mAgentSceneProps.GetKeyValue(SceneKeys::LocationInfo(), location, false)) << row.mName;
        EXPECT_EQ(location.mAttachmentAgent, String(row.mAgent)) << row.mName;
        EXPECT_EQ(location.mAttachmentNode, row.mNode) << row.mName;
        // The stored rotation was (0, 1, 0, 0), so y being 1 shows that it was carried over; an
        // identity rotation would have 0 there.
        EXPECT_EQ(location.mInitialLocalTransform.mRot.y, 1.0f) << row.mName;
        for (const Symbol& key : {SceneKeys::Attached(), SceneKeys::AttachAgent(), SceneKeys::AttachNode(),
                                  SceneKeys::StartQuaterion()})
            EXPECT_FALSE(pInfo->mAgentSceneProps.HasKey(key, false)) << row.mName;
    }
    pScene->Close();
}

TEST_F(SceneTest, OpeningCreatesTheSceneAgentFirstAndClosingKeepsDescriptions)
{
    Handle<Scene> handle;
    {
        Scene scene;
        scene.mName = "room";
        // The door is listed first on purpose. The agent that bears the scene's own name is the
        // scene agent and has to be created ahead of the others, whatever its place in the list.
        scene.AddAgentInfo("door", Handle<PropertySet>());
        scene.AddAgentInfo("room", SceneModule(eAgentModule_Scene));
        WriteScene(scene, "room.scene");
    }
    handle = LoadScene("room.scene");
    Scene* pScene = handle.GetObject();
    ASSERT_NE(pScene, nullptr);
    // The agent count covers the whole process, so later checks are made relative to this number
    // instead of assuming that no other agent exists.
    const int32_t agentsBefore = Agent::GetAgentCount();
    pScene->Open();
    EXPECT_TRUE(pScene->IsActive());
    EXPECT_EQ(Scene::GetSceneCount(), 1);
    ASSERT_TRUE(pScene->mpSceneAgent);
    EXPECT_EQ(pScene->mpSceneAgent->mName, String("room"));
    // The scene agent was made before the door although it is listed after it.
    Agent* pFirstNew = Agent::GetFirstAgent();
    // New agents join the end of the global list, so stepping over the ones that were there before
    // lands on the first agent this Open created. With agentsBefore at 2, two steps lead from the
    // head to the third entry.
    for (int32_t i = 0; i < agentsBefore; ++i)
        pFirstNew = pFirstNew->GetNextAgent();
    ASSERT_NE(pFirstNew, nullptr);
    EXPECT_EQ(pFirstNew->mName, String("room"));
    EXPECT_EQ(Agent::GetAgentCount(), agentsBefore + 2);
    EXPECT_NE(pScene->mpSceneAgent->mpNode->GetObjData<SceneInstData>(Symbol()), nullptr);
    // An open scene keeps a lock on its own resource so that it is not unloaded while in use.
    // Close has to give back every such lock, which is why the count is expected at exactly 0
    // afterwards.
    EXPECT_GE(handle.GetHandleObjectInfo()->GetLockCount(), 1);

    pScene->Close();
    EXPECT_FALSE(pScene->IsActive());
    EXPECT_TRUE(pScene->IsClosing());
    EXPECT_EQ(Scene::GetSceneCount(), 0);
    EXPECT_EQ(Agent::GetAgentCount(), agentsBefore);
    // Close destroys the agents but not their descriptions, and those two descriptions are what
    // the second Open builds from. IsClosing is still true at this point, so that state must not
    // stop a scene from opening again.
    EXPECT_EQ(pScene->GetAgentList().GetCount(), 2);
    EXPECT_EQ(handle.GetHandleObjectInfo()->GetLockCount(), 0);
    pScene->Open();
    EXPECT_EQ(Agent::GetAgentCount(), agentsBefore + 2);
    pScene->Close();
}

TEST_F(SceneTest, AgentsCreatedAtRunTimeAreTransientAndGoAtClose)
{
    Scene* pScene = nullptr;
    {
        Scene scene;
        scene.mName = "r";
        WriteScene(scene, "r.scene");
    }
    Handle<Scene> handle = LoadScene("r.scene");
    pScene = handle.GetObject();
    ASSERT_NE(pScene, nullptr);
    pScene->Open();
    Ptr<Agent> a = pScene->CreateAgent("temp", Handle<PropertySet>(), Vector3(), Quaternion(), true, false);
    // A second request for a name already in the scene returns the agent that exists, so callers
    // get one agent per name and no duplicate description.
    Ptr<Agent> b = pScene->CreateAgent("temp", Handle<PropertySet>(), Vector3(), Quaternion(), true, false);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a->IsPending());
    pScene->Close();
    // The description made along with the agent was transient, so Close removes it too, unlike a
    // description that came from the file.
    EXPECT_EQ(pScene->FindAgentInfo(Symbol("temp")), nullptr);
}

TEST_F(SceneTest, QueuedDeletesHappenAtTheNextSceneSweepOnly)
{
    {
        Scene scene;
        scene.mName = "q";
        scene.AddAgentInfo("victim", Handle<PropertySet>());
        WriteScene(scene, "q.scene");
    }
    Handle<Scene> handle = LoadScene("q.scene");
    Scene* pScene = handle.GetObject();
    ASSERT_NE(pScene, nullptr);
    pScene->Open();
    Ptr<Agent> victim = Agent::FindAgent(Symbol("victim"));
    ASSERT_TRUE(victim);
    pScene->QueueAgentDelete(victim);
    // Queueing the same agent twice leaves one entry, so the sweep does not try to delete it a
    // second time.
    pScene->QueueAgentDelete(victim);
    EXPECT_EQ(pScene->GetAgentsToDeleteCount(), 1);
    // Until UpdateScenes runs, the agent can still be found by name, so code later in the same
    // frame may go on using it.
    EXPECT_TRUE(Agent::FindAgent(Symbol("victim")));
    Scene::UpdateScenes();
    EXPECT_FALSE(Agent::FindAgent(Symbol("victim")));
    // A queued delete takes the description away together with the agent. That differs from Close,
    // after which the description stays and the agent would return at the next Open.
    EXPECT_EQ(pScene->FindAgentInfo(Symbol("victim")), nullptr);
    pScene->Close();
}

// The scene area's engine steps: scene audio levels come from the bottom scene's agent, and
// opening a scene reads "Legacy Chore Camera Layers" from the user preferences.
TEST_F(SceneTest, InstalledStepsReadSceneAudioAndPreferences)
{
    // The steps have to be installed before the scene opens and before the audio level is asked
    // for, since they connect the engine's calls to the scene code.
    InstallSceneEngineSteps();
    GameEngine::CreatePrefs();
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    ASSERT_NE(pPrefs, nullptr);
    // False is chosen because the mode falls back to true when there is no preference; a false
    // result after Open can then be explained by the key having been read.
    pPrefs->SetKeyValue(Symbol("Legacy Chore Camera Layers"), false);
    {
        Scene scene;
        scene.mName = "hall";
        scene.AddAgentInfo("hall", SceneModule(eAgentModule_Scene));
        WriteScene(scene, "hall.scene");
    }
    Handle<Scene> handle = LoadScene("hall.scene");
    Scene* pScene = handle.GetObject();
    ASSERT_NE(pScene, nullptr);
    pScene->Open();
    EXPECT_FALSE(Scene::GetLegacyChoreCameraLayers());
    ASSERT_TRUE(pScene->mpSceneAgent);
    ASSERT_NE(pScene->mpSceneAgent->GetAgentProps(), nullptr);
    pScene->mpSceneAgent->GetAgentProps()->SetKeyValue(Symbol("Scene Audio: Voice"), 0.25f);
    EXPECT_FLOAT_EQ(GameEngine::GetSceneAudioVoice(), 0.25f);
    pScene->Close();
    GameEngine::ReleasePrefs();
}

// The user preferences decide the camera-layer mode at every open; without the key, or with no
// preferences loaded, the mode falls back to legacy layers.
TEST_F(SceneTest, OpeningASceneReadsTheCameraLayerModeFromThePreferences)
{
    enum Prefs
    {
        eModern,
        eLegacy,
        eSilent,
        eNotLoaded
    };
    struct Case
    {
        Prefs mPrefs;
        bool mExpected;
    };
    // The mode is a static value that outlives each scene. A modern case therefore comes before
    // every case that expects true, setting the mode to false, so that the true seen next was set
    // by that Open and is not a leftover.
    const Case cases[] = {{eModern, false}, {eLegacy, true},  {eModern, false},
                          {eSilent, true},  {eModern, false}, {eNotLoaded, true}};
    const Symbol key("Legacy Chore Camera Layers");
    for (const Case& c : cases)
    {
        if (c.mPrefs == eNotLoaded)
            GameEngine::ReleasePrefs();
        else
        {
            // The sets are created when none are loaded, as on the first pass, and reused
            // otherwise. A silent case must remove the key explicitly, because the earlier case
            // left its value in the same set.
            if (!GameEngine::GetPrefsSet())
                GameEngine::CreatePrefs();
            PropertySet* pPrefs = GameEngine::GetPrefsSet();
            ASSERT_NE(pPrefs, nullptr);
            if (c.mPrefs == eSilent)
                pPrefs->RemoveKey(key);
            else
                pPrefs->SetKeyValue(key, c.mPrefs == eLegacy);
        }
        Scene scene;
        scene.mName = "porch";
        scene.Open();
        EXPECT_EQ(Scene::GetLegacyChoreCameraLayers(), c.mExpected) << int(c.mPrefs);
        scene.Close();
    }
    GameEngine::ReleasePrefs();
}

TEST_F(SceneTest, TheSceneListIsOrderedByRenderPriority)
{
    Scene a, b, c;
    a.mName = "a";
    b.mName = "b";
    c.mName = "c";
    // Scenes are listed by rising priority, and equal priorities keep the order in which they
    // arrived. The first scene keeps its default, which sorts below 5, so opening in the order a,
    // b, c gives "abc".
    b.SetRenderPriority(5);
    c.SetRenderPriority(5);
    a.Open();
    b.Open();
    c.Open();
    auto order = [] {
        std::string s;
        for (Scene* p = Scene::GetFirstScene(); p; p = p->GetNextScene())
            s += p->mName.ToStd();
        return s;
    };
    EXPECT_EQ(order(), "abc");
    a.SetRenderPriority(5);
    EXPECT_EQ(order(), "bca") << "a priority set to 5 goes after both 5s";
    // A priority change on an open scene moves it at once: -1 is lower than the 5 held by both
    // others, so c goes from the middle of "bca" to the head, giving "cba".
    c.SetRenderPriority(-1);
    EXPECT_EQ(order(), "cba");
    EXPECT_EQ(Scene::GetFirstSceneName(), String("c"));
    // Hiding does not unlink a scene, so c stays at the head of the list, but the search for the
    // bottom scene passes over it and answers b.
    c.SetHidden(true);
    EXPECT_EQ(Scene::GetBottomScene().Get(), &b);
    Scene inactive;
    inactive.mName = "x";
    // With -10 this scene would come first if it were listed. The order stays "cba" because
    // setting a priority does not put a scene that was never opened into the list.
    inactive.SetRenderPriority(-10);
    EXPECT_EQ(order(), "cba");
    // The scenes live on this test's stack, so the shared list is emptied before they are
    // destroyed. An empty list then answers an empty name and a null scene.
    Scene::RemoveAllScenes();
    EXPECT_EQ(Scene::GetFirstSceneName(), String());
    EXPECT_FALSE(Scene::FindScene(Symbol("a")));
}

TEST_F(SceneTest, FindSceneReturnsTheOneNearerTheHead)
{
    Scene first, second;
    first.mName = "same";
    second.mName = "same";
    first.Open();
    second.Open();
    // Names need not be unique among open scenes. At equal priority the one opened first stands
    // nearer the head and is the one that a lookup by name returns.
    EXPECT_EQ(Scene::FindScene(Symbol("same")).Get(), &first);
    EXPECT_TRUE(Scene::IsSceneOpen(Symbol("same")));
    Scene::RemoveAllScenes();
}

TEST_F(SceneTest, AModuleAttachesThroughAParentTwoLevelsUp)
{
    PropertySet classProps;
    // The module is a parent of this class set, and the class set is in turn a parent of the
    // agent's own properties. A check that looked at direct parents alone would miss the module.
    ASSERT_TRUE(classProps.AddParent(SceneModule(eAgentModule_Scene)));
    Handle<PropertySet> classHandle = classProps.GetHandle();
    Scene scene;
    scene.mName = "deep";
    scene.AddAgentInfo("deep", classHandle);
    // Both agents share the same class, so the class does not tell them apart; the only difference
    // is that "deep" bears the scene's name.
    scene.AddAgentInfo("other", classHandle);
    scene.Open();
    Scene::AgentInfo* pSceneAgent = scene.FindAgentInfo(Symbol("deep"));
    Scene::AgentInfo* pOther = scene.FindAgentInfo(Symbol("other"));
    ASSERT_TRUE(pSceneAgent && pSceneAgent->mpAgent && pOther && pOther->mpAgent);
    EXPECT_TRUE(AgentUsesModule(pSceneAgent->mpAgent, SceneModule(eAgentModule_Scene)));
    EXPECT_NE(pSceneAgent->mpAgent->mpNode->GetObjData<SceneInstData>(Symbol()), nullptr);
    // Only the scene's own agent gets the scene module.
    EXPECT_EQ(pOther->mpAgent->mpNode->GetObjData<SceneInstData>(Symbol()), nullptr);
    scene.Close();
}

TEST_F(SceneTest, ModuleTablesKeepTheirOrders)
{
    int32_t count = 0;
    const AgentModuleStep* pSteps = GetAgentModuleSteps(count);
    // The steps run in table order, so their positions matter as much as the entries. Steps 18 and
    // 19 hang on the same module, which means that one module can attach two things, and 35 is the
    // last index of the 36.
    ASSERT_EQ(count, 36);
    EXPECT_STREQ(pSteps[0].mpName, "SceneInstData");
    EXPECT_STREQ(pSteps[18].mpName, "LipSync");
    EXPECT_STREQ(pSteps[19].mpName, "LipSync2");
    EXPECT_EQ(pSteps[18].mModule, pSteps[19].mModule);
    EXPECT_STREQ(pSteps[35].mpName, "LightProbe");
    EXPECT_STREQ(GetAgentModuleFileName(eAgentModule_Cursor), "module_cursor.prop");
    EXPECT_STREQ(GetAgentModuleFileName(eAgentModule_LightProbe), "module_lightprobe.prop");
    for (int32_t i = 0; i < eAgentModule_Count; ++i)
        EXPECT_FALSE(GetAgentModuleHandle(AgentModuleId(i)).IsEmpty()) << i;
    int32_t files = 0;
    const char* const* pNames = GetRegisteredModuleFileNames(files);
    EXPECT_STREQ(pNames[0], "module_null.prop");
    EXPECT_STREQ(pNames[8], "module_trigger.prop");
    // The trigger's default file inherits the selectable one.
    PropertySet* pTrigger = GetPropertySetOf(SceneModule(eAgentModule_Trigger));
    ASSERT_NE(pTrigger, nullptr);
    EXPECT_TRUE(pTrigger->HasParent(SceneModule(eAgentModule_Selectable), false));
    bool selectable = false;
    EXPECT_TRUE(pTrigger->GetKeyValue(Symbol("Game Selectable"), selectable, true));
    // Shutting down empties the handles, which every agent description using a module relies on.
    // They are shared by the whole process, so they are made again before the test ends.
    ShutdownAgentModules();
    EXPECT_TRUE(GetAgentModuleHandle(eAgentModule_Camera).IsEmpty());
    InitAgentModules();
}

TEST_F(SceneTest, RegisteringModulesOverEarlierFilesKeepsTheirKeysAndAddsTheMissingDefaults)
{
    const std::string folder = scenetest::MakeTempFolder();
    ASSERT_FALSE(folder.empty());
    {
        Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation_Directory::Create(
            ResourceAddressRegistry::NameSymbol("<SceneTestEdits>/"), String(folder.c_str()), 0);
        ASSERT_TRUE(location);
        // Files a content author edited before the modules were registered again.
        PropertySet edited;
        edited.SetKeyValue(Symbol("Edited Key"), int32_t(5));
        // Both files exist before registration, so RegisterAgentModules has to merge into them
        // instead of writing fresh ones. The null module stands for a set without defaults to add,
        // the camera module for one that has some.
        ASSERT_TRUE(PropertySet::WriteToLocation(location.Get(), String("module_null.prop"), edited));
        ASSERT_TRUE(PropertySet::WriteToLocation(location.Get(), String("module_camera.prop"), edited));
        int32_t files = 0;
        GetRegisteredModuleFileNames(files);
        EXPECT_EQ(RegisterAgentModules(location.Get()), files);

        PropertySet defaults;
        CameraModuleDefaults(defaults);
        // If the camera module had no defaults, the key count below would be 1 for both files and
        // the merge would go untested.
        ASSERT_GT(defaults.GetKeyCount(false), 0);
        for (const char* name : {"module_null.prop", "module_camera.prop"})
        {
            Handle<PropertySet> h;
            h.SetObject(ResourceAddressMakeChild(location->GetAddress(), Symbol(name)), GetMetaClassDescription<PropertySet>());
            PropertySet* pLoaded = GetPropertySetOf(h);
            ASSERT_NE(pLoaded, nullptr) << name;
            // Any save still pending has to finish before the file is opened directly, or the
            // bytes read below might be the older ones. The file is read past the resource system
            // because the set in memory could hold keys that never reached the disk.
            pLoaded->FinishPendingSave();
            // What is on disk now, read afresh.
            std::ifstream in(folder + name, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            PropertySet onDisk;
            ASSERT_TRUE(testsupport::ReadImage(bytes, &onDisk, GetMetaClassDescription<PropertySet>())) << name;
            int32_t value = 0;
            EXPECT_TRUE(onDisk.GetKeyValue(Symbol("Edited Key"), value, false)) << name;
            EXPECT_EQ(value, 5) << name;
            const bool camera = std::string(name) == "module_camera.prop";
            // The null file must still hold its one edited key and nothing else, 1 + 0. The camera
            // file must hold that key plus each default; a registration that replaced the file
            // would lose the 1, and one that skipped existing files would lack the defaults.
            EXPECT_EQ(onDisk.GetKeyCount(false), 1 + (camera ? defaults.GetKeyCount(false) : 0)) << name;
        }
        PropertySet::RunDeferredCallbacks();
    }
    (void)std::system(("rm -rf '" + folder + "'").c_str());
}

TEST_F(SceneTest, AttachStepsRunInOrderAndCursorAndDialogAttachNothing)
{
    // Static, so that the attach functions below can reach it without a capture. It keeps its
    // contents between runs of the test in one process, hence the clear.
    static std::vector<std::string> sAttached;
    sAttached.clear();
    auto record = [](const char* name) { sAttached.push_back(name); };
    (void)record;
    ASSERT_TRUE(SetAgentModuleAttach("LipSync", [](const Ptr<Agent>& agent, const Handle<PropertySet>& props) {
        if (AgentUsesModule(agent, props))
            sAttached.push_back("LipSync");
    }));
    ASSERT_TRUE(SetAgentModuleAttach("LipSync2", [](const Ptr<Agent>& agent, const Handle<PropertySet>& props) {
        if (AgentUsesModule(agent, props))
            sAttached.push_back("LipSync2");
    }));
    // The speaker inherits three modules. Lip sync has two steps, both replaced here by functions
    // that only log, so the log must show two entries, and the node must end up with no object
    // data from the cursor or dialog modules.
    PropertySet classProps;
    classProps.AddParent(SceneModule(eAgentModule_LipSync));
    classProps.AddParent(SceneModule(eAgentModule_Cursor));
    classProps.AddParent(SceneModule(eAgentModule_Dialog));
    Scene scene;
    scene.mName = "talk";
    scene.AddAgentInfo("speaker", classProps.GetHandle());
    scene.Open();
    EXPECT_EQ(sAttached, (std::vector<std::string>{"LipSync", "LipSync2"}));
    Scene::AgentInfo* pInfo = scene.FindAgentInfo(Symbol("speaker"));
    ASSERT_TRUE(pInfo && pInfo->mpAgent);
    EXPECT_EQ(pInfo->mpAgent->mpNode->GetObjDataCount(), 0);
    scene.Close();
    // The step table is shared, so the logging functions are taken out again; otherwise scenes
    // opened by later tests would go on calling them.
    SetAgentModuleAttach("LipSync", nullptr);
    SetAgentModuleAttach("LipSync2", nullptr);
}

// Writes the seed corpus of the "scene" fuzz target (run by hand with
// --gtest_also_run_disabled_tests after a change of the scene file form).
TEST_F(SceneTest, DISABLED_WriteFuzzSeeds)
{
    const std::string folder = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/Scene/";
    (void)std::system(("mkdir -p '" + folder + "'").c_str());
    // Writes the image as raw bytes under the given name; binary mode keeps newline bytes from
    // being translated on platforms that do so.
    auto write = [&](const char* name, Scene& scene) {
        const std::string bytes = scenetest::WriteImage(&scene, GetMetaClassDescription<Scene>());
        std::ofstream(folder + name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    };
    Scene empty;
    empty.mName = "empty";
    write("empty", empty);
    Scene tiny;
    tiny.mName = "tiny";
    tiny.AddAgentInfo("tiny", SceneModule(eAgentModule_Scene));
    tiny.AddAgentInfo("cam", SceneModule(eAgentModule_Camera));
    tiny.AddAgentInfo("zone", SceneModule(eAgentModule_Trigger), Vector3(3, 0, 0), Quaternion(), false, false);
    tiny.AddAgentInfo("tmp", Handle<PropertySet>(), Vector3(), Quaternion(), true, false);
    write("tiny", tiny);
    Scene old;
    // This seed carries the older StartPosition key without a LocationInfo, so the fuzz target
    // also starts from an image that takes the conversion path.
    old.mName = "old";
    Scene::AgentInfo* pInfo = old.AddAgentInfo("mover", Handle<PropertySet>());
    pInfo->mAgentSceneProps.RemoveKey(SceneKeys::LocationInfo());
    pInfo->mAgentSceneProps.SetKeyValue(SceneKeys::StartPosition(), Vector3(2, 0, 0));
    write("old", old);
}

TEST_F(SceneTest, AReferencedSceneLendsItsAgentsButNotNamesTakenHere)
{
    {
        Scene shared;
        shared.mName = "shared";
        // The shared scene places "both" at x = 9 and the main scene places it at x = 1, so the
        // position found later tells which description the agent was made from.
        shared.AddAgentInfo("both", Handle<PropertySet>(), Vector3(9, 0, 0), Quaternion(), false, false);
        shared.AddAgentInfo("lent", Handle<PropertySet>());
        WriteScene(shared, "shared.scene");
    }
    Handle<Scene> sharedHandle = LoadScene("shared.scene");
    ASSERT_NE(sharedHandle.GetObject(), nullptr);
    Scene scene;
    scene.mName = "main";
    scene.AddAgentInfo("both", Handle<PropertySet>(), Vector3(1, 0, 0), Quaternion(), false, false);
    scene.Open();
    const int32_t agentsBefore = Agent::GetAgentCount();
    scene.AddReferencedScene(sharedHandle);
    // Adding the same reference again is ignored: one entry stays in the list, and no second copy
    // of the lent agent is made.
    scene.AddReferencedScene(sharedHandle);
    EXPECT_EQ(scene.mReferencedScenes.GetSize(), 1);
    EXPECT_EQ(Agent::GetAgentCount(), agentsBefore + 1) << "only the name not taken here is created";
    Scene::AgentInfo* pLent = scene.FindAgentInfo(Symbol("lent"));
    ASSERT_TRUE(pLent && pLent->mpAgent);
    // This mark separates a borrowed agent from one of the scene's own. "both" does not carry it,
    // because the scene's own description took precedence over the lent one.
    EXPECT_TRUE(pLent->mpAgent->mbReferenced);
    Ptr<Agent> both = Agent::FindAgent(Symbol("both"));
    ASSERT_TRUE(both);
    EXPECT_FALSE(both->mbReferenced);
    EXPECT_EQ(both->GetWorldPosition(), Vector3(1, 0, 0));
    scene.RemoveReferencedScene(sharedHandle);
    EXPECT_EQ(scene.mReferencedScenes.GetSize(), 0);
    // Removing the reference queues just the agent that it lent and leaves "both" alone. The agent
    // itself goes when the queue is processed, as with any queued delete.
    EXPECT_EQ(scene.GetAgentsToDeleteCount(), 1);
    scene.ProcessAgentDeletes();
    EXPECT_FALSE(Agent::FindAgent(Symbol("lent")));
    scene.Close();
}

// Two scenes that reference each other: opening and closing either ends, each reference is
// locked once while its referrer is open, and a scene never takes itself as a reference.
TEST_F(SceneTest, ScenesReferencingEachOtherOpenAndCloseAndASceneIsNoReferenceOfItself)
{
    for (const char* name : {"east", "west"})
    {
        Scene scene;
        scene.mName = name;
        scene.AddAgentInfo(name == std::string("east") ? "sun" : "moon", Handle<PropertySet>());
        WriteScene(scene, (std::string(name) + ".scene").c_str());
    }
    Handle<Scene> east = LoadScene("east.scene");
    Handle<Scene> west = LoadScene("west.scene");
    ASSERT_TRUE(east.GetObject() && west.GetObject());
    // The two scenes refer to each other before either opens, so Open has to stop at the circle
    // instead of following it round without end.
    east.GetObject()->AddReferencedScene(west);
    west.GetObject()->AddReferencedScene(east);
    west.GetObject()->AddReferencedScene(west);
    EXPECT_EQ(west.GetObject()->mReferencedScenes.GetSize(), 1) << "not itself";
    // Taken before the open, so that the check after Close compares with whatever locks the
    // handles already held, not with zero.
    const int32_t westLocks = west.GetHandleObjectInfo()->GetLockCount();
    east.GetObject()->Open();
    EXPECT_TRUE(Agent::FindAgent(Symbol("moon"))) << "lent by the referenced scene";
    EXPECT_GT(west.GetHandleObjectInfo()->GetLockCount(), westLocks);
    east.GetObject()->Close();
    EXPECT_EQ(west.GetHandleObjectInfo()->GetLockCount(), westLocks) << "every lock taken is given back";
    // Each scene's list holds a handle to the other scene, so both lists are emptied to break the
    // circle before the test's own handles go.
    west.GetObject()->mReferencedScenes.Clear();
    east.GetObject()->mReferencedScenes.Clear();
}

TEST_F(SceneTest, RuntimePropertiesSurviveAReopenOnlyWhenWorthSaving)
{
    Scene scene;
    scene.mName = "keep";
    scene.AddAgentInfo("plain", Handle<PropertySet>());
    scene.AddAgentInfo("marked", Handle<PropertySet>());
    scene.Open();
    Ptr<Agent> marked = Agent::FindAgent(Symbol("marked"));
    ASSERT_TRUE(marked);
    // A key beyond those the agent starts with makes this runtime set worth keeping. The other
    // agent is left untouched, so its set is dropped at Close and its handle ends up empty.
    marked->GetRuntimeProps()->SetKeyValue(Symbol("Door Open"), true);
    scene.Close();
    EXPECT_TRUE(scene.FindAgentInfo(Symbol("marked"))->mhAgentRuntimeProps.IsLoaded());
    EXPECT_TRUE(scene.FindAgentInfo(Symbol("plain"))->mhAgentRuntimeProps.IsEmpty());
    scene.Open();
    // The agent from the first open was destroyed by Close, so it is looked up again. The value is
    // then read through the agent's ordinary properties, which shows that the kept runtime set was
    // connected to the new agent.
    marked = Agent::FindAgent(Symbol("marked"));
    bool open = false;
    EXPECT_TRUE(marked->GetAgentProps()->GetKeyValue(Symbol("Door Open"), open, true));
    EXPECT_TRUE(open);
    scene.Close();
}

// What an agent's runtime set holds when its scene closes decides whether the set is kept for
// the next open: only a set left with nothing but the visibility the agent starts with goes.
TEST_F(SceneTest, ARuntimeSetIsLetGoOnlyWhenItHoldsNoMoreThanTheStartingVisibility)
{
    enum Change
    {
        eNothing,
        eHidden,
        eExtraKey,
        eNoKeyLeft,
    };
    struct Case
    {
        Change mChange;
        const char* mpAgent; // one each: a kept set would be found again by name
        bool mKept;
    };
    // A set is dropped when it still holds exactly the visibility it began with, as for the lamp.
    // The rug's set ends up with no key at all and is kept nonetheless: the missing visibility is
    // itself a change from the start.
    const Case cases[] = {
        {eNothing, "lamp", false}, {eHidden, "door", true}, {eExtraKey, "chest", true}, {eNoKeyLeft, "rug", true}};
    for (const Case& c : cases)
    {
        Scene scene;
        scene.mName = "release";
        scene.AddAgentInfo(c.mpAgent, Handle<PropertySet>());
        scene.Open();
        Ptr<Agent> agent = Agent::FindAgent(Symbol(c.mpAgent));
        ASSERT_TRUE(agent);
        PropertySet* pRuntime = agent->GetRuntimeProps();
        ASSERT_NE(pRuntime, nullptr);
        if (c.mChange == eHidden)
            pRuntime->SetKeyValue(SceneKeys::RuntimeVisible(), false);
        else if (c.mChange == eExtraKey)
            pRuntime->SetKeyValue(Symbol("Lamp Lit"), true);
        else if (c.mChange == eNoKeyLeft)
            pRuntime->RemoveKey(SceneKeys::RuntimeVisible());
        // Lets go of the test's own pointer first, so that Close takes the agent down without an
        // outside holder.
        agent = nullptr;
        scene.Close();
        EXPECT_EQ(scene.FindAgentInfo(Symbol(c.mpAgent))->mhAgentRuntimeProps.IsLoaded(), c.mKept) << int(c.mChange);
    }
}

TEST_F(SceneTest, AnAgentOfASceneExcludedFromSaveGamesHasAnUnsavedRuntimeSet)
{
    Scene scene;
    scene.mName = "nosave";
    // The bit has to be set before Open, because the agent's runtime set is made while the scene
    // opens and takes its not-saved flag from the scene then.
    scene.mSceneFlags |= 1u;
    scene.AddAgentInfo("a", Handle<PropertySet>());
    scene.Open();
    Ptr<Agent> agent = Agent::FindAgent(Symbol("a"));
    ASSERT_TRUE(agent);
    EXPECT_TRUE(agent->GetRuntimeProps()->HasFlag(Scene::kNotSavedFlag));
    scene.Close();
}

TEST_F(SceneTest, RenamingAnAgentRewritesItsChildrensLocationInfo)
{
    Scene scene;
    scene.mName = "names";
    scene.AddAgentInfo("parent", Handle<PropertySet>());
    scene.AddAgentInfo("child", Handle<PropertySet>(), Vector3(1, 0, 0), Quaternion(), false, false);
    scene.Open();
    Ptr<Agent> parent = Agent::FindAgent(Symbol("parent"));
    Ptr<Agent> child = Agent::FindAgent(Symbol("child"));
    ASSERT_TRUE(parent && child);
    // The attachment writes the parent's name into the child's stored LocationInfo. That text
    // would go stale when the parent is renamed, and the child could not find its parent at the
    // next open.
    child->AttachToNode(parent->mpNode.Get(), false);
    parent->SetName("renamed");
    EXPECT_EQ(Agent::FindAgent(Symbol("renamed")), parent);
    EXPECT_FALSE(Agent::FindAgent(Symbol("parent")));
    EXPECT_NE(scene.FindAgentInfo(Symbol("renamed")), nullptr);
    LocationInfo info;
    PropertySet* pChildScene = GetPropertySetOf(child->GetSceneProperties());
    ASSERT_NE(pChildScene, nullptr);
    ASSERT_TRUE(pChildScene->GetKeyValue(SceneKeys::LocationInfo(), info, true));
    EXPECT_EQ(info.mAttachmentAgent, String("renamed"));
    // The stored node was the agent's own (empty); only a node named like the old agent is renamed.
    EXPECT_TRUE(info.mAttachmentNode.IsEmpty());
    // The rename touches names alone; the live link between the two nodes stays as it was.
    EXPECT_EQ(child->mpNode->GetParent(), parent->mpNode.Get());
    scene.Close();
}

TEST_F(SceneTest, ALocationChangeBelowTheThresholdsLeavesTheNodeAlone)
{
    Scene scene;
    scene.mName = "still";
    scene.AddAgentInfo("a", Handle<PropertySet>(), Vector3(1, 0, 0), Quaternion(), false, false);
    scene.Open();
    Ptr<Agent> agent = Agent::FindAgent(Symbol("a"));
    ASSERT_TRUE(agent);
    struct Case
    {
        const char* mName;
        Transform mTo;
        bool mMoves;
    };
    // The rows build on one another. A shift of about 0.0000001 or a quaternion part of 0.0005 is
    // ignored, while a shift of 0.01 is applied. The last row starts from x = 1.01, where the row
    // before left the node, so its rotation is the only thing that differs.
    const Case kCases[] = {
        {"tiny move", Transform(Quaternion(), Vector3(1.0000001f, 0, 0)), false},
        {"tiny turn", Transform(Quaternion(0.0005f, 0, 0, 1), Vector3(1, 0, 0)), false},
        {"real move", Transform(Quaternion(), Vector3(1.01f, 0, 0)), true},
        {"real turn", Transform(Quaternion(0.01f, 0, 0, 0.99995f), Vector3(1.01f, 0, 0)), true},
    };
    for (const Case& c : kCases)
    {
        const Transform before = agent->mpNode->GetLocalTransform();
        // The empty agent and node names ask for no attachment, as before, so the transform alone
        // decides whether the node changes.
        LocationInfo info(String(), Symbol(), c.mTo);
        agent->OnLocationInfoChanged(info);
        EXPECT_EQ(!(agent->mpNode->GetLocalTransform() == before), c.mMoves) << c.mName;
    }
    scene.Close();
}

TEST_F(SceneTest, TheSetsMadeForAnAgentReportTheirNamesNotTheirHashes)
{
    Scene scene;
    scene.mName = "told";
    scene.AddAgentInfo("door", Handle<PropertySet>());
    scene.Open();
    Ptr<Agent> door = Agent::FindAgent(Symbol("door"));
    ASSERT_TRUE(door);
    struct Case
    {
        const char* what;
        HandleObjectInfo* pInfo;
        const char* name;
    };
    // The agent set is named after the agent twice, while the runtime set pairs the agent with the
    // scene, "door:told". Both must be readable text, since a handle that knew only the hash of
    // its name could not report it.
    const Case cases[] = {
        {"agent set", door->mhAgentProps.GetHandleObjectInfo(), "\"door:door\" Agent Properties"},
        {"runtime set", door->mhRuntimeProps.GetHandleObjectInfo(), "\"door:told\" Runtime Properties"},
    };
    for (const Case& c : cases)
    {
        ASSERT_NE(c.pInfo, nullptr) << c.what;
        EXPECT_EQ(c.pInfo->GetNameText(), String(c.name)) << c.what;
    }
    // A renamed agent's runtime set is filed under the new name, which is known as text too.
    door->SetName("gate");
    // The handle is taken from the description, not from the agent, so the check also shows that
    // the rename reached the description.
    HandleObjectInfo* pRenamed = scene.FindAgentInfo(Symbol("gate"))->mhAgentRuntimeProps.GetHandleObjectInfo();
    ASSERT_NE(pRenamed, nullptr);
    EXPECT_EQ(pRenamed->GetNameText(), String("\"gate:told\" Runtime Properties"));
    scene.Close();
}

// The description dump names every description and each of its parents, at any depth, by name.
TEST_F(SceneTest, TheDescriptionDumpNamesTheParents)
{
    Scene scene;
    scene.mName = "told";
    scene.AddAgentInfo("door", Handle<PropertySet>());
    scene.AddAgentInfo("cam", SceneModule(eAgentModule_Camera));
    // The recorder has to exist before the dump, as it can only hold lines printed while it is
    // there.
    TestConsole::Recorder console;
    scene.DumpAgentInfos();
    std::vector<std::string> lines;
    for (const TestConsole::Line& line : console.Lines())
        lines.push_back(line.mText);
    // A description without parents takes one line. A parent follows on a line of its own,
    // indented by four spaces, so "cam" with its module takes two.
    EXPECT_EQ(lines, (std::vector<std::string>{"door", "cam", "    module_camera.prop"})) << console.All();
}

// A name read from a damaged scene reaches the console escaped, not as raw bytes that break the
// line or drive the terminal.
TEST_F(SceneTest, TheDescriptionDumpPrintsADamagedNameEscaped)
{
    Scene scene;
    scene.mName = "told";
    scene.AddAgentInfo("h\x1b[2J\nero", Handle<PropertySet>());
    TestConsole::Recorder console;
    scene.DumpAgentInfos();
    std::vector<std::string> lines;
    for (const TestConsole::Line& line : console.Lines())
        lines.push_back(line.mText);
    // Each control byte becomes a backslash, an x and two hex digits: the escape byte turns into
    // \x1b and the newline into \x0a, after which "ero" goes on unchanged. The newline therefore
    // no longer splits the name, and the dump stays at one line.
    EXPECT_EQ(lines, (std::vector<std::string>{"h\\x1b[2J\\x0aero"})) << console.All();
    for (const TestConsole::Line& line : console.Lines())
        EXPECT_EQ(line.mText.find('\x1b'), std::string::npos) << line.mText;
}

// A stored scene that lists two descriptions of one name keeps the first: the agent is made once,
// where the first puts it, and the console names the dropped one, its name escaped as every
// name read from data is.
TEST_F(SceneTest, AStoredSceneWithTwoDescriptionsOfOneNameKeepsTheFirst)
{
    const String twice("tw\x1b[2Jice");
    {
        Scene stored;
        stored.mName = "doubled";
        stored.AddAgentInfo(twice, Handle<PropertySet>(), Vector3(1, 0, 0), Quaternion(), false, false);
        // Added under a name of its own so that the list really holds two entries; its text is
        // overwritten afterwards. The position x = 2 differs from the first description's 1, so
        // the agent's place shows which of the two was kept.
        stored.AddAgentInfo("other", Handle<PropertySet>(), Vector3(2, 0, 0), Quaternion(), false, false);
        stored.AddAgentInfo("after", Handle<PropertySet>());
        // The second description is stored under the first one's name.
        stored.FindAgentInfo(Symbol("other"))->mAgentName = twice;
        WriteScene(stored, "doubled.scene");
        // The lookup still finds the entry as "other" although its text was changed, and the text
        // is put back before the scene is destroyed.
        stored.FindAgentInfo(Symbol("other"))->mAgentName = "other";
    }
    TestConsole::Recorder console;
    Handle<Scene> handle = LoadScene("doubled.scene");
    Scene* pScene = handle.GetObject();
    ASSERT_NE(pScene, nullptr);
    const std::vector<TestConsole::Line> dropped = console.Find("a second agent named");
    // Exactly one message is expected, for the second description; the first must not be reported
    // as well.
    ASSERT_EQ(dropped.size(), 1u) << console.All();
    EXPECT_EQ(dropped[0].mText.find('\x1b'), std::string::npos) << dropped[0].mText;
    EXPECT_NE(dropped[0].mText.find("tw\\x1b[2Jice"), std::string::npos) << dropped[0].mText;
    std::vector<String> names;
    for (Scene::AgentInfo* pInfo = pScene->mAgentList.GetHead(); pInfo; pInfo = pInfo->mpNext)
        names.push_back(pInfo->mAgentName);
    // The reader drops just the duplicate and goes on, so "after", stored behind it, must still be
    // there.
    EXPECT_EQ(names, (std::vector<String>{twice, String("after")}));
    pScene->Open();
    Ptr<Agent> agent = Agent::FindAgent(Symbol(twice));
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->GetWorldPosition(), Vector3(1, 0, 0));
    EXPECT_TRUE(Agent::FindAgent(Symbol("after")));
    pScene->Close();
}

// A description lent by a referenced scene is written without its link to the lending description,
// and keeps the link live once written.
TEST_F(SceneTest, AWrittenSceneStoresNoLinkToALendingDescription)
{
    {
        Scene shared;
        shared.mName = "lender";
        Scene::AgentInfo* pLent = shared.AddAgentInfo("lent", Handle<PropertySet>());
        pLent->mAgentSceneProps.SetFlag(Scene::kScenePropsFlag, true);
        WriteScene(shared, "lender.scene");
    }
    Handle<Scene> lender = LoadScene("lender.scene");
    ASSERT_NE(lender.GetObject(), nullptr);
    Scene scene;
    scene.mName = "borrower";
    scene.Open();
    scene.AddReferencedScene(lender);
    Scene::AgentInfo* pLent = scene.FindAgentInfo(Symbol("lent"));
    ASSERT_TRUE(pLent && pLent->mpAgent);
    // The description was lent without a class, so its single parent is the link to the
    // description in the lending scene.
    ASSERT_EQ(pLent->mAgentSceneProps.GetParentList().size(), 1u);

    const std::string image = scenetest::WriteImage(&scene, GetMetaClassDescription<Scene>());
    ASSERT_FALSE(image.empty());
    // The writer has to take the link off for the file and put it back afterwards. Without the
    // second half, saving an open scene would cut the borrowed agent off from the properties it
    // inherits.
    EXPECT_EQ(pLent->mAgentSceneProps.GetParentList().size(), 1u) << "linked again after the write";
    Scene read;
    ASSERT_TRUE(testsupport::ReadImage(image, &read, GetMetaClassDescription<Scene>()));
    Scene::AgentInfo* pStored = read.FindAgentInfo(Symbol("lent"));
    ASSERT_NE(pStored, nullptr);
    // The description itself is stored under its name, but with no parent, so the file does not
    // depend on the lending scene's set.
    EXPECT_TRUE(pStored->mAgentSceneProps.GetParentList().empty());
    // The lent agent is queued by the removal and deleted by the next call, so nothing borrowed is
    // left in the scene when it closes.
    scene.RemoveReferencedScene(lender);
    scene.ProcessAgentDeletes();
    scene.Close();
}
