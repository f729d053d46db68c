/*
 * Checks the reflection description, the clearing and the arithmetic behind one saved
 * render-target state. The first test takes an entry through its whole life by way of its
 * description: New, a copy into raw storage, Destroy and Delete. The others call RenderTargetSet
 * and RenderViewport directly, with values worked out by hand, so no device or texture is needed.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "meta/Meta.h"
#include "render/device/RenderDeviceTargetStackEntry.h"

namespace
{
TEST(RenderTargetStackEntry, DescriptionHasSizeAndLifecycleOnly)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<RenderDeviceTargetStackEntry>();
    EXPECT_STREQ(pDesc->GetName(), "RenderDevice::RenderTargetStackEntry");
    EXPECT_EQ(pDesc->mClassSize, sizeof(RenderDeviceTargetStackEntry));
    EXPECT_EQ(pDesc->mpFirstMember, nullptr);
    EXPECT_EQ(pDesc->mpFirstOperation.load(), nullptr);
    // Asserted, not just expected, because the rest of the test builds, copies and destroys
    // entries through this description.
    ASSERT_NE(pDesc->mpVTable, nullptr);

    auto* pEntry = static_cast<RenderDeviceTargetStackEntry*>(pDesc->New());
    ASSERT_NE(pEntry, nullptr);
    for (const RenderTargetSet::Slot& slot : pEntry->mTargets.mSlots)
    {
        EXPECT_EQ(slot.mpTarget, nullptr);
        EXPECT_EQ(slot.mLevel, 0);
    }
    EXPECT_EQ(pEntry->mTargets.mpDepthTarget, nullptr);
    EXPECT_EQ(pEntry->mTargets.mWidth, 0);
    EXPECT_EQ(pEntry->mTargets.mHeight, 0);
    EXPECT_EQ(pEntry->mViewport, RenderViewport(0, 0, 0, 0, 0.0f, 1.0f)) << "the default viewport";

    // A copy carries the bindings and the viewport.
    auto* pFake = reinterpret_cast<R3Texture*>(uintptr_t(0x1000));
    // The texture address is made up and must not be followed: the entry has to hold and copy it
    // as a plain pointer value.
    pEntry->mTargets.mSlots[2] = {pFake, 3};
    pEntry->mTargets.mWidth = 640;
    pEntry->mViewport = RenderViewport(640, 480, 8, 4, 0.0f, 1.0f);
    alignas(RenderDeviceTargetStackEntry) unsigned char storage[sizeof(RenderDeviceTargetStackEntry)];
    pDesc->CopyConstruct(storage, pEntry);
    auto* pCopy = reinterpret_cast<RenderDeviceTargetStackEntry*>(storage);
    EXPECT_EQ(pCopy->mTargets.mSlots[2].mpTarget, pFake);
    EXPECT_EQ(pCopy->mTargets.mSlots[2].mLevel, 3);
    EXPECT_EQ(pCopy->mTargets.mWidth, 640);
    EXPECT_EQ(pCopy->mViewport, pEntry->mViewport);
    // The copy lives in a local array, so it is only destroyed, while the entry from New is also
    // freed by Delete.
    pDesc->Destroy(pCopy);
    pDesc->Delete(pEntry);
}

TEST(RenderTargetStackEntry, ClearingTheTargetsEmptiesTheFourSlotsOnly)
{
    RenderTargetSet set;
    auto* pFake = reinterpret_cast<R3Texture*>(uintptr_t(0x2000));
    for (RenderTargetSet::Slot& slot : set.mSlots)
        slot = {pFake, 1};
    set.mpDepthTarget = pFake;
    set.mWidth = 32;
    set.ClearTargets();
    for (const RenderTargetSet::Slot& slot : set.mSlots)
        EXPECT_EQ(slot.mpTarget, nullptr);
    // The depth target and the size have to survive, so a caller of ClearTargets that wants them
    // gone must reset them itself.
    EXPECT_EQ(set.mpDepthTarget, pFake);
    EXPECT_EQ(set.mWidth, 32);
}

TEST(RenderViewport, RelativeViewportsTruncateTowardZero)
{
    const struct
    {
        // Width, height, x, y as fractions of the target, then the depth range, which is taken
        // over unscaled. In the second row 0.5 * 1001 = 500.5 gives 500. In the third -0.5 * 3 =
        // -1.5 gives -1 and -0.25 * 3 = -0.75 gives 0, where rounding down would give -2 and -1.
        float mRelative[6];
        int32_t mTargetWidth, mTargetHeight;
        RenderViewport mExpected;
    } rows[] = {
        {{1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}, 1280, 720, RenderViewport(1280, 720, 0, 0, 0.0f, 1.0f)},
        {{0.5f, 0.5f, 0.25f, 0.25f, 0.1f, 0.9f}, 1001, 333, RenderViewport(500, 166, 250, 83, 0.1f, 0.9f)},
        {{-0.5f, 0.3f, -0.25f, 0.0f, 0.0f, 1.0f}, 3, 10, RenderViewport(-1, 3, 0, 0, 0.0f, 1.0f)},
    };
    for (const auto& row : rows)
    {
        RenderViewport out;
        RenderViewport::FromRelative(out, row.mRelative, row.mTargetWidth, row.mTargetHeight);
        EXPECT_EQ(out, row.mExpected) << row.mTargetWidth << "x" << row.mTargetHeight;
    }
}

TEST(RenderViewport, InsetShrinksEverySideAndANegativeBorderEnlarges)
{
    RenderViewport v(100, 50, 10, 20, 0.0f, 1.0f);
    // The corner moves in by 5 and each dimension loses the border twice: 100 - 10 = 90 and 50 -
    // 10 = 40. The depth range stays.
    EXPECT_EQ(RenderViewport::Inset(v, 5), RenderViewport(90, 40, 15, 25, 0.0f, 1.0f));
    EXPECT_EQ(RenderViewport::Inset(v, -10), RenderViewport(110, 60, 5, 15, 0.0f, 1.0f));
}
} // namespace
