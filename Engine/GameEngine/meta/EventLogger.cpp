/*
 * Records nested events on a per-thread stack and hands closed ones to the registered logs.
 * BeginEvent pushes an event made in the thread's own heap, AddData writes to the top one, and
 * EndEvent pops it, numbers it and passes it on under the shared lock. The heap is reset when the
 * outermost event closes, so no event pointer may be used after that. A per-thread suppress count
 * turns these calls into no-ops; they also raise it while they work, so a log that records events
 * from its callback does not recurse.
 */
#include "meta/EventLogger.h"

#include <new>

#include "core/Seams.h"
#include "core/CriticalSection.h"
#include "core/LinearHeap.h"
#include "core/String.h"
#include "core/Thread.h"
#include "meta/Meta.h"

namespace
{
// Open events form a doubly linked stack from mpBottom, the outermost, to mpTop, the innermost,
// and mDepth counts them. mSuppress is a count and not a flag, so nested suppressions can end one
// at a time.
struct ThreadState
{
    int32_t mDepth = 0;
    EventLoggerEvent* mpBottom = nullptr;
    EventLoggerEvent* mpTop = nullptr;
    LinearHeap mHeap{0x80000};
    int32_t mSuppress = 0;
};

void DestroyState(void* value)
{
    auto* state = static_cast<ThreadState*>(value);
    state->mHeap.FreeAll();
    delete state;
}

ThreadLocalSlot sStateSlot(&DestroyState);

struct Logger
{
    CriticalSection mLock;
    Ptr<EventLog>* mpLogs = nullptr;
    int32_t mCapacity = 0;
    std::atomic<int32_t> mCount{0};
};

std::atomic<Logger*> sLogger{nullptr};
std::atomic<uint32_t> sNextEventID{0};
std::atomic<EventLogger::FrameNumberSource> sFrameSource{nullptr};
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sEventLoggerSeams("EventLogger", {
    SEAM_VARIABLE("SetFrameNumberSource", sFrameSource.load()),
});

const Symbol kKeyResource("Resource");
const Symbol kKeyAgent("Agent");
const Symbol kKeyController("Controller");

ThreadState* FindState()
{
    return static_cast<ThreadState*>(sStateSlot.Get());
}

// A thread without a ThreadContext gets no state, so events and suppression do nothing there.
// AddData and EndEvent use FindState instead, since a thread without a state has no open event to
// act on.
ThreadState* GetOrCreateState()
{
    if (ThreadState* state = FindState())
        return state;
    if (!ThreadContext::GetCurrent())
        return nullptr;
    auto* state = new (std::nothrow) ThreadState;
    if (state && !sStateSlot.Set(state))
    {
        delete state;
        state = nullptr;
    }
    return state;
}

class StateSuppress
{
public:
    explicit StateSuppress(ThreadState* state) : mpState(state) { ++mpState->mSuppress; }
    ~StateSuppress() { --mpState->mSuppress; }
    StateSuppress(const StateSuppress&) = delete;
    StateSuppress& operator=(const StateSuppress&) = delete;

private:
    ThreadState* mpState;
};
} // namespace

// The result is ignored: a log built before Initialize, or when the array cannot grow, exists but
// receives nothing unless it is registered later.
EventLog::EventLog()
{
    EventLogger::RegisterEventLog(Ptr<EventLog>(this));
}

EventLog::~EventLog()
{
    EventLogger::UnregisterEventLog(Ptr<EventLog>(this));
}

// 1 is the neutral answer: dispatch starts from 1 and keeps the highest result, so a log that does
// not override this has no influence on it.
int32_t EventLog::OnImmediateData(EventLoggerEvent*, EventLoggerEvent::Entry*)
{
    return 1;
}

int32_t EventLog::OnEventEnd(EventLoggerEvent*)
{
    return 1;
}

void EventLogger::Initialize()
{
    if (sLogger.load(std::memory_order_acquire))
        return;
    auto* logger = new (std::nothrow) Logger;
    // Two threads may both pass the test above; the exchange lets one pointer in and the loser
    // deletes its own. After a failed allocation the logger stays absent and a later call can try
    // again.
    Logger* expected = nullptr;
    if (logger && !sLogger.compare_exchange_strong(expected, logger))
        delete logger;
}

void EventLogger::Shutdown()
{
    Logger* logger = sLogger.exchange(nullptr);
    if (!logger)
        return;
    {
        ScopedCriticalSection lock(logger->mLock);
        delete[] logger->mpLogs;
        logger->mpLogs = nullptr;
        logger->mCapacity = 0;
        logger->mCount = 0;
    }
    // The inner block has ended by now, so the lock is released before the critical section it
    // refers to is destroyed with the logger.
    delete logger;
}

bool EventLogger::Exists()
{
    return sLogger.load(std::memory_order_acquire) != nullptr;
}

bool EventLogger::RegisterEventLog(const Ptr<EventLog>& log)
{
    Logger* logger = sLogger.load(std::memory_order_acquire);
    if (!logger || !log)
        return false;
    ScopedCriticalSection lock(logger->mLock);
    const int32_t count = logger->mCount.load(std::memory_order_relaxed);
    if (count == logger->mCapacity)
    {
        // Adds 10 at first and doubles beyond that: the capacities run 0, 10, 20, 40, 80.
        const int32_t capacity = logger->mCapacity + (logger->mCapacity > 10 ? logger->mCapacity : 10);
        auto* grown = new (std::nothrow) Ptr<EventLog>[size_t(capacity)];
        if (!grown)
            return false;
        for (int32_t i = 0; i < count; ++i)
            grown[i] = std::move(logger->mpLogs[i]);
        delete[] logger->mpLogs;
        logger->mpLogs = grown;
        logger->mCapacity = capacity;
    }
    // Duplicates are not looked for: a log registered twice is called twice per event and has to
    // be unregistered twice.
    logger->mpLogs[count] = log;
    logger->mCount.store(count + 1, std::memory_order_release);
    return true;
}

void EventLogger::UnregisterEventLog(const Ptr<EventLog>& log)
{
    Logger* logger = sLogger.load(std::memory_order_acquire);
    if (!logger)
        return;
    ScopedCriticalSection lock(logger->mLock);
    const int32_t count = logger->mCount.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < count; ++i)
    {
        if (logger->mpLogs[i].Get() != log.Get())
            continue;
        // Closing the gap keeps registration order, which is also the order of dispatch. With A,
        // B, C and B removed, C moves to slot 1, slot 2 is cleared and the count becomes 2.
        // Removing the last log skips this loop, and the nullptr assignment is then what drops its
        // reference.
        for (int32_t j = i; j + 1 < count; ++j)
            logger->mpLogs[j] = std::move(logger->mpLogs[j + 1]);
        logger->mpLogs[count - 1] = nullptr;
        logger->mCount.store(count - 1, std::memory_order_release);
        return;
    }
}

void EventLogger::BeginEvent(const char*, int32_t)
{
    if (!Exists())
        return;
    ThreadState* state = GetOrCreateState();
    if (!state || state->mSuppress > 0)
        return;
    // Anything logged on this thread during the allocation is ignored, so the stack cannot change
    // between reading mpTop and linking the new event.
    StateSuppress suppress(state);
    EventLoggerEvent* parent = state->mpTop;
    void* memory = state->mHeap.Allocate(sizeof(EventLoggerEvent), alignof(EventLoggerEvent));
    if (!memory)
        return;
    auto* event = new (memory) EventLoggerEvent(&state->mHeap);
    event->mpDown = parent;
    if (parent)
        parent->mpUp = event;
    else
        state->mpBottom = event;
    state->mpTop = event;
    ++state->mDepth;
    event->mEventID = 0;
    event->mpParent = parent;
}

int32_t EventLogger::AddData(Symbol key, const EventLoggerEvent::Entry& value, int32_t mode)
{
    ThreadState* state = FindState();
    if (!state || state->mDepth == 0 || !state->mpTop || state->mSuppress > 0 || state->mpTop->IsHeld())
        return 1;
    StateSuppress suppress(state);
    EventLoggerEvent* event = state->mpTop;
    EventLoggerEvent::Entry* stored = event->AddValue(key, value, mode);
    int32_t result = 1;
    Logger* logger = sLogger.load(std::memory_order_acquire);
    // The severity of the new value decides, not that of the stored entry. A value below warning
    // that merges into a warning entry leaves the higher severity in place but does not call the
    // logs again.
    if (stored && value.mSeverity >= eEventSeverity_Warning && logger)
    {
        ScopedCriticalSection lock(logger->mLock);
        const int32_t count = logger->mCount.load(std::memory_order_relaxed);
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t r = logger->mpLogs[i]->OnImmediateData(event, stored);
            result = r > result ? r : result;
        }
    }
    return result;
}

int32_t EventLogger::AddData(Symbol key, Symbol value, int8_t severity, int32_t mode)
{
    return AddData(key, EventLoggerEvent::Entry::MakeSymbol(value, severity), mode);
}

int32_t EventLogger::AddData(Symbol key, int64_t value, int8_t severity, int32_t mode)
{
    return AddData(key, EventLoggerEvent::Entry::MakeInt(value, severity), mode);
}

int32_t EventLogger::AddDataText(Symbol key, const char* value, int8_t severity, int32_t mode)
{
    return AddData(key, EventLoggerEvent::Entry::MakeSymbol(Symbol(value ? value : ""), severity), mode);
}

int32_t EventLogger::AddDataString(Symbol key, const String& value, int8_t severity, int32_t mode)
{
    return AddData(key, EventLoggerEvent::Entry::MakeSymbol(Symbol(value), severity), mode);
}

int32_t EventLogger::AddDataDouble(Symbol key, double value, int8_t severity, int32_t mode)
{
    return AddData(key, EventLoggerEvent::Entry::MakeDouble(value, severity), mode);
}

int32_t EventLogger::AddAgent(Symbol agent, int8_t severity)
{
    return AddData(kKeyAgent, agent, severity, eEventDataMode_Append);
}

int32_t EventLogger::AddResource(Symbol resource, int8_t severity)
{
    return AddData(kKeyResource, resource, severity, eEventDataMode_Append);
}

int32_t EventLogger::AddController(Symbol controller, int8_t severity)
{
    return AddData(kKeyController, controller, severity, eEventDataMode_Append);
}

void EventLogger::AssignEventIDs(EventLoggerEvent* pEvent)
{
    // Outermost first, so a parent numbered by its first child is one below that child. A
    // numbered event had its whole chain numbered with it, so the events still without an id
    // are the nearest ones: count them, then number them from the farthest in.
    int32_t unnumbered = 0;
    for (EventLoggerEvent* e = pEvent; e && e->mEventID == 0; e = e->mpParent.Get())
        ++unnumbered;
    // With A around B around C and a fresh counter, closing C counts 3 and walks up 2, 1, then 0
    // parents: A gets 1, B 2 and C 3. A later child of B is the only one without an id and gets 4.
    for (int32_t steps = unnumbered - 1; steps >= 0; --steps)
    {
        EventLoggerEvent* e = pEvent;
        for (int32_t i = 0; i < steps; ++i)
            e = e->mpParent.Get();
        // fetch_add returns the old count, so the added 1 makes the first id 1 and keeps 0 free as
        // the mark of an unnumbered event.
        e->mEventID = sNextEventID.fetch_add(1, std::memory_order_relaxed) + 1;
    }
}

int32_t EventLogger::EndEvent()
{
    Logger* logger = sLogger.load(std::memory_order_acquire);
    if (!logger)
        return 1;
    ThreadState* state = FindState();
    if (!state || state->mSuppress > 0)
        return 1;
    StateSuppress suppress(state);
    if (state->mDepth <= 0)
        return 1;
    EventLoggerEvent* event = state->mpTop;
    // The event leaves the stack before the logs see it, so GetCurrentEvent called from OnEventEnd
    // returns the parent, or null for an outermost event.
    state->mpTop = event->mpDown;
    if (state->mpTop)
        state->mpTop->mpUp = nullptr;
    else
        state->mpBottom = nullptr;
    --state->mDepth;

    int32_t result = 1;
    // An event without positive severity, or with no logs registered, skips the numbering and the
    // lock. The count is read again under the lock because logs may have come or gone in between.
    if (event->mMaxSeverity > 0 && logger->mCount.load(std::memory_order_acquire) > 0)
    {
        AssignEventIDs(event);
        static const Symbol kEventFrame("EventFrame");
        FrameNumberSource source = sFrameSource.load(std::memory_order_acquire);
        event->AddValue(kEventFrame, EventLoggerEvent::Entry::MakeInt(source ? source() : 0, 0), eEventDataMode_Append);
        ScopedCriticalSection lock(logger->mLock);
        const int32_t count = logger->mCount.load(std::memory_order_relaxed);
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t r = logger->mpLogs[i]->OnEventEnd(event);
            result = r > result ? r : result;
        }
    }
    // Closed inner events stay in the heap until here, because an outer event still has its own
    // data in it.
    if (state->mDepth == 0)
    {
        state->mpTop = state->mpBottom = nullptr;
        state->mHeap.Reset();
    }
    return result;
}

EventLoggerEvent* EventLogger::GetCurrentEvent()
{
    ThreadState* state = FindState();
    return state && state->mDepth > 0 ? state->mpTop : nullptr;
}

bool EventLogger::HasCurrentEvent()
{
    return GetCurrentEvent() != nullptr;
}

int32_t EventLogger::GetCurrentMaxSeverity()
{
    EventLoggerEvent* event = GetCurrentEvent();
    return event ? event->mMaxSeverity : -10;
}

bool EventLogger::IsSuppressed()
{
    ThreadState* state = GetOrCreateState();
    return state && state->mSuppress > 0;
}

// Pushes and pops must pair up, and a suppressed stretch should contain whole events: an EndEvent
// inside it returns early and leaves an event begun before it open.
void EventLogger::PushSuppress()
{
    if (ThreadState* state = GetOrCreateState())
        ++state->mSuppress;
}

void EventLogger::PopSuppress()
{
    if (ThreadState* state = GetOrCreateState())
        --state->mSuppress;
}

void EventLogger::SetFrameNumberSource(FrameNumberSource source)
{
    sFrameSource.store(source, std::memory_order_release);
}

// The event is remembered, so the release reaches the one that was held even if another is current
// by then. Without an open event both ends do nothing.
EventLoggerHoldScope::EventLoggerHoldScope() : mpEvent(EventLogger::GetCurrentEvent())
{
    if (mpEvent)
        mpEvent->AdjustHold(true);
}

EventLoggerHoldScope::~EventLoggerHoldScope()
{
    if (mpEvent)
        mpEvent->AdjustHold(false);
}

namespace
{
// Succeeds whenever both pointers are given, even if AddData stored nothing because no event was
// open or the thread was suppressed.
int32_t AddInt32Value(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const auto* request = static_cast<const EventLogValueRequest*>(pUserData);
    if (!pObj || !request)
        return eMetaOp_Fail;
    EventLogger::AddData(request->mKey, int64_t(*static_cast<const int32_t*>(pObj)), request->mSeverity, request->mMode);
    return eMetaOp_Succeed;
}

int32_t AddFloatValue(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const auto* request = static_cast<const EventLogValueRequest*>(pUserData);
    if (!pObj || !request)
        return eMetaOp_Fail;
    EventLogger::AddDataDouble(request->mKey, double(*static_cast<const float*>(pObj)), request->mSeverity, request->mMode);
    return eMetaOp_Succeed;
}

int32_t AddBoolValue(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    const auto* request = static_cast<const EventLogValueRequest*>(pUserData);
    if (!pObj || !request)
        return eMetaOp_Fail;
    EventLogger::AddData(request->mKey, int64_t(*static_cast<const bool*>(pObj) ? 1 : 0), request->mSeverity, request->mMode);
    return eMetaOp_Succeed;
}
} // namespace

// Each handler casts the object to one fixed type, so it must sit on the description of that type:
// AddFloatValue on the int32 description would read an integer's bits as a float.
void RegisterEventLogValueTypes()
{
    GetMetaClassDescription<int32_t>()->AddOperation(eMetaOp14, &AddInt32Value);
    GetMetaClassDescription<float>()->AddOperation(eMetaOp14, &AddFloatValue);
    GetMetaClassDescription<bool>()->AddOperation(eMetaOp14, &AddBoolValue);
}
