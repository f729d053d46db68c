#pragma once
// Every run keeps a session event log: the store "session" whose storage lives in "<User>/" as
// "session_<id>.estore" with its pages beside it, under a disk budget.
#include <cstdint>

class SessionEventLog
{
public:
    static constexpr int32_t kDiskLimit = 0x9fffff;
    static constexpr const char* kStoreName = "session";

    // Once per process: a restart finds the file manager active and keeps the first log.
    static void Initialize();
    // Whether the last Initialize set the session log up (false after a restart, which keeps
    // the first one, and when no log exists): uploads are switched on only then.
    static bool WasSetUpByLastInitialize();
};
