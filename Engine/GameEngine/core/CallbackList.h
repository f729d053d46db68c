#pragma once
#include <cstdint>
#include <set>

#include "core/FunctionBase.h"

// Any number of callables, called in order with one value. The list owns its elements and is
// allocation-free: it keeps the last element of a circular chain through their next links.
// A callback may remove itself (or others already called) while the list is being called.
class CallbackList
{
public:
    CallbackList() = default;
    ~CallbackList() { Clear(); }
    CallbackList(const CallbackList&) = delete;
    CallbackList& operator=(const CallbackList&) = delete;

    // Appends as the new last element; the list takes ownership. A null function is refused.
    bool Add(FunctionBase* function);
    int32_t Count() const;
    bool Contains(const FunctionBase* function) const;
    bool IsEmpty() const { return mpLast == nullptr; }

    // Calls every element, first to last; answers how many were called.
    int32_t Call(void* value, MetaClassDescription* description);
    int32_t Call2(void* value1, MetaClassDescription* description1, void* value2,
                  MetaClassDescription* description2);

    // Removes and deletes the first element equal to function (the caller keeps function).
    bool Remove(const FunctionBase* function);
    // Removes and deletes every element bound to target; answers how many.
    int32_t RemoveForTarget(const void* target);
    void Clear();

    // For every element bound to target: the value is looked up once, at the first such
    // element, by lookup(value, description) → bool; a false answer stops the walk. Elements
    // bound elsewhere set *other. Answers how many were called.
    template <class Lookup>
    int32_t CallForTarget(const void* target, Lookup&& lookup, bool* other)
    {
        return CallMatching([target](const FunctionBase* f) { return f->GetTarget() == target; },
                            static_cast<Lookup&&>(lookup), other);
    }
    // The same, where an element matches when its target, as an integer, is in targets.
    template <class Lookup>
    int32_t CallForTargets(const std::set<intptr_t>& targets, Lookup&& lookup, bool* other)
    {
        return CallMatching(
            [&targets](const FunctionBase* f) { return targets.count(reinterpret_cast<intptr_t>(f->GetTarget())) != 0; },
            static_cast<Lookup&&>(lookup), other);
    }

    FunctionBase* GetLast() const { return mpLast; }
    FunctionBase* GetFirst() const { return mpLast ? mpLast->mpNext : nullptr; }

private:
    template <class Match, class Lookup>
    int32_t CallMatching(Match&& match, Lookup&& lookup, bool* other)
    {
        if (!mpLast)
            return 0;
        int32_t called = 0;
        bool looked = false;
        void* value = nullptr;
        MetaClassDescription* description = nullptr;
        FunctionBase* const last = mpLast;
        FunctionBase* f = last->mpNext;
        // Bounded by the starting count, so that removing the last element from inside a
        // callback cannot make the walk circle forever.
        for (int32_t remaining = Count(); remaining > 0; --remaining)
        {
            FunctionBase* const next = f->mpNext;
            const bool isLast = f == last;
            if (match(f))
            {
                if (!looked)
                {
                    looked = true;
                    if (!lookup(value, description))
                        return called;
                }
                f->Call(value, description);
                ++called;
            }
            else if (other)
            {
                *other = true;
            }
            if (isLast || !mpLast)
                break;
            f = next;
        }
        return called;
    }

    void Unlink(FunctionBase* previous, FunctionBase* element);

    FunctionBase* mpLast = nullptr;
};
