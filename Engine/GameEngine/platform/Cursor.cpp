/*
 * Keeps the process's list of cursors, moves them with the mice, changes their look over agents
 * and draws them. Device positions are copied in by UpdateCursorsFromDevices; DrawCursors then
 * picks the agent under each shown cursor, updates its rollover and draws it. A cursor's look is
 * read from its current property set, which is its own set or, during a rollover, the agent's. The
 * rollover services must be installed before a rollover can begin.
 */
#include "platform/Cursor.h"

#include <vector>

#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "platform/PlatformInput.h"
#include "resources/PropertySet.h"

namespace
{
std::vector<Cursor*>& Cursors()
{
    // The vector is never deleted, so it stays usable while static objects are destroyed at exit;
    // DestroyAllCursors frees the cursors but keeps the vector.
    static std::vector<Cursor*>* sCursors = new std::vector<Cursor*>(); // main-thread list for the process
    return *sCursors;
}

CursorRolloverServices* sRollover = nullptr;

const Symbol& KeyCursorSize()
{
    static const Symbol s("Cursor Size");
    return s;
}
const Symbol& KeyCursorOffsetX()
{
    static const Symbol s("Cursor Offset X");
    return s;
}
const Symbol& KeyCursorOffsetY()
{
    static const Symbol s("Cursor Offset Y");
    return s;
}
const Symbol& KeyCursorColor()
{
    static const Symbol s("Cursor Color");
    return s;
}
const Symbol& KeyCursorTexture()
{
    static const Symbol s("Cursor Texture");
    return s;
}

Vector2 Resolution()
{
    GameWindowRenderDevice* device = GameWindow::GetRenderDevice();
    return device ? device->GetWindowResolution() : Vector2();
}
} // namespace

void Cursor::WriteModuleDefaults(PropertySet& set)
{
    // This is the size once a set holding these defaults is applied; a cursor that has had no set
    // applied keeps kDefaultSize, 24.
    set.SetKeyValue(KeyCursorSize(), 32.0f);
    set.SetKeyValue(KeyCursorOffsetX(), 0.0f);
    set.SetKeyValue(KeyCursorOffsetY(), 0.0f);
    set.SetKeyValue(KeyCursorColor(), Color(1.0f, 1.0f, 1.0f, 1.0f));
    // The type is found by name because this layer does not include the renderer's. If it is not
    // described yet the key is left out, and ApplyProperties treats that as no texture.
    if (MetaClassDescription* pTextureHandle = MetaClassDescription::FindByName("Handle<R3Texture>"))
    {
        const HandleBase empty;
        set.SetKeyValue(KeyCursorTexture(), static_cast<const void*>(&empty), pTextureHandle, true);
    }
}

void SetCursorRolloverServices(CursorRolloverServices* services)
{
    sRollover = services;
}

Cursor* Cursor::Get(int32_t index)
{
    std::vector<Cursor*>& list = Cursors();
    // The sign is tested before the cast, since -1 as a size_t would be a huge index.
    return index >= 0 && index < static_cast<int32_t>(list.size()) ? list[static_cast<size_t>(index)] : nullptr;
}

void Cursor::SetPosition(int32_t x, int32_t y)
{
    if (mPosition.x == x && mPosition.y == y)
        return;
    // Without a window the position is still stored; only the device move is skipped.
    mPosition = PixelPoint{x, y};
    if (GameWindow* window = GameWindow::Get())
        window->SetMousePosition(mId, x, y);
}

Vector2 Cursor::GetNormalisedPosition() const
{
    return GetCursorNormalisedPosition(mId);
}

void Cursor::SetProperties(const Handle<PropertySet>& properties)
{
    // Both handles change, so the new look shows at once even during a rollover, and ending that
    // rollover returns to this set.
    mhOwnProperties = properties;
    mhCurrentProperties = properties;
    ApplyProperties();
}

// The several-cursors mark is raw mouse mode: each mouse then drives a cursor of its own.
void Cursor::SetMultipleEnabled(bool enabled)
{
    SetRawMouseMode(enabled);
}

bool Cursor::IsMultipleEnabled()
{
    return IsRawMouseMode();
}

void Cursor::Reset()
{
    mhCurrentProperties = mhOwnProperties;
    ApplyProperties();
}

void Cursor::ApplyProperties()
{
    PropertySet* set = mhCurrentProperties.GetObject();
    if (!set)
        return;
    // A missing key, or one of another type, leaves its field as it is.
    float value = 0.0f;
    if (set->GetKeyValue(KeyCursorSize(), value))
        mSize = value;
    if (set->GetKeyValue(KeyCursorOffsetX(), value))
        mOffset.x = value;
    if (set->GetKeyValue(KeyCursorOffsetY(), value))
        mOffset.y = value;
    Color color;
    if (set->GetKeyValue(KeyCursorColor(), color))
        mColor = color;
    // The texture is replaced even when the key is missing.
    PropertySet::KeyInfo* key = nullptr;
    PropertySet* owner = nullptr;
    set->GetKeyInfo(KeyCursorTexture(), &key, &owner, PropertySet::eKeyInfo_SearchParents);
    MetaClassDescription* type = key ? key->mValue.GetType() : nullptr;
    // The stored value is read as a HandleBase only when its type carries the handle flag; a key
    // of another type counts as no texture.
    if (type && type->HasFlag(TypeFlag_Handle) && key->mValue.GetValue())
        mhTexture = *static_cast<const HandleBase*>(key->mValue.GetValue());
    else
        mhTexture.Clear();
}

void Cursor::BeginRollover(WeakPointerID* agent)
{
    Handle<PropertySet> rollover;
    // An agent refused here is not recorded, so EndRollover has nothing to undo for it, and
    // UpdateRollover asks again on each pass while it stays picked.
    if (!agent || !sRollover || !sRollover->GetRolloverCursorProperties(agent, rollover))
        return;
    mRolloverAgent = agent;
    if (!mRolledOnCallback.empty())
    {
        // The callback takes the place of the look change.
        sRollover->CallRolloverFunction(mRolledOnCallback, agent);
        return;
    }
    mhCurrentProperties = rollover;
    // With no loaded rollover set nothing is applied: the look stays, and the handle goes back to
    // the cursor's own set.
    if (rollover.GetObject())
        ApplyProperties();
    else
        mhCurrentProperties = mhOwnProperties;
}

void Cursor::EndRollover()
{
    WeakPointerID* agent = mRolloverAgent.Get();
    // With no recorded agent the call does nothing, so UpdateRollover can make it on every pass
    // that picks no agent.
    if (!agent)
        return;
    if (!mRolledOffCallback.empty())
    {
        if (sRollover)
            sRollover->CallRolloverFunction(mRolledOffCallback, agent);
    }
    else
    {
        mhCurrentProperties = mhOwnProperties;
        ApplyProperties();
    }
    // Cleared on both paths, so a second call does not run the callback again.
    mRolloverAgent.Clear();
}

void Cursor::ReleaseResources()
{
    mhOwnProperties.Clear();
    mhCurrentProperties.Clear();
    mhTexture.Clear();
}

Cursor* CreateCursor()
{
    std::vector<Cursor*>& list = Cursors();
    // The id is the list size before the push, so it equals the cursor's index: the first gets 0,
    // the second 1. GetNormalisedPosition looks the cursor up by this id, so cursors must not be
    // removed singly or reordered.
    Cursor* cursor = new Cursor(static_cast<int32_t>(list.size()));
    list.push_back(cursor);
    return cursor;
}

void EnsureFirstCursor()
{
    if (Cursors().empty())
        CreateCursor();
}

void DestroyAllCursors()
{
    std::vector<Cursor*>& list = Cursors();
    for (Cursor* cursor : list)
        delete cursor;
    // Pointers handed out earlier are now dangling, while Get returns null for every index; the
    // next cursor created gets id 0 again.
    list.clear();
}

int32_t GetCursorCount()
{
    return static_cast<int32_t>(Cursors().size());
}

PixelPoint GetCursorPosition(int32_t index)
{
    const Cursor* cursor = Cursor::Get(index);
    return cursor ? cursor->GetPosition() : PixelPoint();
}

Vector2 GetCursorNormalisedPosition(int32_t index)
{
    const Cursor* cursor = Cursor::Get(index);
    if (!cursor || !GameWindow::Get())
        return Vector2();
    const PixelPoint p = cursor->GetPosition();
    return GameWindow::WindowToNormalised(p.x, p.y);
}

void UpdateCursorsFromDevices()
{
    GameWindow* window = GameWindow::Get();
    if (!window)
        return;
    for (int32_t i = 0; i < window->GetMouseCount(); ++i)
    {
        // The mouse's id chooses the cursor, but its position is read by list index i: if mouse 1
        // has id 0, it drives cursor 0.
        Cursor* cursor = Cursor::Get(window->GetMouseId(i));
        if (!cursor || !cursor->IsEnabled())
            continue;
        PixelPoint p;
        window->GetMousePosition(p, i);
        cursor->FollowDevice(p);
    }
}

void ReleaseAllCursorResources()
{
    for (Cursor* cursor : Cursors())
        cursor->ReleaseResources();
}

void ResetAllRollovers()
{
    // Only the agent is forgotten: no callback runs and no look is restored. If the same agent is
    // picked on the next pass, it counts as a new rollover.
    for (Cursor* cursor : Cursors())
        cursor->ResetRollover();
}

void ClearAllRolloverCallbacks()
{
    for (Cursor* cursor : Cursors())
    {
        cursor->SetRolledOnCallback(String());
        cursor->SetRolledOffCallback(String());
    }
}

namespace
{
void UpdateRollover(Cursor& cursor)
{
    const PixelPoint p = cursor.GetPosition();
    WeakPointerID* picked = GameWindow::PickAgentAtScreenPos(p.x, p.y, 1);
    // The old rollover ends before the new one begins, because BeginRollover overwrites the agent
    // that EndRollover needs. Staying on the recorded agent does neither.
    if (picked && picked != cursor.GetRolloverAgent())
    {
        cursor.EndRollover();
        cursor.BeginRollover(picked);
    }
    else if (!picked)
    {
        cursor.EndRollover();
    }
}
} // namespace

void DrawCursors(RenderContext* context)
{
    GameWindowRenderDevice* device = GameWindow::GetRenderDevice();
    if (!device)
        return;
    // With a context the device draws the cursors itself, and only the rollovers are updated here;
    // without one the quads are built below.
    if (context)
    {
        for (int32_t i = 0; i < GetCursorCount(); ++i)
        {
            Cursor* cursor = Cursor::Get(i);
            if (!cursor || !cursor->IsShown())
                continue;
            UpdateRollover(*cursor);
        }
        device->DrawCursors(context);
        return;
    }
    for (int32_t i = 0; i < GetCursorCount(); ++i)
    {
        Cursor* cursor = Cursor::Get(i);
        if (!cursor || !cursor->IsShown())
            continue;
        // Done before the texture, offset, size and colour are read, so a look changed by the
        // rollover shows in this same pass.
        UpdateRollover(*cursor);
        const PixelPoint p = cursor->GetPosition();
        // A cursor without a texture of its own borrows cursor 0's.
        const HandleBase* texture = &cursor->GetTexture();
        if (!device->IsTextureLoadable(*texture))
        {
            Cursor* first = Cursor::Get(0);
            texture = first ? &first->GetTexture() : nullptr;
            // Only the texture is borrowed; size, colour and offset remain the cursor's own. If
            // cursor 0 has no loadable texture either, nothing is drawn for this one.
            if (!texture || !device->IsTextureLoadable(*texture))
                continue;
        }
        const Vector2 resolution = Resolution();
        // Both sizes are divisors below.
        if (resolution.x <= 0.0f || resolution.y <= 0.0f)
            continue;
        float x = static_cast<float>(p.x);
        float y = static_cast<float>(p.y);
        // The position is clamped before the offset is added, so the quad may still pass the edge.
        // At 800 by 600, position (900, 300) with offset (1, 1) gives x = 801/800 and y = 299/600;
        // the Y offset is subtracted.
        x = x < 0.0f ? 0.0f : (x > resolution.x ? resolution.x : x);
        y = y < 0.0f ? 0.0f : (y > resolution.y ? resolution.y : y);
        const Vector2 offset = cursor->GetOffset();
        device->DrawCursorQuad(*texture, (x + offset.x) / resolution.x, (y - offset.y) / resolution.y,
                               cursor->GetSize(), cursor->GetColor());
    }
}
