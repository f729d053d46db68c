// The described members of the scene's types, in order: scripts reach them by name, and copies,
// saves and state checksums walk exactly these.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "scene/Agent.h"
#include "scene/LocationInfo.h"
#include "scene/Scene.h"
#include "scene/Subtitle.h"
#include "scene/WalkAnimator.h"

namespace
{
using scenetest::MemberNames;

TEST(SceneTypeDescriptions, DescribedMembersInOrder)
{
    struct Case
    {
        const char* mName;
        MetaClassDescription* mpDesc;
        std::vector<std::string> mMembers;
    };
    const Case kCases[] = {
        {"Agent", GetMetaClassDescription<Agent>(),
         {"mName", "mNameSymbol", "mpNode", "mpScene", "mhAgentProps", "mAgentTransientProps", "mhRuntimeProps", "mbHidden",
          "mbReferenced", "mScriptLockCount"}},
        {"Scene", GetMetaClassDescription<Scene>(),
         {"mTimeScale", "mbActive", "mbHidden", "mName", "mAgentList", "mReferencedScenes"}},
        {"Scene::AgentInfo", GetMetaClassDescription<Scene::AgentInfo>(), {"mpAgent", "mAgentName", "mAgentSceneProps"}},
        {"Subtitle", GetMetaClassDescription<Subtitle>(), {"mpController", "mhLanguageResource", "mhLanguageRes"}},
        {"WalkAnimator", GetMetaClassDescription<WalkAnimator>(),
         {"mpAgent", "mpIdleController", "mpFaceIdleController", "mpEyeController", "mpTalkController", "mpForwardController",
          "mPrevPos", "mPrevQuat", "mIdleScaleRange", "mIdleForceStart"}},
    };
    for (const Case& c : kCases)
    {
        ASSERT_NE(c.mpDesc, nullptr) << c.mName;
        EXPECT_EQ(MemberNames(c.mpDesc), c.mMembers) << c.mName;
    }
}
// The agent list is described but stored by the scene's own serialiser; a scene's state checksum
// follows its agent descriptions.
class SceneTypeDescriptionsTest : public SceneFixture
{
};

TEST_F(SceneTypeDescriptionsTest, TheAgentListIsLeftToTheScenesSerialiserButCountsInItsChecksum)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Scene>();
    MetaMemberDescription* pList = pDesc->GetMemberDescription("mAgentList");
    ASSERT_NE(pList, nullptr);
    EXPECT_EQ(pList->mFlags & MemberFlag_NotSerialized, uint32_t(MemberFlag_NotSerialized));
    EXPECT_TRUE(pList->mpMemberDesc->HasFlag(TypeFlag_NotSerialized));
    auto crcOf = [&](Scene& scene) {
        MetaStateCrcInfo info;
        Meta::PerformOperation(&scene, pDesc, nullptr, eMetaOpStateCrc, Meta::GetDefaultOperation(eMetaOpStateCrc), &info);
        return info.mCrc;
    };
    Scene a, b;
    a.mName = b.mName = "room";
    a.AddAgentInfo("chair", Handle<PropertySet>());
    b.AddAgentInfo("table", Handle<PropertySet>());
    EXPECT_NE(crcOf(a), crcOf(b));
    a.Close();
    b.Close();
}
TEST(SceneTypeDescriptions, MemberFlags)
{
    struct Case
    {
        const char* mName;
        MetaClassDescription* mpDesc;
        const char* mpMember;
        uint32_t mFlags;
    };
    const Case kCases[] = {
        {"LocationInfo", GetMetaClassDescription<LocationInfo>(), "mAttachmentAgent", MemberFlag_0x1000},
        {"LocationInfo", GetMetaClassDescription<LocationInfo>(), "mAttachmentNode", 0},
        {"Scene", GetMetaClassDescription<Scene>(), "mTimeScale", MemberFlag_NotSerialized},
        {"Scene", GetMetaClassDescription<Scene>(), "mbHidden", 0},
    };
    for (const Case& c : kCases)
    {
        MetaMemberDescription* pMember = c.mpDesc->GetMemberDescription(c.mpMember);
        ASSERT_NE(pMember, nullptr) << c.mName << "::" << c.mpMember;
        EXPECT_EQ(pMember->mFlags, c.mFlags) << c.mName << "::" << c.mpMember;
    }
}
} // namespace
