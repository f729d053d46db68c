#pragma once
// The two resource kinds overlays are made of: the particle sprite ("sprite", a texture of
// frames with named animations) and the overlay ("overlay", a background texture, sprite
// objects and text objects animated by a chore). Their descriptions fix both file layouts.
#include <cstdint>

#include "core/String.h"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"
#include "meta/SArray.h"
#include "meta/Symbol.h"
#include "meta/ValueTypes.h"
#include "render/device/BlendMode.h"
#include "render/device/RenderResourceTypes.h"
#include "resources/Handle.h"

class ParticleSprite
{
public:
    struct Animation
    {
        Symbol mName;
        int32_t mStartFrame = 0;
        int32_t mFrameCount = 0;
    };

    ParticleSprite();
    ~ParticleSprite();
    // The index of the first animation of that name, -1 when none.
    int32_t FindAnimationIndex(const Symbol& name) const;

    String mName;
    SArray<Handle<R3Texture>, 1> mhTexture;
    int32_t mTextureX = 1;
    int32_t mTextureY = 1;
    Vector2 mSpriteSize = Vector2(1.0f, 1.0f);
    BlendMode mBlendMode;
    DCArray<Animation> mAnimations;
};

enum OverlaySpriteFlags : uint32_t
{
    eOverlaySprite_AnimationLoop = 1,
};

struct R3OverlaySpriteParams
{
    Handle<ParticleSprite> mhSprite;
    Vector2 mInitialPosition = Vector2(0.0f, 0.0f);
    Vector2 mSize = Vector2(1.0f, 1.0f);
    Symbol mAnimation;
    float mAnimationSpeed = 1.0f;
    Flags mFlags;
};

struct R3OverlayTextParams
{
    Handle<Font> mhFont;
    Handle<Dlg> mhDlg;
    Symbol mDlgNodeName;
    String mText;
    Vector2 mInitialPosition = Vector2(0.0f, 0.0f);
};

struct R3OverlayObjectData_Sprite
{
    Symbol mName;
    R3OverlaySpriteParams mParams;
};

struct R3OverlayObjectData_Text
{
    Symbol mName;
    R3OverlayTextParams mParams;
};

struct R3OverlayParams
{
    Handle<R3Texture> mhBackgroundTexture;
    Handle<Chore> mhChore;
    float mMinDisplayTime = 0.0f;
    float mFadeTime = 0.5f;
};

class R3OverlayData
{
public:
    R3OverlayData();
    ~R3OverlayData();

    String mName;
    DCArray<R3OverlayObjectData_Sprite> mSpriteObjects;
    DCArray<R3OverlayObjectData_Text> mTextObjects;
    R3OverlayParams mParams;
};

META_DESCRIBED(ParticleSprite);
META_DESCRIBED(ParticleSprite::Animation);
META_DESCRIBED(R3OverlaySpriteParams);
META_DESCRIBED(R3OverlayTextParams);
META_DESCRIBED(R3OverlayObjectData_Sprite);
META_DESCRIBED(R3OverlayObjectData_Text);
META_DESCRIBED(R3OverlayParams);
META_DESCRIBED(R3OverlayData);

// Requests every description of the sprite and overlay records (render start-up and tests).
void RegisterOverlayDataTypes();
