// The event-log functions over stores in the object cache: writing, reading back, cutting.
#include "ScriptApiTestUtil.h"
#include "meta/EventLogger.h"
#include "save/EventLogStore.h"

namespace {

class EventLogScriptApiTest : public ScriptScope
{
protected:
    void SetUp() override
    {
        ScriptScope::SetUp();
        EventLogger::Initialize();
        EventLogStoreRegistry::Initialize();
    }
    void TearDown() override
    {
        EventLogStoreRegistry::Shutdown();
        EventLogger::Shutdown();
        ScriptScope::TearDown();
    }

    static std::string Decimal(const char* tag) { return Symbol(tag).AsDecimalString().c_str(); }
};

// Rows of a query as "id tag data" texts in one string, for compact comparisons.
const char* const kRows = R"LUA(
function Rows(storage, queries)
  local out = {}
  for i, row in ipairs(QueryEventLog(storage, queries)) do
    local data = row.data
    if type(data) == "number" then data = string.format("%g", data) else data = type(data) end
    out[#out + 1] = row.id .. "/" .. row.tag .. "/" .. data
  end
  return table.concat(out, " ")
end
)LUA";

} // namespace

TEST_F(EventLogScriptApiTest, ValuesAreFloatsOrSymbolsAndTimeOnlyWhenAsked)
{
    Run(kRows);
    Run("EventLogCreate('s', {'k', 'Time'})");
    ASSERT_EQ(Run("return EventLogActive('s')"), Results{"true"});
    Run("CreateEventLogEvent('k', '12') CreateEventLogEvent('k', 'abc') CreateEventLogEvent('k', 2.5, true)"
        "CreateEventLogEvent('other', 1)");
    const std::string k = Decimal("k");
    // A text holding a number is stored as a float; other texts as Symbols.
    EXPECT_EQ(Run("return Rows('s', {{tag = 'k'}})"),
              Results{"1/" + k + "/12 2/" + k + "/userdata 3/" + k + "/2.5"});
    // Only the third call asked for the time; a comparison value picks one entry.
    EXPECT_EQ(Run("return #QueryEventLog('s', {{tag = 'Time'}})"), Results{"1"});
    EXPECT_EQ(Run("return Rows('s', {{tag = 'k', data = '12'}})"), Results{"1/" + k + "/12"});
    EXPECT_EQ(Run("return Rows('s', {{tag = 'k', data = 'abc'}})"), Results{"2/" + k + "/userdata"});
    // The store keeps only its tags.
    EXPECT_EQ(Run("return #QueryEventLog('s', {{tag = 'other'}})"), Results{"0"});
}

TEST_F(EventLogScriptApiTest, QueriesRunInTagOrderAndRepeatForEqualItems)
{
    Run(kRows);
    Run("EventLogCreate('s', {'a', 'b'}) CreateEventLogEvent('a', 1) CreateEventLogEvent('b', 2)");
    const std::string a = Decimal("a");
    const std::string b = Decimal("b");
    EXPECT_EQ(Run("return Rows('s', {{tag = 'a'}, {tag = 'a'}})"), Results{"1/" + a + "/1 1/" + a + "/1"});
    // Both queries apply to each event; an event that has no entry of a tag gives no row.
    EXPECT_EQ(Run("return Rows('s', {{tag = 'b'}, {tag = 'a'}})"), Results{"1/" + a + "/1 2/" + b + "/2"});
    // No table of queries: an empty table, also for a storage that does not exist.
    EXPECT_EQ(Run("local t = QueryEventLog('s', 5) return type(t), #t"), (Results{"table", "0"}));
    EXPECT_EQ(Run("return #QueryEventLog('nothing', {{tag = 'a'}})"), Results{"0"});
}

TEST_F(EventLogScriptApiTest, DeletionAfterTheMarkerKeepsOrRemovesIt)
{
    Run(kRows);
    struct Case
    {
        const char* mCall;
        const char* mLeft;
    };
    const Case kCases[] = {
        {"DeleteAllEventsAfterEvent('s', 'k', 2)", "1 2"},
        {"DeleteAllEventsAfterEvent('s', 'k', 2, false)", "1 2"},
        {"DeleteAllEventsAfterEvent('s', 'k', 2, true)", "1"},
        // Without a matching event nothing is deleted.
        {"DeleteAllEventsAfterEvent('s', 'k', 9)", "1 2 3 4"},
        {"DeleteAllEventsAfterEvent('s', 'k', 9, true)", "1 2 3 4"},
        {"DeleteAllEventsAfterEvent('s', 'nothing', 'x')", "1 2 3 4"},
    };
    for (const Case& c : kCases)
    {
        Run("EventLogRemove('s') EventLogCreate('s', {'k'}) for i = 1, 4 do CreateEventLogEvent('k', i) end");
        Run(c.mCall);
        EXPECT_EQ(Run("local ids = {} for _, r in ipairs(QueryEventLog('s', {{tag = 'k'}})) do ids[#ids + 1] = r.id end "
                      "return table.concat(ids, ' ')"),
                  Results{c.mLeft})
            << c.mCall;
    }
}

TEST_F(EventLogScriptApiTest, StoresByNameAndBySessionName)
{
    const std::string session = MakeSessionEventLogName(String("x")).c_str();
    RunCases({{"return GetSessionEventLogName('x')", {session}},
              {"return EventLogGetActiveSessionLogName()", {"nil"}},
              {"return EventLogActive('x')", {"false"}},
              // A store under the session name of "x" makes EventLogCreate('x') refuse...
              {"EventLogCreate(GetSessionEventLogName('x'), {}) EventLogCreate('x', {}) return EventLogActive('x')",
               {"false"}},
              // ...while a store under "x" itself is only replaced.
              {"EventLogRemove(GetSessionEventLogName('x')) EventLogCreate('x', {}) EventLogCreate('x', {'k'}) "
               "return EventLogActive('x')",
               {"true"}},
              {"EventLogRemove('x') return EventLogActive('x')", {"false"}},
              // Any name makes a store, the empty one too (its storage is ".estore" in the cache).
              {"EventLogCreate('', {}) return EventLogActive(''), EventLogActive('x')", {"true", "false"}},
              {"EventLogRemove('') return EventLogActive('')", {"false"}},
              {"EventLogCreate(GetSessionEventLogName('session'), {}) return EventLogGetActiveSessionLogName()",
               {MakeSessionEventLogName(String("session")).c_str()}},
              {"return RegisterEventLogForUpload('x'), RegisterEventLogForUpload('x')", {"true", "true"}},
              {"return UploadEventLogResource('x', 'nothing')", {"false"}}},
             Run);
}

TEST_F(EventLogScriptApiTest, AddedTagsWidenWhatAStoreKeeps)
{
    Run("EventLogCreate('s', {'a'}) CreateEventLogEvent('b', 1)");
    EXPECT_EQ(Run("return #QueryEventLog('s', {{tag = 'b'}})"), Results{"0"});
    Run("EventLogAddTags('s', {'b'}, {'b'}) CreateEventLogEvent('b', 2)");
    EXPECT_EQ(Run("local t = QueryEventLog('s', {{tag = 'b'}}) return #t, t[1].data"), (Results{"1", "2"}));
}
