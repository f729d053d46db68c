#pragma once
#include <cstdint>
#include <cstdio>

#include "meta/EventLogger.h"

// The engine's closed events written as text lines to a file, for runs that ask for them
// ("ENGINE_EVENT_LOG"):
//   event <id>
//   <key> = <value> (severity <n>)
//   end
// Keys the engine logs are written by name, others as "#" and their hexadecimal CRC.
class TextEventLog : public EventLog
{
public:
    TextEventLog() = default;
    ~TextEventLog() override;

    // False when the file cannot be created.
    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return mpFile != nullptr; }

    int32_t OnEventEnd(EventLoggerEvent* pEvent) override;

private:
    FILE* mpFile = nullptr;
};
