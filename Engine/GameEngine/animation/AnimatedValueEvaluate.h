#pragma once
// The one evaluation procedure of keyframed and compressed values: find the keys around the
// time, then step, blend or follow the curve by their tangent modes, and deliver the result
// with or without the contribution. Keys reach it through an accessor (Count, Time, Value, Modes,
// Recip, SpanFactor); the two families differ in whether a stepped key after a knot still blends.
#include "animation/AnimatedValueRules.h"
#include "animation/KeyframedCursor.h"
#include "meta/ComputedValueTransform.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace AnimatedValueEvaluate
{
// a <= t < b, both comparisons made before the one branch on the outcome: a branch on each
// would be mispredicted for times that jump about.
inline bool HoldsTime(float a, float t, float b)
{
#if defined(__SSE__)
    const __m128 v = _mm_set_ss(t);
    return (_mm_movemask_ps(_mm_and_ps(_mm_cmple_ss(_mm_set_ss(a), v), _mm_cmplt_ss(v, _mm_set_ss(b)))) & 1) != 0;
#else
    return (a <= t) & (t < b);
#endif
}

// Inlined into each evaluation: a value is sampled once per frame per playing track, and the
// call costs as much as the work on a cursor hit.
template <class T, bool kLinearIntoStepped, class Keys>
[[gnu::always_inline]] inline void ValueAt(const Keys& keys, float t, T& result)
{
    using Rules = AnimatedValueRules<T>;
    const int32_t n = keys.Count();
    // Keys with a cursor (kept only on keys in ascending time) try the segment played last and
    // the one after it first. A segment that holds t lies inside the keys' span, so neither end
    // rule applies and on ascending keys it is the one segment the search would find.
    int32_t lo = -1, c = -1;
    KeyframedCursor* pCursor = nullptr;
    // Only keys known to be in ascending time may skip the halving search: on others the
    // search decides which of several segments holding the time is played.
    bool ascending;
    if constexpr (requires { keys.Cursor(); })
    {
        pCursor = keys.Cursor();
        c = pCursor ? pCursor->mSegment.load(std::memory_order_relaxed) : -1;
        ascending = c >= 0;
        if (c >= 0 && c + 1 < n)
        {
            const float next = keys.Time(c + 1);
            if (HoldsTime(keys.Time(c), t, next))
                lo = c;
            else if (c + 2 < n && HoldsTime(next, t, keys.Time(c + 2)))
                lo = c + 1;
        }
    }
    else
        ascending = keys.SpanFactor() > 0.0f;
    if (lo < 0)
    {
        if (n == 1 || t < keys.Time(0))
        {
            result = keys.Value(0);
            return;
        }
        if (t >= keys.Time(n - 1))
        {
            result = keys.Value(n - 1);
            return;
        }
        // The segment: the last key at or before t among all but the last (t lies below the
        // last key's time). Keys are mostly evenly spaced, so on keys in ascending time the key
        // the time's share of the whole span points at is tried first; when it does not hold t
        // (or the keys are not known to ascend), the halving search finds the segment.
        // SpanFactor is (n − 1) / (last time − first time).
        bool found = false;
        if (ascending)
        {
            const float t0 = keys.Time(0);
            float guess = (t - t0) * keys.SpanFactor();
            guess = guess >= 0.0f ? guess : 0.0f; // also for NaN
            guess = guess <= float(n - 2) ? guess : float(n - 2);
            const int32_t g = int32_t(guess);
            lo = g;
            found = keys.Time(g) <= t && t < keys.Time(g + 1);
        }
        if (!found)
        {
            lo = 0;
            int32_t hi = n - 1;
            while (hi - lo > 1)
            {
                const int32_t mid = (lo + hi) / 2;
                const bool later = t >= keys.Time(mid);
                lo = later ? mid : lo;
                hi = later ? hi : mid;
            }
        }
        if (c >= 0)
            pCursor->mSegment.store(lo, std::memory_order_relaxed);
    }
    else if (lo != c)
        pCursor->mSegment.store(lo, std::memory_order_relaxed);
    const int32_t hi = lo + 1;
    const float u = (t - keys.Time(lo)) * keys.Recip(lo);
    int32_t a, b;
    keys.Modes(lo, a, b);
    const T& v1 = keys.Value(lo);
    const T& v2 = keys.Value(hi);
    if (a == eTangentKnot && (b == eTangentKnot || (kLinearIntoStepped && b == eTangentStepped)))
    {
        // Keys that keep per-segment constants blend with them.
        if constexpr (requires { keys.Blend(lo, result, v1, v2, u); })
            keys.Blend(lo, result, v1, v2, u);
        else
            Rules::Interpolate(result, v1, v2, u);
        return;
    }
    if (a == eTangentStepped)
    {
        result = v1;
        return;
    }
    T p0 = Rules::Default(), p3 = Rules::Default();
    if (a == eTangentFlat)
        p0 = v2;
    else if (a == eTangentSmooth)
        p0 = lo >= 1 ? keys.Value(lo - 1) : v1;
    else
        Rules::Interpolate(p0, v2, v1, 2.0f);
    if (b == eTangentFlat)
        p3 = v1;
    else if (b == eTangentSmooth)
        p3 = hi + 1 < n ? keys.Value(hi + 1) : v2;
    else
        Rules::Interpolate(p3, v1, v2, 2.0f);
    Rules::Curve(result, p0, v1, v2, p3, u);
}

// Writes the result into the slot the additive flag selects, with the contribution rules.
template <class T>
void Deliver(ComputedValue<T>& out, uint32_t flags, T& result, float w)
{
    using Rules = AnimatedValueRules<T>;
    if (flags & eAnimValue_Additive)
    {
        if constexpr (Rules::kWeighted)
        {
            if (w < kAnimUnweightedContribution)
                Rules::Weight(result, w);
        }
        out.mAdditiveValue = result;
        SetComputedValueContribution(out, 0.0f);
    }
    else
    {
        out.mValue = result;
        SetComputedValueContribution(out, w);
    }
}

template <class T>
void DeliverEmpty(ComputedValue<T>& out, uint32_t flags)
{
    const bool additive = (flags & eAnimValue_Additive) != 0;
    AnimatedValueRules<T>::Empty(additive ? out.mAdditiveValue : out.mValue, additive);
    SetComputedValueContribution(out, 0.0f);
}

template <class T, bool kLinearIntoStepped, class Keys>
[[gnu::always_inline]] inline void Compute(const Keys& keys, uint32_t flags, void* pOut, float t, const float* pContribution)
{
    ComputedValue<T>& out = *static_cast<ComputedValue<T>*>(pOut);
    if (keys.Count() <= 0)
    {
        DeliverEmpty(out, flags);
        return;
    }
    if (!(flags & eAnimValue_Additive))
    {
        // Straight into the record: a result copied in with wider loads than it was written
        // with stalls on every call.
        ValueAt<T, kLinearIntoStepped>(keys, t, out.mValue);
        SetComputedValueContribution(out, *pContribution);
        return;
    }
    T result = AnimatedValueRules<T>::Default();
    ValueAt<T, kLinearIntoStepped>(keys, t, result);
    Deliver(out, flags, result, *pContribution);
}
} // namespace AnimatedValueEvaluate
