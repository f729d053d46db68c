/*
 * Stores one event's values as a linked list of key groups, each with its own linked list of
 * entries, placed in the LinearHeap given to the constructor. AddValue finds or creates the group,
 * merges the value into an entry or appends a new one, and raises the event's maximum severity.
 * CopyFrom rebuilds the same structure in another event and its heap. Groups and entries are not
 * freed one by one here; they last as long as the heap's memory.
 */
#include "meta/EventLoggerEvent.h"

#include <cstdio>
#include <new>

#include "core/LinearHeap.h"
#include "meta/Meta.h"

EventLoggerEvent::Entry EventLoggerEvent::Entry::MakeSymbol(Symbol value, int8_t severity)
{
    Entry e;
    e.mType = eEventValueType_Symbol;
    e.mSeverity = severity;
    e.mSymbolCrc = value.GetCRC();
    return e;
}

EventLoggerEvent::Entry EventLoggerEvent::Entry::MakeInt(int64_t value, int8_t severity)
{
    Entry e;
    e.mType = eEventValueType_Int;
    e.mSeverity = severity;
    e.mInt = value;
    return e;
}

EventLoggerEvent::Entry EventLoggerEvent::Entry::MakeDouble(double value, int8_t severity)
{
    Entry e;
    e.mType = eEventValueType_Double;
    e.mSeverity = severity;
    e.mDouble = value;
    return e;
}

Symbol EventLoggerEvent::Entry::AsSymbol() const
{
    char text[64];
    switch (mType)
    {
    case eEventValueType_Symbol: return Symbol(mSymbolCrc);
    case eEventValueType_Int:
        std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(mInt));
        return Symbol(text);
    case eEventValueType_Double:
        std::snprintf(text, sizeof(text), "%g", mDouble);
        return Symbol(text);
    default: return Symbol();
    }
}

double EventLoggerEvent::Entry::AsDouble() const
{
    switch (mType)
    {
    case eEventValueType_Int: return double(mInt);
    case eEventValueType_Double: return mDouble;
    default: return 0.0;
    }
}

int64_t EventLoggerEvent::Entry::AsInt64() const
{
    switch (mType)
    {
    case eEventValueType_Int: return mInt;
    case eEventValueType_Double:
        // Out of range (or NaN) has no integer; 0 like any other value without one.
        if (!(mDouble > -9.2233720368547758e18 && mDouble < 9.2233720368547758e18))
            return 0;
        // The cast drops the fraction, so 2.9 gives 2 and -2.9 gives -2. The range test has to
        // come first, because converting a double that does not fit is undefined in C++.
        return int64_t(mDouble);
    default: return 0;
    }
}

bool EventLoggerEvent::Entry::Equals(const Entry& other) const
{
    if (mType != other.mType)
        return false;
    switch (mType)
    {
    case eEventValueType_Symbol:
    // Symbols share the integer comparison, which holds only while mInt carries the bits of
    // mSymbolCrc.
    case eEventValueType_Int: return mInt == other.mInt;
    case eEventValueType_Double: return mDouble == other.mDouble;
    default: return false;
    }
}

void EventLoggerEvent::Entry::Combine(const Entry& value, int32_t mode)
{
    // The severity rises even when the value itself is turned down below for its type or mode.
    if (value.mSeverity > mSeverity)
        mSeverity = value.mSeverity;
    if (value.mType != mType || mode < eEventDataMode_Append || mode > eEventDataMode_Max)
        return;
    switch (mType)
    {
    case eEventValueType_Symbol: mSymbolCrc = value.mSymbolCrc; break;
    case eEventValueType_Int:
        // With 5 stored and 3 arriving, Add gives 8, Max keeps 5 and the other accepted modes
        // store 3. The sum goes through uint64_t because signed overflow is undefined, while
        // unsigned addition wraps.
        if (mode == eEventDataMode_Add)
            mInt = int64_t(uint64_t(mInt) + uint64_t(value.mInt));
        else if (mode == eEventDataMode_Max)
            mInt = value.mInt > mInt ? value.mInt : mInt;
        else
            mInt = value.mInt;
        break;
    case eEventValueType_Double:
        if (mode == eEventDataMode_Add)
            mDouble += value.mDouble;
        else if (mode == eEventDataMode_Max)
            mDouble = value.mDouble > mDouble ? value.mDouble : mDouble;
        else
            mDouble = value.mDouble;
        break;
    default: break;
    }
}

EventLoggerEvent::Entry* EventLoggerEvent::KeyGroup::FindValue(const Entry& value) const
{
    for (Entry* e = mpFirst; e; e = e->mpNext)
        if (e->Equals(value))
            return e;
    return nullptr;
}

EventLoggerEvent::Entry* EventLoggerEvent::KeyGroup::AppendEntry(const Entry& value, LinearHeap& heap)
{
    void* memory = heap.Allocate(sizeof(Entry), 8);
    if (!memory)
        return nullptr;
    // The copy brings value's own links along, and in KeyGroup::CopyFrom those point into the
    // source's list, so both must be overwritten.
    Entry* e = new (memory) Entry(value);
    e->mpNext = nullptr;
    e->mpPrev = mpLast;
    if (mpLast)
        mpLast->mpNext = e;
    else
        mpFirst = e;
    mpLast = e;
    ++mEntryCount;
    return e;
}

bool EventLoggerEvent::KeyGroup::CopyFrom(const KeyGroup& source, LinearHeap& heap)
{
    mKey = source.mKey;
    for (const Entry* e = source.mpFirst; e; e = e->mpNext)
        if (!AppendEntry(*e, heap))
            return false;
    return true;
}

EventLoggerEvent::EventLoggerEvent(LinearHeap* pHeap) : mpHeap(pHeap) {}

EventLoggerEvent::KeyGroup* EventLoggerEvent::FindKeyGroup(Symbol key) const
{
    for (KeyGroup* g = mpFirstGroup; g; g = g->mpNext)
        if (g->mKey == key)
            return g;
    return nullptr;
}

EventLoggerEvent::KeyGroup* EventLoggerEvent::NewKeyGroup(Symbol key)
{
    if (!mpHeap)
        return nullptr;
    void* memory = mpHeap->Allocate(sizeof(KeyGroup), 8);
    if (!memory)
        return nullptr;
    KeyGroup* g = new (memory) KeyGroup();
    g->mKey = key;
    // The group is counted before it is linked, so a caller has to link it at once, as both
    // callers here do.
    ++mGroupCount;
    return g;
}

EventLoggerEvent::KeyGroup* EventLoggerEvent::FindOrAddKeyGroup(Symbol key)
{
    if (KeyGroup* g = FindKeyGroup(key))
        return g;
    KeyGroup* g = NewKeyGroup(key);
    if (!g)
        return nullptr;
    // The newest key comes first.
    g->mpNext = mpFirstGroup;
    if (mpFirstGroup)
        mpFirstGroup->mpPrev = g;
    else
        mpLastGroup = g;
    mpFirstGroup = g;
    return g;
}

// Does not check whether the key already exists. CopyFrom needs the end position: groups C, B, A
// come out as C, B, A, whereas FindOrAddKeyGroup would reverse them.
EventLoggerEvent::KeyGroup* EventLoggerEvent::AppendKeyGroup(Symbol key)
{
    KeyGroup* g = NewKeyGroup(key);
    if (!g)
        return nullptr;
    g->mpPrev = mpLastGroup;
    if (mpLastGroup)
        mpLastGroup->mpNext = g;
    else
        mpFirstGroup = g;
    mpLastGroup = g;
    return g;
}

EventLoggerEvent::Entry* EventLoggerEvent::AddValue(Symbol key, const Entry& value, int32_t mode)
{
    KeyGroup* g = FindOrAddKeyGroup(key);
    if (!g)
        return nullptr;
    Entry* target = nullptr;
    // In Append mode equal symbols share one entry, while numbers get a new one each time: 5 then
    // 7 leaves two entries, where Add leaves a single 12. The other modes merge into the first
    // entry, and an empty group gets a new one.
    if (mode == eEventDataMode_Append)
    {
        if (value.mType == eEventValueType_Symbol)
            for (Entry* e = g->mpFirst; e && !target; e = e->mpNext)
                if (e->mType == eEventValueType_Symbol && e->mSymbolCrc == value.mSymbolCrc)
                    target = e;
    }
    else
        target = g->mpFirst;
    if (target)
        target->Combine(value, mode);
    else if (!(target = g->AppendEntry(value, *mpHeap)))
        return nullptr;
    if (target->mSeverity > mMaxSeverity)
        mMaxSeverity = target->mSeverity;
    return target;
}

// Expects a target without groups, since existing ones are neither cleared nor matched by key. On
// false the id, the severity and the groups copied so far remain, so the copy is incomplete. The
// parent is shared, not copied.
bool EventLoggerEvent::CopyFrom(const EventLoggerEvent& source)
{
    mEventID = source.mEventID;
    mMaxSeverity = source.mMaxSeverity;
    mpParent = source.mpParent;
    mHoldCount = source.mHoldCount;
    for (const KeyGroup* g = source.mpFirstGroup; g; g = g->mpNext)
    {
        KeyGroup* copy = AppendKeyGroup(g->mKey);
        if (!copy || !copy->CopyFrom(*g, *mpHeap))
            return false;
    }
    return true;
}

namespace
{
void DropParent(void* pObj)
{
    if (pObj)
        static_cast<EventLoggerEvent*>(pObj)->mpParent = nullptr;
}

void DeleteEvent(void* pObj)
{
    if (!pObj)
        return;
    // The memory is freed through a void pointer, so the reference to the parent is released by
    // hand first.
    DropParent(pObj);
    Meta::Free(pObj);
}

// Events are made only inside a heap, so the description cannot make one.
constexpr MetaLifecycleTable kEventLifecycle = {
    &Meta::NullNew, &DeleteEvent, &Meta::EmptyRoutine, &Meta::EmptyCopy, &DropParent, nullptr,
};
} // namespace

// Just the id and the maximum severity are visible through the description; keys, values and the
// parent are not.
META_DESCRIBE(EventLoggerEvent)
{
    b.Name("EventLoggerEvent");
    b.Lifecycle(&kEventLifecycle);
    b.Member("mEventID", &EventLoggerEvent::mEventID);
    b.Member("mMaxSeverity", &EventLoggerEvent::mMaxSeverity);
}
