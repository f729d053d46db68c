/*
 * Keeps callables in a circular singly linked chain reached through its last element, so both ends
 * are found without a search. Calls run over a snapshot of the chain, which lets a callback change
 * the list under the walk. Removal unlinks an element at once; during a walk the element then
 * moves to a second chain, linked through the same field, and stays allocated until the outermost
 * walk ends.
 */
#include "core/CallbackList.h"

bool CallbackList::Add(FunctionBase* function)
{
    if (!function)
        return false;
    if (!mpLast)
    {
        function->mpNext = function;
    }
    else
    {
        // The new element takes over the old last element's link to the first, which keeps the
        // ring closed. With A and B listed, adding C gives B to C and C to A.
        function->mpNext = mpLast->mpNext;
        mpLast->mpNext = function;
    }
    mpLast = function;
    return true;
}

int32_t CallbackList::Count() const
{
    if (!mpLast)
        return 0;
    int32_t n = 0;
    const FunctionBase* f = mpLast;
    do
    {
        ++n;
        f = f->mpNext;
    } while (f != mpLast);
    return n;
}

bool CallbackList::Contains(const FunctionBase* function) const
{
    if (!mpLast || !function)
        return false;
    // Stepping before comparing tests the first element first and the last one at the end.
    const FunctionBase* f = mpLast;
    do
    {
        f = f->mpNext;
        if (f->IsEqual(function))
            return true;
    } while (f != mpLast);
    return false;
}

int32_t CallbackList::Call(void* value, MetaClassDescription* description)
{
    return CallMatching([](const FunctionBase*) { return true; },
                        [value, description](void*& v, MetaClassDescription*& d) {
                            v = value;
                            d = description;
                            return true;
                        },
                        nullptr);
}

int32_t CallbackList::Call2(void* value1, MetaClassDescription* description1, void* value2,
                            MetaClassDescription* description2)
{
    int32_t called = 0;
    ForEachListed([&](FunctionBase* f) {
        f->Call(value1, description1, value2, description2);
        ++called;
        return true;
    });
    return called;
}

CallbackList::Snapshot::Snapshot(const CallbackList& list)
{
    const int32_t count = list.Count();
    // 16 elements still fit the inline array; 17 need the heap.
    if (count > kInline)
        mpElements = new FunctionBase*[static_cast<size_t>(count)];
    if (FunctionBase* const last = list.mpLast)
    {
        FunctionBase* f = last;
        do
        {
            f = f->mpNext;
            mpElements[mCount++] = f;
        } while (f != last);
    }
}

void CallbackList::Dispose(FunctionBase* element)
{
    // Snapshots may still hold this pointer. Deleting now would also free the address for a newly
    // added element, which WasRemoved could not tell from the old one.
    if (mCallDepth > 0)
    {
        element->mpNext = mpRemoved;
        mpRemoved = element;
        return;
    }
    element->mpNext = nullptr;
    delete element;
}

bool CallbackList::WasRemoved(const FunctionBase* element) const
{
    for (const FunctionBase* f = mpRemoved; f; f = f->mpNext)
        if (f == element)
            return true;
    return false;
}

void CallbackList::DeleteRemoved()
{
    while (FunctionBase* f = mpRemoved)
    {
        mpRemoved = f->mpNext;
        f->mpNext = nullptr;
        delete f;
    }
}

void CallbackList::Unlink(FunctionBase* previous, FunctionBase* element)
{
    // An element is its own predecessor only when it is alone in the ring.
    if (previous == element)
        mpLast = nullptr;
    else
    {
        previous->mpNext = element->mpNext;
        if (element == mpLast)
            mpLast = previous;
    }
    Dispose(element);
}

bool CallbackList::Remove(const FunctionBase* function)
{
    if (!mpLast || !function)
        return false;
    FunctionBase* previous = mpLast;
    FunctionBase* f = mpLast->mpNext;
    for (;;)
    {
        if (f->IsEqual(function))
        {
            Unlink(previous, f);
            return true;
        }
        if (f == mpLast)
            return false;
        previous = f;
        f = f->mpNext;
    }
}

int32_t CallbackList::RemoveForTarget(const void* target)
{
    int32_t removed = 0;
    if (!mpLast)
        return 0;
    FunctionBase* previous = mpLast;
    FunctionBase* f = mpLast->mpNext;
    for (;;)
    {
        // Both are read before Unlink, which can delete f, rewrite its link or move mpLast back to
        // previous.
        FunctionBase* const next = f->mpNext;
        const bool isLast = f == mpLast;
        if (f->GetTarget() == target)
        {
            Unlink(previous, f);
            ++removed;
            if (!mpLast || isLast)
                break;
        }
        else
        {
            if (isLast)
                break;
            previous = f;
        }
        f = next;
    }
    return removed;
}

void CallbackList::Clear()
{
    if (!mpLast)
        return;
    FunctionBase* f = mpLast->mpNext;
    // Cutting the ring open gives the loop below a null end.
    mpLast->mpNext = nullptr;
    mpLast = nullptr;
    while (f)
    {
        FunctionBase* next = f->mpNext;
        Dispose(f);
        f = next;
    }
}
