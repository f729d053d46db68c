/*
 * Tests a value that holds an animation handle, a chore handle, both or neither, using two fake
 * resource types whose load operation is defined here. Before each test the fixture lists the
 * loadable names and registers both types and a length query on AnimOrChore. Handles made by Anim
 * and Chore come from the cache, and asking a value for its object leads to LoadFake, which
 * consults that list. The fake types differ in default length, 2 against 5, so a length shows
 * which handle answered. The last test reaches the same values through script property access.
 */
#include <set>

#include "SceneTestUtil.h"
#include "resources/HandleObjectInfo.h"
#include "scene/AnimOrChore.h"
#include "scene/SceneScript.h"
#include "script/ScriptTestUtil.h"

// Stand-ins for the animation and chore resources of the areas above.
struct FakeAnimation
{
    float mLength = 2.0f;
};
struct FakeChore
{
    float mLength = 5.0f;
};
META_DESCRIBED(FakeAnimation);
META_DESCRIBED(FakeChore);

namespace
{
// CRCs of the names the fake loader accepts. A name left out, such as missing.fakeanm, can still
// get a handle, but its object cannot be loaded.
std::set<uint64_t> sLoadable;

// T only decides which object is constructed; the lookup goes by name alone and does not check
// that the name suits the type.
template <class T>
int32_t LoadFake(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    ResourceLoadRequest* pRequest = static_cast<ResourceLoadRequest*>(pUserData);
    const bool known = sLoadable.count(pRequest->mName.GetCRC()) != 0;
    // An existence query reports through mbFound and succeeds even for an unknown name. Only a
    // real load of an unknown name fails.
    if (pRequest->mMode == ResourceLoadRequest::eMode_Exists)
    {
        pRequest->mbFound = known;
        return eMetaOp_Succeed;
    }
    if (!known)
        return eMetaOp_Fail;
    // Placement new runs the constructor on the raw allocation, which gives mLength its default of
    // 2 or 5.
    pRequest->mpObject = new (Meta::Allocate(sizeof(T))) T();
    pRequest->mBytesRead = 100;
    return eMetaOp_Succeed;
}

// The type description is the only clue to what the untyped pointer is. Any type other than
// FakeAnimation is cast to FakeChore, so pass only objects of these two types, and never null.
float LengthOf(void* pObject, MetaClassDescription* pType)
{
    if (pType == GetMetaClassDescription<FakeAnimation>())
        return static_cast<FakeAnimation*>(pObject)->mLength;
    return static_cast<FakeChore*>(pObject)->mLength;
}
} // namespace

META_DESCRIBE(FakeAnimation)
{
    b.Name("FakeAnimation");
    b.Extension("fakeanm");
    b.Member("mLength", &FakeAnimation::mLength);
    b.Operation(eMetaOpLoad, &LoadFake<FakeAnimation>);
}

META_DESCRIBE(FakeChore)
{
    b.Name("FakeChore");
    b.Extension("fakechore");
    b.Member("mLength", &FakeChore::mLength);
    b.Operation(eMetaOpLoad, &LoadFake<FakeChore>);
}

class AnimOrChoreTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        // Assigned afresh for each test, so the list never carries over from an earlier one.
        sLoadable = {Symbol("walk.fakeanm").GetCRC(), Symbol("dance.fakechore").GetCRC()};
        AnimOrChore::SetTypes(GetMetaClassDescription<FakeAnimation>(), GetMetaClassDescription<FakeChore>());
        AnimOrChore::SetLengthQuery(&LengthOf);
    }
    void TearDown() override
    {
        // The types and the length query are static state of AnimOrChore and would outlive the
        // test, so they are reset before the base fixture shuts down.
        AnimOrChore::SetTypes(nullptr, nullptr);
        AnimOrChore::SetLengthQuery(nullptr);
        SceneFixture::TearDown();
    }
    HandleBase Anim(const char* name)
    {
        return mpCache->FindOrCreateHandle(ResourceAddress(Symbol(name), eResourceScheme_Locator),
                                           GetMetaClassDescription<FakeAnimation>());
    }
    HandleBase Chore(const char* name)
    {
        return mpCache->FindOrCreateHandle(ResourceAddress(Symbol(name), eResourceScheme_Locator),
                                           GetMetaClassDescription<FakeChore>());
    }
};

TEST_F(AnimOrChoreTest, AnEmptyValueHasNoNameNoObjectAndNoLength)
{
    AnimOrChore value;
    EXPECT_TRUE(value.GetName().IsEmpty());
    EXPECT_TRUE(value.GetAddress().IsEmpty());
    EXPECT_EQ(value.GetObject(), nullptr);
    EXPECT_EQ(value.GetLength(), 0.0f);
    EXPECT_TRUE(value.IsUnavailable());
    // Filled beforehand, so an empty result proves that the operation overwrote the text.
    String text("old");
    AnimOrChore::MetaOperation_ToString(&value, nullptr, nullptr, &text);
    EXPECT_TRUE(text.empty());
}

TEST_F(AnimOrChoreTest, ConvertingFromAChoreHandleLeavesOnlyTheChore)
{
    AnimOrChore value;
    value.SetAnimation(Anim("walk.fakeanm"));
    Handle<FakeChore> chore(Chore("dance.fakechore"));
    // The info only points at the handle, so the local handle must stay alive during the
    // conversion. The handle's type tells the operation which kind it receives.
    MetaConvertFromInfo info{&chore, GetMetaClassDescription<Handle<FakeChore>>()};
    EXPECT_EQ(AnimOrChore::MetaOperation_ConvertFrom(&value, GetMetaClassDescription<AnimOrChore>(), nullptr, &info),
              eMetaOp_Succeed);
    EXPECT_TRUE(value.mhAnim.IsEmpty());
    EXPECT_EQ(value.mhChore.GetObjectName(), Symbol("dance.fakechore"));
    EXPECT_EQ(value.GetLength(), 5.0f);
    Handle<FakeAnimation> anim(Anim("walk.fakeanm"));
    MetaConvertFromInfo back{&anim, GetMetaClassDescription<Handle<FakeAnimation>>()};
    AnimOrChore::MetaOperation_ConvertFrom(&value, GetMetaClassDescription<AnimOrChore>(), nullptr, &back);
    EXPECT_TRUE(value.mhChore.IsEmpty());
    EXPECT_EQ(value.GetLength(), 2.0f);
}

TEST_F(AnimOrChoreTest, ValuesNamingOneResourceAreEqualThroughDifferentHandles)
{
    AnimOrChore a, b;
    a.SetAnimation(Anim("walk.fakeanm"));
    b.SetAnimation(HandleBase(Anim("walk.fakeanm")));
    MetaEqualsInfo info;
    info.mpOther = &b;
    EXPECT_EQ(AnimOrChore::MetaOperation_Equals(&a, nullptr, nullptr, &info), eMetaOp_Succeed);
    EXPECT_TRUE(info.mbEqual);
    b.SetChore(Chore("dance.fakechore"));
    // The info still holds true from the first comparison, so the false below shows that the
    // result is written anew.
    AnimOrChore::MetaOperation_Equals(&a, nullptr, nullptr, &info);
    EXPECT_FALSE(info.mbEqual);
}

TEST_F(AnimOrChoreTest, LockingTwiceLocksOnceAndClearDropsExactlyOneLock)
{
    AnimOrChore value;
    value.SetAnimation(Anim("walk.fakeanm"));
    HandleObjectInfo* pInfo = value.mhAnim.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    // Lock counts are compared with this starting count, so the test does not depend on it being
    // zero.
    const int32_t before = pInfo->GetLockCount();
    value.Lock();
    value.Lock();
    EXPECT_EQ(pInfo->GetLockCount(), before + 1);
    {
        // Copying a locked value takes a lock of its own, and leaving the scope gives it back: the
        // count goes from before + 1 to before + 2 and back.
        AnimOrChore copy = value;
        EXPECT_TRUE(copy.IsLocked());
        EXPECT_EQ(pInfo->GetLockCount(), before + 2);
    }
    EXPECT_EQ(pInfo->GetLockCount(), before + 1);
    // This handle still refers to the info after Clear has emptied the value, so pInfo can be read
    // below.
    HandleBase keep = value.mhAnim;
    value.Clear();
    EXPECT_FALSE(value.IsLocked());
    EXPECT_EQ(pInfo->GetLockCount(), before);
}

TEST_F(AnimOrChoreTest, AnAnimationThatCannotLoadFallsBackToTheChoreButKeepsItsName)
{
    AnimOrChore value;
    // The fields are assigned directly so that the value holds both handles at once.
    value.mhChore = Chore("dance.fakechore");
    value.mhAnim = Anim("missing.fakeanm");
    EXPECT_EQ(value.GetObject(), value.mhChore.GetObject());
    EXPECT_NE(value.GetObject(), nullptr);
    EXPECT_EQ(&value.GetActiveHandle(), &value.mhChore);
    EXPECT_EQ(value.GetLength(), 5.0f);
    EXPECT_EQ(value.GetResourceType(), GetMetaClassDescription<FakeChore>());
    // Name and object can belong to different resources: the object, type and length come from the
    // chore, the name and address from the animation that failed to load.
    EXPECT_EQ(value.GetName(), Symbol("missing.fakeanm"));
    EXPECT_EQ(value.GetAddress().GetName(), Symbol("missing.fakeanm"));
}

TEST_F(AnimOrChoreTest, FromStringPicksTheTypeByExtension)
{
    struct Case
    {
        const char* mText;
        bool mAnim;
        bool mChore;
        const char* mName; // what the value names; null: nothing
    };
    const Case kCases[] = {
        {"walk.fakeanm", true, false, "walk.fakeanm"},
        {"dance.fakechore", false, true, "dance.fakechore"},
        {"level.prop", false, false, nullptr},
        {"noextension", false, false, nullptr},
        // The text is an address: a scheme in front names the same resource.
        {"locator:walk.fakeanm", true, false, "walk.fakeanm"},
        {"locator:dance.fakechore", false, true, "dance.fakechore"},
    };
    for (const Case& c : kCases)
    {
        AnimOrChore value;
        // Starting from a set animation shows that unrecognised text empties the value: level.prop
        // succeeds yet leaves both handles empty.
        value.SetAnimation(Anim("walk.fakeanm"));
        // The operation a script's text reaches the value through.
        EXPECT_EQ(Meta::FromString(&value, GetMetaClassDescription<AnimOrChore>(), String(c.mText)), eMetaOp_Succeed)
            << c.mText;
        EXPECT_EQ(!value.mhAnim.IsEmpty(), c.mAnim) << c.mText;
        EXPECT_EQ(!value.mhChore.IsEmpty(), c.mChore) << c.mText;
        EXPECT_EQ(value.GetName(), c.mName ? Symbol(c.mName) : Symbol()) << c.mText;
        EXPECT_EQ(value.GetObject() != nullptr, c.mName != nullptr) << c.mText;
    }
}

TEST_F(AnimOrChoreTest, TheDefaultObjectNameIsR3Object)
{
    // The operation reports failure but still replaces the text.
    String name("x");
    EXPECT_EQ(ObjectToStringDefault(nullptr, nullptr, nullptr, &name), eMetaOp_Fail);
    EXPECT_EQ(name, String("R3 Object"));
}

// A script reads a property of this type as the handle table of its chore when that names one
// that is loaded or loadable, else of its animation; it writes one by handing a handle table.
TEST_F(AnimOrChoreTest, ScriptsReadTheChoreFirstAndWriteEitherKind)
{
    SceneScript::InstallScriptHooks();
    ASSERT_TRUE(scripttest::StartWithBoot(""));
    lua_State* L = ScriptManager::GetState();
    PropertySet* pSet = new PropertySet();
    AnimOrChore both;
    both.mhAnim = Anim("walk.fakeanm");
    both.mhChore = Chore("dance.fakechore");
    AnimOrChore animOnly;
    animOnly.SetAnimation(Anim("walk.fakeanm"));
    pSet->SetKeyValue<AnimOrChore>(Symbol("both"), both);
    pSet->SetKeyValue<AnimOrChore>(Symbol("anim"), animOnly);
    pSet->SetKeyValue<AnimOrChore>(Symbol("none"), AnimOrChore());
    HandleBase hSet = mpCache->AddObject(ResourceAddress(Symbol("moves.prop"), eResourceScheme_Locator), pSet,
                                         GetMetaClassDescription<PropertySet>());
    const struct
    {
        const char* mName;
        HandleBase mHandle;
    } globals[] = {{"p", hSet}, {"a", Anim("walk.fakeanm")}, {"c", Chore("dance.fakechore")}};
    for (const auto& g : globals)
    {
        ScriptManager::PushHandleTable(L, g.mHandle);
        lua_setglobal(L, g.mName);
    }
    const struct
    {
        const char* mChunk;
        // The rows run in order on one property set. Row five overwrites the animation that row
        // two read, and row six replaces the chore that row four wrote, so the checks after the
        // loop find a chore in anim and an animation in none.
        const char* mExpected;
    } rows[] = {
        {"return rawequal(p.both, c)", "true"},
        {"return rawequal(p.anim, a)", "true"},
        {"return p.none", "nil"},
        {"p.none = c return rawequal(p.none, c)", "true"},
        {"p.anim = c return rawequal(p.anim, c)", "true"},
        {"p.none = a return rawequal(p.none, a)", "true"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(scripttest::Eval(L, row.mChunk), row.mExpected) << row.mChunk;
    AnimOrChore out;
    ASSERT_TRUE(pSet->GetKeyValue(Symbol("anim"), out));
    EXPECT_TRUE(out.mhAnim.IsEmpty());
    EXPECT_EQ(out.mhChore.GetObjectName(), Symbol("dance.fakechore"));
    ASSERT_TRUE(pSet->GetKeyValue(Symbol("none"), out));
    EXPECT_TRUE(out.mhChore.IsEmpty());
    EXPECT_EQ(out.mhAnim.GetObjectName(), Symbol("walk.fakeanm"));

    // A handle of another kind is refused with a report; the value stays.
    const int32_t errors = ScriptManager::GetReportCount("ScriptError");
    // p is the property set's own handle table, neither animation nor chore. The chunk runs on
    // after the refusal and still finds the chore written by row five.
    EXPECT_EQ(scripttest::Eval(L, "p.anim = p return rawequal(p.anim, c)"), "true");
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), errors + 1);
    // Clears the globals so that they no longer refer to the handle tables when the script state
    // is stopped.
    for (const auto& g : globals)
    {
        lua_pushnil(L);
        lua_setglobal(L, g.mName);
    }
    scripttest::StopAfterBoot();
}
