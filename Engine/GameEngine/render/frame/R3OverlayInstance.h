#pragma once
// The runtime of one shown overlay: an R3OverlayObject per element (background, sprites,
// texts), each bound to its animated values in the overlay's chore, the display timers, and
// the per-frame advance and drawing through the 2D draw operations.
#include <cstdint>

#include "core/Color.h"
#include "core/LinkedList.h"
#include "core/String.h"
#include "core/Vector.h"
#include "meta/Symbol.h"
#include "render/frame/OverlayManager.h"
#include "render/frame/R3OverlayData.h"
#include "resources/Handle.h"

class Font;
class R3Texture;
class RenderView;

// One animated value of an element, evaluated at a time into a value (up to four floats; a
// bool as 0 or 1), an additive value and a contribution. The chore animation provides them.
class R3OverlayAnimatedValue
{
public:
    virtual ~R3OverlayAnimatedValue() = default;
    virtual void Evaluate(float time, float value[4], float additive[4], float& contribution) = 0;
    // Values whose flags carry 0x4000 belong to the overlay and are deleted at unload.
    virtual uint32_t GetFlags() const { return 0; }
};

// How the chore's animations reach the overlays: the value of the element's chore agent for one
// of the eight keys, or null. None installed: elements keep their initial values.
using R3OverlayValueBinder = R3OverlayAnimatedValue* (*)(const Handle<Chore>& chore, const Symbol& agent, int32_t key);
void SetOverlayValueBinder(R3OverlayValueBinder binder);
// The chore's length, when one is loaded (none installed: no chore).
using R3OverlayChoreLength = bool (*)(const Handle<Chore>& chore, float& length);
void SetOverlayChoreLength(R3OverlayChoreLength length);
// The text of a text node of a dialog, for text elements that name one (the dialog area
// installs it).
using R3OverlayDialogText = bool (*)(const Handle<Dlg>& dialog, const Symbol& node, String& out);
void SetOverlayDialogText(R3OverlayDialogText text);

struct OverlayDrawParams
{
    float mTime = 0.0f;
    float mX = 0.0f;
    float mY = 0.0f;
    float mSizeX = 1.0f;
    float mSizeY = 1.0f;
    Color mColor = Color(1.0f, 1.0f, 1.0f, 1.0f);
    float mRotation = 0.0f;
};

class R3OverlayObject
{
public:
    enum Kind : int32_t
    {
        eKind_Sprite = 0,
        eKind_Text = 1,
        eKind_Background = 2,
    };
    // The eight keys, in this order: "Overlay - Position", "- ScaleX", "- ScaleY", "- Scale",
    // "- Rotation", "- Color", "- Alpha", "- Visible".
    enum Key : int32_t
    {
        eKey_Position,
        eKey_ScaleX,
        eKey_ScaleY,
        eKey_Scale,
        eKey_Rotation,
        eKey_Color,
        eKey_Alpha,
        eKey_Visible,
        eKey_Count,
    };
    static const Symbol& GetKeySymbol(int32_t key);

    R3OverlayObject(int32_t kind, const Symbol& name) : mKind(kind), mName(name) {}
    virtual ~R3OverlayObject() = default;
    R3OverlayObject(const R3OverlayObject&) = delete;
    R3OverlayObject& operator=(const R3OverlayObject&) = delete;
    virtual void Load() {}
    virtual void Unload() {}
    virtual void Draw(RenderView* /*view*/, const OverlayDrawParams& /*params*/) {}

    R3OverlayObject* mpPrev = nullptr;
    R3OverlayObject* mpNext = nullptr;
    int32_t mKind;
    Symbol mName;
    R3OverlayAnimatedValue* mpValues[eKey_Count] = {};
    Vector3 mPosition;
    Color mColor = Color(1.0f, 1.0f, 1.0f, 1.0f);
    float mRotation = 0.0f;
    float mScaleX = 1.0f;
    float mScaleY = 1.0f;
    float mScale = 1.0f;
    float mAlpha = 1.0f;
    uint8_t mVisible = 1;
};

class R3OverlayObject_Background : public R3OverlayObject
{
public:
    explicit R3OverlayObject_Background(const Handle<R3Texture>& texture);
    void Load() override;
    void Unload() override;
    void Draw(RenderView* view, const OverlayDrawParams& params) override;

    Handle<R3Texture> mhTexture;
    R3Texture* mpTexture = nullptr;
};

class R3OverlayObject_Sprite : public R3OverlayObject
{
public:
    // Null when the sprite sheet cannot be obtained.
    static R3OverlayObject_Sprite* Create(const R3OverlayObjectData_Sprite& data);
    R3OverlayObject_Sprite(const Symbol& name, const R3OverlaySpriteParams& params, int32_t animation);
    void Load() override;
    void Unload() override;
    void Draw(RenderView* view, const OverlayDrawParams& params) override;

    // The frame's texture rectangle (left, top, right, bottom) on a sheet of x by y frames.
    static void GetFrameRect(int32_t framesX, int32_t framesY, int32_t startFrame, int32_t frameCount, float speed,
                             bool loop, float time, float rect[4]);

    R3OverlaySpriteParams mParams;
    ParticleSprite* mpSheet = nullptr;
    Handle<R3Texture> mhTexture;
    R3Texture* mpTexture = nullptr;
    int32_t mAnimation = 0;
};

class R3OverlayObject_Text : public R3OverlayObject
{
public:
    // Null when the font cannot be obtained.
    static R3OverlayObject_Text* Create(const R3OverlayObjectData_Text& data);
    R3OverlayObject_Text(const Symbol& name, const R3OverlayTextParams& params);
    void Load() override;
    void Unload() override;
    void Draw(RenderView* view, const OverlayDrawParams& params) override;

    R3OverlayTextParams mParams;
    Font* mpFont = nullptr;
    String mText;
};

class R3OverlayInstance : public R3OverlayDrawable
{
public:
    // A new instance of the overlay resource; null when it cannot be loaded.
    static R3OverlayInstance* CreateFromData(const Handle<R3OverlayData>& overlay);
    // The same, from a record at hand (the handle, when given, is locked and kept).
    static R3OverlayInstance* CreateFromRecord(const R3OverlayData& data, const Handle<R3OverlayData>& overlay);
    // A new instance of the old one's overlay with its timers.
    static R3OverlayInstance* Recreate(const R3OverlayInstance& old);
    R3OverlayInstance() = default;
    ~R3OverlayInstance() override;

    void Load();
    void Unload();
    // Advances by dt and draws into the view; false when nothing was shown.
    bool UpdateAndDraw(RenderView* view, float dt, float objectFade, float backgroundFade);

    void StartDisplay();
    void ExtendDisplay(float seconds);
    void SetHold(bool hold);
    void Hide();
    bool IsHeld() const { return mbHold != 0; }
    bool IsActive() const override { return mRemaining > 0.0f || mbHold; }

    // The overlay manager's side.
    void PrepareResources() override { Load(); }
    void ReleaseResources() override { Unload(); }
    void ShowFor(float seconds) override { ExtendDisplay(seconds); }
    void SetVisible(bool visible) override { SetHold(visible); }
    bool IsVisible() const override { return IsHeld(); }
    float GetFadeDuration() const override { return mFadeTime; }
    bool WantsFullscreenFade() const override { return mbHasBackground != 0; }
    void Reset() override { Hide(); }
    void UpdateAndDraw(RenderFrame* graph, float elapsed, float objectFade, float backgroundFade) override;

    Symbol mName;
    Handle<R3OverlayData> mhOverlay;
    LinkedList<R3OverlayObject> mObjects;
    Handle<R3Texture> mhBackgroundTexture;
    Handle<Chore> mhChore;
    float mMinDisplayTime = 0.0f;
    float mFadeTime = 0.5f;
    float mChoreLength = 1e-6f;
    float mRemaining = 0.0f;
    float mElapsed = 0.0f;
    uint8_t mbHasBackground = 0;
    uint8_t mbHold = 0;
    uint8_t mbLoaded = 0;
};

// The overlay manager's factory: the instance of the named overlay resource.
R3OverlayDrawable* CreateOverlayInstance(const Symbol& overlay);
