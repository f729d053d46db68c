#pragma once
#include <cstdint>
#include <set>

#include "core/FunctionBase.h"

// Any number of callables, called in order with one value. The list owns its elements and keeps
// the last element of a circular chain through their next links. A callback may remove any element
// (itself, one already called, one not yet called) or clear the list while the list is being
// called: a walk calls the elements it started with that are still in the list, and what is removed
// meanwhile is deleted when the outermost walk ends. Elements added meanwhile wait for the next walk.
class CallbackList
{
public:
    CallbackList() = default;
    ~CallbackList()
    {
        Clear();
        DeleteRemoved();
    }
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
    // The elements a walk starts with, in order: on the stack for short lists.
    class Snapshot
    {
    public:
        explicit Snapshot(const CallbackList& list);
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;
        ~Snapshot()
        {
            if (mpElements != mInline)
                delete[] mpElements;
        }
        int32_t Size() const { return mCount; }
        FunctionBase* operator[](int32_t index) const { return mpElements[index]; }

    private:
        static constexpr int32_t kInline = 16;
        FunctionBase* mInline[kInline];
        FunctionBase** mpElements = mInline;
        int32_t mCount = 0;
    };

    // Counts a walk for as long as it lives; the outermost one deletes what was removed during it.
    class Walk
    {
    public:
        explicit Walk(CallbackList& list) : mList(list) { ++mList.mCallDepth; }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;
        ~Walk()
        {
            if (--mList.mCallDepth == 0)
                mList.DeleteRemoved();
        }

    private:
        CallbackList& mList;
    };

    // Runs fn on each element listed when the walk starts and not removed since, until fn
    // answers false.
    template <class Fn>
    void ForEachListed(Fn&& fn)
    {
        if (!mpLast)
            return;
        const Snapshot elements(*this);
        Walk walk(*this);
        for (int32_t i = 0; i < elements.Size(); ++i)
        {
            FunctionBase* const f = elements[i];
            if (!WasRemoved(f) && !fn(f))
                return;
        }
    }

    template <class Match, class Lookup>
    int32_t CallMatching(Match&& match, Lookup&& lookup, bool* other)
    {
        int32_t called = 0;
        bool looked = false;
        void* value = nullptr;
        MetaClassDescription* description = nullptr;
        ForEachListed([&](FunctionBase* f) {
            if (match(f))
            {
                if (!looked)
                {
                    looked = true;
                    if (!lookup(value, description))
                        return false;
                }
                f->Call(value, description);
                ++called;
            }
            else if (other)
            {
                *other = true;
            }
            return true;
        });
        return called;
    }

    void Unlink(FunctionBase* previous, FunctionBase* element);
    // Deletes an element taken out of the chain, or keeps it until the walks end.
    void Dispose(FunctionBase* element);
    bool WasRemoved(const FunctionBase* element) const;
    void DeleteRemoved();

    FunctionBase* mpLast = nullptr;
    // Elements removed while a walk runs, chained through their next links.
    FunctionBase* mpRemoved = nullptr;
    int32_t mCallDepth = 0;
};
