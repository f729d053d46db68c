/*
 * Keeps render objects registered with their scene and hands their views out for drawing. The
 * constructor adds the object to the scene and the destructor takes it out, while SetSceneFlag
 * keeps the scene's flag counts in step with the object's own bits.
 */
#include "scene/RenderObjectInterface.h"

#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "scene/Scene.h"

META_DESCRIBE(RenderObjectInterface)
{
    b.Name("RenderObjectInterface");
    b.Lifecycle(&MetaLifecycleAbstract<RenderObjectInterface>::kTable);
    // The scene pointer is described like every other counted pointer of a description.
    Ptr<Scene> RenderObjectInterface::*pScene = &RenderObjectInterface::mpScene;
    b.MemberAt("mpScene", MetaMemberOffset(pScene), GetMetaClassDescription<Ptr<PtrBase>>());
    b.Member("mName", &RenderObjectInterface::mName);
    b.Member("mRenderLayer", &RenderObjectInterface::mRenderLayer);
    b.Member("mRenderDirty", &RenderObjectInterface::mRenderDirty);
    b.Member("mRenderCategory", &RenderObjectInterface::mRenderCategory);
}

// Skips whole blocks until the index falls inside one: index 9 of 10 becomes 5, then 1, the second
// view of the third block.
RenderView* RenderObjectViews::Get(int32_t index) const
{
    if (index < 0 || index >= mCount)
        return nullptr;
    const RenderObjectViewBlock* block = mpFirst;
    for (; block && index >= RenderObjectViewBlock::kViews; index -= RenderObjectViewBlock::kViews)
        block = block->mpNext;
    return block ? block->mViews[index] : nullptr;
}

RenderObjectInterface::RenderObjectInterface(const Ptr<Scene>& scene, uint32_t category, int32_t position)
    : mpScene(scene), mRenderCategory(category | eCategory_Visible)
{
    // Derived constructors haven't run yet, so the scene receives a pointer to an unfinished
    // object. With a null scene the object joins no list.
    if (Scene* pScene = mpScene.Get())
        pScene->AddRenderObject(this, position);
}

RenderObjectInterface::~RenderObjectInterface()
{
    if (Scene* pScene = mpScene.Get())
    {
        // Flags still set are taken off the scene's counts, or the totals would include a
        // destroyed object.
        for (uint32_t index = 0; index < 2; ++index)
            if (mSceneFlags & (1u << index))
                pScene->AdjustRenderObjectFlagCount(static_cast<int32_t>(index), false);
        mSceneFlags = 0;
        pScene->RemoveRenderObject(this);
    }
    mpScene = nullptr;
}

MetaClassDescription* RenderObjectInterface::GetMetaClassDescription()
{
    return ::GetMetaClassDescription<RenderObjectInterface>();
}

void RenderObjectInterface::SetRenderCategoryFlag(uint32_t bits, bool on)
{
    if (on)
        mRenderCategory |= bits;
    else
        mRenderCategory &= ~bits;
}

void RenderObjectInterface::SetSceneFlag(uint32_t index, bool on)
{
    // Returning when nothing changes is what keeps the counts right: setting a flag twice counts
    // once.
    if (index > 1 || HasSceneFlag(index) == on)
        return;
    if (Scene* pScene = mpScene.Get())
        pScene->AdjustRenderObjectFlagCount(static_cast<int32_t>(index), on);
    if (on)
        mSceneFlags |= 1u << index;
    else
        mSceneFlags &= ~(1u << index);
}

void RenderObjectBase_PerView::Render(const RenderObjectViews& views, void*)
{
    // Counts views across blocks, so with six views the second block stops after two.
    int32_t left = views.mCount;
    for (const RenderObjectViewBlock* block = views.mpFirst; block && left > 0; block = block->mpNext)
        for (int32_t i = 0; i < RenderObjectViewBlock::kViews && left > 0; ++i, --left)
            RenderView(block->mViews[i]);
    ClearAllRenderDirty();
}
