#pragma once
// The base of everything a scene draws (meshes, text, particle buckets). An object sits in its
// scene's render-object list from construction to destruction and carries its name, render
// layer, category flags and a word of dirty bits: key callbacks only set bits, and the object's
// next draw rebuilds what they name and clears them.
#include <cstdint>

#include "core/Ptr.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "scene/ScenePtr.h"

class RenderObject_Mesh;
class RenderView;
class Scene;

// The views that show one object this frame, in blocks of four from the frame builder's
// scratch heap.
struct RenderObjectViewBlock
{
    static constexpr int32_t kViews = 4;
    RenderView* mViews[kViews] = {};
    RenderObjectViewBlock* mpNext = nullptr;
};

struct RenderObjectViews
{
    int32_t mCount = 0;
    RenderObjectViewBlock* mpFirst = nullptr;
    RenderObjectViewBlock* mpLast = nullptr;

    RenderView* Get(int32_t index) const;
};

class RenderObjectInterface
{
public:
    enum Category : uint32_t
    {
        eCategory_Mesh = 0x1,
        eCategory_Text = 0x2,
        eCategory_ParticleBucket = 0x4,
        eCategory_Visible = 0x10000,
        eCategory_Static = 0x20000,
    };
    enum Dirty : uint32_t
    {
        eDirty_ObjectConstants = 0x01,
        eDirty_Material = 0x02,
        eDirty_Textures = 0x04,
        eDirty_Lighting = 0x08,
        eDirty_RenderState = 0x10,
        eDirty_EffectVariant = 0x20,
        eDirty_LightGroups = 0x40,
        eDirty_Environment = 0x80,
        eDirty_All = 0xFF,
    };
    // Positions in the scene's list: 2 first, 0 at the end, 1 before the insertion mark.
    enum Position : int32_t
    {
        ePosition_Append = 0,
        ePosition_BeforeMark = 1,
        ePosition_Prepend = 2,
    };

    RenderObjectInterface(const Ptr<Scene>& scene, uint32_t category, int32_t position);
    virtual ~RenderObjectInterface();
    RenderObjectInterface(const RenderObjectInterface&) = delete;
    RenderObjectInterface& operator=(const RenderObjectInterface&) = delete;

    // Once before the object's first frame; the base does nothing.
    virtual void PrepareToDraw(void* /*arg*/) {}
    // Draws the object into the views it was given; the base does nothing.
    virtual void Render(const RenderObjectViews& /*views*/, void* /*context*/) {}
    virtual MetaClassDescription* GetMetaClassDescription();
    virtual void* GetMetaObjectPointer() { return this; }

    void SetRenderDirty(uint32_t bits) { mRenderDirty |= bits; }
    void ClearRenderDirty(uint32_t bits) { mRenderDirty &= ~bits; }
    void ClearAllRenderDirty() { mRenderDirty = 0; }
    void SetRenderCategoryFlag(uint32_t bits, bool on);
    // The "Runtime: Visible" key: the visible category bit, no comparison.
    void SetVisible(bool on) { SetRenderCategoryFlag(eCategory_Visible, on); }
    void SetRenderLayer(int32_t layer) { mRenderLayer = layer; }
    // Flag 0 or 1; the scene counts how many of its objects hold each.
    void SetSceneFlag(uint32_t index, bool on);
    bool HasSceneFlag(uint32_t index) const { return index < 2 && (mSceneFlags & (1u << index)) != 0; }
    // The mesh object behind this one (category bit 0x1), else null.
    RenderObject_Mesh* GetMesh() { return (mRenderCategory & eCategory_Mesh) ? AsMesh() : nullptr; }
    Scene* GetScene() const { return mpScene.Get(); }

    RenderObjectInterface* mpPrev = nullptr;
    RenderObjectInterface* mpNext = nullptr;
    Ptr<Scene> mpScene;
    Symbol mName;
    int32_t mRenderLayer = 0;
    uint32_t mRenderDirty = eDirty_All;
    uint32_t mRenderCategory = eCategory_Visible;

protected:
    // The mesh class answers itself.
    virtual RenderObject_Mesh* AsMesh() { return nullptr; }

private:
    uint32_t mSceneFlags = 0;
};

// A render object that draws each view on its own.
class RenderObjectBase_PerView : public RenderObjectInterface
{
public:
    using RenderObjectInterface::RenderObjectInterface;
    // Every view in list order, then all dirty bits are cleared.
    void Render(const RenderObjectViews& views, void* context) override;
    virtual void RenderView(::RenderView* view) = 0;
};

META_DESCRIBED(RenderObjectInterface);

// A viewport render object as its scene lists it (the render area derives the object).
class SceneViewport
{
public:
    SceneViewport() = default;
    SceneViewport(const SceneViewport&) = delete;
    SceneViewport& operator=(const SceneViewport&) = delete;
    virtual ~SceneViewport() = default;

    SceneViewport* mpPrev = nullptr;
    SceneViewport* mpNext = nullptr;
};

// A render-to-texture source as its scene lists it (the render area derives the record).
class SceneRenderTexture
{
public:
    SceneRenderTexture() = default;
    SceneRenderTexture(const SceneRenderTexture&) = delete;
    SceneRenderTexture& operator=(const SceneRenderTexture&) = delete;
    virtual ~SceneRenderTexture() = default;
    // Once per frame, from the scene update: forget last frame's view and target.
    virtual void BeginFrame() = 0;

    SceneRenderTexture* mpPrev = nullptr;
    SceneRenderTexture* mpNext = nullptr;
};
