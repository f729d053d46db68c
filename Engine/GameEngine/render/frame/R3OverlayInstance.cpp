/*
 * Builds a displayable overlay from its resource record and advances and draws it each frame.
 * Creating an instance makes one object per background, sprite and text whose resource can be
 * obtained. Load then takes the locks, caches raw pointers and binds each object to the animated
 * values of the chore, and Unload undoes this. The display timer and the hold flag together decide
 * whether UpdateAndDraw does anything. When it does, it blends the animated values into each
 * object's own fields and hands the object a resolved set of draw parameters. Unload has to come
 * before deletion, because the destructor gives back the overlay lock alone.
 */
#include "render/frame/R3OverlayInstance.h"

#include <algorithm>
#include <cmath>

#include "core/Seams.h"
#include "render/device/Font.h"
#include "render/device/R3Texture.h"
#include "render/frame/RenderDebugDraw.h"
#include "render/device/RenderDevice.h"
#include "render/frame/RenderFrame.h"
#include "resources/HandleObjectInfo.h"

namespace
{
// These three hooks are shared by all instances and stay null until start-up installs them. Load
// tests each one before calling it, so an overlay without them still shows with its initial
// values.
R3OverlayValueBinder sBinder = nullptr;
R3OverlayChoreLength sChoreLength = nullptr;
R3OverlayDialogText sDialogText = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sR3OverlayInstanceSeams("R3OverlayInstance", {
    SEAM_VARIABLE("SetOverlayValueBinder", sBinder),
    SEAM_VARIABLE("SetOverlayChoreLength", sChoreLength),
    SEAM_VARIABLE("SetOverlayDialogText", sDialogText),
});

// Adds delta to the lock count of the handle's object, and does nothing for a handle without
// object info. Each +1 needs a matching -1 on the same handle.
void Lock(const HandleBase& handle, int32_t delta)
{
    if (HandleObjectInfo* info = handle.GetHandleObjectInfo())
        info->AdjustLockCount(delta);
}

// Sprites and texts draw with the depth test and writes off and culling off.
void OverlayStates(DrawPrimitiveParams2D& params)
{
    R3RenderStateBlock::SetRenderStateValue(params.renderState, 4, 0);
    R3RenderStateBlock::SetRenderStateValue(params.renderState, 1, 0);
    R3RenderStateBlock::SetRenderStateValue(params.renderState, 2, 0);
    R3RenderStateBlock::SetRenderStateValue(params.renderState, 3, 3);
}

// Returns the width as a float for size arithmetic and passes the height back through the
// reference, so one resolution query serves both.
float WindowWidth(int32_t& height)
{
    int32_t width = 0;
    RenderDevice::GetWindowResolution(width, height);
    return static_cast<float>(width);
}
} // namespace

// Takes effect at the next Load. Instances already loaded keep the values they were bound to.
void SetOverlayValueBinder(R3OverlayValueBinder binder)
{
    sBinder = binder;
}

void SetOverlayChoreLength(R3OverlayChoreLength length)
{
    sChoreLength = length;
}

void SetOverlayDialogText(R3OverlayDialogText text)
{
    sDialogText = text;
}

// The array is indexed directly by Key, so its order must follow the enum. It is built on first
// use and not deleted, which keeps the returned references valid until the process ends. A key out
// of range yields the empty symbol.
const Symbol& R3OverlayObject::GetKeySymbol(int32_t key)
{
    static const Symbol* sKeys = new Symbol[eKey_Count]{
        Symbol("Overlay - Position"), Symbol("Overlay - ScaleX"),   Symbol("Overlay - ScaleY"),
        Symbol("Overlay - Scale"),    Symbol("Overlay - Rotation"), Symbol("Overlay - Color"),
        Symbol("Overlay - Alpha"),    Symbol("Overlay - Visible")};
    static const Symbol sNone;
    return key >= 0 && key < eKey_Count ? sKeys[key] : sNone;
}

// ---------------------------------------------------------------- background

R3OverlayObject_Background::R3OverlayObject_Background(const Handle<R3Texture>& texture)
    : R3OverlayObject(eKind_Background, Symbol("Background")), mhTexture(texture)
{
}

void R3OverlayObject_Background::Load()
{
    // The lock is taken before the raw pointer is cached, and Unload drops the pointer before the
    // lock, so mpTexture is held only while the lock is.
    Lock(mhTexture, 1);
    mpTexture = mhTexture.GetObject();
}

void R3OverlayObject_Background::Unload()
{
    mpTexture = nullptr;
    Lock(mhTexture, -1);
}

// Only the colour of the parameters is used; position, size and rotation have no effect on a
// background. A colour of (1, 0.5, 0) with alpha 0.5 is drawn as (0.5, 0.25, 0) with alpha 1.
void R3OverlayObject_Background::Draw(RenderView* view, const OverlayDrawParams& params)
{
    RenderPass* pass = view ? view->GetPass(6) : nullptr;
    if (!pass || !mpTexture)
        return;
    // The background fades towards black: its colour is premultiplied, its alpha full.
    const Color c = params.mColor;
    DrawFullscreenTexture(pass, mpTexture, Color(c.r * c.a, c.g * c.a, c.b * c.a, 1.0f), false, false);
}

// ---------------------------------------------------------------- sprite

R3OverlayObject_Sprite* R3OverlayObject_Sprite::Create(const R3OverlayObjectData_Sprite& data)
{
    ParticleSprite* sheet = data.mParams.mhSprite.GetObject();
    if (!sheet)
        return nullptr;
    // An unknown animation name gives -1, which becomes animation 0. If the sheet has no
    // animations at all, Draw's range check catches the index.
    const int32_t animation = std::max(0, sheet->FindAnimationIndex(data.mParams.mAnimation));
    return new R3OverlayObject_Sprite(data.mName, data.mParams, animation);
}

R3OverlayObject_Sprite::R3OverlayObject_Sprite(const Symbol& name, const R3OverlaySpriteParams& params, int32_t animation)
    : R3OverlayObject(eKind_Sprite, name), mParams(params), mAnimation(animation)
{
    mPosition = Vector3(params.mInitialPosition.x, params.mInitialPosition.y, 0.0f);
}

void R3OverlayObject_Sprite::Load()
{
    Lock(mParams.mhSprite, 1);
    mpSheet = mParams.mhSprite.GetObject();
    // Without a sheet there is no texture to lock. Unload tests mpSheet for the same reason, so
    // the texture lock stays balanced.
    if (!mpSheet)
        return;
    mhTexture = mpSheet->mhTexture[0];
    Lock(mhTexture, 1);
    mpTexture = mhTexture.GetObject();
}

void R3OverlayObject_Sprite::Unload()
{
    mpTexture = nullptr;
    if (mpSheet)
        Lock(mhTexture, -1);
    // The texture handle was copied from the sheet, so it is cleared before the sheet's own lock
    // is given back.
    mhTexture = Handle<R3Texture>();
    mpSheet = nullptr;
    Lock(mParams.mhSprite, -1);
}

// Turns a time into a cell of the sheet, counted left to right and then down. On a 4 by 2 sheet
// with start 2, count 3, speed 8 and time 0.5 the frame is 4. Looping wraps it to 1, so cell 3
// gives (0.75, 0, 1, 0.5). Without looping it stops at 2, and cell 4 gives (0, 0.5, 0.25, 1). A
// count of zero or less puts no upper limit on the frame.
void R3OverlayObject_Sprite::GetFrameRect(int32_t framesX, int32_t framesY, int32_t startFrame, int32_t frameCount,
                                          float speed, bool loop, float time, float rect[4])
{
    framesX = std::max(framesX, 1);
    framesY = std::max(framesY, 1);
    const float exact = speed * time;
    // A frame number beyond the int range is as good as the last frame.
    int64_t frame = std::isfinite(exact) ? static_cast<int64_t>(std::clamp(exact, -2.0e9f, 2.0e9f)) : 0;
    if (frameCount > 0)
    {
        // The remainder of a negative number is negative in C++, so the count is added and the
        // remainder taken again. With a count of 3, frame -1 becomes 2 and a negative speed plays
        // backwards.
        if (loop)
            frame = ((frame % frameCount) + frameCount) % frameCount;
        else
            frame = std::min<int64_t>(frame, frameCount - 1);
    }
    frame = std::max<int64_t>(frame, 0);
    const int64_t cell = frame + startFrame;
    rect[0] = static_cast<float>(cell % framesX) / static_cast<float>(framesX);
    rect[1] = static_cast<float>(cell / framesX) / static_cast<float>(framesY);
    rect[2] = rect[0] + 1.0f / static_cast<float>(framesX);
    rect[3] = rect[1] + 1.0f / static_cast<float>(framesY);
}

void R3OverlayObject_Sprite::Draw(RenderView* view, const OverlayDrawParams& params)
{
    if (!view || !mpSheet || !mpTexture)
        return;
    // These defaults show the first cell of the sheet when mAnimation names no animation, since a
    // count of 1 pins the frame to 0.
    int32_t start = 0, count = 1;
    if (mAnimation >= 0 && mAnimation < mpSheet->mAnimations.GetSize())
    {
        start = mpSheet->mAnimations[mAnimation].mStartFrame;
        count = mpSheet->mAnimations[mAnimation].mFrameCount;
    }
    float rect[4];
    GetFrameRect(mpSheet->mTextureX, mpSheet->mTextureY, start, count, mParams.mAnimationSpeed,
                 (mParams.mFlags.mFlags & eOverlaySprite_AnimationLoop) != 0, params.mTime, rect);
    DrawPrimitiveParams2D draw;
    draw.name = "Overlay Sprite";
    draw.SetBlendMode(mpSheet->mBlendMode.mVal);
    OverlayStates(draw);
    draw.texture = mpTexture;
    draw.color = params.mColor;
    draw.uvMin = Vector2(rect[0], rect[1]);
    draw.uvMax = Vector2(rect[2], rect[3]);
    int32_t height = 0;
    const float width = WindowWidth(height);
    draw.viewportWidth = static_cast<int32_t>(width);
    draw.viewportHeight = height;
    // Sizes are fractions of the window: a scale of 1, an element size of 0.5 and a sheet size of
    // 0.25 in a window 1920 wide give 240 pixels.
    const Vector2 size(params.mSizeX * mParams.mSize.x * mpSheet->mSpriteSize.x * width,
                       params.mSizeY * mParams.mSize.y * mpSheet->mSpriteSize.y * static_cast<float>(height));
    DrawBillboard(view, draw, Vector2(params.mX, params.mY), size, params.mRotation);
}

// ---------------------------------------------------------------- text

R3OverlayObject_Text* R3OverlayObject_Text::Create(const R3OverlayObjectData_Text& data)
{
    // The font is only checked here. Load locks it and fetches the pointer.
    if (!data.mParams.mhFont.GetObject())
        return nullptr;
    return new R3OverlayObject_Text(data.mName, data.mParams);
}

R3OverlayObject_Text::R3OverlayObject_Text(const Symbol& name, const R3OverlayTextParams& params)
    : R3OverlayObject(eKind_Text, name), mParams(params)
{
    mPosition = Vector3(params.mInitialPosition.x, params.mInitialPosition.y, 0.0f);
}

void R3OverlayObject_Text::Load()
{
    Lock(mParams.mhFont, 1);
    mpFont = mParams.mhFont.GetObject();
    // Literal text wins over a dialog node. The dialog is locked just for the lookup, because the
    // result is kept in mText. If the lookup fails mText is left alone, and Draw skips an element
    // whose text is empty.
    if (!mParams.mText.empty())
        mText = mParams.mText;
    else if (!mParams.mDlgNodeName.IsEmpty() && sDialogText)
    {
        Lock(mParams.mhDlg, 1);
        String text;
        if (sDialogText(mParams.mhDlg, mParams.mDlgNodeName, text))
            mText = text;
        Lock(mParams.mhDlg, -1);
    }
}

void R3OverlayObject_Text::Unload()
{
    mpFont = nullptr;
    Lock(mParams.mhFont, -1);
}

// Uses the position and colour of the parameters; size and rotation do not affect text.
void R3OverlayObject_Text::Draw(RenderView* view, const OverlayDrawParams& params)
{
    if (!view || mText.empty() || !mpFont)
        return;
    DrawPrimitiveParams2D draw;
    draw.name = "Overlay Text";
    draw.SetBlendMode(1);
    OverlayStates(draw);
    draw.font = mpFont;
    draw.color = params.mColor;
    int32_t height = 0;
    draw.viewportWidth = static_cast<int32_t>(WindowWidth(height));
    draw.viewportHeight = height;
    DrawString(view, draw, Vector2(params.mX, params.mY), mText.c_str(), static_cast<int32_t>(mText.size()));
}

// ---------------------------------------------------------------- instance

R3OverlayInstance* R3OverlayInstance::CreateFromData(const Handle<R3OverlayData>& overlay)
{
    const R3OverlayData* data = overlay.GetObject();
    return data ? CreateFromRecord(*data, overlay) : nullptr;
}

// Copies the settings and creates the objects without loading them. Elements whose Create returns
// null are left out and the rest of the overlay is still built. The caller owns the result.
R3OverlayInstance* R3OverlayInstance::CreateFromRecord(const R3OverlayData& data, const Handle<R3OverlayData>& overlay)
{
    auto* instance = new R3OverlayInstance();
    instance->mName = Symbol(data.mName.c_str());
    instance->mhOverlay = overlay;
    // Paired with the unlock in the destructor, not with Unload, so the overlay stays locked for
    // the whole life of the instance.
    Lock(overlay, 1);
    instance->mhBackgroundTexture = data.mParams.mhBackgroundTexture;
    instance->mhChore = data.mParams.mhChore;
    instance->mMinDisplayTime = data.mParams.mMinDisplayTime;
    instance->mFadeTime = data.mParams.mFadeTime;
    // The list order is the drawing order: background, then sprites, then texts. Within each kind
    // the order of the record is kept.
    if (data.mParams.mhBackgroundTexture.GetObject())
    {
        instance->mObjects.AddTail(new R3OverlayObject_Background(data.mParams.mhBackgroundTexture));
        instance->mbHasBackground = 1;
    }
    for (int32_t i = 0; i < data.mSpriteObjects.GetSize(); ++i)
        if (R3OverlayObject_Sprite* sprite = R3OverlayObject_Sprite::Create(data.mSpriteObjects[i]))
            instance->mObjects.AddTail(sprite);
    for (int32_t i = 0; i < data.mTextObjects.GetSize(); ++i)
        if (R3OverlayObject_Text* text = R3OverlayObject_Text::Create(data.mTextObjects[i]))
            instance->mObjects.AddTail(text);
    return instance;
}

// Carries over the remaining time, the elapsed time and the hold, so the new instance continues
// where the old one stood. The loaded state is not copied, so the new instance needs its own Load.
R3OverlayInstance* R3OverlayInstance::Recreate(const R3OverlayInstance& old)
{
    R3OverlayInstance* instance = CreateFromData(old.mhOverlay);
    if (!instance)
        return nullptr;
    instance->mRemaining = old.mRemaining;
    instance->mElapsed = old.mElapsed;
    instance->mbHold = old.mbHold;
    return instance;
}

R3OverlayInstance::~R3OverlayInstance()
{
    while (R3OverlayObject* object = mObjects.RemoveHead())
        delete object;
    Lock(mhOverlay, -1);
}

// Loads are not counted: a second call returns at once, and one Unload releases everything.
void R3OverlayInstance::Load()
{
    if (mbLoaded)
        return;
    Lock(mhChore, 1);
    bool hasChore = false;
    float length = 0.0f;
    if (sChoreLength && sChoreLength(mhChore, length))
    {
        hasChore = true;
        // UpdateAndDraw takes the elapsed time modulo this length, and a zero divisor would give
        // NaN, so the length is kept above zero.
        mChoreLength = std::max(length, 1e-6f);
    }
    for (R3OverlayObject* object = mObjects.GetHead(); object; object = object->mpNext)
    {
        // Keys the binder has no value for stay null, and the update then leaves the matching
        // field as it is.
        if (hasChore && sBinder)
            for (int32_t key = 0; key < R3OverlayObject::eKey_Count; ++key)
                object->mpValues[key] = sBinder(mhChore, object->mName, key);
        object->Load();
    }
    mbLoaded = 1;
}

void R3OverlayInstance::Unload()
{
    if (!mbLoaded)
        return;
    Lock(mhChore, -1);
    for (R3OverlayObject* object = mObjects.GetHead(); object; object = object->mpNext)
    {
        for (R3OverlayAnimatedValue*& value : object->mpValues)
        {
            // Only values flagged 0x4000 belong to the overlay. The others are just forgotten,
            // since deleting them would free something still owned elsewhere.
            if (value && (value->GetFlags() & 0x4000u))
                delete value;
            value = nullptr;
        }
        object->Unload();
    }
    mbLoaded = 0;
}

// Arms the minimum time only when the overlay is not yet showing, so repeated calls do not restart
// a running timer.
void R3OverlayInstance::StartDisplay()
{
    if (mMinDisplayTime > 0.0f && mRemaining <= 0.0f && !mbHold)
        mRemaining = std::max(mRemaining, mMinDisplayTime);
}

// Takes the longer of the two times and does not add them. With a minimum of 2, asking for 0.5 on
// a hidden overlay gives 2; asking for 3 when 1.5 remain gives 3.
void R3OverlayInstance::ExtendDisplay(float seconds)
{
    StartDisplay();
    mRemaining = std::max(mRemaining, seconds);
}

void R3OverlayInstance::SetHold(bool hold)
{
    // StartDisplay must run before the flag is set, because it does nothing while the overlay is
    // held. The timer also runs down during the hold: with a minimum of 2, a hold released after
    // 0.5 leaves the overlay up for another 1.5.
    if (hold)
        StartDisplay();
    mbHold = hold ? 1 : 0;
}

// Takes effect without a fade of its own and leaves mElapsed untouched.
void R3OverlayInstance::Hide()
{
    mbHold = 0;
    mRemaining = 0.0f;
}

bool R3OverlayInstance::UpdateAndDraw(RenderView* view, float dt, float objectFade, float backgroundFade)
{
    // The timer is reduced first, so the frame in which it runs out draws nothing unless the
    // overlay is held. The clamp makes the exact comparison with zero valid.
    mRemaining = std::max(mRemaining - dt, 0.0f);
    if (mRemaining == 0.0f && !mbHold)
        return false;
    mElapsed += dt;
    for (R3OverlayObject* object = mObjects.GetHead(); object; object = object->mpNext)
    {
        const float t = std::fmod(mElapsed, mChoreLength);
        float value[R3OverlayObject::eKey_Count][4] = {};
        float additive[R3OverlayObject::eKey_Count][4] = {};
        float contribution[R3OverlayObject::eKey_Count] = {};
        for (int32_t key = 0; key < R3OverlayObject::eKey_Count; ++key)
            if (object->mpValues[key])
                object->mpValues[key]->Evaluate(t, value[key], additive[key], contribution[key]);
        // Visibility cannot be blended, so it switches only when the contribution is at least one
        // half. Otherwise the last state stands. A hidden object skips the blending below and
        // keeps its old field values.
        if (object->mpValues[R3OverlayObject::eKey_Visible] && contribution[R3OverlayObject::eKey_Visible] >= 0.5f)
            object->mVisible = value[R3OverlayObject::eKey_Visible][0] != 0.0f ? 1 : 0;
        if (!object->mVisible)
            continue;
        // Moves the field towards the animated value by the contribution, then adds the additive
        // part. From 0.2 towards 0.6 at contribution 0.5 with additive 0.1 the result is 0.5. It
        // is stored in the object, so the next frame starts from it.
        auto blend = [&](float& current, int32_t key, int32_t component) {
            if (object->mpValues[key])
                current = current + (value[key][component] - current) * contribution[key] + additive[key][component];
        };
        blend(object->mPosition.x, R3OverlayObject::eKey_Position, 0);
        blend(object->mPosition.y, R3OverlayObject::eKey_Position, 1);
        blend(object->mPosition.z, R3OverlayObject::eKey_Position, 2);
        blend(object->mScaleX, R3OverlayObject::eKey_ScaleX, 0);
        blend(object->mScaleY, R3OverlayObject::eKey_ScaleY, 0);
        blend(object->mScale, R3OverlayObject::eKey_Scale, 0);
        blend(object->mRotation, R3OverlayObject::eKey_Rotation, 0);
        blend(object->mAlpha, R3OverlayObject::eKey_Alpha, 0);
        // Colour blends all four components by one contribution and ignores the additive part.
        if (object->mpValues[R3OverlayObject::eKey_Color])
        {
            const float* v = value[R3OverlayObject::eKey_Color];
            const float c = contribution[R3OverlayObject::eKey_Color];
            Color& colour = object->mColor;
            colour = Color(colour.r + (v[0] - colour.r) * c, colour.g + (v[1] - colour.g) * c,
                           colour.b + (v[2] - colour.b) * c, colour.a + (v[3] - colour.a) * c);
        }
        const float fade = object->mKind == R3OverlayObject::eKind_Background ? backgroundFade : objectFade;
        OverlayDrawParams params;
        // Sprites get the total elapsed time, not the time wrapped to the chore, so their frames
        // run independently of the chore's length.
        params.mTime = mElapsed;
        params.mX = object->mPosition.x;
        params.mY = object->mPosition.y;
        params.mSizeX = object->mScaleX * object->mScale;
        params.mSizeY = object->mScaleY * object->mScale;
        params.mColor = object->mColor;
        // The three alphas multiply, so any one of them at zero hides the element. The background
        // has its own fade.
        params.mColor.a = fade * object->mAlpha * object->mColor.a;
        // Animated rotation is in degrees and drawing takes radians.
        params.mRotation = object->mRotation * 0.017453292f;
        if (params.mColor.a > 1e-6f)
            object->Draw(view, params);
    }
    return true;
}

// Without a frame the view is null. Time and animation still advance, while the objects return
// from Draw without drawing.
void R3OverlayInstance::UpdateAndDraw(RenderFrame* graph, float elapsed, float objectFade, float backgroundFade)
{
    UpdateAndDraw(graph ? graph->GetOverlayView() : nullptr, elapsed, objectFade, backgroundFade);
}

// The instance comes back unloaded and hidden, or null when the resource cannot be obtained.
R3OverlayDrawable* CreateOverlayInstance(const Symbol& overlay)
{
    return R3OverlayInstance::CreateFromData(Handle<R3OverlayData>(overlay));
}
