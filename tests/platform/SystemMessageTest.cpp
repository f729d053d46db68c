/*
 * Checks a shared queue of posted callbacks and the reporting of system messages to the event log.
 * The queue tests post closures, run them and compare the order in which they wrote numbers. The
 * message tests create a recording sink, call a report function and then read what the sink kept.
 * The sink turns each event that carries a file into a flat list of entries, so message, title,
 * file, line and parameters can be checked by index or key. A sink has to exist before the report
 * call, and its entries are cleared between reports in one test.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "meta/EventLogger.h"
#include "platform/PendingSystemMessages.h"
#include "platform/SystemMessage.h"

TEST(PendingSystemMessages, PostedDuringARunRunsInTheSamePass)
{
    PendingSystemMessages& q = PendingSystemMessages::Get();
    // Get() hands every test the same queue, so it is drained first to start from an empty one.
    q.RunPending();
    EXPECT_EQ(q.GetFirst(), -1);
    std::vector<int> order;
    // The first closure runs while the second is already waiting, so the one it posts lands behind
    // it: 1, then 2, then 3. If a run stopped at the messages present when it began, 3 would still
    // be pending after it.
    const int32_t first = q.Post([&] {
        order.push_back(1);
        q.Post([&] { order.push_back(3); });
    });
    q.Post([&] { order.push_back(2); });
    // GetFirst gives the id of the oldest pending message, and -1 once nothing is pending.
    EXPECT_EQ(q.GetFirst(), first);
    q.RunPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(q.GetPendingCount(), 0);
    EXPECT_EQ(q.GetStoredCount(), 0);
    EXPECT_EQ(q.GetFirst(), -1);
}

TEST(PendingSystemMessages, RemoveKeepsTheOrderOfTheOthers)
{
    PendingSystemMessages& q = PendingSystemMessages::Get();
    q.RunPending();
    std::vector<int> order;
    std::vector<int32_t> ids;
    // The index is captured by value, so each closure keeps its own number, while all of them
    // append to the same vector.
    for (int i = 0; i < 5; ++i)
        ids.push_back(q.Post([&order, i] { order.push_back(i); }));
    // Ids rise strictly with each post.
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_GT(ids[i], ids[i - 1]);
    q.Remove(ids[0]);
    q.Remove(ids[3]);
    q.Remove(12345); // not pending: nothing
    // With the head removed, the first pending message is the next one in line, although the
    // removed entry is still stored.
    EXPECT_EQ(q.GetFirst(), ids[1]);
    EXPECT_EQ(q.GetStoredCount(), 5) << "the map keeps removed entries until the run";
    q.RunPending();
    // Of 0 to 4, the closures for 0 and 3 were removed, so 1, 2 and 4 run in their posting order.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(q.GetStoredCount(), 0);
}

namespace
{
// One logged value. The value fields that don't belong to its kind stay zero, and entries of the
// same key group share the same key.
struct Entry
{
    std::string kind; // "sym", "text", "int", "double"
    uint64_t key;
    uint64_t symbol = 0;
    std::string text;
    int64_t integer = 0;
    double real = 0.0;
    int32_t severity = 0;
};

// The logger must exist before the log registers.
struct SystemMessageLoggerUp
{
    // Base classes are built in the order they are listed, so this runs before the EventLog
    // constructor of the sink.
    SystemMessageLoggerUp() { EventLogger::Initialize(); }
};

// Flattens each closed event, oldest key first, leaving out the frame the logger adds.
class SystemMessageRecordingSink : private SystemMessageLoggerUp, public EventLog
{
public:
    // Walks the key groups from mpLastGroup back through mpPrev, and the entries inside a group
    // forward from mpFirst. The tests index into the result, so they rely on this giving message,
    // title, file, line.
    int32_t OnEventEnd(EventLoggerEvent* pEvent) override
    {
        // Only system messages (they all carry their file).
        if (!pEvent->FindKeyGroup(Symbol("File")))
            return 1;
        // Counts events, not entries, and keeps its total when a test clears mEntries.
        ++mEvents;
        for (const EventLoggerEvent::KeyGroup* g = pEvent->mpLastGroup; g; g = g->mpPrev)
        {
            if (g->mKey == Symbol("EventFrame"))
                continue;
            for (const EventLoggerEvent::Entry* e = g->mpFirst; e; e = e->mpNext)
            {
                Entry entry;
                // Whatever is neither an integer nor a double is recorded as "sym"; the symbol CRC
                // is filled in just for real symbol values.
                entry.kind = e->mType == eEventValueType_Int      ? "int"
                             : e->mType == eEventValueType_Double ? "double"
                                                                  : "sym";
                entry.key = g->mKey.GetCRC();
                entry.symbol = e->mType == eEventValueType_Symbol ? e->mSymbolCrc : 0;
                entry.integer = e->mType == eEventValueType_Int ? e->mInt : 0;
                entry.real = e->mType == eEventValueType_Double ? e->mDouble : 0.0;
                entry.severity = e->mSeverity;
                mEntries.push_back(entry);
            }
        }
        return 1;
    }
    // Picks out the logged format arguments in the order they were recorded. The copies stay valid
    // after mEntries is cleared.
    std::vector<Entry> Parameters() const
    {
        std::vector<Entry> out;
        for (const Entry& e : mEntries)
            if (e.key == Symbol("Message Parameter").GetCRC())
                out.push_back(e);
        return out;
    }
    // Returns the first entry under the key, or null. The pointer leads into mEntries, so it must
    // not be used after a clear or another report.
    const Entry* Find(const char* key) const
    {
        for (const Entry& e : mEntries)
            if (e.key == Symbol(key).GetCRC())
                return &e;
        return nullptr;
    }
    int mEvents = 0;
    std::vector<Entry> mEntries;
};

// Kept at namespace scope so that the hook lambda can count without capturing anything.
int sFatalCalls = 0;
} // namespace

TEST(SystemMessage, KindKeyAndSeverity)
{
    SystemMessageRecordingSink sink;
    SetFatalSystemMessageHook([] { sFatalCalls++; });
    // Kinds 3 and 4 share key and severity and differ just in the hook call. A null key marks the
    // kind that must leave no entry.
    const struct
    {
        int32_t kind;
        const char* key;
        int32_t severity;
        bool fatal;
    } rows[] = {{1, "Information", 10, false}, {2, "Warning", 20, false}, {3, "Error", 30, false},
                {4, "Error", 30, true},        {7, nullptr, 0, false}};
    for (const auto& row : rows)
    {
        // Cleared for each row, so index 0 is the message of this row.
        sink.mEntries.clear();
        sFatalCalls = 0;
        ReportSystemMessage(row.kind, "Game.cpp", 42, "Oops", "plain text");
        EXPECT_EQ(sFatalCalls, row.fatal ? 1 : 0) << row.kind;
        if (row.key)
        {
            ASSERT_FALSE(sink.mEntries.empty());
            EXPECT_EQ(sink.mEntries[0].key, Symbol(row.key).GetCRC()) << row.kind;
            EXPECT_EQ(sink.mEntries[0].symbol, Symbol("plain text").GetCRC());
            EXPECT_EQ(sink.mEntries[0].severity, row.severity);
            ASSERT_NE(sink.Find("File"), nullptr);
            EXPECT_EQ(sink.Find("File")->symbol, Symbol("Game.cpp").GetCRC());
            ASSERT_NE(sink.Find("Line"), nullptr);
            EXPECT_EQ(sink.Find("Line")->integer, 42);
        }
        else
        {
            // Other kinds carry only routine details, which no log is shown.
            EXPECT_TRUE(sink.mEntries.empty()) << "no message entry for other kinds";
        }
    }
    // Five rows are reported, but kind 7 adds no event with a file, which leaves four.
    EXPECT_EQ(sink.mEvents, 4);
    SetFatalSystemMessageHook(nullptr);
}

TEST(SystemMessage, TitleFileAndLine)
{
    SystemMessageRecordingSink sink;
    ReportSystemMessageNoTitle(2, "a.cpp", 7, "no title");
    // Without a title the entries are message, file and line; a title goes in at index 1 and moves
    // the other two back by one.
    ASSERT_EQ(sink.mEntries.size(), 3u);
    EXPECT_EQ(sink.mEntries[1].key, Symbol("File").GetCRC());
    EXPECT_EQ(sink.mEntries[1].symbol, Symbol("a.cpp").GetCRC());
    EXPECT_EQ(sink.mEntries[2].key, Symbol("Line").GetCRC());
    EXPECT_EQ(sink.mEntries[2].integer, 7);
    sink.mEntries.clear();
    ReportSystemMessage(1, "b.cpp", 8, "Heading", "x");
    ASSERT_EQ(sink.mEntries.size(), 4u);
    EXPECT_EQ(sink.mEntries[1].key, Symbol("Title").GetCRC());
    EXPECT_EQ(sink.mEntries[1].symbol, Symbol("Heading").GetCRC());
}

TEST(SystemMessage, ParametersFollowTheFormat)
{
    SystemMessageRecordingSink sink;
    ReportSystemMessage(3, "f.cpp", 1, nullptr, "count %d name %s ratio %f", 12, "hero", 0.5);
    std::vector<Entry> p = sink.Parameters();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].kind, "int");
    EXPECT_EQ(p[0].integer, 12);
    EXPECT_EQ(p[1].kind, "sym");
    EXPECT_EQ(p[1].symbol, Symbol("hero").GetCRC());
    EXPECT_EQ(p[2].kind, "double");
    EXPECT_EQ(p[2].real, 0.5);

    sink.mEntries.clear();
    const wchar_t* wide = L"wide";
    // Ten conversions give twelve parameters, because each * takes an int of its own: 5 is the
    // width for 7, and 3 the precision for 2.25. The %% pairs take no argument.
    ReportSystemMessage(1, "f.cpp", 2, nullptr, "%%%*d|%.*f|%hhd|%hu|%lld|%zu|%ls|%c|%Lg|%x%%", 5, 7, 3, 2.25,
                        static_cast<signed char>(-3), static_cast<unsigned short>(65535), -9000000000LL,
                        static_cast<size_t>(77), wide, 'Q', static_cast<long double>(1.5), 0xABCu);
    p = sink.Parameters();
    const std::vector<std::string> kinds = {"int", "int", "int", "double", "int", "int", "int",
                                            "int", "sym", "int", "double", "int"};
    ASSERT_EQ(p.size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(p[i].kind, kinds[i]) << i;
    EXPECT_EQ(p[0].integer, 5);
    EXPECT_EQ(p[1].integer, 7);
    EXPECT_EQ(p[2].integer, 3);
    EXPECT_EQ(p[3].real, 2.25);
    EXPECT_EQ(p[4].integer, -3);
    EXPECT_EQ(p[5].integer, 65535);
    EXPECT_EQ(p[6].integer, -9000000000LL);
    EXPECT_EQ(p[7].integer, 77);
    // A wide string uses up its argument, but a fixed text is logged in place of its characters.
    EXPECT_EQ(p[8].symbol, Symbol("<undefined unicode string>").GetCRC());
    EXPECT_EQ(p[9].integer, 'Q');
    // The long double is recorded as a double; 1.5 has an exact value in both, so plain equality
    // holds.
    EXPECT_EQ(p[10].real, 1.5);
    EXPECT_EQ(p[11].integer, 0xABC);
}

TEST(SystemMessage, FlagsWidthsAndEveryLengthModifierConsumeTheirArgumentsInOrder)
{
    SystemMessageRecordingSink sink;
    // Starts at -1 so that any write through %n would show.
    int written = -1;
    int anchor = 0;
    ReportSystemMessage(2, "g.cpp", 3, nullptr, "%-5d|%+08.3f|%hd|%ld|%jd|%zd|%td|%hhu|%lu|%llu|%ju|%tu|%p%n|%#12.4x|%'d",
                        -4, 1.25, static_cast<short>(-7), -8L, static_cast<intmax_t>(-9), static_cast<size_t>(10),
                        static_cast<ptrdiff_t>(-11), static_cast<unsigned char>(250), 12UL, 13ULL,
                        static_cast<uintmax_t>(14), static_cast<ptrdiff_t>(15), static_cast<void*>(&anchor),
                        &written, 0x1Fu, 16);
    const std::vector<Entry> p = sink.Parameters();
    ASSERT_EQ(p.size(), 15u) << "the %n target is consumed but adds nothing";
    EXPECT_EQ(p[0].integer, -4);
    EXPECT_EQ(p[1].kind, "double");
    EXPECT_EQ(p[1].real, 1.25);
    // These are the expected values of parameters 2 to 11, one for each length modifier from %hd
    // to %tu.
    const int64_t rest[] = {-7, -8, -9, 10, -11, 250, 12, 13, 14, 15};
    for (size_t i = 0; i < std::size(rest); ++i)
    {
        EXPECT_EQ(p[2 + i].kind, "int") << i;
        EXPECT_EQ(p[2 + i].integer, rest[i]) << i;
    }
    EXPECT_EQ(p[12].integer, static_cast<int64_t>(reinterpret_cast<uintptr_t>(&anchor)));
    // This value follows %n in the argument list, so it comes out right only if the pointer before
    // it was taken.
    EXPECT_EQ(p[13].integer, 0x1F);
    EXPECT_EQ(p[14].integer, 16);
    EXPECT_EQ(written, -1) << "nothing is written through %n";

    // A short value read as the format says: the narrow modifiers cut wider arguments.
    sink.mEntries.clear();
    // 300 is 256 + 44 and gives 44, 65537 is 65536 + 1 and gives 1, and 511 is 256 + 255 and gives
    // 255.
    ReportSystemMessage(1, "g.cpp", 4, nullptr, "%hhd %hu %hhu", 300, 65537, 511);
    const std::vector<Entry> narrow = sink.Parameters();
    ASSERT_EQ(narrow.size(), 3u);
    EXPECT_EQ(narrow[0].integer, 44);
    EXPECT_EQ(narrow[1].integer, 1);
    EXPECT_EQ(narrow[2].integer, 255);
}
