/*
 * Feeds overlay objects with animated values taken from a chore. Two callbacks are handed to the
 * overlay code: one looks up the curve for an agent and key in that agent's control animation, the
 * other reports the chore's length. A found curve is wrapped in an adapter whose Evaluate computes
 * the typed value and spreads it over four floats.
 */
#include "chore/ChoreOverlays.h"

#include "animation/Animation.h"
#include "animation/AnimationValueInterface.h"
#include "chore/Chore.h"
#include "core/Color.h"
#include "core/Vector.h"
#include "meta/ComputedValue.h"
#include "render/frame/R3OverlayInstance.h"

namespace
{
void Spread(float in, float out[4])
{
    out[0] = out[1] = out[2] = out[3] = in;
}
// True becomes 1 in all four slots and false becomes 0, by way of the float overload.
void Spread(bool in, float out[4])
{
    Spread(in ? 1.0f : 0.0f, out);
}
void Spread(const Vector3& in, float out[4])
{
    out[0] = in.x;
    out[1] = in.y;
    out[2] = in.z;
    // The fourth slot is written too, so the caller's array holds no stale value.
    out[3] = 0.0f;
}
void Spread(const Color& in, float out[4])
{
    out[0] = in.r;
    out[1] = in.g;
    out[2] = in.b;
    out[3] = in.a;
}

// One key's curve of the agent's control animation, evaluated at full contribution. The
// overlay owns the adapter (flag 0x4000) and deletes it at unload; the curve stays the
// animation's.
template <class T>
class OverlayChoreValue final : public R3OverlayAnimatedValue
{
public:
    explicit OverlayChoreValue(Ptr<AnimationValueInterfaceBase> value) : mValue(std::move(value)) {}
    void Evaluate(float time, float value[4], float additive[4], float& contribution) override
    {
        ComputedValue<T> out;
        const float full = 1.0f;
        mValue->ComputeValue(&out, nullptr, time, &full);
        Spread(out.mValue, value);
        // For bool the additive member is never instantiated; the float literal picks the float
        // overload and writes four zeros.
        if constexpr (std::is_same_v<T, bool>)
            Spread(0.0f, additive);
        else
            Spread(out.mAdditiveValue, additive);
        contribution = out.mContribution;
    }
    uint32_t GetFlags() const override { return 0x4000u; }

private:
    Ptr<AnimationValueInterfaceBase> mValue;
};

template <class T>
R3OverlayAnimatedValue* Bind(Animation& animation, const Symbol& key)
{
    Ptr<AnimationValueInterfaceBase> value = animation.FindValue(key, GetMetaClassDescription<T>(), 0, 0);
    // A missing curve gives null, and no adapter is allocated.
    return value ? new OverlayChoreValue<T>(std::move(value)) : nullptr;
}

R3OverlayAnimatedValue* BindOverlayValue(const Handle<Chore>& chore, const Symbol& agent, int32_t key)
{
    Chore* pChore = chore.GetObject();
    // A null chore also yields -1, so each later step falls through to null and the single
    // resource check covers every failure.
    const int32_t index = pChore ? pChore->FindAgent(agent) : -1;
    ChoreAgent* pAgent = index >= 0 ? pChore->GetAgent(index) : nullptr;
    ChoreResource* pResource = pAgent ? pAgent->GetAgentResource() : nullptr;
    if (!pResource)
        return nullptr;
    Animation& animation = pResource->GetControlAnimation();
    const Symbol& name = R3OverlayObject::GetKeySymbol(key);
    // The key fixes the curve type: a ScaleX curve at 0.5 reaches the overlay as 0.5 in all four
    // slots.
    switch (key)
    {
    case R3OverlayObject::eKey_Position:
        return Bind<Vector3>(animation, name);
    case R3OverlayObject::eKey_Color:
        return Bind<Color>(animation, name);
    case R3OverlayObject::eKey_Visible:
        return Bind<bool>(animation, name);
    case R3OverlayObject::eKey_ScaleX:
    case R3OverlayObject::eKey_ScaleY:
    case R3OverlayObject::eKey_Scale:
    case R3OverlayObject::eKey_Rotation:
    case R3OverlayObject::eKey_Alpha:
        return Bind<float>(animation, name);
    default:
        return nullptr;
    }
}

// On false, length keeps the caller's value.
bool OverlayChoreLength(const Handle<Chore>& chore, float& length)
{
    const Chore* pChore = chore.GetObject();
    if (!pChore)
        return false;
    length = pChore->mLength;
    return true;
}
} // namespace

void InstallChoreOverlayBinding()
{
    SetOverlayValueBinder(&BindOverlayValue);
    SetOverlayChoreLength(&OverlayChoreLength);
}
