#pragma once
#include <cstdint>

#include "meta/Symbol.h"

enum SystemMessageKind : int32_t
{
    eSystemMessage_Information = 1,
    eSystemMessage_Warning = 2,
    eSystemMessage_Error = 3,
    eSystemMessage_Fatal = 4,
};

// The keys of system-message records, made once at start-up.
struct SystemMessageKeys
{
    Symbol mAssert, mInformation, mWarning, mError, mFatal, mTitle, mMessageParameter, mTimestamp, mFile,
        mLine, mMessageType, mGeneral, mChore, mLua, mGraphics, mDialog, mSceneAgent;
    static const SystemMessageKeys& Get();
};

// Where system messages become event-log records. The event logs register one.
class SystemMessageEventSink
{
public:
    virtual ~SystemMessageEventSink() = default;
    virtual void BeginEvent(const char* file, int32_t line) = 0;
    virtual void AddSymbol(Symbol key, Symbol value, int32_t severity) = 0;
    virtual void AddText(Symbol key, const char* value, int32_t severity) = 0;
    virtual void AddInteger(Symbol key, int64_t value, int32_t severity) = 0;
    virtual void AddDouble(Symbol key, double value, int32_t severity) = 0;
    virtual void EndEvent() = 0;
};

void SetSystemMessageSink(SystemMessageEventSink* sink);
// Run after a fatal message has been recorded; engine shutdown registers itself here.
void SetFatalSystemMessageHook(void (*hook)());

// One structured record: the format under the kind's key, title, file and line, and every
// argument the format consumes under "Message Parameter".
void ReportSystemMessage(int32_t kind, const char* file, int32_t line, const char* title, const char* format, ...);
void ReportSystemMessageNoTitle(int32_t kind, const char* file, int32_t line, const char* format, ...);
