#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/GameLoop.h"

// The engine's event records written as text lines to a file, for runs that ask for them
// ("ENGINE_EVENT_LOG"), until the session event log takes over:
//   event <file>:<line>
//   <key> = <value> (severity <n>, mode <m>)
//   end
class TextEventLog : public FrameEventLog
{
public:
    TextEventLog() = default;
    ~TextEventLog() override;
    TextEventLog(const TextEventLog&) = delete;
    TextEventLog& operator=(const TextEventLog&) = delete;

    // False when the file cannot be created.
    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return mpFile != nullptr; }

    void BeginEvent(const char* file, int32_t line) override;
    void AddDouble(const char* key, double value, int32_t severity, int32_t mode) override;
    void AddInteger(const char* key, int64_t value, int32_t severity, int32_t mode) override;
    void EndEvent() override;

private:
    FILE* mpFile = nullptr;
};
