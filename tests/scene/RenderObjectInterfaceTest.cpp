// Render objects in their scene's list: positions, dirty bits, the scene's flag counts, and the
// per-view drawing of the base class.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "scene/RenderObjectInterface.h"
#include "scene/Scene.h"

namespace
{
// A render object with a number, by which a test can tell where it stands in the scene's list.
struct Object : RenderObjectInterface
{
    Object(Scene* scene, int id, int32_t position, uint32_t category = 0)
        : RenderObjectInterface(Ptr<Scene>(scene), category, position), mId(id)
    {
    }
    int mId;
};

// Walks the scene's list from head to tail. The cast holds because the scenes passed here contain
// no render objects other than Object.
std::vector<int> Order(const Scene& scene)
{
    std::vector<int> ids;
    for (RenderObjectInterface* p = scene.GetRenderObjects().GetHead(); p; p = p->mpNext)
        ids.push_back(static_cast<Object*>(p)->mId);
    return ids;
}

// Notes each view it is asked to draw, in order, instead of drawing.
struct PerView : RenderObjectBase_PerView
{
    explicit PerView(Scene* scene) : RenderObjectBase_PerView(Ptr<Scene>(scene), 0x2, 0) {}
    void RenderView(::RenderView* view) override { mSeen.push_back(view); }
    std::vector<::RenderView*> mSeen;
};

::RenderView* FakeView(intptr_t id)
{
    // Gives distinct pointers that are compared and never followed. An id of 0 would give null, so
    // callers count from 1.
    return reinterpret_cast<::RenderView*>(id * 16);
}
} // namespace

TEST(RenderObjectInterfaceTest, ANewObjectIsAllDirtyVisibleAndInItsScenesList)
{
    Scene scene;
    Object object(&scene, 1, 0, RenderObjectInterface::eCategory_Mesh);
    EXPECT_EQ(object.mRenderDirty, 0xFFu);
    // The visible bit 0x10000 is added to the mesh bit 0x1 that was passed in.
    EXPECT_EQ(object.mRenderCategory, 0x10001u);
    EXPECT_EQ(object.mRenderLayer, 0);
    EXPECT_TRUE(object.mName.IsEmpty());
    EXPECT_EQ(object.GetScene(), &scene);
    EXPECT_EQ(Order(scene), std::vector<int>{1});
    object.ClearRenderDirty(0x40);
    // Only the named bit goes: 0xFF without 0x40 is 0xBF.
    EXPECT_EQ(object.mRenderDirty, 0xBFu);
    object.SetRenderCategoryFlag(RenderObjectInterface::eCategory_Visible, false);
    EXPECT_EQ(object.mRenderCategory, 0x1u);
}

TEST(RenderObjectInterfaceTest, PositionsPutPrependedFirstThenMarkedThenAppendedInInsertionOrder)
{
    Scene scene;
    {
        // Held by pointer so that it can be destroyed in the middle of the test, before the
        // objects declared after it.
        auto a = std::make_unique<Object>(&scene, 10, 0);
        Object b(&scene, 11, 1), c(&scene, 12, 2), d(&scene, 13, 1), e(&scene, 14, 0);
        // Position 2 goes to the front, 0 to the end, and 1 directly before the mark, which is
        // object 10. So 13 lands after 11 but before 10.
        EXPECT_EQ(Order(scene), (std::vector<int>{12, 11, 13, 10, 14}));
        // The first appended object is the insertion mark; when it leaves the mark moves on.
        a.reset();
        Object f(&scene, 15, 1);
        // With 10 gone the mark is 14, the next appended object, and 15 goes in directly before
        // it.
        EXPECT_EQ(Order(scene), (std::vector<int>{12, 11, 13, 15, 14}));
    }
    EXPECT_TRUE(scene.GetRenderObjects().IsEmpty());
}

TEST(RenderObjectInterfaceTest, AnObjectWithoutASceneIsInNoListAndTouchesNothing)
{
    Scene scene;
    {
        Object loose(nullptr, 1, 0);
        // The flag is kept on the object itself; with no scene there is no count to change.
        loose.SetSceneFlag(0, true);
        EXPECT_TRUE(loose.HasSceneFlag(0));
        EXPECT_EQ(loose.GetScene(), nullptr);
    }
    EXPECT_TRUE(scene.GetRenderObjects().IsEmpty());
    EXPECT_EQ(scene.GetRenderObjectFlagCount(0), 0);
}

TEST(RenderObjectInterfaceTest, SceneFlagsAreCountedOncePerChangeAndGiveBackOnDestruction)
{
    Scene scene;
    Object keeper(&scene, 1, 0);
    keeper.SetSceneFlag(1, true);
    {
        Object object(&scene, 2, 0);
        object.SetSceneFlag(0, true);
        // Setting a flag that is already set must not count twice, or destruction would leave the
        // count too high.
        object.SetSceneFlag(0, true);
        object.SetSceneFlag(1, true);
        EXPECT_EQ(scene.GetRenderObjectFlagCount(0), 1);
        EXPECT_EQ(scene.GetRenderObjectFlagCount(1), 2);
        // Index 7 is outside the range of flags, and the call is ignored.
        object.SetSceneFlag(7, true);
        EXPECT_FALSE(object.HasSceneFlag(7));
    }
    EXPECT_EQ(scene.GetRenderObjectFlagCount(0), 0);
    EXPECT_EQ(scene.GetRenderObjectFlagCount(1), 1);
    keeper.SetSceneFlag(1, false);
    // Clearing a flag that is not set leaves the count at 0 instead of taking it below.
    keeper.SetSceneFlag(1, false);
    EXPECT_EQ(scene.GetRenderObjectFlagCount(1), 0);
}

TEST(RenderObjectInterfaceTest, OnlyMeshesAnswerAMesh)
{
    Scene scene;
    Object text(&scene, 1, 0, RenderObjectInterface::eCategory_Text);
    Object bucket(&scene, 2, 2, RenderObjectInterface::eCategory_ParticleBucket);
    EXPECT_EQ(text.GetMesh(), nullptr);
    EXPECT_EQ(bucket.GetMesh(), nullptr);
}

TEST(RenderObjectInterfaceTest, SceneWideMarksReachEveryObject)
{
    Scene scene;
    Object a(&scene, 1, 0), b(&scene, 2, 0);
    // New objects start with their dirty bits set, so they are cleared first; otherwise the mark
    // would not show.
    a.ClearAllRenderDirty();
    b.ClearAllRenderDirty();
    scene.MarkAllRenderObjectsDirty(0x48);
    EXPECT_EQ(a.mRenderDirty, 0x48u);
    EXPECT_EQ(b.mRenderDirty, 0x48u);
}

TEST(RenderObjectInterfaceTest, PerViewObjectsDrawEveryViewOfEveryBlockThenClearTheirBits)
{
    Scene scene;
    PerView object(&scene);
    RenderObjectViewBlock first, second;
    RenderObjectViews views;
    // Views 1 to 4 fill the first block, and 5 and 6 take the first two slots of the second.
    for (int i = 0; i < 6; ++i)
        (i < 4 ? first : second).mViews[i % 4] = FakeView(i + 1);
    first.mpNext = &second;
    views.mpFirst = &first;
    views.mpLast = &second;
    // The count, not the size of the blocks, ends the walk: the two slots left in the second block
    // are not drawn.
    views.mCount = 6;
    EXPECT_EQ(views.Get(5), FakeView(6));
    EXPECT_EQ(views.Get(6), nullptr);
    object.Render(views, nullptr);
    ASSERT_EQ(object.mSeen.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(object.mSeen[size_t(i)], FakeView(i + 1));
    EXPECT_EQ(object.mRenderDirty, 0u);
    // Drawing clears the dirty bits but leaves the category as it was: visible 0x10000 plus the
    // 0x2 given by PerView.
    EXPECT_EQ(object.mRenderCategory, 0x10002u);
}
