#pragma once
#include <cstdint>

#include "core/Color.h"
#include "core/String.h"
#include "core/Vector.h"
#include "core/WeakPtr.h"
#include "platform/GameWindow.h"
#include "resources/Handle.h"

class PropertySet;
class RenderContext;

// What the cursors need of the rollover module and the script runtime, both above this layer.
class CursorRolloverServices
{
public:
    virtual ~CursorRolloverServices() = default;
    // False when the agent carries no rollover module; otherwise its "Rollover Cursor Props".
    virtual bool GetRolloverCursorProperties(WeakPointerID* agent, Handle<PropertySet>& out) = 0;
    // Calls the global script function of that name with the agent as its only argument.
    virtual void CallRolloverFunction(const String& name, WeakPointerID* agent) = 0;
};
void SetCursorRolloverServices(CursorRolloverServices* services);

// One of the engine's own mouse cursors: a position in window pixels, a look read from a
// property set, and rollover behaviour over agents. Cursor 0 always exists.
class Cursor
{
public:
    static constexpr float kDefaultSize = 24.0f;

    explicit Cursor(int32_t id) : mId(id) {}

    // Null for an index that names no cursor.
    static Cursor* Get(int32_t index);
    // The cursor module's defaults ("module_cursor.prop"): size 32, no offset, white, no texture.
    // The texture key is written once the texture handle type is described (the renderer's).
    static void WriteModuleDefaults(PropertySet& set);

    int32_t GetId() const { return mId; }
    void SetShown(bool shown) { mbShown = shown; }
    bool IsShown() const { return mbShown; }
    void SetEnabled(bool enabled) { mbEnabled = enabled; }
    bool IsEnabled() const { return mbEnabled; }

    PixelPoint GetPosition() const { return mPosition; }
    // Also moves this cursor's mouse, so that the device stays where the cursor is.
    void SetPosition(int32_t x, int32_t y);
    // From the pointing device: the mouse is not moved.
    void FollowDevice(const PixelPoint& position) { mPosition = position; }
    Vector2 GetNormalisedPosition() const;

    void SetSize(float size) { mSize = size; }
    float GetSize() const { return mSize; }
    void SetOffset(float x, float y) { mOffset = Vector2(x, y); }
    Vector2 GetOffset() const { return mOffset; }
    void SetColor(const Color& color) { mColor = color; }
    const Color& GetColor() const { return mColor; }
    void SetTexture(const HandleBase& texture) { mhTexture = texture; }
    const HandleBase& GetTexture() const { return mhTexture; }
    const Handle<PropertySet>& GetCurrentProperties() const { return mhCurrentProperties; }
    const Handle<PropertySet>& GetOwnProperties() const { return mhOwnProperties; }

    void SetProperties(const Handle<PropertySet>& properties);
    void ApplyProperties();
    // Back to the look of the cursor's own property set (a rollover look is dropped).
    void Reset();

    // The several-cursors mark, which is raw mouse mode: scripts may drive more than cursor 0.
    static void SetMultipleEnabled(bool enabled);
    static bool IsMultipleEnabled();

    void SetRolledOnCallback(const String& name) { mRolledOnCallback = name; }
    void SetRolledOffCallback(const String& name) { mRolledOffCallback = name; }
    const String& GetRolledOnCallback() const { return mRolledOnCallback; }
    const String& GetRolledOffCallback() const { return mRolledOffCallback; }
    void BeginRollover(WeakPointerID* agent);
    void EndRollover();
    WeakPointerID* GetRolloverAgent() const { return mRolloverAgent.Get(); }
    void ResetRollover() { mRolloverAgent.Clear(); }
    void ReleaseResources();

private:
    int32_t mId = 0;
    PixelPoint mPosition;
    bool mbShown = false;
    bool mbEnabled = true;
    Handle<PropertySet> mhOwnProperties;
    Handle<PropertySet> mhCurrentProperties;
    HandleBase mhTexture;
    WeakPtr<WeakPointerID> mRolloverAgent;
    String mRolledOnCallback;
    String mRolledOffCallback;
    float mSize = kDefaultSize;
    Color mColor{1.0f, 1.0f, 1.0f, 1.0f};
    Vector2 mOffset{1.0f, 1.0f};
};

Cursor* CreateCursor();
void EnsureFirstCursor();
void DestroyAllCursors();
int32_t GetCursorCount();
PixelPoint GetCursorPosition(int32_t index);
Vector2 GetCursorNormalisedPosition(int32_t index);
// Every frame: each enabled cursor follows the mouse assigned to it.
void UpdateCursorsFromDevices();
void ReleaseAllCursorResources();
void ResetAllRollovers();
void ClearAllRolloverCallbacks();
// The cursor pass of every rendered frame: rollovers, then one quad per shown cursor through
// the render device.
void DrawCursors(RenderContext* context);
