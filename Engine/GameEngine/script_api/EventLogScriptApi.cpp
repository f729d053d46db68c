// Script functions of the event logs: events written by scripts, the stores that keep them,
// their uploads, and reading back or cutting a storage.
#include <algorithm>
#include <vector>

#include "core/Console.h"
#include "lua.hpp"
#include "meta/EventLogger.h"
#include "online/EventLogUploadTracker.h"
#include "platform/FrameClock.h"
#include "resources/ObjectCache.h"
#include "resources/ParsedResourceAddress.h"
#include "save/EventLogStore.h"
#include "save/EventStorage.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"

using namespace ScriptArgs;

namespace {

// Used for every entry made here, both those written to events and those built for comparing.
constexpr int8_t kScriptSeverity = eEventSeverity_Info;

// A number, or a text that reads as one, is a float value; anything else the value's Symbol.
EventLoggerEvent::Entry ReadValue(lua_State* L, int index)
{
    // Rounded through float because CreateEventLogEvent stores its numbers that way. A script's
    // 0.1 thus becomes the same double, about 0.100000001, on both sides of a comparison.
    if (lua_isnumber(L, index))
        return EventLoggerEvent::Entry::MakeDouble(double(float(lua_tonumber(L, index))), kScriptSeverity);
    return EventLoggerEvent::Entry::MakeSymbol(ScriptManager::ToSymbol(L, index), kScriptSeverity);
}

// Each value of a table, as text hashed into a Symbol; keys are not used.
Set<Symbol> ReadTags(lua_State* L, int index)
{
    Set<Symbol> tags;
    if (!lua_istable(L, index))
        return tags;
    // A relative index such as -1 would point at another value as soon as the key is pushed.
    index = lua_absindex(L, index);
    lua_pushnil(L);
    while (lua_next(L, index))
    {
        tags.insert(Symbol(Str(L, -1)));
        // Only the value is popped; lua_next needs the key on top to find the next pair.
        lua_pop(L, 1);
    }
    return tags;
}

// The storage's object, loaded now when its load is pending; null when it cannot be had.
EventStorage* UsableStorage(const Handle<EventStorage>& storage)
{
    return storage.IsEmpty() ? nullptr : storage.GetObject();
}

int CreateEventLogEvent(lua_State* L)
{
    const Symbol key(Str(L, 1));
    // Text that reads as a number counts as one, so "5" is stored as 5 and not as a Symbol.
    const bool number = lua_isnumber(L, 2) != 0;
    const float value = number ? Number(L, 2) : 0.0f;
    const Symbol symbol = number ? Symbol() : ScriptManager::ToSymbol(L, 2);
    const bool addTime = lua_gettop(L) >= 3 && Bool(L, 3);
    lua_settop(L, 0);
    // The arguments have all been read by now, so only data is added between BeginEvent and
    // EndEvent.
    EventLogger::BeginEvent(__FILE__, __LINE__);
    if (number)
        EventLogger::AddDataDouble(key, double(value), kScriptSeverity);
    else
        EventLogger::AddData(key, symbol, kScriptSeverity);
    if (addTime)
        EventLogger::AddDataDouble(Symbol("Time"), double(FrameClock::GetTotalTime()), kScriptSeverity);
    EventLogger::EndEvent();
    return 0;
}

int EventLogCreate(lua_State* L)
{
    const String name = Str(L, 1);
    // A session store made from the same name blocks creation, and the script gets only a console
    // line.
    if (EventLogStoreRegistry::Find(MakeSessionEventLogName(name)))
    {
        lua_settop(L, 0);
        ConsolePrintf("EventLogCreate: the session store of %s exists\n", name.c_str());
        return 0;
    }
    const Set<Symbol> tags = ReadTags(L, 2);
    Handle<EventStorage> storage;
    // With fewer than three arguments a new storage is put in the cache under the log's name with
    // the extension "estore". Otherwise the third argument is the storage to use.
    if (lua_gettop(L) < 3)
    {
        ObjectCache* cache = ObjectCache::Get();
        String fileName = name;
        fileName.SetExtension("estore");
        const ResourceAddress address = ParseResourceAddress(std::string_view(fileName.c_str()), eResourceScheme_KrCache);
        if (cache)
        {
            auto* pStorage = new EventStorage();
            storage = Handle<EventStorage>(cache->AddObject(address, pStorage, GetMetaClassDescription<EventStorage>()));
            // An empty handle means the cache did not take the object, so it is still ours to
            // delete.
            if (storage.IsEmpty())
                delete pStorage;
        }
    }
    else
    {
        storage = ScriptManager::ToHandle<EventStorage>(L, 3);
        // The page size applies only to a storage the script passed in. UsableStorage also
        // completes a pending load here.
        if (lua_gettop(L) >= 4 && !lua_isnil(L, 4))
            if (EventStorage* pStorage = UsableStorage(storage))
                pStorage->SetPageSize(Int(L, 4));
    }
    lua_settop(L, 0);
    // Without a loaded storage no store is made, which covers a missing cache and a refused object
    // too. The single tag table serves as both tag sets.
    if (!storage.IsEmpty() && storage.IsLoaded())
        EventLogStoreRegistry::CreateStore(name, storage, tags, tags);
    return 0;
}

int CreateSessionEventLog(lua_State* L)
{
    const String name = Str(L, 1);
    // An argument that is missing or not a table gives an empty set.
    const Set<Symbol> first = ReadTags(L, 2);
    const Set<Symbol> second = ReadTags(L, 3);
    lua_settop(L, 0);
    lua_pushboolean(L, EventLogStoreRegistry::OpenStore(name, first, second) ? 1 : 0);
    return 1;
}

int EventLogAddTags(lua_State* L)
{
    const String name = Str(L, 1);
    const Set<Symbol> first = ReadTags(L, 2);
    const Set<Symbol> second = ReadTags(L, 3);
    lua_settop(L, 0);
    if (Ptr<EventLog_Store> store = EventLogStoreRegistry::Find(name))
    {
        // The first table widens the filter for events, the second the one for values. Tags are
        // added to those already there, and an unknown log name changes nothing.
        for (const Symbol& tag : first)
            store->mEventFilter.AddInclude(tag);
        for (const Symbol& tag : second)
            store->mValueFilter.AddInclude(tag);
    }
    return 0;
}

int EventLogActive(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, EventLogStoreRegistry::Find(name) ? 1 : 0);
    return 1;
}

int EventLogRemove(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    EventLogStoreRegistry::RemoveStore(name);
    return 0;
}

int EventLogGetActiveSessionLogName(lua_State* L)
{
    lua_settop(L, 0);
    // Looks only for the log named "session"; session logs opened under other names are not
    // reported.
    const String name = MakeSessionEventLogName(String("session"));
    if (EventLogStoreRegistry::Find(name))
        PushString(L, name);
    else
        lua_pushnil(L);
    return 1;
}

int GetSessionEventLogName(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    // Only builds the name and does not check that such a log is open.
    PushString(L, MakeSessionEventLogName(name));
    return 1;
}

int ForceEventLogFlushPage(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    if (Ptr<EventLog_Store> store = EventLogStoreRegistry::Find(name))
        if (store->GetStorage().IsLoaded())
            if (EventStorage* storage = store->GetStorage().GetObject())
                storage->FlushPage();
    return 0;
}

int UploadEventLog(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    if (EventLogStoreRegistry::Find(name))
        EventLogStoreRegistry::UploadStore(name, false, false);
    else
        ConsolePrintf("UploadEventLog: no event log %s\n", name.c_str());
    return 0;
}

int UploadEventLogResource(lua_State* L)
{
    const String name = Str(L, 1);
    const Handle<EventStorage> storage = ScriptManager::ToHandle<EventStorage>(L, 2);
    lua_settop(L, 0);
    // A storage that cannot be had gives false without an upload being tried.
    const bool done = UsableStorage(storage) && EventLogStoreRegistry::UploadStorage(name, storage, false, false);
    lua_pushboolean(L, done ? 1 : 0);
    return 1;
}

int RegisterEventLogForUpload(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    if (EventLogUploadTracker* tracker = EventLogUploadTracker::Get())
        tracker->RegisterPrefix(name);
    // True in every case, even when there is no tracker to take the name.
    lua_pushboolean(L, 1);
    return 1;
}

int SetEventLogUploadEnable(lua_State* L)
{
    const bool enabled = Bool(L, 1);
    lua_settop(L, 0);
    if (EventLogUploadTracker* tracker = EventLogUploadTracker::Get())
        tracker->SetEnabled(enabled);
    return 0;
}

// Nothing while uploads are off or the internet is out of reach; with defer false the queued
// files go at once.
int ProcessLogsForUpload(lua_State* L)
{
    const bool defer = Bool(L, 1);
    lua_settop(L, 0);
    EventLogUploadTracker* tracker = EventLogUploadTracker::Get();
    lua_pushboolean(L, tracker && tracker->UploadAll(defer) ? 1 : 0);
    return 1;
}

// One row of the script's query table. While mbAnyValue is true each entry under the tag matches;
// giving "data" clears it, and mValue is then compared.
struct EventQuery
{
    Symbol mTag;
    bool mbAnyValue = true;
    EventLoggerEvent::Entry mValue;
};

void PushEntryValue(lua_State* L, const EventLoggerEvent::Entry& entry)
{
    switch (entry.mType)
    {
    case eEventValueType_Symbol:
        ScriptManager::PushSymbol(L, entry.AsSymbol());
        break;
    case eEventValueType_Int:
        lua_pushnumber(L, lua_Number(double(entry.mInt)));
        break;
    case eEventValueType_Double:
        lua_pushnumber(L, lua_Number(entry.mDouble));
        break;
    default:
        // Assigning nil to a table field stores nothing, so the result row simply has no "data"
        // field.
        lua_pushnil(L);
        break;
    }
}

int QueryEventLog(lua_State* L)
{
    std::vector<EventQuery> queries;
    if (lua_istable(L, 2))
    {
        lua_pushnil(L);
        while (lua_next(L, 2))
        {
            // Elements that are not tables are skipped without a message.
            if (lua_istable(L, -1))
            {
                EventQuery query;
                lua_getfield(L, -1, "tag");
                // A query without a tag gets the empty Symbol and is still run.
                query.mTag = lua_isnil(L, -1) ? Symbol() : ScriptManager::ToSymbol(L, -1);
                lua_pop(L, 1);
                lua_getfield(L, -1, "data");
                if (!lua_isnil(L, -1))
                {
                    query.mbAnyValue = false;
                    query.mValue = ReadValue(L, -1);
                }
                lua_pop(L, 1);
                queries.push_back(query);
            }
            lua_pop(L, 1);
        }
        // lua_next visits keys in no fixed order, so sorting by tag makes the order of the results
        // steadier. Queries with the same tag stay in the order they were visited.
        std::stable_sort(queries.begin(), queries.end(), [](const EventQuery& a, const EventQuery& b) {
            return a.mTag.GetCRC() < b.mTag.GetCRC();
        });
    }
    else
        ScriptManager::ReportLine("ScriptError", "QueryEventLog: the queries are not a table");
    const Handle<EventStorage> storage = ScriptManager::ToHandle<EventStorage>(L, 1);
    lua_settop(L, 0);
    // With the stack just cleared this table is at index 1, where the rows are stored below.
    lua_newtable(L);
    EventStorage* pStorage = UsableStorage(storage);
    // The script gets an empty table and not nil, so it can loop over the result without a test.
    if (!pStorage || queries.empty())
        return 1;
    int row = 0;
    for (EventStorage::EventIterator it = pStorage->Begin(); !it.IsEnd(); ++it)
    {
        const EventLoggerEvent* event = it.GetEvent();
        // Rows come out by event, then by query, then by entry, and nothing is merged. An event
        // with two entries under a tag that is queried twice without "data" gives four rows.
        for (const EventQuery& query : queries)
        {
            const EventLoggerEvent::KeyGroup* group = event->FindKeyGroup(query.mTag);
            if (!group)
                continue;
            for (const EventLoggerEvent::Entry* entry = group->mpFirst; entry; entry = entry->mpNext)
            {
                if (!query.mbAnyValue && !entry->Equals(query.mValue))
                    continue;
                lua_createtable(L, 0, 3);
                lua_pushnumber(L, lua_Number(event->mEventID));
                lua_setfield(L, -2, "id");
                // The tag goes back as the Symbol's decimal text, not as the word the script asked
                // for.
                lua_pushstring(L, query.mTag.AsDecimalText());
                lua_setfield(L, -2, "tag");
                PushEntryValue(L, *entry);
                lua_setfield(L, -2, "data");
                lua_rawseti(L, 1, ++row);
            }
        }
    }
    return 1;
}

// Without a matching event nothing is deleted: "after the event" has no meaning then, and
// deleting every event would throw away a whole log on a mistyped tag.
int DeleteAllEventsAfterEvent(lua_State* L)
{
    // A missing fourth argument means that the matching event itself is kept.
    const bool inclusive = lua_gettop(L) >= 4 && Bool(L, 4);
    const Handle<EventStorage> storage = ScriptManager::ToHandle<EventStorage>(L, 1);
    const Symbol tag = ScriptManager::ToSymbol(L, 2);
    const EventLoggerEvent::Entry value = ReadValue(L, 3);
    lua_settop(L, 0);
    EventStorage* pStorage = UsableStorage(storage);
    if (!pStorage)
        return 0;
    for (EventStorage::EventIterator it = pStorage->Begin(); !it.IsEnd(); ++it)
    {
        const EventLoggerEvent* event = it.GetEvent();
        const EventLoggerEvent::KeyGroup* group = event->FindKeyGroup(tag);
        // The first event with the value under the tag decides; later matches are not looked for.
        if (group && group->FindValue(value))
        {
            // The id is copied and the loop left right after the deletion, so neither the event
            // nor the iterator is used once events are gone. With id 40, events from 41 upwards
            // are deleted, or from 40 when inclusive.
            const uint32_t marker = event->mEventID;
            pStorage->DeleteEvents(inclusive ? marker : marker + 1, uint32_t(-1));
            return 0;
        }
    }
    return 0;
}

// SessionLogUploadSetEnabled and SessionLogProcess are second names for the functions on the lines
// after them, so a change to either function affects both names.
const ScriptFunctionRegistration kEventLogFunctions[] = {
    {"RegisterEventLogForUpload", RegisterEventLogForUpload},
    {"SessionLogUploadSetEnabled", SetEventLogUploadEnable},
    {"SetEventLogUploadEnable", SetEventLogUploadEnable},
    {"SessionLogProcess", ProcessLogsForUpload},
    {"ProcessLogsForUpload", ProcessLogsForUpload},
    {"CreateEventLogEvent", CreateEventLogEvent},
    {"EventLogCreate", EventLogCreate},
    {"CreateSessionEventLog", CreateSessionEventLog},
    {"EventLogAddTags", EventLogAddTags},
    {"EventLogActive", EventLogActive},
    {"EventLogRemove", EventLogRemove},
    {"EventLogGetActiveSessionLogName", EventLogGetActiveSessionLogName},
    {"GetSessionEventLogName", GetSessionEventLogName},
    {"ForceEventLogFlushPage", ForceEventLogFlushPage},
    {"UploadEventLog", UploadEventLog},
    {"UploadEventLogResource", UploadEventLogResource},
    {"QueryEventLog", QueryEventLog},
    {"DeleteAllEventsAfterEvent", DeleteAllEventsAfterEvent},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiEventLogList, nullptr, kEventLogFunctions);
