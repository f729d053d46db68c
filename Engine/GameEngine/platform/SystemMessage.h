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

// Run after a fatal message has been recorded; engine shutdown registers itself here.
void SetFatalSystemMessageHook(void (*hook)());

// One event of the event logger: the format under the kind's key, title, file and line, and every
// argument the format consumes under "Message Parameter".
void ReportSystemMessage(int32_t kind, const char* file, int32_t line, const char* title, const char* format, ...);
void ReportSystemMessageNoTitle(int32_t kind, const char* file, int32_t line, const char* format, ...);
