/*
 * Carries messages from one thread to another in whole batches. The sender appends to the write
 * buffer and publishes it by swapping it with the ready one; the receiver swaps the ready buffer
 * with its read buffer and runs a handler for each message whose kind is in its map. mPending
 * decides who owns the ready buffer: the sender while it is null, the receiver while it is set.
 * Blocking queries poll with AudioSpinWait until a handler clears their reply cell.
 */
#include "sound/audio/AudioMessages.h"

#include <immintrin.h>

#include <cstring>

#include "Host/os/HostThread.h"
#include "core/Console.h"
#include "core/Heap.h"
#include "core/SystemTimer.h"

namespace
{
// Atomic and read at each check, so a change also affects waits already under way.
std::atomic<double> sWaitLimitSeconds{10.0};
}

AudioMessageTripleBuffer::AudioMessageTripleBuffer(uint32_t capacity)
{
    for (AudioMessageBuffer& b : mBuffers)
    {
        b.mpData = static_cast<uint8_t*>(Heap::Allocate(capacity ? capacity : 4, 16));
        // After a failed allocation the capacity is 0, so every post is refused and nothing is
        // written through the null pointer.
        b.mCapacity = b.mpData ? capacity : 0;
    }
    mpWrite = &mBuffers[0];
    mpRead = &mBuffers[1];
    mpReady = &mBuffers[2];
}

AudioMessageTripleBuffer::~AudioMessageTripleBuffer()
{
    for (AudioMessageBuffer& b : mBuffers)
        Heap::Free(b.mpData);
}

AudioMessageHandlerMap::AudioMessageHandlerMap(const Entry* entries, int count, void* context) : mpContext(context)
{
    for (int i = 0; i < count; ++i)
        mHandlers[Symbol(entries[i].mpName).GetCRC()] = entries[i].mHandler;
}

bool PostAudioMessage(AudioMessageBuffer& buffer, Symbol kind, const void* payload, uint32_t length)
{
    // Summed in 64 bits, so a huge length cannot wrap. With 40 bytes used and a capacity of 64, an
    // 8-byte payload just fits (40 + 16 + 8) and a 9-byte one is refused.
    if (uint64_t(buffer.mLength) + sizeof(AudioMessageHeader) + length > buffer.mCapacity)
        return false;
    AudioMessageHeader header;
    header.mKind = kind.GetCRC();
    header.mLength = length;
    uint8_t* at = buffer.mpData + buffer.mLength;
    std::memcpy(at, &header, 12); // the last word is left as it was
    if (length)
        std::memcpy(at + sizeof(AudioMessageHeader), payload, length);
    buffer.mLength += uint32_t(sizeof(AudioMessageHeader)) + length;
    return true;
}

// Start with a null cursor and pass the same one back; it points at the current payload. Messages
// are not padded, so a header may be unaligned and is copied out.
bool ReadNextAudioMessage(const AudioMessageBuffer& buffer, AudioMessageHeader& header, const uint8_t*& cursor)
{
    size_t next;
    if (!cursor)
    {
        if (buffer.mLength < sizeof(AudioMessageHeader))
            return false;
        next = 0;
    }
    else
    {
        uint32_t length;
        // The length sits 8 bytes before the payload. An 8-byte payload at offset 16 puts the next
        // header at 24.
        std::memcpy(&length, cursor - 8, sizeof(length));
        next = size_t(cursor - buffer.mpData) + length;
    }
    if (next + sizeof(AudioMessageHeader) > buffer.mLength)
        return false;
    std::memcpy(&header, buffer.mpData + next, sizeof(header));
    if (next + sizeof(AudioMessageHeader) + header.mLength > buffer.mLength)
        return false;
    cursor = buffer.mpData + next + sizeof(AudioMessageHeader);
    return true;
}

// False means the last batch has not been taken yet; the messages stay in the write buffer, and
// later posts append to them.
bool PublishAudioMessages(AudioMessageTripleBuffer& channel)
{
    if (channel.mPending.load(std::memory_order_acquire) != nullptr)
        return false;
    if (channel.mpWrite->mLength == 0)
        return true;
    AudioMessageBuffer* filled = channel.mpWrite;
    channel.mpWrite = channel.mpReady;
    channel.mpReady = filled;
    // Set after the swap: from here on mpReady belongs to the receiver.
    channel.mPending.exchange(filled, std::memory_order_acq_rel);
    channel.mpWrite->mLength = 0;
    return true;
}

// The batch returned stays valid until the next successful take, which gives its buffer back for
// writing.
AudioMessageBuffer* TakeAudioMessages(AudioMessageTripleBuffer& channel)
{
    if (channel.mPending.load(std::memory_order_acquire) == nullptr)
        return nullptr;
    AudioMessageBuffer* ready = channel.mpReady;
    channel.mpReady = channel.mpRead;
    channel.mpRead = ready;
    channel.mPending.exchange(nullptr, std::memory_order_acq_rel);
    return channel.mpRead;
}

bool IsHandOffFree(const AudioMessageTripleBuffer& channel)
{
    return channel.mPending.load(std::memory_order_acquire) == nullptr;
}

bool DispatchAudioMessages(AudioMessageTripleBuffer& channel, const AudioMessageHandlerMap& map)
{
    AudioMessageBuffer* batch = TakeAudioMessages(channel);
    if (!batch)
        return false;
    AudioMessageHeader header;
    const uint8_t* cursor = nullptr;
    while (ReadNextAudioMessage(*batch, header, cursor))
    {
        auto it = map.mHandlers.find(header.mKind);
        // Kinds without a handler are skipped.
        if (it != map.mHandlers.end())
            it->second(map.mpContext, cursor);
    }
    return true;
}

void AnswerReplyCell(AudioReplyCell* cell) { cell->exchange(nullptr, std::memory_order_acq_rel); }

double GetAudioWaitLimitSeconds() { return sWaitLimitSeconds.load(); }
void SetAudioWaitLimitSeconds(double seconds) { sWaitLimitSeconds.store(seconds); }

AudioSpinWait::AudioSpinWait(const std::atomic<bool>* threadEnded)
    : mpThreadEnded(threadEnded), mStart(SystemTimer::GetTicks())
{
}

// Does not test the awaited condition itself; the caller checks it between polls and gives up on
// false.
bool AudioSpinWait::Poll(const char* what)
{
    const uint32_t i = mIteration++;
    if (i < 1000)
        _mm_pause();
    else if (i < 1010)
        Host::Sleep(0);
    else if (i < 1020)
        Host::Sleep(0);
    else
        Host::Sleep(1);
    // The costlier checks run on every 16th poll, starting with the first.
    if ((i & 15) != 0)
        return true;
    if (mpThreadEnded && mpThreadEnded->load(std::memory_order_acquire))
    {
        ConsoleLogf(1, "Sound", "Audio thread has ended; gave up waiting for %s\n", what);
        return false;
    }
    const double waited = double(SystemTimer::GetTicks() - mStart) * SystemTimer::GetSecondsPerTick();
    if (waited > GetAudioWaitLimitSeconds())
    {
        ConsoleLogf(1, "Sound", "Audio thread did not answer %s within %.1f s\n", what, GetAudioWaitLimitSeconds());
        return false;
    }
    return true;
}
