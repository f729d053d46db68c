#pragma once
// Messages between the main thread and the "Audio Thread": a 16-byte header and a payload,
// written back to back into byte buffers that change hands whole through lock-free triple
// buffers. Each receiving side dispatches by kind through its handler map.
#include <atomic>
#include <cstdint>
#include <map>

#include "meta/Symbol.h"

struct AudioMessageHeader
{
    uint64_t mKind = 0;      // Symbol of the kind's name
    uint32_t mLength = 0;    // payload bytes
    uint32_t mUnused = 0;
};
static_assert(sizeof(AudioMessageHeader) == 16);

struct AudioMessageBuffer
{
    uint8_t* mpData = nullptr;
    uint32_t mCapacity = 0;
    uint32_t mLength = 0;
};

class AudioMessageTripleBuffer
{
public:
    explicit AudioMessageTripleBuffer(uint32_t capacity);
    ~AudioMessageTripleBuffer();
    AudioMessageTripleBuffer(const AudioMessageTripleBuffer&) = delete;
    AudioMessageTripleBuffer& operator=(const AudioMessageTripleBuffer&) = delete;

    AudioMessageBuffer mBuffers[3];
    AudioMessageBuffer* mpWrite;
    AudioMessageBuffer* mpReady;
    AudioMessageBuffer* mpRead;
    std::atomic<AudioMessageBuffer*> mPending{nullptr};
};

using AudioMessageHandler = void (*)(void* context, const uint8_t* payload);

struct AudioMessageHandlerMap
{
    struct Entry
    {
        const char* mpName;
        AudioMessageHandler mHandler;
    };
    AudioMessageHandlerMap() = default;
    AudioMessageHandlerMap(const Entry* entries, int count, void* context);

    std::map<uint64_t, AudioMessageHandler> mHandlers;
    void* mpContext = nullptr;
};

bool PostAudioMessage(AudioMessageBuffer& buffer, Symbol kind, const void* payload, uint32_t length);
inline bool PostAudioMessage(AudioMessageTripleBuffer& channel, Symbol kind, const void* payload, uint32_t length)
{
    return PostAudioMessage(*channel.mpWrite, kind, payload, length);
}
bool ReadNextAudioMessage(const AudioMessageBuffer& buffer, AudioMessageHeader& header, const uint8_t*& cursor);
bool PublishAudioMessages(AudioMessageTripleBuffer& channel);
AudioMessageBuffer* TakeAudioMessages(AudioMessageTripleBuffer& channel);
bool IsHandOffFree(const AudioMessageTripleBuffer& channel);
// True when a published batch was taken (and run).
bool DispatchAudioMessages(AudioMessageTripleBuffer& channel, const AudioMessageHandlerMap& map);

// The cell a blocking query waits on: the handler writes the result through the address it
// holds and then clears it.
using AudioReplyCell = std::atomic<void*>;
void AnswerReplyCell(AudioReplyCell* cell);

// The polling pattern of every main-thread wait: pause, yield, Sleep(0), then Sleep(1).
// Answers false, after a console line, when `stop` says the other side is gone or the time
// limit passed.
struct AudioSpinWait
{
    explicit AudioSpinWait(const std::atomic<bool>* threadEnded);
    bool Poll(const char* what);

    const std::atomic<bool>* mpThreadEnded;
    uint32_t mIteration = 0;
    int64_t mStart = 0;
};
// Seconds a main-thread wait may last before it gives up (10 unless changed).
double GetAudioWaitLimitSeconds();
void SetAudioWaitLimitSeconds(double seconds);
