// The described members of the animation area's run-time types, in order: scripts reach them by
// name, and copies, saves and state checksums walk exactly these.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "animation/AnimationManager.h"
#include "scene/SceneTestUtil.h"

namespace
{
TEST(AnimationTypeDescriptions, DescribedMembersInOrder)
{
    struct Case
    {
        const char* mName;
        MetaClassDescription* mpDesc;
        std::vector<std::string> mMembers;
    };
    const Case kCases[] = {
        {"AnimationManager", GetMetaClassDescription<AnimationManager>(), {"mpAgent", "mpControllers", "mbLogsEvents"}},
    };
    for (const Case& c : kCases)
    {
        ASSERT_NE(c.mpDesc, nullptr) << c.mName;
        EXPECT_EQ(scenetest::MemberNames(c.mpDesc), c.mMembers) << c.mName;
    }
}
} // namespace
