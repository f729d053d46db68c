/*
 * Exercises event logging at two levels. The EventLoggerTest cases open, fill and close events
 * through the static EventLogger calls and judge them by what small EventLog subclasses copied out
 * during their callbacks; the EventRecords cases build EventLoggerEvent objects on a LinearHeap
 * and inspect their key groups directly. A log starts receiving events by being constructed and
 * stops by being destroyed, so its scope in a test decides what it sees. The fixture puts a logger
 * in place before the test body runs and removes it afterwards if it was not there before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/LinearHeap.h"
#include "core/Thread.h"
#include "meta/EventLogger.h"
#include "meta/Meta.h"

namespace
{
// The recording and counting logs read values back under this key; kKeyB carries data they ignore.
const Symbol kKeyA("Key A");
const Symbol kKeyB("Key B");

// What one log saw: per closed event its id, parent id and the values of "Key A".
struct SeenEvent
{
    uint32_t mId = 0;
    // 0 stands for an event without a parent.
    uint32_t mParentId = 0;
    int32_t mMaxSeverity = 0;
    // Stays -1 when the event holds no "EventFrame" group, which keeps a missing frame apart from
    // frame 0.
    int64_t mFrame = -1;
    std::vector<int64_t> mValues;
};

// Copies what the tests need out of the event during the callback, so no event pointer is held
// after it returns.
class RecordingLog : public EventLog
{
public:
    // pOrder may be shared by several logs and is not owned, so the vector must outlive them; the
    // tests declare it first. The result is what both callbacks answer, which lets a test trace a
    // return value back to one log.
    explicit RecordingLog(std::vector<int>* pOrder = nullptr, int tag = 0, int32_t result = 1)
        : mpOrder(pOrder), mTag(tag), mResult(result)
    {
    }

    // Entries arrive here while their event is still open, before OnEventEnd sees the same event
    // as a whole.
    int32_t OnImmediateData(EventLoggerEvent*, EventLoggerEvent::Entry* pEntry) override
    {
        mImmediate.push_back(pEntry->AsInt64());
        return mResult;
    }

    int32_t OnEventEnd(EventLoggerEvent* pEvent) override
    {
        if (mpOrder)
            mpOrder->push_back(mTag);
        SeenEvent seen;
        seen.mId = pEvent->mEventID;
        seen.mParentId = pEvent->mpParent ? pEvent->mpParent->mEventID : 0;
        seen.mMaxSeverity = pEvent->mMaxSeverity;
        // The frame is read like any other data, from the first entry under its own key.
        if (EventLoggerEvent::KeyGroup* g = pEvent->FindKeyGroup(Symbol("EventFrame")))
            seen.mFrame = g->mpFirst->AsInt64();
        // Entries are copied in list order, so a test can compare both the values and their
        // sequence.
        if (EventLoggerEvent::KeyGroup* g = pEvent->FindKeyGroup(kKeyA))
            for (EventLoggerEvent::Entry* e = g->mpFirst; e; e = e->mpNext)
                seen.mValues.push_back(e->AsInt64());
        mSeen.push_back(seen);
        // Severity 30 would normally reach OnImmediateData at once, so an empty mImmediate
        // afterwards shows that the nested AddData was ignored as well as the nested event.
        if (mLogInside)
        {
            // A log's own logging must not reach anyone.
            EventLogger::BeginEvent(__FILE__, __LINE__);
            EventLogger::AddData(kKeyA, int64_t(99), 30);
            EventLogger::EndEvent();
        }
        return mResult;
    }

    std::vector<SeenEvent> mSeen;
    std::vector<int64_t> mImmediate;
    bool mLogInside = false;

private:
    std::vector<int>* mpOrder;
    int mTag;
    int32_t mResult;
};

// Leaves the process as it found it: a logger that existed before the test survives it, and one
// made for the test is shut down again. EventLoggerLifetime depends on that to find no logger.
class EventLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to be read before Initialize, after which it could no longer tell whose logger this
        // is.
        mHadLogger = EventLogger::Exists();
        EventLogger::Initialize();
        // A source set by another test must not supply frames here.
        EventLogger::SetFrameNumberSource(nullptr);
    }
    void TearDown() override
    {
        EventLogger::SetFrameNumberSource(nullptr);
        // Logs local to the test body are already destroyed by now, since TearDown runs after the
        // body returns.
        if (!mHadLogger)
            EventLogger::Shutdown();
    }

    // Logs one complete event with a single value. If the calling thread already has an open
    // event, the new one becomes its child, which the nesting tests use.
    static void LogOne(int8_t severity, int64_t value = 1)
    {
        EventLogger::BeginEvent(__FILE__, __LINE__);
        EventLogger::AddData(kKeyA, value, severity);
        EventLogger::EndEvent();
    }

    bool mHadLogger = false;
};

// A global because the frame source is a plain function pointer and can carry no state of its own.
int64_t sFrame = 0;
int64_t FrameSource()
{
    return sFrame;
}
} // namespace

TEST_F(EventLoggerTest, RoutineOnlyEventIsDroppedAndSpendsNoId)
{
    RecordingLog log;
    LogOne(10);
    LogOne(0);
    LogOne(eEventSeverity_Info);
    ASSERT_EQ(log.mSeen.size(), 2u);
    // Neighbouring ids show that the severity 0 event between them took none; had it been
    // numbered, the difference would be 2.
    EXPECT_EQ(log.mSeen[1].mId, log.mSeen[0].mId + 1);
}

TEST_F(EventLoggerTest, DispatchedEventCarriesTheFrame)
{
    sFrame = 1234;
    // Set before the event is logged, since the frame has to be available by the time it is
    // dispatched.
    EventLogger::SetFrameNumberSource(&FrameSource);
    RecordingLog log;
    LogOne(10, 5);
    ASSERT_EQ(log.mSeen.size(), 1u);
    EXPECT_EQ(log.mSeen[0].mFrame, 1234);
    EXPECT_EQ(log.mSeen[0].mValues, (std::vector<int64_t>{5}));
    // The frame is routine data: the severity stays that of the value.
    EXPECT_EQ(log.mSeen[0].mMaxSeverity, 10);
}

// The children end first, so mSeen holds child, child, parent. With parent id n the children get n
// + 1 and n + 2: the parent was numbered when its first child went out, and the second child did
// not number it again.
TEST_F(EventLoggerTest, ParentIsNumberedByItsFirstChildAndKeepsTheId)
{
    RecordingLog log;
    EventLogger::BeginEvent(__FILE__, __LINE__);
    // Gives the parent a value worth dispatching; without it the parent would not be seen and
    // mSeen would hold two events.
    EventLogger::AddData(kKeyB, int64_t(1), 10);
    LogOne(10);
    LogOne(10);
    EventLogger::EndEvent();
    ASSERT_EQ(log.mSeen.size(), 3u);
    // The parent is recorded last although it has the lowest id of the three.
    const uint32_t parentId = log.mSeen[2].mId;
    EXPECT_EQ(log.mSeen[0].mId, parentId + 1);
    EXPECT_EQ(log.mSeen[0].mParentId, parentId);
    EXPECT_EQ(log.mSeen[1].mId, parentId + 2);
    EXPECT_EQ(log.mSeen[1].mParentId, parentId);
}

// However deep the nesting, an innermost event's first dispatch numbers its still unnumbered
// chain from the outermost in: each event's id is one above its parent's.
TEST_F(EventLoggerTest, DeepChainIsNumberedFromTheOutermostIn)
{
    for (int depth : {2, 64, 65, 100})
    {
        SCOPED_TRACE(depth);
        RecordingLog log;
        // The pointers may be used only while their events are open, which is why the ids are
        // compared before the outer events are ended.
        std::vector<EventLoggerEvent*> chain;
        for (int i = 0; i < depth; ++i)
        {
            EventLogger::BeginEvent(__FILE__, __LINE__);
            chain.push_back(EventLogger::GetCurrentEvent());
        }
        // Only the innermost event gets data, so the outer ones have no reason of their own to be
        // numbered.
        EventLogger::AddData(kKeyA, int64_t(1), 10);
        EventLogger::EndEvent();
        ASSERT_EQ(log.mSeen.size(), 1u);
        // The last element of chain is left out because that event has already ended; its id is
        // taken from the log instead. For depth 2 this loop does nothing and the check after it
        // covers the one link there is.
        for (int i = 1; i < depth - 1; ++i)
            EXPECT_EQ(chain[size_t(i)]->mEventID, chain[size_t(i - 1)]->mEventID + 1) << "level " << i;
        EXPECT_EQ(log.mSeen[0].mId, chain[size_t(depth - 2)]->mEventID + 1);
        // Counts from 1 because the innermost event is closed already: a depth of 100 leaves 99 to
        // end. A missed one would become the parent of the next round's chain.
        for (int i = 1; i < depth; ++i)
            EventLogger::EndEvent();
    }
}

// The child's dispatch gives the parent an id, but an id alone is not enough: the parent has no
// data, so ending it sends nothing.
TEST_F(EventLoggerTest, UnseenParentIsNotDispatched)
{
    RecordingLog log;
    EventLogger::BeginEvent(__FILE__, __LINE__);
    LogOne(10);
    EventLogger::EndEvent();
    EXPECT_EQ(log.mSeen.size(), 1u);
}

TEST_F(EventLoggerTest, CurrentMaxSeverity)
{
    // -10 means no event is open, while -1 means an open event without data. Both lie below
    // severity 0, so the first routine value already raises the maximum.
    EXPECT_EQ(EventLogger::GetCurrentMaxSeverity(), -10);
    EXPECT_FALSE(EventLogger::HasCurrentEvent());
    EventLogger::BeginEvent(__FILE__, __LINE__);
    EXPECT_EQ(EventLogger::GetCurrentMaxSeverity(), -1);
    EventLogger::AddData(kKeyA, int64_t(1), 0);
    EXPECT_EQ(EventLogger::GetCurrentMaxSeverity(), 0);
    EventLogger::AddData(kKeyB, int64_t(1), 20);
    EXPECT_EQ(EventLogger::GetCurrentMaxSeverity(), 20);
    EventLogger::EndEvent();
    EXPECT_EQ(EventLogger::GetCurrentMaxSeverity(), -10);
}

// The log answers 7 where the logger's own answer is 1, so each return value tells whether the log
// was asked.
TEST_F(EventLoggerTest, WarningsReachTheLogsAtOnce)
{
    RecordingLog log(nullptr, 0, 7);
    EventLogger::BeginEvent(__FILE__, __LINE__);
    // Severity 10 waits for the end of the event. The log is not called, and the answer is 1
    // instead of 7.
    EXPECT_EQ(EventLogger::AddData(kKeyA, int64_t(10), 10), 1);
    EXPECT_TRUE(log.mImmediate.empty());
    EXPECT_EQ(EventLogger::AddData(kKeyA, int64_t(20), 20), 7);
    EXPECT_EQ(log.mImmediate, (std::vector<int64_t>{20}));
    // Immediate delivery does not close the event; it is still dispatched as a whole by EndEvent.
    EXPECT_TRUE(log.mSeen.empty());
    EXPECT_EQ(EventLogger::EndEvent(), 7);
    EXPECT_EQ(log.mSeen.size(), 1u);
}

TEST_F(EventLoggerTest, HoldScopeBlocksAddData)
{
    RecordingLog log;
    EventLogger::BeginEvent(__FILE__, __LINE__);
    EventLogger::AddData(kKeyA, int64_t(1), 10);
    {
        EventLoggerHoldScope hold;
        // Severity 30 would otherwise go to the log at once and answer through it. Here the value
        // is dropped, not postponed: the event ends with 1 and 3 and a maximum severity of 10.
        EXPECT_EQ(EventLogger::AddData(kKeyA, int64_t(2), 30), 1);
        EXPECT_TRUE(log.mImmediate.empty());
    }
    EventLogger::AddData(kKeyA, int64_t(3), 10);
    EventLogger::EndEvent();
    ASSERT_EQ(log.mSeen.size(), 1u);
    EXPECT_EQ(log.mSeen[0].mValues, (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(log.mSeen[0].mMaxSeverity, 10);
}

// Each log pushes its tag into the shared vector, so {1, 2} is the order of the calls. The answers
// 3 and 5 combine to 5.
TEST_F(EventLoggerTest, LogsAreCalledInRegistrationOrderAndTheLargestResultWins)
{
    std::vector<int> order;
    RecordingLog first(&order, 1, 3);
    RecordingLog second(&order, 2, 5);
    LogOne(10);
    // Checked before the second event, which would append another 1 and 2.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EventLogger::BeginEvent(__FILE__, __LINE__);
    EventLogger::AddData(kKeyA, int64_t(1), 10);
    EXPECT_EQ(EventLogger::EndEvent(), 5);
}

TEST_F(EventLoggerTest, UnregisteredLogSeesNothing)
{
    RecordingLog kept;
    {
        // Constructed after kept and destroyed before the event is logged, so the logger must have
        // let go of it while keeping the other.
        RecordingLog gone;
    }
    LogOne(10);
    EXPECT_EQ(kept.mSeen.size(), 1u);
}

TEST_F(EventLoggerTest, LoggingInsideOnEventEndDoesNothing)
{
    RecordingLog log;
    log.mLogInside = true;
    LogOne(10);
    // A nested event that got through would be recorded as a second entry by this same log.
    ASSERT_EQ(log.mSeen.size(), 1u);
    EXPECT_TRUE(log.mImmediate.empty());
    EXPECT_FALSE(EventLogger::HasCurrentEvent());
    // The thread is not left suppressed.
    log.mLogInside = false;
    // Logging is blocked only for the duration of the callback. If the block stayed on, this event
    // would be lost and the count would remain 1.
    LogOne(10);
    EXPECT_EQ(log.mSeen.size(), 2u);
}

TEST_F(EventLoggerTest, SuppressedThreadLogsNothing)
{
    RecordingLog log;
    {
        // Suppression lasts for this scope; IsSuppressed is false again right after it.
        EventLoggerSuppressScope suppress;
        EXPECT_TRUE(EventLogger::IsSuppressed());
        LogOne(30);
    }
    EXPECT_FALSE(EventLogger::IsSuppressed());
    EXPECT_TRUE(log.mSeen.empty());
}

TEST_F(EventLoggerTest, UnbalancedEndDispatchesNothing)
{
    RecordingLog log;
    // With no open event the call has nothing to close and answers 1, the same value as when no
    // log objects.
    EXPECT_EQ(EventLogger::EndEvent(), 1);
    EXPECT_TRUE(log.mSeen.empty());
}

// Uses plain TEST, because the fixture would create the logger whose absence is being checked. The
// calls must be harmless: BeginEvent opens nothing, EndEvent answers 1 and registration reports
// false.
TEST(EventLoggerLifetime, NothingHappensWithoutTheLogger)
{
    if (EventLogger::Exists())
        GTEST_SKIP() << "another test keeps the logger";
    EventLogger::BeginEvent(__FILE__, __LINE__);
    EXPECT_FALSE(EventLogger::HasCurrentEvent());
    EXPECT_EQ(EventLogger::EndEvent(), 1);
    EXPECT_FALSE(EventLogger::RegisterEventLog(Ptr<EventLog>()));
}

namespace
{
// Counts events and the sum of their values; a lock-free log would race, so this also checks
// that the logger calls logs one at a time.
class CountingLog : public EventLog
{
public:
    int32_t OnEventEnd(EventLoggerEvent* pEvent) override
    {
        ++mCount;
        // Takes the first entry only, which is enough because the threads add one value per event
        // under this key.
        if (EventLoggerEvent::KeyGroup* g = pEvent->FindKeyGroup(kKeyA))
            mSum += g->mpFirst->AsInt64();
        mIds.push_back(pEvent->mEventID);
        return 1;
    }
    int64_t mCount = 0;
    int64_t mSum = 0;
    std::vector<uint32_t> mIds;
};
} // namespace

TEST_F(EventLoggerTest, EightThreadsLoseNoEvent)
{
    constexpr int kThreads = 8;
    constexpr int kEvents = 10000;
    CountingLog log;
    // This thread is the main one; the others borrow contexts.
    ThreadContext::InitializeMainThread();
    std::vector<std::thread> threads;
    // Atomic because several workers can fail to get a context at the same moment.
    std::atomic<int> withoutContext{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &withoutContext] {
            // A worker without a context leaves without logging its 10000 events, so the test
            // asserts that none did before it looks at the totals.
            if (!ThreadContext::AcquireForExternalThread())
            {
                ++withoutContext;
                return;
            }
            for (int i = 0; i < kEvents; ++i)
            {
                EventLogger::BeginEvent(__FILE__, __LINE__);
                // The value identifies the thread, so lost events change the sum by an amount that
                // depends on whose they were.
                EventLogger::AddData(kKeyA, int64_t(t + 1), 10);
                EventLogger::AddData(kKeyB, int64_t(i), 0);
                EventLogger::EndEvent();
            }
            // The context is borrowed, and has to be handed back on the thread that acquired it
            // before that thread ends.
            ThreadContext::ReleaseExternal(ThreadContext::GetCurrent());
        });
    // The log's counters are plain integers, so they may be read here only after every worker has
    // finished.
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(withoutContext.load(), 0);
    EXPECT_EQ(log.mCount, int64_t(kThreads) * kEvents);
    // Threads contribute 1 to 8, which sum to 36, so the total is 10000 * 36 = 360000.
    EXPECT_EQ(log.mSum, int64_t(kEvents) * (kThreads * (kThreads + 1) / 2));
    std::vector<uint32_t> ids = log.mIds;
    // Sorting brings equal ids together, so comparing neighbours finds any duplicate.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an id was handed out twice";
}

// ---- records ----

namespace
{
// Two values added under one key and the state expected afterwards. mMode applies to the second
// value; the first one is appended to an empty key.
struct AddCase
{
    const char* mName;
    EventLoggerEvent::Entry mFirst;
    EventLoggerEvent::Entry mSecond;
    int32_t mMode;
    int32_t mEntries;
    int64_t mIntValue; // of the first entry, when integer
    int8_t mSeverity;  // of the first entry
};
} // namespace

TEST(EventRecords, ValuesCombineByMode)
{
    using E = EventLoggerEvent::Entry;
    // Appending merges equal symbols but keeps equal integers apart. When values merge, the
    // remaining entry takes the higher severity even if its value is unchanged: a double added to
    // integer 5 leaves 5 but raises the severity to 20, and mode 4 leaves 5 with severity 10.
    // Integer addition wraps, so INT64_MAX + 1 becomes INT64_MIN.
    const AddCase cases[] = {
        {"symbol twice, append", E::MakeSymbol(Symbol("x"), 10), E::MakeSymbol(Symbol("x"), 10), eEventDataMode_Append, 1, 0, 10},
        {"two symbols, append", E::MakeSymbol(Symbol("x"), 10), E::MakeSymbol(Symbol("y"), 10), eEventDataMode_Append, 2, 0, 10},
        {"integer twice, append", E::MakeInt(5, 10), E::MakeInt(5, 10), eEventDataMode_Append, 2, 5, 10},
        {"5 then 7, add", E::MakeInt(5, 10), E::MakeInt(7, 0), eEventDataMode_Add, 1, 12, 10},
        {"5 then 7, max", E::MakeInt(5, 10), E::MakeInt(7, 0), eEventDataMode_Max, 1, 7, 10},
        {"7 then 5, max", E::MakeInt(7, 10), E::MakeInt(5, 0), eEventDataMode_Max, 1, 7, 10},
        {"5 then 7, replace", E::MakeInt(5, 10), E::MakeInt(7, 0), eEventDataMode_Replace, 1, 7, 10},
        {"double onto integer, add", E::MakeInt(5, 0), E::MakeDouble(2.5, 20), eEventDataMode_Add, 1, 5, 20},
        {"wrapping add", E::MakeInt(INT64_MAX, 0), E::MakeInt(1, 0), eEventDataMode_Add, 1, INT64_MIN, 0},
        {"mode above 3", E::MakeInt(5, 0), E::MakeInt(7, 10), 4, 1, 5, 10},
    };
    for (const AddCase& c : cases)
    {
        // A new heap and event for each case keep entries from carrying over. The heap is declared
        // first so that it outlives the event built on it.
        LinearHeap heap(4096);
        EventLoggerEvent event(&heap);
        event.AddValue(kKeyA, c.mFirst, eEventDataMode_Append);
        event.AddValue(kKeyA, c.mSecond, c.mMode);
        EventLoggerEvent::KeyGroup* g = event.FindKeyGroup(kKeyA);
        ASSERT_NE(g, nullptr) << c.mName;
        EXPECT_EQ(g->mEntryCount, c.mEntries) << c.mName;
        // For symbols mIntValue is just a filler 0.
        if (c.mFirst.mType == eEventValueType_Int)
        {
            EXPECT_EQ(g->mpFirst->mInt, c.mIntValue) << c.mName;
        }
        EXPECT_EQ(g->mpFirst->mSeverity, c.mSeverity) << c.mName;
        // The event's maximum covers both values, whether they ended up in one entry or two.
        EXPECT_EQ(event.mMaxSeverity, c.mFirst.mSeverity > c.mSecond.mSeverity ? c.mFirst.mSeverity : c.mSecond.mSeverity)
            << c.mName;
    }
}

TEST(EventRecords, DoublesAddAndMax)
{
    LinearHeap heap(4096);
    EventLoggerEvent event(&heap);
    // Add on a key that has no entry yet simply stores the value; the second call makes it 1.5 +
    // 2.0 = 3.5, which a double holds exactly.
    event.AddValue(kKeyA, EventLoggerEvent::Entry::MakeDouble(1.5, 0), eEventDataMode_Add);
    event.AddValue(kKeyA, EventLoggerEvent::Entry::MakeDouble(2.0, 0), eEventDataMode_Add);
    EXPECT_EQ(event.FindKeyGroup(kKeyA)->mpFirst->mDouble, 3.5);
    event.AddValue(kKeyA, EventLoggerEvent::Entry::MakeDouble(1.0, 0), eEventDataMode_Max);
    EXPECT_EQ(event.FindKeyGroup(kKeyA)->mpFirst->mDouble, 3.5);
}

TEST(EventRecords, NewEventSeverityAndKeyOrder)
{
    LinearHeap heap(4096);
    EventLoggerEvent event(&heap);
    // Starts below 0 so that even a routine value raises it.
    EXPECT_EQ(event.mMaxSeverity, -1);
    event.AddValue(Symbol("one"), EventLoggerEvent::Entry::MakeInt(1, 0), 0);
    EXPECT_EQ(event.mMaxSeverity, 0);
    event.AddValue(Symbol("two"), EventLoggerEvent::Entry::MakeInt(2, 0), 0);
    event.AddValue(Symbol("three"), EventLoggerEvent::Entry::MakeInt(3, 0), 0);
    std::vector<Symbol> keys;
    for (EventLoggerEvent::KeyGroup* g = event.mpFirstGroup; g; g = g->mpNext)
        keys.push_back(g->mKey);
    // New groups go to the front of the list, so walking it gives the newest key first.
    EXPECT_EQ(keys, (std::vector<Symbol>{Symbol("three"), Symbol("two"), Symbol("one")}));

    // The copy lives on its own heap. Inserting the groups one by one at the front would reverse
    // them, so the order is compared with the source's.
    LinearHeap other(4096);
    EventLoggerEvent copy(&other);
    ASSERT_TRUE(copy.CopyFrom(event));
    std::vector<Symbol> copied;
    for (EventLoggerEvent::KeyGroup* g = copy.mpFirstGroup; g; g = g->mpNext)
        copied.push_back(g->mKey);
    EXPECT_EQ(copied, keys);
    EXPECT_EQ(copy.mGroupCount, 3);
}

TEST(EventRecords, Conversions)
{
    using E = EventLoggerEvent::Entry;
    EXPECT_EQ(E::MakeInt(12, 0).AsSymbol(), Symbol("12"));
    EXPECT_EQ(E::MakeDouble(0.5, 0).AsSymbol(), Symbol("0.5"));
    EXPECT_EQ(E::MakeSymbol(Symbol("abc"), 0).AsSymbol(), Symbol("abc"));
    EXPECT_EQ(E::MakeInt(12, 0).AsDouble(), 12.0);
    EXPECT_EQ(E::MakeDouble(0.5, 0).AsInt64(), 0);
    // Fractions are cut toward zero, so -2.9 gives -2 and not -3. A double outside the int64
    // range, such as 1e300 below, gives 0.
    EXPECT_EQ(E::MakeDouble(-2.9, 0).AsInt64(), -2);
    EXPECT_EQ(E::MakeDouble(1e300, 0).AsInt64(), 0);
    EXPECT_EQ(E::MakeSymbol(Symbol("abc"), 0).AsInt64(), 0);
    E unknown;
    // A type outside the known ones converts to empty or zero values and is not equal even to
    // itself.
    unknown.mType = 7;
    EXPECT_EQ(unknown.AsSymbol(), Symbol());
    EXPECT_EQ(unknown.AsDouble(), 0.0);
    EXPECT_FALSE(unknown.Equals(unknown));
    // Severity plays no part in equality, but the type does: integer 3 and double 3.0 differ.
    EXPECT_TRUE(E::MakeInt(3, 0).Equals(E::MakeInt(3, 20)));
    EXPECT_FALSE(E::MakeInt(3, 0).Equals(E::MakeDouble(3.0, 0)));
}

// Logs past the list's first capacity are kept: every one of twelve sees the event, in the order
// they registered.
TEST_F(EventLoggerTest, TwelveLogsAllSeeTheEventInRegistrationOrder)
{
    std::vector<int> order;
    std::vector<std::unique_ptr<RecordingLog>> logs;
    // Tags run from 0 to 11 and answers from 1 to 12, so the combined answer of 12 comes from the
    // last log.
    for (int i = 0; i < 12; ++i)
        logs.push_back(std::make_unique<RecordingLog>(&order, i, i + 1));
    EventLogger::BeginEvent(__FILE__, __LINE__);
    EventLogger::AddData(kKeyA, int64_t(1), 10);
    EXPECT_EQ(EventLogger::EndEvent(), 12);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Removing one from the middle keeps the others' order.
    logs.erase(logs.begin() + 4);
    order.clear();
    LogOne(10);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11}));
}

// A log that overrides neither call answers 1 to both.
TEST_F(EventLoggerTest, BaseLogAnswersOne)
{
    // Severity 30 makes the logger use the immediate call too, so both base implementations are
    // reached.
    EventLog plain;
    EventLogger::BeginEvent(__FILE__, __LINE__);
    EXPECT_EQ(EventLogger::AddData(kKeyA, int64_t(1), 30), 1);
    EXPECT_EQ(EventLogger::EndEvent(), 1);
}

// The named forms store a Symbol under their own key, appended, and an equal Symbol once.
TEST_F(EventLoggerTest, ResourceAgentAndControllerKeys)
{
    struct KeyLog : EventLog
    {
        int32_t OnEventEnd(EventLoggerEvent* pEvent) override
        {
            for (const char* key : {"Resource", "Agent", "Controller"})
            {
                std::vector<Symbol> values;
                if (EventLoggerEvent::KeyGroup* g = pEvent->FindKeyGroup(Symbol(key)))
                    for (EventLoggerEvent::Entry* e = g->mpFirst; e; e = e->mpNext)
                        values.push_back(e->AsSymbol());
                // Pushed even when the key is missing, so positions 0, 1 and 2 keep meaning
                // Resource, Agent and Controller.
                mValues.push_back(values);
            }
            mSeverity = pEvent->mMaxSeverity;
            return 1;
        }
        std::vector<std::vector<Symbol>> mValues;
        int32_t mSeverity = 0;
    } log;
    EventLogger::BeginEvent(__FILE__, __LINE__);
    EventLogger::AddResource(Symbol("a.scene"), 10);
    EventLogger::AddResource(Symbol("b.chore"), 0);
    // Repeats an earlier symbol at a lower severity: it adds no entry, and the event's maximum
    // stays 10.
    EventLogger::AddResource(Symbol("a.scene"), 0);
    EventLogger::AddAgent(Symbol("Guard"), 0);
    EventLogger::AddController(Symbol("walk"), 0);
    EventLogger::EndEvent();
    ASSERT_EQ(log.mValues.size(), 3u);
    EXPECT_EQ(log.mValues[0].size(), 2u);
    // Looks each symbol up instead of comparing the list, so the order of the resources is left
    // open.
    EXPECT_NE(std::find(log.mValues[0].begin(), log.mValues[0].end(), Symbol("a.scene")), log.mValues[0].end());
    EXPECT_NE(std::find(log.mValues[0].begin(), log.mValues[0].end(), Symbol("b.chore")), log.mValues[0].end());
    EXPECT_EQ(log.mValues[1], (std::vector<Symbol>{Symbol("Guard")}));
    EXPECT_EQ(log.mValues[2], (std::vector<Symbol>{Symbol("walk")}));
    EXPECT_EQ(log.mSeverity, 10);
}

// Operation 14 of int32, float and bool adds the value to the current event with the request's
// key, severity and mode.
TEST_F(EventLoggerTest, OperationFourteenAddsTheValue)
{
    RegisterEventLogValueTypes();
    struct ValueLog : EventLog
    {
        int32_t OnEventEnd(EventLoggerEvent* pEvent) override
        {
            if (EventLoggerEvent::KeyGroup* g = pEvent->FindKeyGroup(Symbol("Count")))
                mCount = g->mpFirst->AsInt64();
            if (EventLoggerEvent::KeyGroup* g = pEvent->FindKeyGroup(Symbol("Speed")))
                mSpeed = g->mpFirst->AsDouble();
            if (EventLoggerEvent::KeyGroup* g = pEvent->FindKeyGroup(Symbol("Shown")))
                for (EventLoggerEvent::Entry* e = g->mpFirst; e; e = e->mpNext)
                    mShown.push_back(e->AsInt64());
            mSeverity = pEvent->mMaxSeverity;
            return 1;
        }
        int64_t mCount = 0;
        double mSpeed = 0.0;
        std::vector<int64_t> mShown;
        int32_t mSeverity = 0;
    } log;
    int32_t count = -7;
    float speed = 2.5f;
    bool shown = true;
    bool hidden = false;
    // One request is reused for all the calls. Fields not set again carry over, so "Shown" is
    // added with the severity and mode chosen for "Speed".
    EventLogValueRequest request;
    EventLogger::BeginEvent(__FILE__, __LINE__);
    request.mKey = Symbol("Count");
    request.mSeverity = 20;
    request.mMode = eEventDataMode_Replace;
    EXPECT_EQ(Meta::PerformOperation(&count, GetMetaClassDescription<int32_t>(), eMetaOp14, &request), eMetaOp_Succeed);
    count = 9;
    // Replace leaves the second value, 9, in place of -7.
    EXPECT_EQ(Meta::PerformOperation(&count, GetMetaClassDescription<int32_t>(), eMetaOp14, &request), eMetaOp_Succeed);
    request.mKey = Symbol("Speed");
    request.mSeverity = 0;
    request.mMode = eEventDataMode_Append;
    EXPECT_EQ(Meta::PerformOperation(&speed, GetMetaClassDescription<float>(), eMetaOp14, &request), eMetaOp_Succeed);
    request.mKey = Symbol("Shown");
    EXPECT_EQ(Meta::PerformOperation(&shown, GetMetaClassDescription<bool>(), eMetaOp14, &request), eMetaOp_Succeed);
    EXPECT_EQ(Meta::PerformOperation(&hidden, GetMetaClassDescription<bool>(), eMetaOp14, &request), eMetaOp_Succeed);
    // Without a request there is no key to store under, so the operation fails. The key was last
    // "Shown", and that list still ends up as just 1 and 0.
    EXPECT_EQ(Meta::PerformOperation(&count, GetMetaClassDescription<int32_t>(), eMetaOp14, nullptr), eMetaOp_Fail);
    EventLogger::EndEvent();
    EXPECT_EQ(log.mCount, 9);
    EXPECT_EQ(log.mSpeed, 2.5);
    EXPECT_EQ(log.mShown, (std::vector<int64_t>{1, 0}));
    EXPECT_EQ(log.mSeverity, 20);
}

TEST(EventRecords, DoubleReplaceTakesTheNewValue)
{
    LinearHeap heap(4096);
    EventLoggerEvent event(&heap);
    event.AddValue(kKeyA, EventLoggerEvent::Entry::MakeDouble(1.5, 0), eEventDataMode_Replace);
    event.AddValue(kKeyA, EventLoggerEvent::Entry::MakeDouble(-4.0, 0), eEventDataMode_Replace);
    // -4.0 can come only from replacing: adding would give -2.5 and the maximum would be 1.5.
    EXPECT_EQ(event.FindKeyGroup(kKeyA)->mpFirst->mDouble, -4.0);
    EXPECT_EQ(event.FindKeyGroup(kKeyA)->mpFirst->mpNext, nullptr);
}

// The description makes no event; destroying one through it drops its parent reference.
TEST(EventRecords, DescriptionMakesNoEventAndDropsTheParent)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<EventLoggerEvent>();
    // An event needs a heap to be built on, as the constructor calls below show, and New has none
    // to give it.
    EXPECT_EQ(pDesc->New(), nullptr);
    LinearHeap heap(4096);
    EventLoggerEvent parent(&heap);
    EventLoggerEvent child(&heap);
    child.mpParent = &parent;
    pDesc->Destroy(&child);
    EXPECT_EQ(child.mpParent.Get(), nullptr);
    MetaMemberDescription* pId = pDesc->GetMemberDescription("mEventID");
    MetaMemberDescription* pSeverity = pDesc->GetMemberDescription("mMaxSeverity");
    ASSERT_NE(pId, nullptr);
    ASSERT_NE(pSeverity, nullptr);
    // Also pins the order of the member list: mEventID comes first and mMaxSeverity directly after
    // it.
    EXPECT_EQ(pDesc->mpFirstMember, pId);
    EXPECT_EQ(pId->mpNextMember, pSeverity);
}
