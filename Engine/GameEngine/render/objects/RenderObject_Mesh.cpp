// The mesh render object: construction, the renderable module, key binding and callbacks,
// preparation (mesh, texture and light-group instances, bounds), texture overrides and
// animated values, and the records' ownership rules.
#include "render/objects/RenderObject_Mesh.h"
#include "core/Seams.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "core/Console.h"
#include "core/FunctionBase.h"
#include "core/MethodComplexImpl.h"
#include "core/MemoryCategory.h"
#include "core/MemoryPool.h"
#include "core/Quaternion.h"
#include "meta/EnumWrapper.inl"
#include "meta/ValueTypes.h"
#include "platform/FrameClock.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/RenderDevice.h"
#include "render/device/RenderQuality.h"
#include "render/frame/ShadowMaps.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3Texture.h"
#include "render/device/R3VertexBuffer.h"
#include "render/objects/RenderTexture.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Scene.h"
#include "scene/SceneLights.h"

ENGINE_DEFINE_POOLED_CLASS(RenderObject_Mesh, "RenderObject_Mesh", 1024, 64, ePoolCategory)

namespace
{
// One table of animation functions shared by all mesh objects. A slot is null until
// SetMeshAnimationHooks fills it, so code here must test a slot before calling it; with the slots
// empty, animated values are refused or left alone.
MeshAnimationHooks sHooks;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sMeshAnimationHooksSeams("MeshAnimationHooks", {
    SEAM_MEMBER(sHooks, mpCreateMixer),
    SEAM_MEMBER(sHooks, mpAddValue),
    SEAM_MEMBER(sHooks, mpRemoveValuesOfController),
    SEAM_MEMBER(sHooks, mpDestroy),
    SEAM_MEMBER(sHooks, mpGetValueName),
    SEAM_MEMBER(sHooks, mpGetKindCode),
    SEAM_MEMBER(sHooks, mpComputeFloat),
    SEAM_MEMBER(sHooks, mpComputeText),
    SEAM_MEMBER(sHooks, mpComputeBool),
    SEAM_MEMBER(sHooks, mpComputeVertices),
    SEAM_MEMBER(sHooks, mpUpdateSkeletonPose),
});

// A key callback bound to one object: a plain function of (object, value). A value of another
// type than the key's is ignored.
template <class T>
class KeyFn final : public FunctionBase
{
public:
    using Fn = void (*)(void* target, const T& value);
    // Holds a bare object pointer and a plain function, so nothing keeps the target alive. An
    // object has to take its callbacks off the property set before it is destroyed or moved;
    // TextureInstance::Release, ReleaseMeshInstance and the mesh's destructor do that for theirs.
    KeyFn(void* target, Fn fn) : mpTarget(target), mpFn(fn) {}
    bool IsEqual(const FunctionBase* other) const override
    {
        // Two callbacks are equal when value type, target and function all match. The cast gives
        // null for a KeyFn of another T, so the members are compared only between callbacks of one
        // type.
        const auto* o = dynamic_cast<const KeyFn*>(other);
        return o && o->mpTarget == mpTarget && o->mpFn == mpFn;
    }
    void* GetTarget() const override { return mpTarget; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription* type) override
    {
        // This test guards the cast: value arrives without a type, and a key holding an int32_t
        // would otherwise be read as a float. Null values and other types are dropped without a
        // word.
        if (value && type == GetMetaClassDescription<T>())
            mpFn(mpTarget, *static_cast<const T*>(value));
    }
    void Call(void* v1, MetaClassDescription* d1, void*, MetaClassDescription*) override { Call(v1, d1); }
    using FunctionBase::Call;

private:
    void* mpTarget;
    Fn mpFn;
};

// Allocates the callback and passes it to the set; a null set binds nothing. T has to be exactly
// the type stored under the key, because KeyFn forwards no other: a float callback on a bool key
// would never fire.
template <class T>
void Bind(PropertySet* set, void* target, const Symbol& key, void (*fn)(void*, const T&))
{
    if (set)
        set->AddKeyCallback(key, new KeyFn<T>(target, fn));
}

// The description's operation that gathers the resources an object draws with.
constexpr int32_t kMetaOpCollectResources = 62;
// "BufferLights": a light group's block, which the triangle sets of the group read.
constexpr int32_t kLightParameters = 3;

// Undoes the step to void* made when binding. The pointer must have been a RenderObject_Mesh* when
// it was bound; the address of a base part put into a void* could come back as a wrong object
// address.
RenderObject_Mesh* M(void* p)
{
    return static_cast<RenderObject_Mesh*>(p);
}
RenderObject_Mesh::TextureInstance* TI(void* p)
{
    return static_cast<RenderObject_Mesh::TextureInstance*>(p);
}

// The member and the dirty bits are template arguments, so each key gets a plain function of its
// own that needs no stored state. FloatKey<&RenderObject_Mesh::mFogNearPlane, 0x02>, for example,
// compares, stores and marks 0x02 through SetFloatKey.
template <float RenderObject_Mesh::*F, uint32_t Bits>
void FloatKey(void* t, const float& v)
{
    M(t)->SetFloatKey(M(t)->*F, v, Bits);
}
template <bool RenderObject_Mesh::*F, uint32_t Bits>
void BoolKey(void* t, const bool& v)
{
    M(t)->SetBoolKey(M(t)->*F, v, Bits);
}
// Unlike BoolKey this one neither compares nor marks anything dirty; it only stores the value.
template <bool RenderObject_Mesh::*F>
void BoolStore(void* t, const bool& v)
{
    M(t)->*F = v;
}
template <float RenderObject_Mesh::TextureInstance::*F, uint32_t Bits>
void TexFloatKey(void* t, const float& v)
{
    TI(t)->SetFloat(TI(t)->*F, v, Bits);
}

bool FloatChanged(float a, float b)
{
    // A consequence: a key that holds NaN marks its object dirty again each time its callback
    // runs.
    return !(a == b); // NaN on either side is a change
}

// Joins an instance's prefix and a word into a full key name: the prefix "body" with "Alpha" gives
// "body - Alpha".
Symbol KeyOf(const Symbol& prefix, const char* word)
{
    return prefix.Concat(" - ").Concat(word);
}

// Word i belongs to transform value i: UVKey<I> writes GetTransformValues()[I], and
// RegisterPropertyCallbacks pairs the two arrays by index. The order and the length of thirteen
// must therefore follow the floats, which the instance's assignment copies as one block and the
// animated slots 0 to 12 address as well.
constexpr const char* kUVWords[13] = {"Move U",         "Move V",         "Scale U", "Scale V",        "Scale Origin U",
                                      "Scale Origin V", "Shear U",        "Shear V", "Shear Origin U", "Shear Origin V",
                                      "Rotate",         "Rotate Origin U", "Rotate Origin V"};

template <int I>
void UVKey(void* t, const float& v)
{
    // GetTransformValues gives a view that is cast here to be written. The instance itself is not
    // const, so changing it is allowed, and going through SetFloat brings the comparison and the
    // owner's dirty mark along.
    TI(t)->SetFloat(const_cast<float*>(TI(t)->GetTransformValues())[I], v, 0x04);
}
// Expands into an array of UVKey<0> to UVKey<12>. A template argument has to be known at compile
// time, so a loop variable could not select the function; the finished array can be indexed by
// one.
template <int... I>
constexpr auto MakeUVFns(std::integer_sequence<int, I...>)
{
    return std::array<void (*)(void*, const float&), sizeof...(I)>{&UVKey<I>...};
}
const auto kUVFns = MakeUVFns(std::make_integer_sequence<int, 13>());

bool MeshWorldSphere(RenderObject_Mesh* pMesh, Sphere& out)
{
    if (!pMesh)
        return false;
    out = pMesh->GetWorldBoundingSphere();
    return true;
}

// The shadow set-up's view of a render object: a visible mesh with its key set, whose shadow
// group takes the light.
RenderObject_Mesh* VisibleMesh(RenderObjectInterface* pObject)
{
    // Null comes back for no object and for one without the visible bit. Whatever GetMesh gives
    // otherwise is passed on, so the two shadow tests below need only one null check.
    if (!pObject || !(pObject->mRenderCategory & RenderObjectInterface::eCategory_Visible))
        return nullptr;
    return pObject->GetMesh();
}

bool MeshCastsShadow(RenderObjectInterface* pObject, LightInstance* pLight)
{
    RenderObject_Mesh* pMesh = VisibleMesh(pObject);
    // The cheap tests stand first: the search through light groups runs only for a visible mesh
    // that casts shadows at all.
    return pMesh && pMesh->mbCastShadows && pMesh->CastsShadowFromLight(pLight);
}

bool MeshReceivesShadow(RenderObjectInterface* pObject, LightInstance* pLight)
{
    RenderObject_Mesh* pMesh = VisibleMesh(pObject);
    return pMesh && pMesh->mbReceiveShadowsNew && pMesh->ReceivesShadowFromLight(pLight);
}
} // namespace

void SetMeshAnimationHooks(const MeshAnimationHooks& hooks)
{
    // Replaces the whole table. Changing a single slot means starting from a copy of
    // GetMeshAnimationHooks, or the other slots are lost.
    sHooks = hooks;
}

const MeshAnimationHooks& GetMeshAnimationHooks()
{
    return sHooks;
}

void AddMeshRenderTime(float milliseconds)
{
    FrameClock::GetMeshRenderTime() += milliseconds;
}

// ---------------------------------------------------------------- texture instances

RenderObject_Mesh::TextureInstance::TextureInstance(const TextureInstance& other)
{
    *this = other;
}

// A copy is really a move: TakeOwned strips the source of its animated values, render texture and
// texture callback even though it is passed as const. Each of these thus has one owner when
// elements are copied to new storage and the old ones destroyed. The source of a copy must not be
// used as a complete instance afterwards.
RenderObject_Mesh::TextureInstance& RenderObject_Mesh::TextureInstance::operator=(const TextureInstance& other)
{
    if (this == &other)
        return *this;
    // What this instance held goes first. The pointers are overwritten at the end, which would
    // leak them, and the old texture would keep a callback to an instance that now shows something
    // else.
    FreeOwned();
    ForgetCallbackTexture();
    mhTexture = other.mhTexture;
    mTextureName = other.mTextureName;
    mKeyPrefix = other.mKeyPrefix;
    mLightGroupName = other.mLightGroupName;
    mLightGroupInstanceIndex = other.mLightGroupInstanceIndex;
    mbHidden = other.mbHidden;
    mBoundingBox = other.mBoundingBox;
    mBoundingSphere = other.mBoundingSphere;
    mTexelDensity = other.mTexelDensity;
    std::copy(std::begin(other.mTextureFlags), std::end(other.mTextureFlags), mTextureFlags);
    mbLightEnableRim = other.mbLightEnableRim;
    mbOverrideLocked = other.mbOverrideLocked;
    mRenderScale = other.mRenderScale;
    mAlphaMode = other.mAlphaMode;
    // Copies thirteen floats from mMoveU on in one go. That holds only while those members stay
    // adjacent floats; one of another type or size put among them would break the copy.
    std::memcpy(&mMoveU, &other.mMoveU, sizeof(float) * 13);
    mAlpha = other.mAlpha;
    mAlphaRef = other.mAlphaRef;
    mGlowIntensity = other.mGlowIntensity;
    mBumpScale = other.mBumpScale;
    mLightIntensityDiffuse = other.mLightIntensityDiffuse;
    mLightIntensitySpecular = other.mLightIntensitySpecular;
    mLightIntensityEmissive = other.mLightIntensityEmissive;
    mLightIntensity = other.mLightIntensity;
    mGloss = other.mGloss;
    mSoftDepthOpacity = other.mSoftDepthOpacity;
    mLightColorDiffuse = other.mLightColorDiffuse;
    mLightColorSpecular = other.mLightColorSpecular;
    mpOwner = other.mpOwner;
    mhOverrideTexture = other.mhOverrideTexture;
    mpMoviePlayer = other.mpMoviePlayer;
    TakeOwned(const_cast<TextureInstance&>(other));
    return *this;
}

namespace
{
void TextureReleased(R3Texture* pTexture, void* pInstance)
{
    // Plain-function form for the texture's callback list. Function and instance address together
    // name the entry, so removing it takes the same pair that added it.
    static_cast<RenderObject_Mesh::TextureInstance*>(pInstance)->OnTextureChanged(pTexture);
}
} // namespace

// Has to run before the instance dies or turns to another texture, because the texture's list
// holds this address. A second call finds a null pointer and does nothing.
void RenderObject_Mesh::TextureInstance::ForgetCallbackTexture()
{
    if (mpCallbackTexture)
        mpCallbackTexture->RemoveReleaseCallback(&TextureReleased, this);
    mpCallbackTexture = nullptr;
}

void RenderObject_Mesh::TextureInstance::OnTextureChanged(R3Texture*)
{
    // The texture dropped its list of callbacks before telling.
    mpCallbackTexture = nullptr;
    if (mpOwner)
    {
        // The mark comes before PropagateDirtyBits, which passes the object's dirty bits on to the
        // triangle sets; in the other order the sets would miss this one. The replacement texture
        // is fetched when GetTexture is next called.
        mpOwner->SetRenderDirty(0x04);
        mpOwner->PropagateDirtyBits();
    }
}

// Overwrites this instance's own pointers without freeing them, so FreeOwned and
// ForgetCallbackTexture must have run before, as they do in the assignment operator. Afterwards
// the source holds null in all three places and its destructor has nothing to free.
void RenderObject_Mesh::TextureInstance::TakeOwned(TextureInstance& from)
{
    // The texture's callback names the source: it moves to this instance.
    if (R3Texture* pTexture = from.mpCallbackTexture)
    {
        pTexture->RemoveReleaseCallback(&TextureReleased, &from);
        from.mpCallbackTexture = nullptr;
        mpCallbackTexture = pTexture;
        pTexture->AddReleaseCallback(&TextureReleased, this);
    }
    mpAnimatedValues = from.mpAnimatedValues;
    mpRenderTexture = from.mpRenderTexture;
    from.mpAnimatedValues = nullptr;
    from.mpRenderTexture = nullptr;
}

void RenderObject_Mesh::TextureInstance::FreeOwned()
{
    // The mixers were made by the animation hooks and go back through mpDestroy, while the array
    // holding them and the render texture are plain deletes. Nulling the pointers lets the
    // destructor run after an earlier call without freeing twice.
    if (mpAnimatedValues)
    {
        for (AnimationValueInterfaceBase*& pValue : mpAnimatedValues->mpValues)
            if (pValue && sHooks.mpDestroy)
                sHooks.mpDestroy(pValue);
        delete mpAnimatedValues;
        mpAnimatedValues = nullptr;
    }
    delete mpRenderTexture;
    mpRenderTexture = nullptr;
}

RenderObject_Mesh::TextureInstance::~TextureInstance()
{
    ForgetCallbackTexture();
    FreeOwned();
    mhOverrideTexture.Clear();
    mhTexture.Clear();
}

void RenderObject_Mesh::TextureInstance::Init(RenderObject_Mesh* pOwner, const D3DMesh::Texture& texture)
{
    mpOwner = pOwner;
    // Both handles start at the mesh's own texture. mhTexture stays there as the one to return to
    // and as the identity FindOrAddTextureInstance compares, while mhOverrideTexture is the one
    // GetTexture resolves and may be replaced at any time.
    mhOverrideTexture = texture.mName;
    mhTexture = texture.mName;
    // This name, taken from the texture's resource, is matched against the override and
    // lighting-group maps. The prefix set next is a separate symbol that only begins the
    // instance's key names. A texture without a resource record gets an empty name.
    mTextureName = texture.mName.GetHandleObjectInfo() ? texture.mName.GetHandleObjectInfo()->GetObjectName() : Symbol();
    mKeyPrefix = texture.mNameSymbol;
    mLightGroupInstanceIndex = -1;
    mBoundingBox = texture.mBoundingBox;
    mBoundingSphere = texture.mBoundingSphere;
    mTexelDensity = texture.mMaxObjAreaPerUVArea;
    // Flag i reads bits[i], which is not simply 1 << i: index 2 takes 0x8 and index 3 takes 0x4. A
    // flag word of 0x5 therefore sets entries 0 and 3. Merge must keep the same order, or merged
    // flags would land in the wrong entries.
    const uint32_t bits[6] = {0x1, 0x2, 0x8, 0x4, 0x10, 0x20};
    for (int32_t i = 0; i < 6; ++i)
        mTextureFlags[i] = (texture.mFlags.mFlags & bits[i]) != 0;
}

// Called when a further mesh entry uses the same texture, so that one instance can stand for both.
// Box and sphere grow to cover the two, the density keeps the larger value (2 and 5 give 5) and
// flags are or-ed. Nothing shrinks here; that takes a rebuild of the instances.
void RenderObject_Mesh::TextureInstance::Merge(const D3DMesh::Texture& texture)
{
    mBoundingBox.mMin = Vector3(std::min(mBoundingBox.mMin.x, texture.mBoundingBox.mMin.x),
                                std::min(mBoundingBox.mMin.y, texture.mBoundingBox.mMin.y),
                                std::min(mBoundingBox.mMin.z, texture.mBoundingBox.mMin.z));
    mBoundingBox.mMax = Vector3(std::max(mBoundingBox.mMax.x, texture.mBoundingBox.mMax.x),
                                std::max(mBoundingBox.mMax.y, texture.mBoundingBox.mMax.y),
                                std::max(mBoundingBox.mMax.z, texture.mBoundingBox.mMax.z));
    mBoundingSphere.Merge(texture.mBoundingSphere);
    mTexelDensity = std::max(mTexelDensity, texture.mMaxObjAreaPerUVArea);
    const uint32_t bits[6] = {0x1, 0x2, 0x8, 0x4, 0x10, 0x20};
    for (int32_t i = 0; i < 6; ++i)
        mTextureFlags[i] = mTextureFlags[i] || (texture.mFlags.mFlags & bits[i]) != 0;
}

void RenderObject_Mesh::TextureInstance::SetFloat(float& member, float value, uint32_t bits)
{
    // An unchanged value stops here, so callbacks repeated with the same number cause no update.
    // After Release mpOwner is null, and a changed value is then stored without marking any
    // object.
    if (!FloatChanged(member, value))
        return;
    member = value;
    if (mpOwner)
        mpOwner->SetRenderDirty(bits);
}

void RenderObject_Mesh::TextureInstance::SetAlphaMode(const BlendMode& mode)
{
    if (mode.mVal == mAlphaMode)
        return;
    mAlphaMode = mode.mVal;
    if (mpOwner)
        mpOwner->SetRenderDirty(0x70);
}

void RenderObject_Mesh::TextureInstance::SetLightEnableRim(bool value)
{
    if (value == mbLightEnableRim)
        return;
    mbLightEnableRim = value;
    if (mpOwner)
        mpOwner->SetRenderDirty(0x02);
}

void RenderObject_Mesh::TextureInstance::SetLightColorDiffuse(const Color& color)
{
    if (color == mLightColorDiffuse)
        return;
    mLightColorDiffuse.r = color.r;
    mLightColorDiffuse.g = color.g;
    mLightColorDiffuse.b = color.b;
    if (mpOwner)
        mpOwner->SetRenderDirty(0x02);
}

void RenderObject_Mesh::TextureInstance::SetLightColorSpecular(const Color& color)
{
    if (color == mLightColorSpecular)
        return;
    mLightColorSpecular = color;
    if (mpOwner)
        mpOwner->SetRenderDirty(0x02);
}

// Makes the render texture at the first setter that needs one, so an instance whose scene, camera,
// size and clear-colour keys ask for nothing special has none. It receives the owner's scene as it
// is at that moment, or null without an owner. The instance owns the result and FreeOwned deletes
// it.
RenderTexture* RenderObject_Mesh::TextureInstance::EnsureRenderTexture()
{
    if (!mpRenderTexture)
    {
        mpRenderTexture = new RenderTexture(mpOwner ? mpOwner->GetScene() : nullptr);
        if (mpOwner)
            mpOwner->SetRenderDirty(0x04);
    }
    return mpRenderTexture;
}

void RenderObject_Mesh::TextureInstance::SetRenderScene(const Symbol& name)
{
    // An empty name alone is no reason to create a render texture. Once there is one, the empty
    // name is passed on too, so that it replaces an earlier name.
    if (!mpRenderTexture && name.IsEmpty())
        return;
    EnsureRenderTexture()->SetSceneName(name);
}

void RenderObject_Mesh::TextureInstance::SetRenderCamera(const Symbol& name)
{
    if (!mpRenderTexture && name.IsEmpty())
        return;
    EnsureRenderTexture()->SetCameraName(name);
}

void RenderObject_Mesh::TextureInstance::SetRenderSize(int32_t size)
{
    // While there is no render texture a size of 512 does not create one; 256 does. After that,
    // 512 is set like any other size. The clear colour (0, 0, 0, 1) is treated the same way below.
    if (!mpRenderTexture && size == 512)
        return;
    EnsureRenderTexture()->SetSize(size);
}

void RenderObject_Mesh::TextureInstance::SetRenderClearColor(const Color& color)
{
    if (!mpRenderTexture && color == Color(0, 0, 0, 1))
        return;
    EnsureRenderTexture()->SetClearColor(color);
}

void RenderObject_Mesh::TextureInstance::SetRenderScale(const Vector3& scale)
{
    // Steps shorter than 0.0001 are ignored, 1e-8 being that length squared: going from 1 to
    // 1.00005 on one axis is dropped, going to 1.001 is taken. The distance is measured from the
    // stored scale, so many small steps in one direction still get through in the end.
    if ((scale - mRenderScale).LengthSquared() < 1e-8f)
        return;
    mRenderScale = scale;
    if (mpOwner)
        mpOwner->SetRenderDirty(0x12);
}

void RenderObject_Mesh::TextureInstance::SetMoviePlayer(MoviePlayer* pPlayer)
{
    if (pPlayer == mpMoviePlayer)
        return;
    // The player is only pointed at: neither FreeOwned nor the destructor touches it, so whoever
    // owns it must set null here before it goes.
    mpMoviePlayer = pPlayer;
    if (mpOwner)
        mpOwner->SetRenderDirty(0x24);
}

R3Texture* RenderObject_Mesh::TextureInstance::GetTexture()
{
    // The pointer found once serves until the texture is released or the override changes, both of
    // which clear it. The handle is thus resolved once per texture and not at each call.
    if (mpCallbackTexture)
    {
        // Drawn this frame: the cache must not count it idle.
        if (HandleObjectInfo* pInfo = mhOverrideTexture.GetHandleObjectInfo())
            pInfo->mLastUsedFrame = ResourceClock::GetFrameNumber();
        return mpCallbackTexture;
    }
    if (mhOverrideTexture.IsEmpty())
        return nullptr;
    // When the handle yields no object nothing is remembered, and the next call tries again.
    mpCallbackTexture = mhOverrideTexture.GetObject();
    // Told when the texture goes, so that nothing draws with it afterwards.
    if (mpCallbackTexture)
        mpCallbackTexture->AddReleaseCallback(&TextureReleased, this);
    return mpCallbackTexture;
}

void RenderObject_Mesh::TextureInstance::SetOverrideTexture(const Handle<R3Texture>& texture)
{
    // Two handles to the same resource record count as the same texture, so repeating an override
    // neither drops the callback nor marks the object.
    if (texture.GetHandleObjectInfo() == mhOverrideTexture.GetHandleObjectInfo())
        return;
    // Must happen before the handle changes: GetTexture answers from the cached pointer first and
    // would go on returning the old texture.
    ForgetCallbackTexture();
    mhOverrideTexture = texture;
    if (mpOwner)
        mpOwner->SetRenderDirty(0x1C);
}

void RenderObject_Mesh::TextureInstance::SetTexture(const Handle<R3Texture>& texture)
{
    if (!texture.IsEmpty() && texture.GetObject())
    {
        // The lock keeps ApplyOverrides from resetting this instance to the mesh's own texture. It
        // does not stop an entry of the override map that names the texture: if the replacement
        // loads, it takes over and lifts the lock.
        mbOverrideLocked = true;
        SetOverrideTexture(texture);
        return;
    }
    // An empty or unloadable texture gives the choice back: the lock is lifted and the mesh's own
    // texture returns.
    mbOverrideLocked = false;
    SetOverrideTexture(mhTexture);
}

void RenderObject_Mesh::TextureInstance::RegisterPropertyCallbacks(int32_t kind, PropertySet* pProps)
{
    // The kind decides which keys exist. Kind 1 binds none and the others bind at least "Texture";
    // 4 adds the alpha and transform keys, 2 and 5 the bump scale, 11 the emissive intensity, and
    // 0 has the longest list. Binding reads no values: PrepareToDraw runs the new callbacks
    // afterwards, for the owners collected in its set.
    if (kind == 1 || !pProps)
        return;
    Bind<Handle<R3Texture>>(pProps, this, KeyOf(mKeyPrefix, "Texture"),
                            [](void* t, const Handle<R3Texture>& h) { TI(t)->SetTexture(h); });
    if (kind == 0 || kind == 4)
    {
        Bind<float>(pProps, this, KeyOf(mKeyPrefix, "Alpha"), &TexFloatKey<&TextureInstance::mAlpha, 0x02>);
        for (int32_t i = 0; i < 13; ++i)
            Bind<float>(pProps, this, KeyOf(mKeyPrefix, kUVWords[i]), kUVFns[size_t(i)]);
    }
    if (kind == 2 || kind == 5)
        Bind<float>(pProps, this, KeyOf(mKeyPrefix, "Bump Scale"), &TexFloatKey<&TextureInstance::mBumpScale, 0x02>);
    if (kind == 11)
        Bind<float>(pProps, this, KeyOf(mKeyPrefix, "Light Intensity Emissive"),
                    &TexFloatKey<&TextureInstance::mLightIntensityEmissive, 0x02>);
    if (kind != 0)
        return;
    Bind<BlendMode>(pProps, this, KeyOf(mKeyPrefix, "Alpha Mode"), [](void* t, const BlendMode& m) { TI(t)->SetAlphaMode(m); });
    Bind<float>(pProps, this, KeyOf(mKeyPrefix, "Alpha Ref"), &TexFloatKey<&TextureInstance::mAlphaRef, 0x12>);
    Bind<float>(pProps, this, KeyOf(mKeyPrefix, "Glow Intensity"), &TexFloatKey<&TextureInstance::mGlowIntensity, 0x02>);
    Bind<float>(pProps, this, KeyOf(mKeyPrefix, "Light Intensity"), &TexFloatKey<&TextureInstance::mLightIntensity, 0x02>);
    Bind<float>(pProps, this, KeyOf(mKeyPrefix, "Light Intensity Diffuse"),
                &TexFloatKey<&TextureInstance::mLightIntensityDiffuse, 0x02>);
    Bind<float>(pProps, this, KeyOf(mKeyPrefix, "Light Intensity Specular"),
                &TexFloatKey<&TextureInstance::mLightIntensitySpecular, 0x02>);
    Bind<bool>(pProps, this, KeyOf(mKeyPrefix, "Light Enable Rim"), [](void* t, const bool& v) { TI(t)->SetLightEnableRim(v); });
    Bind<Color>(pProps, this, KeyOf(mKeyPrefix, "Light Color Diffuse"),
                [](void* t, const Color& c) { TI(t)->SetLightColorDiffuse(c); });
    Bind<Color>(pProps, this, KeyOf(mKeyPrefix, "Light Color Specular"),
                [](void* t, const Color& c) { TI(t)->SetLightColorSpecular(c); });
    Bind<bool>(pProps, this, KeyOf(mKeyPrefix, "Visible"), [](void* t, const bool& v) { TI(t)->SetVisible(v); });
    Bind<Symbol>(pProps, this, KeyOf(mKeyPrefix, "Render Scene"), [](void* t, const Symbol& s) { TI(t)->SetRenderScene(s); });
    Bind<Symbol>(pProps, this, KeyOf(mKeyPrefix, "Render Camera"), [](void* t, const Symbol& s) { TI(t)->SetRenderCamera(s); });
    Bind<int32_t>(pProps, this, KeyOf(mKeyPrefix, "Render Size"), [](void* t, const int32_t& v) { TI(t)->SetRenderSize(v); });
    Bind<Color>(pProps, this, KeyOf(mKeyPrefix, "Render Clear Color"),
                [](void* t, const Color& c) { TI(t)->SetRenderClearColor(c); });
    Bind<float>(pProps, this, KeyOf(mKeyPrefix, "Gloss"), &TexFloatKey<&TextureInstance::mGloss, 0x02>);
    Bind<float>(pProps, this, KeyOf(mKeyPrefix, "Soft Depth Opacity"),
                &TexFloatKey<&TextureInstance::mSoftDepthOpacity, 0x02>);
}

void RenderObject_Mesh::TextureInstance::Release(PropertySet* pProps)
{
    // The instance usually sits in an array about to be cleared, so the property set and the
    // texture have to forget its address first. With the owner cleared, setters called later only
    // store their value.
    if (pProps)
        pProps->RemoveAllCallbacks(this);
    ForgetCallbackTexture();
    mpOwner = nullptr;
}

// ---------------------------------------------------------------- vertex-animation instances

RenderObject_Mesh::VertexAnimationInstance::VertexAnimationInstance(const VertexAnimationInstance& other)
{
    *this = other;
}

// Moves the two mixers out of the source although it is const, in the manner of TextureInstance's
// assignment. With both pointers nulled there, each mixer is destroyed by one instance only.
RenderObject_Mesh::VertexAnimationInstance& RenderObject_Mesh::VertexAnimationInstance::operator=(
    const VertexAnimationInstance& other)
{
    if (this == &other)
        return *this;
    Reset();
    auto& from = const_cast<VertexAnimationInstance&>(other);
    mpPositionMixer = from.mpPositionMixer;
    mpNormalMixer = from.mpNormalMixer;
    from.mpPositionMixer = nullptr;
    from.mpNormalMixer = nullptr;
    return *this;
}

RenderObject_Mesh::VertexAnimationInstance::~VertexAnimationInstance()
{
    Reset();
}

void RenderObject_Mesh::VertexAnimationInstance::Reset()
{
    // Walks the addresses of the two members rather than their values, so that each can be nulled
    // after its mixer is destroyed. A later Reset, such as the destructor's, then finds nothing to
    // do.
    for (AnimationValueInterfaceBase** pp : {&mpPositionMixer, &mpNormalMixer})
    {
        if (*pp && sHooks.mpDestroy)
            sHooks.mpDestroy(*pp);
        *pp = nullptr;
    }
}

// ---------------------------------------------------------------- mesh instances

namespace
{
// Gives the triangle set's three shared blocks back to their caches.
void ReleaseSharedBlocks(RenderObject_Mesh::TriangleSetInstance& set)
{
    // The numbers are the cache types, the same 4, 5 and 8 that LayoutTriangleSetParameters puts
    // into a set's mask. When a cache no longer exists the handle is only forgotten. Replacing the
    // handle by an empty one keeps a second call from giving the same block back twice.
    const std::pair<R3SharedParameterHandle*, int32_t> blocks[] = {
        {&set.mTextureBlock, 4}, {&set.mMaterialBlock, 5}, {&set.mOutlineBlock, 8}};
    for (const auto& [pHandle, type] : blocks)
    {
        if (R3ParameterBlockCache* pCache = R3SharedParameterBlocks::GetCache(type))
            pCache->Release(*pHandle);
        *pHandle = R3SharedParameterHandle();
    }
}
} // namespace

RenderObject_Mesh::MeshInstance::MeshInstance(const MeshInstance& other)
{
    *this = other;
}

RenderObject_Mesh::MeshInstance& RenderObject_Mesh::MeshInstance::operator=(const MeshInstance& other)
{
    if (this == &other)
        return *this;
    TakeOver(const_cast<MeshInstance&>(other));
    return *this;
}

// Both copy construction and assignment end here, so copying a mesh instance transfers it. The
// source keeps its resource handles but loses its buffers, vertex arrays, parameter block and mesh
// callback. Source and target must differ, as the assignment operator checks: with one instance on
// both sides, the buffers and the block would be destroyed before they could be taken over.
void RenderObject_Mesh::MeshInstance::TakeOver(MeshInstance& from)
{
    // Whatever this instance held is given back first; everything owned moves with the copy.
    DropVertexArrays();
    for (R3VertexBuffer** pp : {&mpAnimatedPositions, &mpAnimatedNormals, &mpVertexLightingStream})
        if (*pp)
        {
            R3RenderResource::Destroy(*pp);
            *pp = nullptr;
        }
    mpOwner = from.mpOwner;
    mBoundingSphere = from.mBoundingSphere;
    mBoundingBox = from.mBoundingBox;
    mhD3DMesh = from.mhD3DMesh;
    mhSceneProperties = from.mhSceneProperties;
    mhMeshProperties = from.mhMeshProperties;
    mTextureIndices = from.mTextureIndices;
    // The triangle sets' groups point into the parameter block and their shared blocks are
    // counted once: both move with the copy.
    ReleaseBlocks();
    mTriangleSets = from.mTriangleSets;
    mParameterBlock = from.mParameterBlock;
    from.mParameterBlock = nullptr;
    // The source's handles are overwritten and not released, because the counts now belong to this
    // instance's sets. Releasing them would give back blocks the copy still uses, and leaving them
    // would release each block a second time when the source goes.
    for (TriangleSetInstance& set : from.mTriangleSets)
    {
        set.mMaterialBlock = set.mTextureBlock = set.mOutlineBlock = R3SharedParameterHandle();
        set.mParameters = R3EffectParameterGroup();
    }
    mVertexAnimationInstances = from.mVertexAnimationInstances;
    mBonePaletteInstances = from.mBonePaletteInstances;
    mBoneIndices = from.mBoneIndices;
    mhSkeleton = from.mhSkeleton;
    mpBoundSkeleton = from.mpBoundSkeleton;
    mPositionAccumulator = from.mPositionAccumulator;
    mNormalAccumulator = from.mNormalAccumulator;
    mpAnimatedPositions = from.mpAnimatedPositions;
    mpAnimatedNormals = from.mpAnimatedNormals;
    mpVertexLightingStream = from.mpVertexLightingStream;
    from.mpAnimatedPositions = from.mpAnimatedNormals = from.mpVertexLightingStream = nullptr;
    // The mesh's change callback names the source: the copy registers its own at its next draw.
    if (from.mbMeshCallback)
        if (D3DMesh* pMesh = from.mhD3DMesh.GetHandleObjectInfo() && from.mhD3DMesh.GetHandleObjectInfo()->IsLoaded()
                                 ? from.mhD3DMesh.GetObject()
                                 : nullptr)
            pMesh->GetChangeCallbacks().RemoveForTarget(&from);
    from.mbMeshCallback = false;
    mbMeshCallback = false;
    // The source's arrays go: the copy builds its own (and registers with the mesh) at its next draw.
    from.DropVertexArrays();
    mbVertexArraysDirty = true;
    from.mbVertexArraysDirty = true;
    mbPositionsAnimated = from.mbPositionsAnimated;
    mbNormalsAnimated = from.mbNormalsAnimated;
    mbDeformable = from.mbDeformable;
    mbHasSoftDepthTest = from.mbHasSoftDepthTest;
    mbBuilt = from.mbBuilt;
    mbVisible = from.mbVisible;
}

RenderObject_Mesh::MeshInstance::~MeshInstance()
{
    // IsLoaded is asked before GetObject so that destroying an instance does not load a mesh
    // merely to take a callback off it. The callback holds this instance's address and must not
    // outlive it.
    if (mbMeshCallback && mhD3DMesh.GetHandleObjectInfo() && mhD3DMesh.GetHandleObjectInfo()->IsLoaded())
        if (D3DMesh* pMesh = mhD3DMesh.GetObject())
            pMesh->GetChangeCallbacks().RemoveForTarget(this);
    DropVertexArrays();
    for (R3VertexBuffer* p : {mpAnimatedPositions, mpAnimatedNormals, mpVertexLightingStream})
        if (p)
            R3RenderResource::Destroy(p);
    ReleaseBlocks();
}

void RenderObject_Mesh::MeshInstance::ReleaseBlocks()
{
    // The groups are emptied before the memory is freed, since their entries point into
    // mParameterBlock. The shared blocks go back to their caches in the same pass.
    for (TriangleSetInstance& set : mTriangleSets)
    {
        ReleaseSharedBlocks(set);
        set.mParameters = R3EffectParameterGroup();
    }
    std::free(mParameterBlock);
    mParameterBlock = nullptr;
}

void RenderObject_Mesh::MeshInstance::OnMeshChanged(D3DMesh*)
{
    // The mesh clears its callback list after telling; the arrays go now.
    mbMeshCallback = false;
    DropVertexArrays();
    mbVertexArraysDirty = true;
}

void RenderObject_Mesh::MeshInstance::DropVertexArrays()
{
    for (int32_t i = 0; i < 6; ++i)
    {
        // Bit i of mOwnedArrays tells whether array i belongs to this instance. With a mask of 5,
        // arrays 0 and 2 are destroyed and the other pointers are just dropped, since those arrays
        // have another owner.
        if (mVertexArrays[i] && (mOwnedArrays & (1u << i)))
            R3RenderResource::Destroy(mVertexArrays[i]);
        mVertexArrays[i] = nullptr;
    }
    mOwnedArrays = 0;
}

// ---------------------------------------------------------------- the object

RenderObject_Mesh::RenderObject_Mesh(const Ptr<Scene>& scene) : RenderObjectInterface(scene, eCategory_Mesh, ePosition_Append)
{
    // Registers the object in two of the scene's lists, and the destructor undoes both. An object
    // made without a scene joins neither.
    if (Scene* pScene = scene.Get())
    {
        pScene->SetMeshRegistered(this, true);
        pScene->AddAgentDrawable(&mAgentDrawable);
    }
}

RenderObject_Mesh::~RenderObject_Mesh()
{
    if (Scene* pScene = GetScene())
    {
        pScene->SetMeshRegistered(this, false);
        pScene->RemoveAgentDrawable(&mAgentDrawable);
    }
    // From here on the order follows the agent pointer: clearing the texture instances and
    // releasing the mesh instances both reach the property set through mpAgent to remove their
    // callbacks. It may therefore be cleared only after them and after the object's own callbacks.
    ReleaseLightEnvNode();
    if (mpParameterBuffer)
        R3RenderResource::Destroy(mpParameterBuffer);
    mpParameterBuffer = nullptr;
    ClearTextureInstances();
    ClearLightGroupInstances();
    for (int32_t i = 0; i < GetMeshInstanceCount(); ++i)
        ReleaseMeshInstance(GetMeshInstance(i));
    mMeshInstanceList.Clear();
    if (mpAgent)
        if (PropertySet* pProps = mpAgent->GetAgentProps())
            pProps->RemoveAllCallbacks(this);
    mpAgent = nullptr;
    mDrawReference.Clear();
}

MetaClassDescription* RenderObject_Mesh::GetMetaClassDescription()
{
    return ::GetMetaClassDescription<RenderObject_Mesh>();
}

void RenderObject_Mesh::CreateModuleProps(PropertySet& set)
{
    // The type of each value fixes the type stored under its key, and a KeyFn ignores every other
    // type. A changed literal must therefore keep to its Bind<T>: with 1 in place of 1.0f, "Render
    // Global Scale" would no longer reach SetObjectScale.
    auto put = [&](const char* key, const auto& value) { set.SetKeyValue(Symbol(key), value, true); };
    put("D3D Mesh", Handle<D3DMesh>());
    put("D3D Mesh List", DCArray<Handle<D3DMesh>>());
    put("Camera Facing", false);
    put("Camera Facing Type", CameraFacingTypes());
    put("Render Global Scale", 1.0f);
    put("Render Axis Scale", Vector3(1, 1, 1));
    put("Render Layer", int32_t(0));
    put("Render Depth Test", true);
    put("Render Depth Write", true);
    put("Render Depth Write Alpha", false);
    put("Render 3D Alpha", false);
    put("Render Vertex Shader", String());
    put("Render Pixel Shader", String());
    put("Render Texture Overrides", Map<String, String>());
    put("Render LightMap Overrides", Map<String, String>());
    put("Render Lighting Groups", Map<Symbol, Symbol>());
    put("Render Shadow Cast Group", Symbol());
    put("Render Shadow Receive Group", Symbol());
    // A negative value means no constant alpha: SetConstantAlpha then leaves mbConstantAlpha
    // false. Zero could not serve for this, as it is a proper alpha.
    put("Render Constant Alpha", -1.0f);
    put("Render Color Write", true);
    put("Render Force As Alpha", false);
    put("Render Receive Shadows Intensity", false);
    put("Render Depth Test Function", ZTestFunction());
    put("Render Share Skeleton With Agent", String());
    put("Render Cull", true);
    put("Cast Shadow", false);
    put("Receive Shadows", true);
    put("Receive Shadow Intensity", 1.0f);
    put("High Quality Shadow", false);
    put("Render Toon Outline", true);
    put("Toon Outline Color", Color(0, 0, 0, 1));
    put("Override Toon Outline Color", false);
    put("Receive Shadows Decal", false);
    put("Receive Shadows Doublesided", false);
    put("Fog Override settings", false);
    put("Fog Mesh Enabled", false);
    put("Fog Mesh Color", Color(1, 1, 1, 1));
    put("Fog Mesh Near Plane", 1.0f);
    put("Fog Mesh Far Plane", 20.0f);
    put("Motion Blur Enabled", true);
    put("Render Sorted Alpha Ref", 0.5f);
    put("Render FX Color Enabled", true);
    put("Render Emission Color", Color(0, 0, 0, 0));
    put("Render Color Correction", 0.0f);
    put("Render Constant Alpha Multiply", 1.0f);
    put("Render Ambient Occlusion", 1.0f);
    put("Render Ambient Occlusion Falloff", 1.0f);
    put("Render Ambient Occlusion Lightmap", 0.5f);
    put("Render Diffuse Color", Color(1, 1, 1, 1));
    put("Render Specular Color", Color(1, 1, 1, 1));
    put("Render Specular Intensity", 1.0f);
    put("Render Rim Bump Scale", 1.0f);
    put("Render Static", false);
    EnumRenderMaskWrite maskWrite;
    maskWrite.mVal = 1; // none
    put("Render Mask Write", maskWrite);
    EnumRenderMaskTest maskTest;
    maskTest.mVal = 1; // none
    put("Render Mask Test", maskTest);
    put("Render Disable Light Bake", false);
    put("Render Brush Scale", 1.0f);
    put("Render Brush Near Detail Bias", 0.0f);
    put("Render Brush Far Detail Bias", 0.0f);
    put("Render Brush Scale By Vertex", false);
    put("Render Brush Force Enable", false);
    put("Render LightEnv Reflection Enable", false);
    put("Render LightEnv Enable", false);
    put("Render LightEnv Intensity", 1.0f);
    put("Render LightEnv Reflection Intensity", 1.0f);
    put("Render LightEnv Node", Symbol("Head"));
    put("Force Write Linear Depth", false);
    put("Render After Post-Effects", false);
    put("Render Auto Focus Enable", false);
}

void RenderObject_Mesh::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!agent || !agent->mpNode || !AgentUsesModule(agent, moduleProps))
        return;
    // One mesh object per node: a repeated attach finds the first and returns before anything is
    // allocated.
    if (agent->mpNode->GetObjData<RenderObject_Mesh>(Symbol()))
        return;
    auto* pMesh = new RenderObject_Mesh(Ptr<Scene>(agent->GetScene()));
    // Binding also runs the callbacks, so the object already carries its mesh handles and settings
    // when the node receives it. The meshes themselves are built later, in PrepareToDraw.
    pMesh->BindPropertyCallbacks(agent);
    agent->mpNode->AddObjData(pMesh, Symbol());
    agent->mpNode->AddListener(pMesh);
}

void RenderObject_Mesh::RegisterTypes()
{
    // Scene files name these by symbol.
    ::GetMetaClassDescription<D3DMesh>();
    ::GetMetaClassDescription<Handle<D3DMesh>>();
    ::GetMetaClassDescription<DCArray<Handle<D3DMesh>>>();
    ::GetMetaClassDescription<RenderObject_Mesh>();
    // The types of the module's keys: reading "module_renderable.prop" needs each described.
    ::GetMetaClassDescription<CameraFacingTypes>();
    ::GetMetaClassDescription<ZTestFunction>();
    ::GetMetaClassDescription<EnumRenderMaskWrite>();
    ::GetMetaClassDescription<EnumRenderMaskTest>();
    ::GetMetaClassDescription<Map<String, String>>();
    ::GetMetaClassDescription<Map<Symbol, Symbol>>();
}

void RenderObject_Mesh::Install()
{
    RegisterTypes();
    SetAgentModuleAttach("RenderObject_Mesh", &AttachToAgent);
    SetAgentModuleDefaults("module_renderable.prop", &CreateModuleProps);
    // These hooks are read, extended and written back, so entries set elsewhere stay. The
    // shadow-caster table further down is filled from a fresh one and replaces what was there.
    SceneRenderHooks hooks = GetSceneRenderHooks();
    hooks.mpGetMeshWorldSphere = &MeshWorldSphere;
    hooks.mpMeshReceivesShadows = [](RenderObject_Mesh* pMesh) { return pMesh && pMesh->mbReceiveShadowsNew; };
    hooks.mpDestroyParameterBuffer = [](R3EffectParameterBuffer* pBuffer) { R3RenderResource::Destroy(pBuffer); };
    SetSceneRenderHooks(hooks);
    ShadowCasterHooks casters;
    casters.mpCastsShadow = &MeshCastsShadow;
    casters.mpGetCasterBounds = [](RenderObjectInterface* pObject, Vector3& centre, Vector3 corners[8]) {
        if (RenderObject_Mesh* pMesh = pObject ? pObject->GetMesh() : nullptr)
            pMesh->GetShadowCasterBounds(centre, corners);
    };
    casters.mpReceivesShadow = &MeshReceivesShadow;
    // A receiver's sphere grows with the object's scale, as its culling sphere does: a floor
    // scaled up receives shadows over all of it, not only within its unscaled mesh's sphere.
    casters.mpGetWorldSphere = [](RenderObjectInterface* pObject, Sphere& out) {
        RenderObject_Mesh* pMesh = pObject ? pObject->GetMesh() : nullptr;
        if (!pMesh)
            return false;
        Transform world;
        if (pMesh->mpAgent && pMesh->mpAgent->mpNode)
            world = pMesh->mpAgent->mpNode->GetGlobalTransform();
        // The centre is scaled before it is rotated and moved. With mMaxScale 2, a local centre of
        // (1, 0, 0), radius 3 and an unrotated object at (10, 0, 0), the sphere has its centre at
        // (12, 0, 0) and radius 6. The largest axis scale serves for all directions.
        out = Sphere((pMesh->mBoundingSphere.mCenter * pMesh->mMaxScale) * world.mRot + world.mTrans,
                     pMesh->mBoundingSphere.mRadius * pMesh->mMaxScale);
        return true;
    };
    SetShadowCasterHooks(casters);
}

void RenderObject_Mesh::BindPropertyCallbacks(const Ptr<Agent>& agent)
{
    mpAgent = agent.Get();
    if (mpAgent)
    {
        mName = mpAgent->mNameSymbol;
        // The object starts where its agent stands: its first world update then finds no move,
        // and the previous world matrix of its first frame is that place.
        mQualityLevel = RenderQuality::GetCurQualityLevel();
        mWorldTransform = mpAgent->GetWorldTransform();
        mWorldMatrix = Matrix4::FromRotationTranslation(mWorldTransform.mRot, mWorldTransform.mTrans);
        // The inverse of a rotation followed by a move is the opposite rotation together with the
        // negated move turned by it: an unrotated object at (5, 0, 0) gets the inverse move (-5,
        // 0, 0). The conjugate stands for the opposite rotation only while the quaternion has unit
        // length.
        const Quaternion inverse = mWorldTransform.mRot.Conjugate();
        mInverseWorldMatrix = Matrix4::FromRotationTranslation(inverse, (mWorldTransform.mTrans * -1.0f) * inverse);
    }
    PropertySet* p = agent ? agent->GetAgentProps() : nullptr;
    // Without a property set the object keeps its member defaults and nothing is bound. The world
    // transform above has been taken over by then, if there is an agent.
    if (!p)
        return;
    auto key = [](const char* k) { return Symbol(k); };
    // The interface part's keys call that part; the mesh owns their callbacks.
    RenderObjectInterface* pPart = this;
    p->AddKeyCallback(key("Runtime: Visible"), new MethodComplexImpl<RenderObjectInterface, void (RenderObjectInterface::*)(bool)>(
                                                   pPart, &RenderObjectInterface::SetVisible, this));
    Bind<Handle<D3DMesh>>(p, this, key("D3D Mesh"), [](void* t, const Handle<D3DMesh>& h) { M(t)->SetMesh(h); });
    Bind<DCArray<Handle<D3DMesh>>>(p, this, key("D3D Mesh List"),
                                   [](void* t, const DCArray<Handle<D3DMesh>>& l) { M(t)->SetMeshList(l); });
    Bind<bool>(p, this, key("Camera Facing"), &BoolStore<&RenderObject_Mesh::mbCameraFacing>);
    Bind<CameraFacingTypes>(p, this, key("Camera Facing Type"),
                            [](void* t, const CameraFacingTypes& v) { M(t)->mCamFacingType = v; });
    Bind<float>(p, this, key("Render Global Scale"), [](void* t, const float& v) { M(t)->SetObjectScale(v); });
    Bind<Vector3>(p, this, key("Render Axis Scale"), [](void* t, const Vector3& v) { M(t)->SetAxisScale(v); });
    p->AddKeyCallback(key("Render Layer"), new MethodComplexImpl<RenderObjectInterface, void (RenderObjectInterface::*)(int32_t)>(
                                               pPart, &RenderObjectInterface::SetRenderLayer, this));
    // In the bindings through BoolKey and FloatKey the number is the set of dirty bits raised when
    // the value changes; those through BoolStore raise none. A new key needs the bits of the data
    // it feeds, or a change would not reach what is drawn.
    Bind<bool>(p, this, key("Render Depth Test"), &BoolKey<&RenderObject_Mesh::mbZTest, 0x10>);
    Bind<bool>(p, this, key("Render Depth Write"), &BoolKey<&RenderObject_Mesh::mbZWrite, 0x10>);
    Bind<bool>(p, this, key("Render Depth Write Alpha"), &BoolStore<&RenderObject_Mesh::mbZWriteAlpha>);
    Bind<bool>(p, this, key("Render 3D Alpha"), &BoolStore<&RenderObject_Mesh::mbZ3DAlpha>);
    Bind<Map<String, String>>(p, this, key("Render Texture Overrides"),
                              [](void* t, const Map<String, String>& m) { M(t)->SetTextureOverrides(m); });
    Bind<Map<String, String>>(p, this, key("Render LightMap Overrides"),
                              [](void* t, const Map<String, String>& m) { M(t)->SetLightMapOverrides(m); });
    Bind<Map<Symbol, Symbol>>(p, this, key("Render Lighting Groups"),
                              [](void* t, const Map<Symbol, Symbol>& m) { M(t)->SetLightingGroups(m); });
    Bind<Symbol>(p, this, key("Render Shadow Cast Group"), [](void* t, const Symbol& s) { M(t)->SetShadowCastGroup(s); });
    Bind<Symbol>(p, this, key("Render Shadow Receive Group"), [](void* t, const Symbol& s) { M(t)->SetShadowReceiveGroup(s); });
    Bind<float>(p, this, key("Render Constant Alpha"), [](void* t, const float& v) { M(t)->SetConstantAlpha(v); });
    Bind<float>(p, this, key("Render Constant Alpha Multiply"), &FloatKey<&RenderObject_Mesh::mAlphaMultiply, 0x12>);
    Bind<bool>(p, this, key("Render Color Write"), &BoolKey<&RenderObject_Mesh::mbColorWrite, 0x10>);
    Bind<bool>(p, this, key("Render Force As Alpha"), &BoolStore<&RenderObject_Mesh::mbForceAsAlpha>);
    Bind<ZTestFunction>(p, this, key("Render Depth Test Function"), [](void* t, const ZTestFunction& f) {
        if (f.mZTestType == M(t)->mZFunc.mZTestType)
            return;
        M(t)->mZFunc = f;
        M(t)->SetRenderDirty(0x10);
    });
    Bind<String>(p, this, key("Render Share Skeleton With Agent"),
                 [](void* t, const String& s) { M(t)->mSharedSkeletonAgentName = Symbol(s); });
    Bind<bool>(p, this, key("Render Cull"), &BoolStore<&RenderObject_Mesh::mbCulling>);
    Bind<bool>(p, this, key("Cast Shadow"), [](void* t, const bool& v) { M(t)->SetCastShadows(v); });
    Bind<bool>(p, this, key("Motion Blur Enabled"), [](void* t, const bool& v) { M(t)->SetMotionBlurEnabled(v); });
    Bind<bool>(p, this, key("Render Toon Outline"), [](void* t, const bool& v) { M(t)->SetRenderToonOutline(v); });
    Bind<bool>(p, this, key("Override Toon Outline Color"), [](void* t, const bool& v) { M(t)->SetOverrideToonOutlineColor(v); });
    Bind<Color>(p, this, key("Toon Outline Color"), [](void* t, const Color& c) { M(t)->SetToonOutlineColor(c); });
    Bind<bool>(p, this, key("Receive Shadows"), [](void* t, const bool& v) { M(t)->SetReceiveShadows(v); });
    Bind<float>(p, this, key("Receive Shadow Intensity"), &FloatKey<&RenderObject_Mesh::mRecShadowsIntensity, 0x02>);
    Bind<bool>(p, this, key("Receive Shadows Decal"), &BoolKey<&RenderObject_Mesh::mbRecieveShadowsDecal, 0x08>);
    Bind<bool>(p, this, key("Receive Shadows Doublesided"), &BoolKey<&RenderObject_Mesh::mbRecieveShadowsDoublesided, 0x01>);
    Bind<bool>(p, this, key("Fog Override settings"), &BoolKey<&RenderObject_Mesh::mbFogOverride, 0x02>);
    Bind<bool>(p, this, key("Fog Mesh Enabled"), &BoolKey<&RenderObject_Mesh::mbFogEnabled, 0x02>);
    Bind<Color>(p, this, key("Fog Mesh Color"), [](void* t, const Color& c) {
        // SetFogColor takes a reference it could write to, which the const key value cannot bind
        // to, so a local copy is passed.
        Color colour = c;
        M(t)->SetFogColor(colour);
    });
    Bind<float>(p, this, key("Fog Mesh Near Plane"), &FloatKey<&RenderObject_Mesh::mFogNearPlane, 0x02>);
    Bind<float>(p, this, key("Fog Mesh Far Plane"), &FloatKey<&RenderObject_Mesh::mFogFarPlane, 0x02>);
    Bind<float>(p, this, key("Render Sorted Alpha Ref"), &FloatKey<&RenderObject_Mesh::mSortedAlphaRef, 0x12>);
    Bind<bool>(p, this, key("Render FX Color Enabled"), &BoolKey<&RenderObject_Mesh::mbFXColorActive, 0x20>);
    Bind<Color>(p, this, key("Render Emission Color"), [](void* t, const Color& c) { M(t)->SetEmissionColor(c); });
    Bind<float>(p, this, key("Render Color Correction"), [](void* t, const float& v) { M(t)->SetColorCorrection(v); });
    Bind<float>(p, this, key("Render Ambient Occlusion"), &FloatKey<&RenderObject_Mesh::mAmbientOcclusion, 0x02>);
    Bind<float>(p, this, key("Render Ambient Occlusion Lightmap"),
                &FloatKey<&RenderObject_Mesh::mAmbientOcclusionLightmap, 0x02>);
    Bind<float>(p, this, key("Render Ambient Occlusion Falloff"),
                &FloatKey<&RenderObject_Mesh::mAmbientOcclusionFalloff, 0x02>);
    Bind<Color>(p, this, key("Render Diffuse Color"),
                [](void* t, const Color& c) { M(t)->SetColorKey(M(t)->mDiffuseColor, c, 0x02, 4, false); });
    Bind<Color>(p, this, key("Render Specular Color"),
                [](void* t, const Color& c) { M(t)->SetColorKey(M(t)->mSpecularColor, c, 0x02, 4, false); });
    Bind<float>(p, this, key("Render Specular Intensity"), &FloatKey<&RenderObject_Mesh::mSpecularIntensity, 0x02>);
    Bind<float>(p, this, key("Render Rim Bump Scale"), &FloatKey<&RenderObject_Mesh::mRimBumpScale, 0x02>);
    Bind<bool>(p, this, key("Force Write Linear Depth"), &BoolKey<&RenderObject_Mesh::mbForceLinearDepthWrite, 0x12>);
    Bind<bool>(p, this, key("Render After Post-Effects"), &BoolKey<&RenderObject_Mesh::mbRenderAfterPostEffects, 0x10>);
    Bind<bool>(p, this, key("Render Static"), [](void* t, const bool& v) { M(t)->SetRenderCategoryFlag(eCategory_Static, v); });
    Bind<EnumRenderMaskWrite>(p, this, key("Render Mask Write"), [](void* t, const EnumRenderMaskWrite& e) {
        if (e.mVal != M(t)->mRenderMaskWrite)
        {
            M(t)->mRenderMaskWrite = e.mVal;
            M(t)->SetRenderDirty(0x10);
        }
    });
    Bind<EnumRenderMaskTest>(p, this, key("Render Mask Test"), [](void* t, const EnumRenderMaskTest& e) {
        if (e.mVal != M(t)->mRenderMaskTest)
        {
            M(t)->mRenderMaskTest = e.mVal;
            M(t)->SetRenderDirty(0x10);
        }
    });
    Bind<bool>(p, this, key("Render Disable Light Bake"), [](void* t, const bool& v) { M(t)->SetDisableLightBake(v); });
    Bind<float>(p, this, key("Render Brush Scale"), &FloatKey<&RenderObject_Mesh::mBrushScale, 0x01>);
    Bind<float>(p, this, key("Render Brush Near Detail Bias"), &FloatKey<&RenderObject_Mesh::mBrushNearDetailBias, 0x01>);
    Bind<float>(p, this, key("Render Brush Far Detail Bias"), &FloatKey<&RenderObject_Mesh::mBrushFarDetailBias, 0x01>);
    Bind<bool>(p, this, key("Render Brush Scale By Vertex"), &BoolKey<&RenderObject_Mesh::mbBrushScaleByVertex, 0x01>);
    Bind<bool>(p, this, key("Render Brush Force Enable"), &BoolKey<&RenderObject_Mesh::mbBrushForceEnable, 0x01>);
    Bind<bool>(p, this, key("Render LightEnv Enable"), &BoolKey<&RenderObject_Mesh::mbLightEnvEnable, 0x88>);
    Bind<bool>(p, this, key("Render LightEnv Reflection Enable"),
               &BoolKey<&RenderObject_Mesh::mbLightEnvReflectionEnable, 0x20>);
    Bind<Symbol>(p, this, key("Render LightEnv Node"), [](void* t, const Symbol& s) { M(t)->SetLightEnvNode(s); });
    Bind<float>(p, this, key("Render LightEnv Intensity"), &FloatKey<&RenderObject_Mesh::mLightEnvIntensity, 0x08>);
    Bind<float>(p, this, key("Render LightEnv Reflection Intensity"),
                &FloatKey<&RenderObject_Mesh::mLightEnvReflectionIntensity, 0x08>);
    Bind<bool>(p, this, key("Render Auto Focus Enable"), [](void* t, const bool& v) {
        if (Scene* pScene = M(t)->GetScene())
            pScene->SetAutoFocusMesh(M(t), v);
    });
    // Comes after all the bindings, since it hands the present value of each bound key to its
    // callback. Setting the mesh here leaves mbPreparedToDraw false, which sends the object
    // through PrepareToDraw.
    p->CallAllCallbacks(this);
    // A skinned object moves to the scene's insertion mark in the render list.
    if (GetSkeletonInstance())
        if (Scene* pScene = GetScene())
        {
            // Taken out first because it is already in the list, having been constructed with
            // ePosition_Append; linking it again without that would put it there twice.
            pScene->RemoveRenderObject(this);
            pScene->AddRenderObject(this, 1);
        }
}

// ---------------------------------------------------------------- object callbacks

void RenderObject_Mesh::SetFloatKey(float& member, float value, uint32_t bits)
{
    if (!FloatChanged(member, value))
        return;
    member = value;
    SetRenderDirty(bits);
}

void RenderObject_Mesh::SetBoolKey(bool& member, bool value, uint32_t bits)
{
    if (member == value)
        return;
    member = value;
    SetRenderDirty(bits);
}

void RenderObject_Mesh::SetColorKey(Color& member, const Color& value, uint32_t bits, int32_t components, bool storeAlpha)
{
    const float a[4] = {member.r, member.g, member.b, member.a};
    const float b[4] = {value.r, value.g, value.b, value.a};
    bool changed = false;
    // components limits how many of r, g, b and a are compared, and storeAlpha decides separately
    // whether alpha is written. The fog colour uses four and stores alpha; the diffuse and
    // specular keys leave the member's alpha as it was.
    for (int32_t i = 0; i < components; ++i)
        changed = changed || FloatChanged(a[i], b[i]);
    if (!changed)
        return;
    member.r = value.r;
    member.g = value.g;
    member.b = value.b;
    if (storeAlpha)
        member.a = value.a;
    SetRenderDirty(bits);
}

void RenderObject_Mesh::SetEmissionColor(const Color& color)
{
    // Alpha is neither compared nor written, because that component holds the colour correction.
    if (!FloatChanged(mConstantEmission.r, color.r) && !FloatChanged(mConstantEmission.g, color.g) &&
        !FloatChanged(mConstantEmission.b, color.b))
        return;
    mConstantEmission.r = color.r;
    mConstantEmission.g = color.g;
    mConstantEmission.b = color.b;
    SetRenderDirty(0x02);
}

void RenderObject_Mesh::SetColorCorrection(float value)
{
    // The correction lives in the alpha of mConstantEmission, beside the emission colour. Either
    // key can change its part without disturbing the other only because SetEmissionColor keeps to
    // r, g and b.
    SetFloatKey(mConstantEmission.a, value, 0x02);
}

void RenderObject_Mesh::RecomputeScale()
{
    // Example: axis scale (1, -3, 2) and object scale 0.5 give mScale (0.5, -1.5, 1). Magnitudes
    // count for the maximum, so mMaxScale is 1.5 and mbScaledUp is true although the largest
    // signed value is only 1. Both scale setters must end here to keep the three values in step.
    mScale = Vector3(mAxisScale.x * mObjectScale, mAxisScale.y * mObjectScale, mAxisScale.z * mObjectScale);
    mMaxScale = std::max({std::fabs(mScale.x), std::fabs(mScale.y), std::fabs(mScale.z)});
    mbScaledUp = mMaxScale > 1.0f;
    SetRenderDirty(0x01);
}

void RenderObject_Mesh::SetObjectScale(float value)
{
    if (!FloatChanged(mObjectScale, value))
        return;
    mObjectScale = value;
    SetRenderDirty(0x12);
    RecomputeScale();
}

void RenderObject_Mesh::SetAxisScale(const Vector3& value)
{
    const Vector3 d = value - mAxisScale;
    // A NaN component makes the distance NaN, which is never below the threshold.
    if (d.LengthSquared() < 1e-8f)
        return;
    mAxisScale = value;
    SetRenderDirty(0x12);
    RecomputeScale();
}

void RenderObject_Mesh::SetConstantAlpha(float value)
{
    // All negative values become -1, so a change from -0.5 to -2 is no change and marks nothing.
    // Zero passes as a real alpha and turns mbConstantAlpha on.
    if (value < 0.0f)
        value = -1.0f;
    if (!FloatChanged(mAlphaStreamValue, value))
        return;
    mAlphaStreamValue = value;
    mbConstantAlpha = value >= 0.0f;
    SetRenderDirty(0x12);
}

void RenderObject_Mesh::SetShadowCastGroup(const Symbol& name)
{
    if (name == mShadowCastGroupName)
        return;
    mShadowCastGroupName = name;
    // The group itself is looked up in BuildLightGroupInstances, which PrepareToDraw reaches only
    // while this flag is false. Mesh instances that are already built are not built again by this.
    mbPreparedToDraw = false;
}

void RenderObject_Mesh::SetShadowReceiveGroup(const Symbol& name)
{
    if (name == mShadowReceiveGroupName)
        return;
    mShadowReceiveGroupName = name;
    mbPreparedToDraw = false;
}

void RenderObject_Mesh::SetDisableLightBake(bool value)
{
    if (value == mbDisableLightBake)
        return;
    // Turning baking off unbakes every record at once.
    if (value)
        for (int32_t i = 0; i < mLightGroupInstances.GetSize(); ++i)
        {
            LightGroupInstance& instance = mLightGroupInstances[i];
            for (LightGroupInstance::LightSlot& slot : instance.mLights)
                slot.mbTransitionFinished = false;
            for (DCArray<LightGroupInstance::SHLightEntry>* list : {&instance.mSHLights, &instance.mSecondarySHLights})
                for (int32_t k = 0; k < list->GetSize(); ++k)
                    (*list)[k].mbTransitionFinished = false;
            instance.mbLightsChanged = true;
        }
    mbDisableLightBake = value;
    SetRenderDirty(0x08);
}

void RenderObject_Mesh::SetLightEnvNode(const Symbol& name)
{
    if (name == mLightEnvNodeName)
        return;
    mLightEnvNodeName = name;
    // Looked up again by name at the next light-environment update.
    ReleaseLightEnvNode();
}

void RenderObject_Mesh::SetReceiveShadows(bool value)
{
    if (value == mbReceiveShadowsNew)
        return;
    mbReceiveShadowsNew = value;
    SetRenderDirty(0x08);
    if (Scene* pScene = GetScene())
        pScene->MarkChanged();
}

void RenderObject_Mesh::SetLightingGroups(const Map<Symbol, Symbol>& groups)
{
    // The sizes are compared first because this form of std::equal reads the second map as far as
    // the first one goes, which would run past the end of a shorter one.
    if (groups.size() == mLightGroups.size() && std::equal(groups.begin(), groups.end(), mLightGroups.begin()))
        return;
    mLightGroups = groups;
    mbPreparedToDraw = false;
}

void RenderObject_Mesh::SetMesh(const Handle<D3DMesh>& mesh)
{
    if (mesh.GetHandleObjectInfo() == mBaseMeshInstance.mhD3DMesh.GetHandleObjectInfo())
        return;
    // Released while the old handle is still in place, since ReleaseMeshInstance needs it to find
    // the mesh that holds the change callback.
    ReleaseMeshInstance(mBaseMeshInstance);
    mBaseMeshInstance.mhD3DMesh = mesh;
    // The new mesh is not built yet, so this only takes the old one out of the bounds. Its own
    // extent is added when PrepareToDraw builds it and updates the bounds again.
    UpdateBounds();
    mbPreparedToDraw = false;
}

void RenderObject_Mesh::SetMeshList(const DCArray<Handle<D3DMesh>>& list)
{
    std::vector<HandleObjectInfo*> usable;
    for (int32_t i = 0; i < list.GetSize(); ++i)
    {
        // Only whether the mesh exists: loading it here would stall the frame's callbacks, and
        // a mesh that fails to load still keeps its place (its instance stays unbuilt). A record
        // the cache unloaded was found before; a failed load does not tell that it is missing.
        HandleObjectInfo* pInfo = list[i].GetHandleObjectInfo();
        if (pInfo && (pInfo->IsLoaded() || pInfo->GetObjectPointer() || pInfo->HasFlag(HandleObjectInfo::eFlag_Unloaded) ||
                      pInfo->ResourceExists()))
            usable.push_back(pInfo);
    }
    // Unchanged when the count of usable entries is the list's and each instance's mesh is
    // among the entries (usable or not).
    bool same = int32_t(usable.size()) == mMeshInstanceList.GetSize();
    // The order of the entries does not count: instances of A and B compared with the list B, A
    // are left as they stand.
    for (int32_t i = 0; same && i < mMeshInstanceList.GetSize(); ++i)
    {
        HandleObjectInfo* pInfo = mMeshInstanceList[i].mhD3DMesh.GetHandleObjectInfo();
        same = false;
        for (int32_t j = 0; !same && j < list.GetSize(); ++j)
            same = list[j].GetHandleObjectInfo() == pInfo;
    }
    if (same)
        return;
    // Each old instance is released before the array is resized. The destructor of a mesh instance
    // does not take its "Visible" callback off the agent's set or remove the mesh's properties
    // from the scene's; only ReleaseMeshInstance does.
    for (int32_t i = 0; i < mMeshInstanceList.GetSize(); ++i)
        ReleaseMeshInstance(mMeshInstanceList[i]);
    mMeshInstanceList.SetSize(int32_t(usable.size()));
    for (size_t i = 0; i < usable.size(); ++i)
        mMeshInstanceList[int32_t(i)].mhD3DMesh = Handle<D3DMesh>(usable[i]);
    UpdateBounds();
    mbPreparedToDraw = false;
}

// ---------------------------------------------------------------- preparation

void RenderObject_Mesh::PrepareToDraw(void*)
{
    PrepareToDraw();
}

void RenderObject_Mesh::PrepareToDraw()
{
    if (mbPreparedToDraw)
        return;
    // Raised before the work and not after it. The callbacks run below include SetTextureOverrides
    // and SetLightMapOverrides, which ignore their maps while the flag is false, and a nested call
    // to this method returns at once.
    mbPreparedToDraw = true;
    if (!mpParameterBuffer)
    {
        mpParameterBuffer = new R3EffectParameterBuffer();
        mpParameterBuffer->AllocateFor(kObjectParameters, 0);
    }
    // Collects the addresses of the mesh and texture instances that register callbacks during this
    // pass. CallKeyCallbacksOfOwners takes the set and so gives the current values to the new
    // owners.
    Set<void*> built;
    for (int32_t i = 0; i < GetMeshInstanceCount(); ++i)
        if (!GetMeshInstance(i).mbBuilt)
            BuildMeshInstance(GetMeshInstance(i), built);
    if (!built.empty())
    {
        BuildTextureInstances(built);
        UpdateBounds();
        if (PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr)
        {
            // The overrides reach the new texture instances again with the frame's deferred
            // callbacks; what this preparation registered hears the current values now.
            pProps->MarkKeyChanged(Symbol("Render Texture Overrides"));
            // The object joins its own set of owners, so its callbacks run again too: the
            // light-map overrides, for one, could do nothing before there were texture instances.
            built.insert(this);
            pProps->CallKeyCallbacksOfOwners(built);
        }
        for (int32_t i = 0; i < GetMeshInstanceCount(); ++i)
        {
            MeshInstance& instance = GetMeshInstance(i);
            if (instance.mbVisible && !instance.mhD3DMesh.IsEmpty() && instance.mhD3DMesh.GetObject())
                LoadOverrideTextures(instance);
        }
    }
    // Runs even when no mesh was built, because a changed lighting or shadow group name also leads
    // here. It comes after the texture instances, whose names choose the groups.
    BuildLightGroupInstances();
}

void RenderObject_Mesh::LoadOverrideTextures(MeshInstance& instance)
{
    for (int32_t kind = 0; kind < kTextureKindCount; ++kind)
        for (int32_t i = 0; i < instance.mTextureIndices[kind].GetSize(); ++i)
        {
            const int32_t index = instance.mTextureIndices[kind][i];
            // An index without a matching instance is skipped, so indices and instances need not
            // agree for this loop to stay within the array.
            if (index < 0 || index >= mTextureInstances[kind].GetSize())
                continue;
            Handle<R3Texture>& handle = mTextureInstances[kind][index].mhOverrideTexture;
            HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
            if (!pInfo)
                continue;
            // Called for the loading alone, the result is not needed. The frame stamp that follows
            // marks the texture as used in this frame, so a freshly loaded one does not look idle
            // before its first draw.
            if (!handle.IsLoaded())
                handle.GetObject();
            pInfo->mLastUsedFrame = ResourceClock::GetFrameNumber();
        }
}

void RenderObject_Mesh::BuildMeshInstance(MeshInstance& instance, Set<void*>& built)
{
    if (instance.mbBuilt)
        return;
    instance.mpOwner = this;
    instance.mbVertexArraysDirty = true;
    instance.mbVisible = true;
    D3DMesh* pMesh = instance.mhD3DMesh.IsEmpty() ? nullptr : instance.mhD3DMesh.GetObject();
    if (mpAgent)
        instance.mhSceneProperties = mpAgent->FindFlaggedParentProperties();
    // A mesh that cannot be had leaves mbBuilt false. UpdateBounds and BuildLightGroupInstances
    // then pass the instance over, and the next preparation tries to build it again.
    if (!pMesh)
        return;
    instance.mbDeformable = (pMesh->mFlags.mFlags & D3DMesh::eDeformable) != 0;
    instance.mBoundingSphere = pMesh->mBoundingSphere;
    instance.mBoundingBox = pMesh->mBoundingBox;
    instance.mhMeshProperties = pMesh->mhMeshProperties;
    instance.mbHasSoftDepthTest = false;
    // Makes the mesh's own properties a parent of the scene property set found through the agent.
    // ReleaseMeshInstance removes the same parent, and it keeps both handles long enough to do so;
    // the two calls belong together.
    if (PropertySet* pScene = GetPropertySetOf(instance.mhSceneProperties))
        if (!instance.mhMeshProperties.IsEmpty())
            pScene->AddParent(instance.mhMeshProperties, false);
    // This callback holds the address of the instance, so the instance may not move while it is
    // bound. Replacing the mesh or the list goes through ReleaseMeshInstance, which removes it
    // first.
    if (mpAgent)
        if (PropertySet* pProps = mpAgent->GetAgentProps())
            Bind<bool>(pProps, &instance, pMesh->mMeshKeyPrefix.Concat(" - ").Concat("Visible"),
                       [](void* t, const bool& v) { static_cast<MeshInstance*>(t)->SetVisible(v); });
    built.insert(&instance);
    // Triangle set i of the instance always stands for set i of the mesh, and the vertex
    // animations are paired in the same way. Later loops walk both arrays with one index.
    instance.mTriangleSets.SetSize(pMesh->mTriangleSets.GetSize());
    instance.mVertexAnimationInstances.Clear();
    instance.mVertexAnimationInstances.SetSize(pMesh->mVertexAnimations.GetSize());
    for (int32_t i = 0; i < pMesh->mTriangleSets.GetSize(); ++i)
        if (pMesh->mTriangleSets[i].mFlags.mFlags & 0x10000000u)
            instance.mbHasSoftDepthTest = true;
    if (pMesh->mAnimatedVertexCount > 0)
    {
        for (int32_t k = 0; k < 2; ++k)
        {
            // The first round makes the positions buffer, the second the normals. Three floats of
            // four bytes are the 12 bytes a vertex set below, and ApplyVertexAnimation copies 12
            // bytes per vertex into these buffers.
            R3VertexBuffer* pBuffer = new R3VertexBuffer();
            pBuffer->SetAttribute(k == 0 ? eVertexAttribute_Position : eVertexAttribute_Normal, 0, 3, eVTypeFloat);
            pBuffer->mNumVerts = pMesh->mAnimatedVertexCount;
            pBuffer->mVertSize = 12;
            pBuffer->mUsage = R3VertexBuffer::eUsage_Dynamic;
            (k == 0 ? instance.mpAnimatedPositions : instance.mpAnimatedNormals) = pBuffer;
        }
    }
    // The parameter entries of all triangle sets share one zero-filled block.
    const int32_t sets = pMesh->mTriangleSets.GetSize();
    // Two passes: this one only measures each set, the one after the allocation hands out the
    // slices. Sets needing 10, 6 and 8 words get one block of 24, with slices starting at 0, 10
    // and 16. One allocation also means a single free in ReleaseBlocks.
    std::vector<R3EffectParameterGroup::Layout> layouts(size_t(std::max(sets, 0)));
    size_t words = 0;
    for (int32_t i = 0; i < sets; ++i)
        words += size_t(LayoutTriangleSetParameters(layouts[size_t(i)], pMesh->mTriangleSets[i], instance.mTriangleSets[i]));
    std::free(instance.mParameterBlock);
    instance.mParameterBlock =
        words ? static_cast<R3ParameterWord*>(std::calloc(words, sizeof(R3ParameterWord))) : nullptr;
    R3ParameterWord* pNext = instance.mParameterBlock;
    for (int32_t i = 0; i < sets; ++i)
    {
        // Without a block the sets draw with the registry's defaults (empty groups).
        if (!pNext)
        {
            instance.mTriangleSets[i].mParameters = R3EffectParameterGroup();
            continue;
        }
        // The pointer advances by the same total that was summed up above, so the last slice ends
        // exactly at the end of the block. Measuring and building must use the same layout, or
        // slices would overlap.
        instance.mTriangleSets[i].mParameters.BuildEntries(pNext, layouts[size_t(i)]);
        pNext += layouts[size_t(i)].mTotalWords;
    }
    instance.mbBuilt = true;
}

int32_t RenderObject_Mesh::LayoutTriangleSetParameters(R3EffectParameterGroup::Layout& layout,
                                                       const D3DMesh::TriangleSet& set, TriangleSetInstance& instance)
{
    // Besides working out the layout this stores the set's specular terms in the instance, so the
    // call has an effect even where the returned size is 0.
    GetPowerCurveParams(set.mSpecularPower, instance.mSpecularTerms[0], instance.mSpecularTerms[1],
                        instance.mSpecularTerms[2]);
    R3EffectParameterMask mask;
    // Lights, texture transforms and material always; the outline with an outline.
    mask.Set(3);
    mask.Set(4);
    mask.Set(5);
    const uint32_t flags = set.mFlags.mFlags;
    if (flags & 0x200000u)
        mask.Set(8);
    // A sampler enters the mask only when the set names a texture of that kind and the kind has a
    // sampler at all. Either value may be negative, and a negative kSamplerOfKind must not reach
    // the mask as an index.
    for (int32_t kind = 0; kind < kTextureKindCount; ++kind)
        if (set.mTxIndex[kind] >= 0 && kSamplerOfKind[kind] >= 0)
            mask.Set(kSamplerOfKind[kind]);
    // Toon sets read the gradient through the cartoon lighting sampler.
    if (flags & 0x2u)
        mask.Set(kSamplerOfKind[8]);
    R3EffectParameterGroup::ComputeLayout(mask, layout);
    return layout.mTotalWords;
}

void RenderObject_Mesh::ReleaseMeshInstance(MeshInstance& instance)
{
    // Has to come while mhD3DMesh still names the mesh. As in the destructor, a mesh that is not
    // loaded is left alone and not loaded for this.
    if (instance.mbMeshCallback && instance.mhD3DMesh.GetHandleObjectInfo() && instance.mhD3DMesh.GetHandleObjectInfo()->IsLoaded())
        if (D3DMesh* pMesh = instance.mhD3DMesh.GetObject())
            pMesh->GetChangeCallbacks().RemoveForTarget(&instance);
    instance.mbMeshCallback = false;
    DestroyVertexArrays(instance);
    for (TriangleSetInstance& set : instance.mTriangleSets)
        ReleaseSharedBlocks(set);
    // Local copies keep both property sets reachable, since the members are emptied before
    // RemoveParent is called.
    Handle<PropertySet> meshProps = instance.mhMeshProperties;
    Handle<PropertySet> sceneProps = instance.mhSceneProperties;
    instance.mhMeshProperties = HandleBase();
    instance.mhSceneProperties = HandleBase();
    if (mpAgent)
        if (PropertySet* pProps = mpAgent->GetAgentProps())
            pProps->RemoveAllCallbacks(&instance);
    if (PropertySet* pScene = GetPropertySetOf(sceneProps))
        if (!meshProps.IsEmpty())
            pScene->RemoveParent(meshProps);
    for (R3VertexBuffer** pp : {&instance.mpAnimatedPositions, &instance.mpAnimatedNormals, &instance.mpVertexLightingStream})
        if (*pp)
        {
            R3RenderResource::Destroy(*pp);
            *pp = nullptr;
        }
    instance.mbDeformable = false;
    instance.mbHasSoftDepthTest = false;
    instance.mTriangleSets.Clear();
    instance.mVertexAnimationInstances.Clear();
    instance.mBonePaletteInstances.Clear();
    instance.mBoneIndices.Clear();
    instance.mhD3DMesh.Clear();
    instance.mhSkeleton.Clear();
    instance.mpBoundSkeleton = nullptr;
    // Cleared, this flag makes the next PrepareToDraw build the instance again. The parameter
    // block is not freed here: a later build, a takeover or the destructor does it, and no
    // triangle set is left that points into it.
    instance.mbBuilt = false;
}

void RenderObject_Mesh::DestroyVertexArrays(MeshInstance& instance)
{
    instance.DropVertexArrays();
    instance.mbVertexArraysDirty = true;
}

void RenderObject_Mesh::UpdateBounds()
{
    mbAnyDeformable = false;
    mbAnySoftDepthTest = false;
    // The box starts inside out, with the largest float as minimum and its negative as maximum, so
    // the first built instance replaces both. With no built instance it stays that way and the
    // sphere stays the default one, so a reader must not take this box for a real extent.
    mBoundingBox.mMin = Vector3(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
    mBoundingBox.mMax = Vector3(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
    mBoundingSphere = Sphere();
    for (int32_t i = 0; i < GetMeshInstanceCount(); ++i)
    {
        const MeshInstance& instance = GetMeshInstance(i);
        if (!instance.mbBuilt)
            continue;
        mbAnyDeformable = mbAnyDeformable || instance.mbDeformable;
        mbAnySoftDepthTest = mbAnySoftDepthTest || instance.mbHasSoftDepthTest;
        const BoundingBox& b = instance.mBoundingBox;
        mBoundingBox.mMin = Vector3(std::min(mBoundingBox.mMin.x, b.mMin.x), std::min(mBoundingBox.mMin.y, b.mMin.y),
                                    std::min(mBoundingBox.mMin.z, b.mMin.z));
        mBoundingBox.mMax = Vector3(std::max(mBoundingBox.mMax.x, b.mMax.x), std::max(mBoundingBox.mMax.y, b.mMax.y),
                                    std::max(mBoundingBox.mMax.z, b.mMax.z));
        // The first sphere is taken as it is. Merged into the default sphere it could be stretched
        // towards a point that no mesh covers.
        if (mBoundingSphere.mRadius <= 0.0f)
            mBoundingSphere = instance.mBoundingSphere;
        else
            mBoundingSphere.Merge(instance.mBoundingSphere);
    }
    mSkinnedBoundingBox = mBoundingBox;
    SetSceneFlag(0, mbAnySoftDepthTest);
    SetRenderDirty(0xFF);
}

void RenderObject_Mesh::ClearTextureInstances()
{
    PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr;
    for (int32_t kind = 0; kind < kTextureKindCount; ++kind)
    {
        // Each element is released before the array is cleared, so the property set and the
        // texture's callback list hold no address into storage that is about to go.
        for (int32_t i = 0; i < mTextureInstances[kind].GetSize(); ++i)
            mTextureInstances[kind][i].Release(pProps);
        mTextureInstances[kind].Clear();
    }
    // Holds one bit per kind that has at least one instance, set in FindOrAddTextureInstance, so
    // it has to go to zero together with the arrays.
    mTextureKinds = 0;
}

int32_t RenderObject_Mesh::FindOrAddTextureInstance(int32_t kind, const D3DMesh::Texture& texture)
{
    DCArray<TextureInstance>& list = mTextureInstances[kind];
    // Compared with mhTexture, the mesh's own texture, and not with the override: a replaced
    // texture neither splits an instance nor joins it with another. Meshes that use the same
    // texture therefore share one instance and its keys.
    for (int32_t i = 0; i < list.GetSize(); ++i)
        if (list[i].mhTexture.GetHandleObjectInfo() == texture.mName.GetHandleObjectInfo())
        {
            list[i].Merge(texture);
            return i;
        }
    // Growing the array may move its elements, so a pointer or reference to an instance must not
    // be kept across this call. The returned index stays right.
    list.SetSize(list.GetSize() + 1);
    list[list.GetSize() - 1].Init(this, texture);
    mTextureKinds |= 1u << kind;
    return list.GetSize() - 1;
}

void RenderObject_Mesh::BuildTextureInstances(Set<void*>& built)
{
    ClearTextureInstances();
    for (int32_t m = 0; m < GetMeshInstanceCount(); ++m)
    {
        MeshInstance& instance = GetMeshInstance(m);
        D3DMesh* pMesh = instance.mhD3DMesh.IsEmpty() ? nullptr : instance.mhD3DMesh.GetObject();
        if (!pMesh)
            continue;
        for (int32_t kind = 0; kind < kTextureKindCount; ++kind)
        {
            // This table leads from a mesh's own texture number to the object's shared instance.
            // If two meshes use the same first texture of a kind, entry 0 of both tables holds the
            // same index.
            instance.mTextureIndices[kind].SetSize(pMesh->mTextures[kind].GetSize());
            for (int32_t i = 0; i < pMesh->mTextures[kind].GetSize(); ++i)
                instance.mTextureIndices[kind][i] = FindOrAddTextureInstance(kind, pMesh->mTextures[kind][i]);
        }
    }
    PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr;
    for (int32_t kind = 0; kind < kTextureKindCount; ++kind)
        for (int32_t i = 0; i < mTextureInstances[kind].GetSize(); ++i)
        {
            // Registration waits until all meshes are through. It hands out the instances'
            // addresses, to the callbacks and to built, and an array that grew afterwards could
            // move the instances away from them.
            mTextureInstances[kind][i].RegisterPropertyCallbacks(kind, pProps);
            built.insert(&mTextureInstances[kind][i]);
        }
    SetRenderDirty(0x04);
}

void RenderObject_Mesh::ClearLightGroupInstances()
{
    // The object leaves each group it had joined before the pointer is dropped, since the group
    // was given this object's address in AddObject.
    if (LightGroup* pGroup = mShadowReceiveLightGroup.Get())
        pGroup->RemoveObject(LightGroup::eObject_ShadowReceive, this);
    mShadowReceiveLightGroup = nullptr;
    if (LightGroup* pGroup = mShadowCastLightGroup.Get())
        pGroup->RemoveObject(LightGroup::eObject_ShadowCast, this);
    mShadowCastLightGroup = nullptr;
    Scene* pScene = mpScene.Get();
    for (int32_t i = 0; i < mLightGroupInstances.GetSize(); ++i)
    {
        LightGroupInstance& instance = mLightGroupInstances[i];
        if (!instance.mpLightGroup && pScene)
            instance.SetLightGroup(pScene->FindLightGroup(instance.mGroupName, true));
        if (instance.mpLightGroup)
            instance.mpLightGroup->RemoveObject(LightGroup::eObject_Lit, this);
        instance.Unbind();
    }
    mLightGroupInstances.Clear();
}

namespace
{
bool ShadowGroupHolds(RenderObject_Mesh& mesh, LightGroup* pGroup, const Symbol& name, LightInstance* pLight)
{
    // Three cases: a group that was found decides by its own lights; a name without a group means
    // no light, so false; with no name at all, the light counts if any of the groups that light
    // the object holds it.
    if (pGroup)
        return pGroup->ContainsLight(pLight);
    if (name != Symbol())
        return false;
    Scene* pScene = mesh.GetScene();
    for (int32_t i = 0; i < mesh.mLightGroupInstances.GetSize(); ++i)
    {
        LightGroupInstance& instance = mesh.mLightGroupInstances[i];
        // A group that did not exist earlier is picked up here when it has since appeared. The
        // false argument keeps a mere question about shadows from creating one.
        if (!instance.mpLightGroup && pScene)
            if (LightGroup* pFound = pScene->FindLightGroup(instance.mGroupName, false))
                instance.SetLightGroup(pFound);
        if (instance.mpLightGroup && instance.mpLightGroup->ContainsLight(pLight))
            return true;
    }
    return false;
}
} // namespace

bool RenderObject_Mesh::CastsShadowFromLight(LightInstance* pLight)
{
    return ShadowGroupHolds(*this, mShadowCastLightGroup.Get(), mShadowCastGroupName, pLight);
}

bool RenderObject_Mesh::ReceivesShadowFromLight(LightInstance* pLight)
{
    return ShadowGroupHolds(*this, mShadowReceiveLightGroup.Get(), mShadowReceiveGroupName, pLight);
}

Symbol RenderObject_Mesh::ChooseFallbackLightGroup() const
{
    const Symbol fallback("default");
    // With no map there is nothing to count, and the preference overrules the count even where a
    // map exists; both give "default".
    if (RenderDevice::GetRenderPrefs().mbLegacyUseDefaultLightingGroup || mLightGroups.empty())
        return fallback;
    // The name most textures map to; a tie goes to the smallest symbol.
    std::map<uint64_t, std::pair<Symbol, int32_t>> counts;
    // Each mapped texture is one vote for its group: two textures mapped to "hero" and one to
    // "room" make "hero" the fallback for textures the map does not name.
    for (const auto& [texture, group] : mLightGroups)
    {
        auto& entry = counts[group.GetCRC()];
        entry.first = group;
        ++entry.second;
    }
    Symbol best = fallback;
    int32_t bestCount = 0;
    // The map is walked in ascending order of the symbol's value and only a strictly larger count
    // replaces the best so far. The smallest of several equal groups therefore wins, whatever
    // order the texture map has.
    for (const auto& [crc, entry] : counts)
        if (entry.second > bestCount)
        {
            best = entry.first;
            bestCount = entry.second;
        }
    return best;
}

void RenderObject_Mesh::BuildLightGroupInstances()
{
    // Starts from nothing: the object leaves its old groups first, so it is not entered twice in
    // one that stays the same.
    ClearLightGroupInstances();
    if (Scene* pScene = mpScene.Get())
    {
        // A named shadow group is looked up but not created. If it is missing the pointer stays
        // null while the name stays set, a pair ShadowGroupHolds answers with false.
        if (mShadowReceiveGroupName != Symbol())
            if (LightGroup* pGroup = pScene->FindLightGroup(mShadowReceiveGroupName, false))
            {
                mShadowReceiveLightGroup = pGroup;
                pGroup->AddObject(LightGroup::eObject_ShadowReceive, this);
            }
        if (mShadowCastGroupName != Symbol())
            if (LightGroup* pGroup = pScene->FindLightGroup(mShadowCastGroupName, false))
            {
                mShadowCastLightGroup = pGroup;
                pGroup->AddObject(LightGroup::eObject_ShadowCast, this);
            }
    }
    mLightGroupFallback = ChooseFallbackLightGroup();
    const Symbol fallback = mLightGroupFallback;
    DCArray<TextureInstance>& diffuse = mTextureInstances[0];
    for (int32_t i = 0; i < diffuse.GetSize(); ++i)
    {
        TextureInstance& texture = diffuse[i];
        // Matched by the name of the texture's resource, not by the current override, so replacing
        // a texture does not move it to another group. A texture missing from the map gets the
        // fallback.
        auto it = mLightGroups.find(texture.mTextureName);
        texture.mLightGroupName = it != mLightGroups.end() ? it->second : fallback;
        int32_t index = -1;
        for (int32_t g = 0; g < mLightGroupInstances.GetSize(); ++g)
            if (mLightGroupInstances[g].mGroupName == texture.mLightGroupName)
                index = g;
        if (index < 0)
        {
            // Textures naming the same group share one instance; this makes it for the first of
            // them. Later ones find it by name in the search above and only widen its bounds and
            // flags.
            mLightGroupInstances.SetSize(mLightGroupInstances.GetSize() + 1);
            index = mLightGroupInstances.GetSize() - 1;
            mLightGroupInstances[index].mGroupName = texture.mLightGroupName;
            // The instance follows the scene's group of that name (made when missing).
            if (Scene* pScene = mpScene.Get())
            {
                LightGroup* pGroup = pScene->FindLightGroup(texture.mLightGroupName, true);
                mLightGroupInstances[index].SetLightGroup(pGroup);
                if (pGroup)
                    pGroup->AddObject(LightGroup::eObject_Lit, this);
            }
            mLightGroupInstances[index].mBoundingBox = texture.mBoundingBox;
            mLightGroupInstances[index].mBoundingSphere = texture.mBoundingSphere;
        }
        texture.mLightGroupInstanceIndex = index;
        AddTextureToLightGroupInstance(mLightGroupInstances[index], texture);
    }
    for (int32_t m = 0; m < GetMeshInstanceCount(); ++m)
    {
        MeshInstance& instance = GetMeshInstance(m);
        D3DMesh* pMesh = instance.mbBuilt ? instance.mhD3DMesh.GetObject() : nullptr;
        if (!pMesh)
            continue;
        for (int32_t i = 0; i < instance.mTriangleSets.GetSize() && i < pMesh->mTriangleSets.GetSize(); ++i)
        {
            const D3DMesh::TriangleSet& set = pMesh->mTriangleSets[i];
            TriangleSetInstance& T = instance.mTriangleSets[i];
            const int32_t tx = set.mTxIndex[0];
            // The way leads from the set's kind 0 texture number through mTextureIndices to the
            // texture instance and on to its group: number 2 may give instance 5, which may belong
            // to group 1. A set without such a texture gets -1 and no group.
            T.mLightGroupInstance = tx >= 0 && tx < instance.mTextureIndices[0].GetSize()
                                        ? diffuse[instance.mTextureIndices[0][tx]].mLightGroupInstanceIndex
                                        : -1;
            // The set reads its group's light block: the lightmapped one when it has a light map.
            // A set without a group reads the defaults (the buffer it named may be gone).
            R3EffectParameterBuffer* pBlock = nullptr;
            if (T.mLightGroupInstance >= 0 && T.mLightGroupInstance < mLightGroupInstances.GetSize())
            {
                LightGroupInstance& group = mLightGroupInstances[T.mLightGroupInstance];
                R3EffectParameterBuffer*& pOwned = set.mTxIndex[1] >= 0 ? group.mpLightmapParameterBuffer : group.mpParameterBuffer;
                // pOwned is a reference to the group's pointer, so the buffer made here is stored
                // in the group and shared by its other sets of the same sort. A group without
                // lightmapped sets does not get the second buffer.
                if (!pOwned)
                {
                    pOwned = new R3EffectParameterBuffer();
                    pOwned->AllocateFor(kLightParameters, 0);
                }
                pBlock = pOwned;
            }
            T.mParameters.BindBuffer(kLightParameters, pBlock, 0);
        }
    }
    // The bounds and flags of the groups have just been built, so the mark for renewing them can
    // go; RebuildLightGroupBounds ends in the same way.
    ClearRenderDirty(0x40);
}

void RenderObject_Mesh::AddTextureToLightGroupInstance(LightGroupInstance& group, const TextureInstance& texture)
{
    group.mBoundingBox.mMin = Vector3(std::min(group.mBoundingBox.mMin.x, texture.mBoundingBox.mMin.x),
                                      std::min(group.mBoundingBox.mMin.y, texture.mBoundingBox.mMin.y),
                                      std::min(group.mBoundingBox.mMin.z, texture.mBoundingBox.mMin.z));
    group.mBoundingBox.mMax = Vector3(std::max(group.mBoundingBox.mMax.x, texture.mBoundingBox.mMax.x),
                                      std::max(group.mBoundingBox.mMax.y, texture.mBoundingBox.mMax.y),
                                      std::max(group.mBoundingBox.mMax.z, texture.mBoundingBox.mMax.z));
    group.mBoundingSphere.Merge(texture.mBoundingSphere);
    // Flags are only ever added: one texture with a flag is enough to give it to the whole group.
    for (int32_t f = 0; f < 5; ++f)
        group.mMaterialFlags[f] = group.mMaterialFlags[f] || texture.mTextureFlags[f];
    group.mbToonOrdering = group.mbToonOrdering || texture.mTextureFlags[4];
    const int32_t mode = texture.mAlphaMode;
    // Entry 5 follows the texture's own flag and also its alpha mode: modes -1, 0, 5, 6 and 7
    // leave it as it is, any other raises it. An alpha mode of 2, for instance, sets it even when
    // the texture's flag is off.
    group.mMaterialFlags[5] = group.mMaterialFlags[5] || texture.mTextureFlags[5] ||
                              !(mode == -1 || mode == 0 || mode == 5 || mode == 6 || mode == 7);
}

void RenderObject_Mesh::RebuildLightGroupBounds()
{
    // Unlike BuildLightGroupInstances this keeps the instances with their light groups and
    // buffers, and gathers only bounds and flags anew. Since AddTextureToLightGroupInstance can
    // add flags but not take them back, everything has to start from cleared values.
    for (LightGroupInstance& group : mLightGroupInstances)
    {
        group.mBoundingBox = BoundingBox();
        group.mBoundingSphere = Sphere();
        std::fill(std::begin(group.mMaterialFlags), std::end(group.mMaterialFlags), false);
        group.mbToonOrdering = false;
        group.mbNeedsUpdate = true;
    }
    for (const TextureInstance& texture : mTextureInstances[0])
        if (texture.mLightGroupInstanceIndex >= 0 && texture.mLightGroupInstanceIndex < mLightGroupInstances.GetSize())
            AddTextureToLightGroupInstance(mLightGroupInstances[texture.mLightGroupInstanceIndex], texture);
    ClearRenderDirty(0x40);
}

void RenderObject_Mesh::SetRenderDirtyOfMeshUsers(const HandleBase& mesh, uint32_t bits)
{
    const HandleObjectInfo* pInfo = mesh.GetHandleObjectInfo();
    if (!pInfo)
        return;
    // Looks through the render objects of all scenes for instances that name the mesh, so the cost
    // grows with the number of objects, not of users. One matching instance is enough to mark an
    // object, hence the break.
    for (Scene* pScene = Scene::GetFirstScene(); pScene; pScene = pScene->GetNextScene())
        for (RenderObjectInterface* p = pScene->GetRenderObjects().GetHead(); p; p = p->mpNext)
            if (RenderObject_Mesh* pObject = p->GetMesh())
                for (int32_t m = 0; m < pObject->GetMeshInstanceCount(); ++m)
                    if (pObject->GetMeshInstance(m).mhD3DMesh.GetHandleObjectInfo() == pInfo)
                    {
                        pObject->SetRenderDirty(bits);
                        break;
                    }
}

void RenderObject_Mesh::PropagateDirtyBits()
{
    for (int32_t m = 0; m < GetMeshInstanceCount(); ++m)
    {
        MeshInstance& instance = GetMeshInstance(m);
        for (int32_t i = 0; i < instance.mTriangleSets.GetSize(); ++i)
        {
            TriangleSetInstance& t = instance.mTriangleSets[i];
            // Or-ed in and not assigned, so bits a set still carries from before are kept. A set
            // in a valid group also takes on that group's state.
            t.mDirty |= mRenderDirty;
            if (t.mLightGroupInstance >= 0 && t.mLightGroupInstance < mLightGroupInstances.GetSize())
                t.mDirty |= mLightGroupInstances[t.mLightGroupInstance].mState;
        }
    }
}

void RenderObject_Mesh::UpdateWorldTransform(const Transform& world)
{
    // Each call uses up one pending update. With none pending the new transform is not even looked
    // at, so whoever moves the object has to raise the counter as well.
    if (mTransformUpdatesPending <= 0)
        return;
    const Vector3 move = world.mTrans - mWorldTransform.mTrans;
    const bool moved = Dot(move, move) > 0.0f;
    const bool turned = !(world.mRot == mWorldTransform.mRot);
    if (moved || turned)
    {
        // Lights are chosen by distance and direction: a moved object is evaluated again.
        Scene* pScene = mpScene.Get();
        for (int32_t i = 0; i < mLightGroupInstances.GetSize(); ++i)
        {
            LightGroupInstance& instance = mLightGroupInstances[i];
            if (!instance.mpLightGroup && pScene)
                instance.SetLightGroup(pScene->FindLightGroup(instance.mGroupName, true));
            // A mere move matters only where the group has point lights; a turn marks the group in
            // any case. The null argument names no particular light.
            if (instance.mpLightGroup && (turned || instance.mpLightGroup->HasPointLights()))
                instance.MarkLightChanged(nullptr);
        }
    }
    // Taken before the new matrix overwrites the old. With two updates pending after a move, the
    // first leaves the old place here, and the second, given the same transform, makes previous
    // and current equal, so the object no longer counts as moving.
    mPrevWorldMatrix = mWorldMatrix;
    mWorldMatrix = Matrix4::FromRotationTranslation(world.mRot, world.mTrans);
    const Quaternion inverse = world.mRot.Conjugate();
    mInverseWorldMatrix = Matrix4::FromRotationTranslation(inverse, (world.mTrans * -1.0f) * inverse);
    mWorldTransform = world;
    SetRenderDirty(0x01);
    --mTransformUpdatesPending;
}

Sphere RenderObject_Mesh::GetWorldBoundingSphere()
{
    Transform world;
    if (mpAgent && mpAgent->mpNode)
        world = mpAgent->mpNode->GetGlobalTransform();
    // The object's scale is not applied: a radius of 3 stays 3 at scale 2. The shadow-caster hook
    // set in Install works out a scaled sphere of its own.
    return Sphere(mBoundingSphere.mCenter * world.mRot + world.mTrans, mBoundingSphere.mRadius);
}

RenderObject_Mesh::TextureInstance* RenderObject_Mesh::FindTextureInstance(const Symbol& name)
{
    // Texture instances exist only after preparation, so this call may build and load the meshes.
    // The pointer returned leads into the instance array and holds until the instances are rebuilt
    // or cleared.
    PrepareToDraw();
    for (int32_t i = 0; i < mTextureInstances[0].GetSize(); ++i)
        if (mTextureInstances[0][i].mTextureName == name)
            return &mTextureInstances[0][i];
    return nullptr;
}

RenderObject_Mesh::TextureInstance* RenderObject_Mesh::FindTextureInstanceByOverride(const Handle<R3Texture>& texture)
{
    PrepareToDraw();
    // Compares what the instance shows now, not the mesh's own texture, so an instance is no
    // longer found by its original once it has been overridden. Where several show the texture,
    // the first is returned.
    for (int32_t i = 0; i < mTextureInstances[0].GetSize(); ++i)
        if (mTextureInstances[0][i].mhOverrideTexture.GetHandleObjectInfo() == texture.GetHandleObjectInfo())
            return &mTextureInstances[0][i];
    return nullptr;
}

int32_t RenderObject_Mesh::MetaOperation_CollectResources(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                          void* pUserData)
{
    if (!pObj || !pUserData)
        return eMetaOp_Fail;
    // The user data has to be a Set of HandleObjectInfo pointers; the cast cannot check it. A
    // missing object or set is reported as failure before this point.
    static_cast<RenderObject_Mesh*>(pObj)->CollectResources(*static_cast<Set<HandleObjectInfo*>*>(pUserData));
    return eMetaOp_Succeed;
}

int32_t RenderObject_Mesh::MetaOperation_Operation54(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                     void* pUserData)
{
    if (!pObj)
        return eMetaOp_Succeed;
    RenderObject_Mesh& mesh = *static_cast<RenderObject_Mesh*>(pObj);
    // Missing user data counts as 0. The value goes to the record of the base mesh and of each
    // listed mesh, the answers are discarded, and the operation reports success even for a null
    // object.
    const float value = pUserData ? *static_cast<const float*>(pUserData) : 0.0f;
    auto hand = [value](const MeshInstance& instance) {
        if (!instance.mhD3DMesh.IsEmpty())
            if (const HandleObjectInfo* pInfo = instance.mhD3DMesh.GetHandleObjectInfo())
                (void)pInfo->ReturnTrue(value);
    };
    hand(mesh.mBaseMeshInstance);
    for (const MeshInstance& instance : mesh.mMeshInstanceList)
        hand(instance);
    return eMetaOp_Succeed;
}

void RenderObject_Mesh::CollectResources(Set<HandleObjectInfo*>& out)
{
    PrepareToDraw();
    for (int32_t m = 0; m < GetMeshInstanceCount(); ++m)
        if (HandleObjectInfo* pInfo = GetMeshInstance(m).mhD3DMesh.GetHandleObjectInfo())
            out.insert(pInfo);
    // The overrides are collected, as they are what the object draws with. Being a set, out keeps
    // a resource once however many instances name it.
    for (DCArray<TextureInstance>& kind : mTextureInstances)
        for (TextureInstance& texture : kind)
            if (HandleObjectInfo* pInfo = texture.mhOverrideTexture.GetHandleObjectInfo())
                out.insert(pInfo);
}

void RenderObject_Mesh::SetOverrideToonOutlineColor(bool value)
{
    mbOverrideToonOutlineColor = value;
    SetRenderDirty(0x02);
}

void RenderObject_Mesh::SetToonOutlineColor(Color color)
{
    mToonOutlineColor = color;
    SetRenderDirty(0x02);
}

void RenderObject_Mesh::SetFogColor(Color& color)
{
    SetColorKey(mFogColor, color, 0x02, 4, true);
}

// ---------------------------------------------------------------- overrides

namespace
{
void ApplyOverrides(RenderObject_Mesh& mesh, int32_t kind, const Map<String, String>& overrides)
{
    DCArray<RenderObject_Mesh::TextureInstance>& list = mesh.mTextureInstances[kind];
    // Reset first, then apply: an entry that has gone from the map loses its effect only because
    // the instances return to their own texture here. Locked ones keep the texture their key
    // chose.
    for (int32_t i = 0; i < list.GetSize(); ++i)
        if (!list[i].mbOverrideLocked)
        {
            list[i].SetOverrideTexture(list[i].mhTexture);
            list[i].mbHidden = false;
        }
    for (const auto& entry : overrides)
    {
        const Symbol name(entry.first);
        for (int32_t i = 0; i < list.GetSize(); ++i)
        {
            if (list[i].mTextureName != name)
                continue;
            // An empty replacement hides the texture. The lock is lifted too, so that the reset
            // above can show it again once the entry has gone.
            if (entry.second.empty())
            {
                list[i].mbHidden = true;
                list[i].mbOverrideLocked = false;
            }
            else
            {
                Handle<R3Texture> texture(Symbol(entry.second));
                // A replacement that cannot be loaded changes nothing, and the instance stays as
                // the reset left it.
                if (texture.GetObject())
                {
                    list[i].SetOverrideTexture(texture);
                    list[i].mbOverrideLocked = false;
                }
            }
            break;
        }
    }
}
} // namespace

void RenderObject_Mesh::SetTextureOverrides(const Map<String, String>& overrides)
{
    // Before preparation there are no instances to change, so the map is ignored. It is not lost:
    // PrepareToDraw runs the object's callbacks again once the instances exist.
    if (mbPreparedToDraw)
        ApplyOverrides(*this, 0, overrides);
}

void RenderObject_Mesh::SetLightMapOverrides(const Map<String, String>& overrides)
{
    if (mbPreparedToDraw)
        ApplyOverrides(*this, 1, overrides);
}

// ---------------------------------------------------------------- animated values

bool RenderObject_Mesh::AddMeshAnimatedValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue)
{
    // Codes 'A' and 'B' go to the vertex animations, all others to the textures. Without the hook
    // the code is 0 and the value takes the texture way, which refuses it because the same hook is
    // missing there.
    const int32_t code = sHooks.mpGetKindCode ? sHooks.mpGetKindCode(pValue) : 0;
    if (code == 'A' || code == 'B')
        return AddVertexAnimationValue(pController, pValue);
    return AddTextureAnimatedValue(pController, pValue);
}

bool RenderObject_Mesh::AddTextureAnimatedValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue)
{
    if (!pValue || !sHooks.mpGetValueName || !sHooks.mpGetKindCode || !sHooks.mpCreateMixer || !sHooks.mpAddValue)
        return false;
    // The value's name selects the texture by resource name, among the kind 0 instances only. An
    // empty name is refused before the search, so it cannot match a texture without a name.
    const Symbol name = sHooks.mpGetValueName(pValue);
    if (name.IsEmpty())
        return false;
    TextureInstance* pTexture = FindTextureInstance(name);
    if (!pTexture)
        return false;
    const int32_t code = sHooks.mpGetKindCode(pValue);
    if (code < 17 || code > 31)
        return false;
    // Slots 0 to 12 are the transform values, 13 the texture's name and 14 its visibility, as
    // ApplyTextureAnimatedValues reads them. Code 21 is entry 4 and goes to slot 10; codes 22 and
    // 23 go to 13 and 14. The range test above keeps the index within the fifteen entries.
    static const int32_t kSlots[15] = {0, 1, 2, 3, 10, 13, 14, 6, 7, 8, 9, 11, 12, 4, 5}; // code - 17 -> slot
    if (!pTexture->mpAnimatedValues)
        pTexture->mpAnimatedValues = new TextureAnimatedValues();
    AnimationValueInterfaceBase*& pMixer = pTexture->mpAnimatedValues->mpValues[kSlots[code - 17]];
    // The first value for a slot creates its mixer and later ones join it, so several controllers
    // can drive one slot together. The instance owns the mixer and gives it back in FreeOwned.
    if (!pMixer)
        pMixer = sHooks.mpCreateMixer(pValue);
    if (!pMixer)
        return false;
    sHooks.mpAddValue(pMixer, pController, pValue);
    return true;
}

void RenderObject_Mesh::ApplyTextureAnimatedValues()
{
    bool anyFloat = false;
    for (int32_t i = 0; i < mTextureInstances[0].GetSize(); ++i)
    {
        TextureInstance& texture = mTextureInstances[0][i];
        if (!texture.mpAnimatedValues)
            continue;
        float* values = const_cast<float*>(texture.GetTransformValues());
        for (int32_t slot = 0; slot < 13; ++slot)
        {
            AnimationValueInterfaceBase* pMixer = texture.mpAnimatedValues->mpValues[slot];
            if (!pMixer || !sHooks.mpComputeFloat)
                continue;
            float additive = 0.0f, contribution = 0.0f;
            const float value = sHooks.mpComputeFloat(pMixer, additive, contribution);
            // Moves the present value towards the mixed one by its contribution, then adds the
            // additive part. From 1 towards 3 with contribution 0.25 and additive 0.1 this gives 1
            // + 2 * 0.25 + 0.1 = 1.6; with both at 0 the value stays as it is.
            values[slot] = values[slot] + (value - values[slot]) * contribution + additive;
            anyFloat = true;
        }
        if (AnimationValueInterfaceBase* pMixer = texture.mpAnimatedValues->mpValues[13]; pMixer && sHooks.mpComputeText)
        {
            float contribution = 0.0f;
            const String text = sHooks.mpComputeText(pMixer, contribution);
            // A name cannot be blended, so it is taken whole from a contribution of one half
            // upwards and ignored below that. Visibility follows the same rule.
            if (contribution >= 0.5f && !text.empty())
            {
                const Symbol name(text);
                HandleObjectInfo* pCurrent = texture.mhOverrideTexture.GetHandleObjectInfo();
                // Comparing the names first saves making a handle and fetching the texture on each
                // call while the animation keeps naming the one already shown.
                if (!pCurrent || pCurrent->GetObjectName() != name)
                {
                    Handle<R3Texture> h(name);
                    if (h.GetObject())
                        texture.SetOverrideTexture(h);
                }
            }
        }
        if (AnimationValueInterfaceBase* pMixer = texture.mpAnimatedValues->mpValues[14]; pMixer && sHooks.mpComputeBool)
        {
            float contribution = 0.0f;
            const bool visible = sHooks.mpComputeBool(pMixer, contribution);
            // mbHidden is the opposite of visible, so the two being equal means the state is out
            // of date and has to be turned round.
            if (contribution >= 0.5f && visible == texture.mbHidden)
                texture.mbHidden = !visible;
        }
    }
    // One mark after the loop is enough for all textures, as it belongs to the whole object.
    if (anyFloat)
        SetRenderDirty(0x04);
}

bool RenderObject_Mesh::AddVertexAnimationValue(PlaybackController* pController, AnimationValueInterfaceBase* pValue)
{
    if (!pValue || !sHooks.mpGetValueName || !sHooks.mpGetKindCode)
        return false;
    PrepareToDraw();
    const Symbol name = sHooks.mpGetValueName(pValue);
    const int32_t code = sHooks.mpGetKindCode(pValue);
    bool matched = false;
    // The search does not stop at the first hit: the same animation name may occur in several
    // meshes of the object, and each of them gets the value.
    for (int32_t m = 0; m < GetMeshInstanceCount(); ++m)
    {
        MeshInstance& instance = GetMeshInstance(m);
        D3DMesh* pMesh = instance.mbBuilt ? instance.mhD3DMesh.GetObject() : nullptr;
        if (!pMesh)
            continue;
        for (int32_t j = 0; j < pMesh->mVertexAnimations.GetSize() && j < instance.mVertexAnimationInstances.GetSize(); ++j)
        {
            if (pMesh->mVertexAnimations[j].mName != name)
                continue;
            // Set before the tests on code and hooks, so the result tells whether the name exists
            // in a mesh, not whether the value was added to a mixer.
            matched = true;
            if ((code != 'A' && code != 'B') || !sHooks.mpCreateMixer || !sHooks.mpAddValue)
                continue;
            VertexAnimationInstance& va = instance.mVertexAnimationInstances[j];
            AnimationValueInterfaceBase*& pMixer = code == 'A' ? va.mpPositionMixer : va.mpNormalMixer;
            if (!pMixer)
                pMixer = sHooks.mpCreateMixer(pValue);
            if (pMixer)
                sHooks.mpAddValue(pMixer, pController, pValue);
        }
    }
    return matched;
}

void RenderObject_Mesh::RemoveControllerValues(PlaybackController* pController)
{
    if (!sHooks.mpRemoveValuesOfController)
        return;
    // The mixers themselves stay, even when the controller was the last to feed them; only its
    // values are taken out. They go when their instances are reset or destroyed.
    for (int32_t i = 0; i < mTextureInstances[0].GetSize(); ++i)
        if (TextureAnimatedValues* pValues = mTextureInstances[0][i].mpAnimatedValues)
            for (AnimationValueInterfaceBase* pMixer : pValues->mpValues)
                if (pMixer)
                    sHooks.mpRemoveValuesOfController(pMixer, pController);
    for (int32_t m = 0; m < GetMeshInstanceCount(); ++m)
    {
        MeshInstance& instance = GetMeshInstance(m);
        for (int32_t j = 0; j < instance.mVertexAnimationInstances.GetSize(); ++j)
            for (AnimationValueInterfaceBase* pMixer :
                 {instance.mVertexAnimationInstances[j].mpPositionMixer, instance.mVertexAnimationInstances[j].mpNormalMixer})
                if (pMixer)
                    sHooks.mpRemoveValuesOfController(pMixer, pController);
    }
}

void RenderObject_Mesh::ApplyVertexAnimation(MeshInstance& instance)
{
    // Both flags describe this call only: they are cleared even when the method returns early
    // below, and turned on again only when a sample contributes.
    instance.mbPositionsAnimated = false;
    instance.mbNormalsAnimated = false;
    D3DMesh* pMesh = instance.mhD3DMesh.GetObject();
    if (!pMesh || instance.mVertexAnimationInstances.GetSize() == 0 || !sHooks.mpComputeVertices)
        return;
    struct Channel
    {
        R3VertexSampleDataBase* (*mpUnique)(MeshInstance&);
        R3VertexSampleDataBase* mpBase;
        R3VertexBuffer* mpBuffer;
        bool* mpAnimated;
        bool mbPositions;
    };
    // Positions and normals take the same path through the loop. The table pairs each with its
    // accumulator, base data, buffer and flag, and mbPositions picks the matching mixer.
    const Channel channels[2] = {
        {[](MeshInstance& i) { return i.mPositionAccumulator.MakeUnique(); }, pMesh->mAnimatedBasePositions.Get(),
         instance.mpAnimatedPositions, &instance.mbPositionsAnimated, true},
        {[](MeshInstance& i) { return i.mNormalAccumulator.MakeUnique(); }, pMesh->mAnimatedBaseNormals.Get(),
         instance.mpAnimatedNormals, &instance.mbNormalsAnimated, false},
    };
    for (const Channel& c : channels)
    {
        R3VertexSampleDataBase* pAcc = c.mpUnique(instance);
        if (!pAcc || !c.mpBase)
            continue;
        const int32_t count = c.mpBase->mNumVerts;
        // The accumulator is kept between calls and allocated again only when its vertex count or
        // size no longer fits the mesh. If that fails, the channel is left out for this call.
        if (pAcc->mNumVerts != count || pAcc->mVertSize != 12)
            if (!pAcc->Allocate(count, 12))
                continue;
        // Each call starts again from the mesh's base vertices, so contributions do not pile up
        // from one call to the next.
        if (count > 0)
            std::memcpy(pAcc->mpData, c.mpBase->mpData, size_t(count) * 12u);
        for (int32_t j = 0; j < instance.mVertexAnimationInstances.GetSize() && j < pMesh->mVertexAnimations.GetSize(); ++j)
        {
            VertexAnimationInstance& va = instance.mVertexAnimationInstances[j];
            AnimationValueInterfaceBase* pMixer = c.mbPositions ? va.mpPositionMixer : va.mpNormalMixer;
            if (!pMixer)
                continue;
            R3VertexSampleDataBase* pSample = nullptr;
            // The hook hands back a sample together with a reference to it, which this loop has to
            // give up below, even when the contribution is too small to use.
            const float contribution = sHooks.mpComputeVertices(pMixer, pSample);
            if (contribution > 1e-6f && pSample)
            {
                // The animation's vertex range of the accumulator moves towards the sample.
                const D3DMesh::VertexAnimation& anim = pMesh->mVertexAnimations[j];
                const int32_t start = std::max(0, anim.mStartIndex);
                // Keeps the range inside both arrays: with 100 vertices, a start of 90 and a
                // sample of 20, only 10 are touched. A start beyond the end makes n negative, and
                // the loop does not run.
                const int32_t n = std::min(pSample->mNumVerts, count - start);
                float* dst = pAcc->GetFloats() + size_t(start) * 3u;
                const float* src = pSample->GetFloats();
                // Capped at 1, so a strong contribution reaches the sample but does not overshoot
                // it. A component at 2 with a sample of 6 and a contribution of 0.5 becomes 4, and
                // the next animation covering that vertex starts from 4, which makes the order of
                // the animations count.
                const float t = std::min(contribution, 1.0f);
                for (int32_t v = 0; v < n * 3; ++v)
                    dst[v] += (src[v] - dst[v]) * t;
                *c.mpAnimated = true;
            }
            if (pSample)
                PtrAdjustRefCount(pSample, -1);
        }
        // The buffer is written only when some sample took part, so a mesh without active
        // animation costs no upload. A buffer that cannot be locked is skipped for this call.
        if (*c.mpAnimated && c.mpBuffer && c.mpBuffer->Lock(false))
        {
            // The smaller of the two vertex counts is copied, since the buffer was sized by
            // mAnimatedVertexCount and the accumulator by the base data.
            if (void* pOut = c.mpBuffer->GetLockedData())
                std::memcpy(pOut, pAcc->mpData, size_t(std::min(count, c.mpBuffer->mNumVerts)) * 12u);
            c.mpBuffer->Unlock();
        }
    }
}

// ---------------------------------------------------------------- descriptions

META_DESCRIBE(RenderObject_Mesh::TextureInstance)
{
    // Only the name is described. Reading or writing through the description therefore carries
    // none of the instance's values, which are built from the mesh and the agent's keys.
    b.Name("RenderObject_Mesh::TextureInstance");
}

META_DESCRIBE(RenderObject_Mesh::TriangleSetInstance)
{
    b.Name("RenderObject_Mesh::TriangleSetInstance");
}

META_DESCRIBE(RenderObject_Mesh::VertexAnimationInstance)
{
    b.Name("RenderObject_Mesh::VertexAnimationInstance");
}

META_DESCRIBE(RenderObject_Mesh::BonePaletteInstance)
{
    b.Name("RenderObject_Mesh::BonePaletteInstance");
}

META_DESCRIBE(RenderObject_Mesh::MeshInstance)
{
    using I = RenderObject_Mesh::MeshInstance;
    b.Name("RenderObject_Mesh::MeshInstance");
    // The members listed are the ones the description knows about. The buffers, vertex arrays,
    // parameter block and mixers' accumulators stay out of it, as they are rebuilt from the mesh
    // and have a single owner.
    b.Member("mhD3DMesh", &I::mhD3DMesh);
    b.Member("mhSceneProperties", &I::mhSceneProperties);
    b.Member("mBoundingSphere", &I::mBoundingSphere);
    b.Member("mBoundingBox", &I::mBoundingBox);
    b.Member("mTriangleSets", &I::mTriangleSets);
    b.Member("mVertexAnimationInstances", &I::mVertexAnimationInstances);
    b.Member("mbDeformable", &I::mbDeformable);
    b.Member("mbVisible", &I::mbVisible);
}

META_DESCRIBE(RenderObject_Mesh)
{
    using R = RenderObject_Mesh;
    b.Name("RenderObject_Mesh");
    b.Lifecycle(&MetaLifecycleAbstract<RenderObject_Mesh>::kTable);
    b.Base<RenderObjectInterface>();
    b.Member("mBaseMeshInstance", &R::mBaseMeshInstance);
    b.Member("mMeshInstanceList", &R::mMeshInstanceList);
    b.Member("mTextureInstances", &R::mTextureInstances);
    b.Member("mLightGroupInstances", &R::mLightGroupInstances);
    b.Member("mbDraw", &R::mbDraw);
    b.Member("mbCameraFacing", &R::mbCameraFacing);
    b.Member("mCamFacingType", &R::mCamFacingType);
    b.Member("mbZTest", &R::mbZTest);
    b.Member("mbZWrite", &R::mbZWrite);
    b.Member("mbZWriteAlpha", &R::mbZWriteAlpha);
    b.Member("mbZ3DAlpha", &R::mbZ3DAlpha);
    b.Member("mZFunc", &R::mZFunc);
    b.Member("mbColorWrite", &R::mbColorWrite);
    b.Member("mbCulling", &R::mbCulling);
    b.Member("mbShowNormals", &R::mbShowNormals);
    b.Member("mbShowTangents", &R::mbShowTangents);
    b.Member("mbShowBitangents", &R::mbShowBitangents);
    b.Member("mbShowBounds", &R::mbShowBounds);
    b.Member("mObjectScale", &R::mObjectScale);
    b.Member("mAxisScale", &R::mAxisScale);
    b.Member("mSharedSkeletonAgentName", &R::mSharedSkeletonAgentName);
    b.Member("mbPreparedToDraw", &R::mbPreparedToDraw);
    b.Member("mbCastShadows", &R::mbCastShadows);
    b.Member("mbReceiveShadowsNew", &R::mbReceiveShadowsNew);
    b.Member("mbRecieveShadowsDecal", &R::mbRecieveShadowsDecal);
    b.Member("mbRecieveShadowsDoublesided", &R::mbRecieveShadowsDoublesided);
    b.Member("mRecShadowsIntensity", &R::mRecShadowsIntensity);
    b.Member("mbConstantAlpha", &R::mbConstantAlpha);
    b.Member("mbRenderToonOutline", &R::mbRenderToonOutline);
    b.Member("mbForceLinearDepthWrite", &R::mbForceLinearDepthWrite);
    b.Member("mbOverrideToonOutlineColor", &R::mbOverrideToonOutlineColor);
    b.Member("mToonOutlineColor", &R::mToonOutlineColor);
    b.Member("mAlphaStreamValue", &R::mAlphaStreamValue);
    b.Member("mAlphaMultiply", &R::mAlphaMultiply);
    b.Member("mbForceAsAlpha", &R::mbForceAsAlpha);
    b.Member("mbHasGlow", &R::mbHasGlow);
    b.Member("mbHasAlpha", &R::mbHasAlpha);
    b.Member("mbFXColorActive", &R::mbFXColorActive);
    b.Member("mConstantEmission", &R::mConstantEmission);
    b.Member("mDiffuseColor", &R::mDiffuseColor);
    b.Member("mSpecularColor", &R::mSpecularColor);
    b.Member("mLightGroupInstances", &R::mLightGroupInstances);
    b.Member("mLightGroups", &R::mLightGroups);
    b.Member("mDebugRender", &R::mDebugRender);
    b.Member("mbDebugRenderBoneBounds", &R::mbDebugRenderBoneBounds);
    // Ties the operation numbers to the static functions above, which take the object as void* and
    // cast it back. They may only be registered on this class's description, where that cast is
    // right.
    b.Operation(eMetaOp54, &RenderObject_Mesh::MetaOperation_Operation54);
    b.Operation(kMetaOpCollectResources, &RenderObject_Mesh::MetaOperation_CollectResources);
}
