#pragma once
// One logged event: an id, the highest severity seen, a link to the enclosing event and keyed
// typed values. Everything of an event (groups and entries too) lives in one LinearHeap and
// is released with that heap as a whole; nothing is freed on its own.
#include <atomic>
#include <cstdint>

#include "core/Ptr.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"

class LinearHeap;

enum EventValueType : uint8_t
{
    eEventValueType_Symbol = 0,
    eEventValueType_Int = 1,
    eEventValueType_Double = 2,
};

enum EventDataMode : int32_t
{
    eEventDataMode_Append = 0,
    eEventDataMode_Replace = 1,
    eEventDataMode_Add = 2,
    eEventDataMode_Max = 3,
};

// Severities the engine uses: 0 routine detail, 10 information, 20 warning (delivered at once
// as well), 30 error.
enum EventSeverity : int8_t
{
    eEventSeverity_Routine = 0,
    eEventSeverity_Info = 10,
    eEventSeverity_Warning = 20,
    eEventSeverity_Error = 30,
};

class EventLoggerEvent
{
public:
    struct Entry
    {
        Entry* mpPrev = nullptr;
        Entry* mpNext = nullptr;
        uint8_t mType = eEventValueType_Symbol;
        int8_t mSeverity = 0;
        union
        {
            uint64_t mSymbolCrc;
            int64_t mInt;
            double mDouble;
        };

        Entry() : mInt(0) {}
        static Entry MakeSymbol(Symbol value, int8_t severity);
        static Entry MakeInt(int64_t value, int8_t severity);
        static Entry MakeDouble(double value, int8_t severity);

        Symbol AsSymbol() const;
        double AsDouble() const;
        int64_t AsInt64() const;
        bool Equals(const Entry& other) const;
        // Merges a value into this entry by mode; the severity always becomes the larger one.
        void Combine(const Entry& value, int32_t mode);
    };

    struct KeyGroup
    {
        KeyGroup* mpPrev = nullptr;
        KeyGroup* mpNext = nullptr;
        Symbol mKey;
        int32_t mEntryCount = 0;
        Entry* mpFirst = nullptr;
        Entry* mpLast = nullptr;

        Entry* FindValue(const Entry& value) const;
        // Appends a copy of the entry, allocated from the heap; null when the heap is out.
        Entry* AppendEntry(const Entry& value, LinearHeap& heap);
        bool CopyFrom(const KeyGroup& source, LinearHeap& heap);
    };

    explicit EventLoggerEvent(LinearHeap* pHeap);
    EventLoggerEvent(const EventLoggerEvent&) = delete;
    EventLoggerEvent& operator=(const EventLoggerEvent&) = delete;

    // Null when the heap cannot supply the new group or entry.
    Entry* AddValue(Symbol key, const Entry& value, int32_t mode);
    KeyGroup* FindOrAddKeyGroup(Symbol key);
    KeyGroup* FindKeyGroup(Symbol key) const;
    // Appends a new group at the end of the list (reading keeps the written order).
    KeyGroup* AppendKeyGroup(Symbol key);
    // A group of no values on the event's heap, not yet linked; null when there is no room.
    KeyGroup* NewKeyGroup(Symbol key);
    bool CopyFrom(const EventLoggerEvent& source);

    void AdjustHold(bool hold) { mHoldCount += hold ? 1 : -1; }
    bool IsHeld() const { return mHoldCount > 0; }
    LinearHeap* GetHeap() const { return mpHeap; }

    EventLoggerEvent* mpDown = nullptr;
    EventLoggerEvent* mpUp = nullptr;
    std::atomic<int32_t> mRefCount{0};
    uint32_t mEventID = 0;
    int32_t mMaxSeverity = -1;
    int32_t mGroupCount = 0;
    KeyGroup* mpFirstGroup = nullptr;
    KeyGroup* mpLastGroup = nullptr;
    Ptr<EventLoggerEvent> mpParent;
    LinearHeap* mpHeap = nullptr;
    int32_t mHoldCount = 0;
};

// Counted, never deleted through the count: events go with their heap.
inline void PtrAdjustRefCount(EventLoggerEvent* pEvent, int delta)
{
    pEvent->mRefCount.fetch_add(delta, std::memory_order_acq_rel);
}

META_DESCRIBED(EventLoggerEvent);
