/*
 * Describes sprites and overlays to the meta system, so that generic code can reach their members
 * by name and pointer instead of through code written for each type. An overlay holds arrays of
 * sprite and text objects plus its own parameters, and each of those objects pairs a name with a
 * nested parameter struct that has its own description. The two types with an extension,
 * ParticleSprite and R3OverlayData, also install a name hook and a serialize operation.
 * RegisterOverlayDataTypes requests the descriptions of these two and of the handle and array
 * types used with them.
 */
#include "render/frame/R3OverlayData.h"

#include "meta/Meta.h"
#include "render/device/Font.h"
#include "render/device/R3Texture.h"
#include "streams/MetaSerialize.h"

namespace
{
// The resource's name hook: the name goes into mName.
template <class T>
int32_t TakeName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // With either pointer null the name stays as it was, and the operation still reports success.
    if (pObj && pUserData)
        static_cast<T*>(pObj)->mName = *static_cast<const String*>(pUserData);
    return eMetaOp_Succeed;
}

// Forwards all four arguments to the general serializer and returns its result unchanged, so a
// failure there reaches the caller.
int32_t SerializeMembers(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    return Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
}
} // namespace

ParticleSprite::ParticleSprite()
{
    // A new sprite blends by its alpha.
    mBlendMode.mVal = BlendMode::eAlpha;
}
ParticleSprite::~ParticleSprite() = default;

// Linear search in array order, so the first of two animations with the same name wins. With
// animations named a, b, b, looking for b gives 1. An empty array or an unknown name gives -1,
// which callers must test before using the result as an index.
int32_t ParticleSprite::FindAnimationIndex(const Symbol& name) const
{
    for (int32_t i = 0; i < mAnimations.GetSize(); ++i)
        if (mAnimations[i].mName == name)
            return i;
    return -1;
}

R3OverlayData::R3OverlayData() = default;
R3OverlayData::~R3OverlayData() = default;

META_DESCRIBE(ParticleSprite::Animation)
{
    b.Name("ParticleSprite::Animation");
    b.Member("mName", &ParticleSprite::Animation::mName);
    b.Member("mStartFrame", &ParticleSprite::Animation::mStartFrame);
    b.Member("mFrameCount", &ParticleSprite::Animation::mFrameCount);
}

META_DESCRIBE(ParticleSprite)
{
    b.Name("ParticleSprite");
    b.Extension("sprite");
    b.Member("mName", &ParticleSprite::mName, MemberFlag_0x20);
    b.Member("mhTexture", &ParticleSprite::mhTexture);
    b.Member("mTextureX", &ParticleSprite::mTextureX);
    b.Member("mTextureY", &ParticleSprite::mTextureY);
    b.Member("mSpriteSize", &ParticleSprite::mSpriteSize);
    b.Member("mBlendMode", &ParticleSprite::mBlendMode);
    b.Member("mAnimations", &ParticleSprite::mAnimations);
    // The hook casts an untyped object pointer to its template argument, so that argument must be
    // the class being described here.
    b.Operation(eMetaOp22, &TakeName<ParticleSprite>);
    b.Operation(eMetaOpSerialize, &SerializeMembers);
}

META_DESCRIBE(R3OverlaySpriteParams)
{
    using P = R3OverlaySpriteParams;
    b.Name("R3OverlaySpriteParams");
    b.Member("mhSprite", &P::mhSprite);
    b.Member("mInitialPosition", &P::mInitialPosition);
    b.Member("mSize", &P::mSize);
    b.Member("mAnimation", &P::mAnimation);
    b.Member("mAnimationSpeed", &P::mAnimationSpeed);
    // mFlags is one member holding bits; the loop flag is registered as a named bit of it, not as
    // a member of its own.
    b.Member("mFlags", &P::mFlags).MemberFlags(MemberFlag_FlagBits).FlagBit("eOverlaySprite_AnimationLoop",
                                                                              eOverlaySprite_AnimationLoop);
}

META_DESCRIBE(R3OverlayTextParams)
{
    using P = R3OverlayTextParams;
    b.Name("R3OverlayTextParams");
    b.Member("mhFont", &P::mhFont);
    b.Member("mhDlg", &P::mhDlg);
    b.Member("mDlgNodeName", &P::mDlgNodeName);
    b.Member("mText", &P::mText);
    b.Member("mInitialPosition", &P::mInitialPosition);
}

META_DESCRIBE(R3OverlayObjectData_Sprite)
{
    b.Name("R3OverlayObjectData_Sprite");
    b.Member("mName", &R3OverlayObjectData_Sprite::mName);
    b.Member("mParams", &R3OverlayObjectData_Sprite::mParams);
}

META_DESCRIBE(R3OverlayObjectData_Text)
{
    b.Name("R3OverlayObjectData_Text");
    b.Member("mName", &R3OverlayObjectData_Text::mName);
    b.Member("mParams", &R3OverlayObjectData_Text::mParams);
}

META_DESCRIBE(R3OverlayParams)
{
    b.Name("R3OverlayParams");
    b.Member("mhBackgroundTexture", &R3OverlayParams::mhBackgroundTexture);
    b.Member("mhChore", &R3OverlayParams::mhChore);
    b.Member("mMinDisplayTime", &R3OverlayParams::mMinDisplayTime);
    b.Member("mFadeTime", &R3OverlayParams::mFadeTime);
}

META_DESCRIBE(R3OverlayData)
{
    b.Name("R3OverlayData");
    b.Extension("overlay");
    b.Member("mName", &R3OverlayData::mName, MemberFlag_0x20);
    b.Member("mSpriteObjects", &R3OverlayData::mSpriteObjects);
    b.Member("mTextObjects", &R3OverlayData::mTextObjects);
    b.Member("mParams", &R3OverlayData::mParams);
    b.Operation(eMetaOp22, &TakeName<R3OverlayData>);
    b.Operation(eMetaOpSerialize, &SerializeMembers);
}

// The returned descriptions are dropped, as the calls are made for their effect alone. Each handle
// or array instantiation is a separate type from its element and so is requested by itself.
void RegisterOverlayDataTypes()
{
    GetMetaClassDescription<ParticleSprite>();
    GetMetaClassDescription<R3OverlayData>();
    GetMetaClassDescription<Handle<ParticleSprite>>();
    GetMetaClassDescription<Handle<Font>>();
    GetMetaClassDescription<Handle<Dlg>>();
    GetMetaClassDescription<Handle<Chore>>();
    GetMetaClassDescription<Handle<R3OverlayData>>();
    GetMetaClassDescription<DCArray<R3OverlayObjectData_Sprite>>();
    GetMetaClassDescription<DCArray<R3OverlayObjectData_Text>>();
    GetMetaClassDescription<DCArray<ParticleSprite::Animation>>();
    GetMetaClassDescription<SArray<Handle<R3Texture>, 1>>();
}
