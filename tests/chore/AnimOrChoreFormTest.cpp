// The stored form of an animation-or-chore value does not depend on which types the process
// described first: a walk animator's idle written by a tool that described the chores before
// the value reads back in a game that described the value first, and the other way round.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "animation/Animation.h"
#include "animation/AnimationEngineSteps.h"
#include "chore/Chore.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "scene/AnimOrChore.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/SerializedVersionInfo.h"
#include "streams/TypeRegistrar.h"
#include "support/ObjectImage.h"

namespace
{
const Symbol kIdleKey("Walk Animation - Idle");

// The state each half runs in: the value described before the typed handles of animations and
// chores or after them (the order a tool and the game can differ in).
void Describe(bool valueFirst)
{
    if (valueFirst)
        GetMetaClassDescription<AnimOrChore>();
    GetMetaClassDescription<Handle<Animation>>();
    GetMetaClassDescription<Handle<Chore>>();
    RegisterGameTypes();
    RegisterAnimationGameTypes();
    RegisterChoreTypes();
    HandleObjectInfoTable::Create();
    new ObjectCache();
}

std::string FilePath(const char* name)
{
    return std::string(ENGINE_BINARY_DIR) + "/Testing/anim_or_chore_" + name + ".bin";
}

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// Child: writes a set whose idle names the chore, as the sample tool does.
void WriteIdle(bool valueFirst, const char* name)
{
    Describe(valueFirst);
    ResourceAddressRegistry::NameSymbol("sample_wave.chore");
    PropertySet set;
    AnimOrChore idle;
    idle.SetChore(Handle<Chore>(Symbol("sample_wave.chore")));
    set.SetKeyValue(kIdleKey, idle);
    const std::string bytes = testsupport::WriteImage(&set, GetMetaClassDescription<PropertySet>());
    if (bytes.empty())
        Fail("nothing written");
    std::ofstream out(FilePath(name), std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close(); // exit() destroys no local stream
    std::exit(out ? 0 : 1);
}

// Child: reads the set back and finds the chore, not an animation, in the idle.
void ReadIdle(bool valueFirst, const char* name)
{
    Describe(valueFirst);
    std::ifstream in(FilePath(name), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    PropertySet set;
    if (!testsupport::ReadImage(bytes.str(), &set, GetMetaClassDescription<PropertySet>()))
        Fail("the set does not read");
    const AnimOrChore* pIdle = set.GetKeyValuePointer<AnimOrChore>(kIdleKey, false);
    if (!pIdle)
        Fail("no idle key");
    if (!pIdle->mhAnim.GetObjectName().IsEmpty())
        Fail("the idle names an animation");
    if (pIdle->mhChore.GetObjectName() != Symbol("sample_wave.chore"))
        Fail("the idle names no chore");
    if (pIdle->mhChore.GetTypeDescription() != GetMetaClassDescription<Chore>())
        Fail("the idle's handle is not a chore's");
    std::exit(0);
}

std::string ReadFile(const char* name)
{
    std::ifstream in(FilePath(name), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
} // namespace

// Each half runs in a process of its own (the registration state is the point), started anew
// from the test program.
TEST(AnimOrChoreForm, OneStoredFormWhateverWasDescribedFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::filesystem::create_directories(std::string(ENGINE_BINARY_DIR) + "/Testing");
    EXPECT_EXIT(WriteIdle(true, "value_first"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(WriteIdle(false, "types_first"), ::testing::ExitedWithCode(0), "");
    const std::string valueFirst = ReadFile("value_first");
    ASSERT_FALSE(valueFirst.empty());
    EXPECT_EQ(valueFirst, ReadFile("types_first"));
    EXPECT_EXIT(ReadIdle(false, "value_first"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(ReadIdle(true, "types_first"), ::testing::ExitedWithCode(0), "");
}

// The members are described as the typed handles are: same names and same stored version.
TEST(AnimOrChoreForm, MembersMatchTheTypedHandles)
{
    RegisterGameTypes();
    RegisterAnimationGameTypes();
    RegisterChoreTypes();
    MetaClassDescription* pValue = GetMetaClassDescription<AnimOrChore>();
    const struct
    {
        const char* mpMember;
        MetaClassDescription* mpTyped;
    } cases[] = {{"mhAnim", GetMetaClassDescription<Handle<Animation>>()},
                 {"mhChore", GetMetaClassDescription<Handle<Chore>>()}};
    for (const auto& c : cases)
    {
        MetaMemberDescription* pMember = pValue->GetMemberDescription(c.mpMember);
        ASSERT_NE(pMember, nullptr) << c.mpMember;
        EXPECT_EQ(pMember->mpMemberDesc->GetSymbol(), c.mpTyped->GetSymbol()) << c.mpMember;
        SerializedVersionInfo* pOwn = SerializedVersionInfo::GetForDescription(pMember->mpMemberDesc);
        SerializedVersionInfo* pTyped = SerializedVersionInfo::GetForDescription(c.mpTyped);
        ASSERT_TRUE(pOwn && pTyped);
        EXPECT_EQ(pOwn->mVersionCrc, pTyped->mVersionCrc) << c.mpMember;
    }
}
