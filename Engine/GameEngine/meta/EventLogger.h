#pragma once
// The engine-wide recorder of structured events. Any thread opens an event, adds keyed values
// and closes it; closed events with a value of positive severity go to every registered
// EventLog. Open events are kept per thread, so only dispatch takes the lock.
//
//     EventLogger::BeginEvent(__FILE__, __LINE__);
//     EventLogger::AddData(Symbol("Scene Open"), Symbol(name), eEventSeverity_Info);
//     EventLogger::EndEvent();
#include <atomic>
#include <cstdint>

#include "core/Ptr.h"
#include "meta/EventLoggerEvent.h"
#include "meta/Symbol.h"

class String;

// A consumer of closed events. It registers itself on construction and unregisters on
// destruction; its owner deletes it (the count never does).
class EventLog
{
public:
    EventLog();
    virtual ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // A value of severity 20 or more, as it is added.
    virtual int32_t OnImmediateData(EventLoggerEvent* pEvent, EventLoggerEvent::Entry* pEntry);
    // A closed event; valid only during the call (copy what must be kept).
    virtual int32_t OnEventEnd(EventLoggerEvent* pEvent);

    std::atomic<int32_t> mRefCount{0};
};

inline void PtrAdjustRefCount(EventLog* pLog, int delta)
{
    pLog->mRefCount.fetch_add(delta, std::memory_order_acq_rel);
}

class EventLogger
{
public:
    static void Initialize();
    static void Shutdown();
    static bool Exists();

    static bool RegisterEventLog(const Ptr<EventLog>& log);
    static void UnregisterEventLog(const Ptr<EventLog>& log);

    static void BeginEvent(const char* file, int32_t line);
    static int32_t EndEvent();

    static int32_t AddData(Symbol key, const EventLoggerEvent::Entry& value, int32_t mode);
    static int32_t AddData(Symbol key, Symbol value, int8_t severity, int32_t mode = eEventDataMode_Append);
    static int32_t AddData(Symbol key, int64_t value, int8_t severity, int32_t mode = eEventDataMode_Append);
    static int32_t AddDataText(Symbol key, const char* value, int8_t severity, int32_t mode = eEventDataMode_Append);
    static int32_t AddDataString(Symbol key, const String& value, int8_t severity, int32_t mode = eEventDataMode_Append);
    static int32_t AddDataDouble(Symbol key, double value, int8_t severity, int32_t mode = eEventDataMode_Append);
    static int32_t AddAgent(Symbol agent, int8_t severity);
    static int32_t AddResource(Symbol resource, int8_t severity);
    static int32_t AddController(Symbol controller, int8_t severity);

    static EventLoggerEvent* GetCurrentEvent();
    static bool HasCurrentEvent();
    // -10 without an open event.
    static int32_t GetCurrentMaxSeverity();

    static bool IsSuppressed();
    static void PushSuppress();
    static void PopSuppress();

    // The frame number added to every dispatched event as "EventFrame"; the platform installs
    // its frame counter. Without a source the number is 0.
    using FrameNumberSource = int64_t (*)();
    static void SetFrameNumberSource(FrameNumberSource source);

    // Numbers the event and its still unnumbered ancestors, outermost first.
    static void AssignEventIDs(EventLoggerEvent* pEvent);
};

class EventLoggerSuppressScope
{
public:
    EventLoggerSuppressScope() { EventLogger::PushSuppress(); }
    ~EventLoggerSuppressScope() { EventLogger::PopSuppress(); }
    EventLoggerSuppressScope(const EventLoggerSuppressScope&) = delete;
    EventLoggerSuppressScope& operator=(const EventLoggerSuppressScope&) = delete;
};

// While alive, AddData leaves the calling thread's current event unchanged.
class EventLoggerHoldScope
{
public:
    EventLoggerHoldScope();
    ~EventLoggerHoldScope();
    EventLoggerHoldScope(const EventLoggerHoldScope&) = delete;
    EventLoggerHoldScope& operator=(const EventLoggerHoldScope&) = delete;

private:
    Ptr<EventLoggerEvent> mpEvent;
};

// Operation 14 of int32, float and bool: adds the value (user data: EventLogValueRequest) to the
// calling thread's current event.
struct EventLogValueRequest
{
    Symbol mKey;
    int8_t mSeverity = eEventSeverity_Info;
    int32_t mMode = eEventDataMode_Append;
};
void RegisterEventLogValueTypes();
