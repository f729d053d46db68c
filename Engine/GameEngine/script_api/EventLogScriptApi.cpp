// Script functions that steer the uploads of the event logs: the store names uploaded
// automatically, the switch, and the preparation (and start) of the uploads.
#include "lua.hpp"
#include "online/EventLogUploadTracker.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"

using namespace ScriptArgs;

namespace {

int RegisterEventLogForUpload(lua_State* L)
{
    const String name = Str(L, 1);
    lua_settop(L, 0);
    if (EventLogUploadTracker* tracker = EventLogUploadTracker::Get())
        tracker->RegisterPrefix(name);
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

const ScriptFunctionRegistration kEventLogFunctions[] = {
    {"RegisterEventLogForUpload", RegisterEventLogForUpload},
    {"SessionLogUploadSetEnabled", SetEventLogUploadEnable},
    {"SetEventLogUploadEnable", SetEventLogUploadEnable},
    {"SessionLogProcess", ProcessLogsForUpload},
    {"ProcessLogsForUpload", ProcessLogsForUpload},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiEventLogList, nullptr, kEventLogFunctions);
