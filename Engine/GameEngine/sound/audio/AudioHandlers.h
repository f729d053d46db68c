#pragma once
// Handlers of the audio thread's message maps, by the file that owns their subject.
#include <cstdint>
#include <cstring>

#include "meta/Symbol.h"

namespace SoundSystemInternal::AudioThread
{
class Context;

// A handler's context, and a field of its payload (payloads are packed: read unaligned).
inline Context& Ctx(void* context) { return *static_cast<Context*>(context); }
template <class T>
T Read(const uint8_t* payload)
{
    T value;
    std::memcpy(&value, payload, sizeof(T));
    return value;
}

// Banks (StudioSystem.cpp).
void HandleLoadEventBank(void* context, const uint8_t* payload);
void HandleUnloadEventBank(void* context, const uint8_t* payload);
void HandleLoadDialogSoundBank(void* context, const uint8_t* payload);
void HandleUnloadDialogSoundBank(void* context, const uint8_t* payload);

// Sound data (SoundDataStore.cpp).
void HandleQueueSoundEventDataForPreload(void* context, const uint8_t* payload);
void HandleQueueSoundDataForPreload(void* context, const uint8_t* payload);
void HandleWaitForPreloads(void* context, const uint8_t* payload);
void HandleUnloadSoundData(void* context, const uint8_t* payload);
void HandleSoundLength(void* context, const uint8_t* payload);
void HandleQueryAsyncSoundDataLength(void* context, const uint8_t* payload);

// Names (SoundNames.cpp).
void HandleSoundEventLength(void* context, const uint8_t* payload);
void HandleSoundEventGuidFromDisplayName(void* context, const uint8_t* payload);

// The low-level reverb (ReverbFade.cpp): "ChangeReverb" sets the fade's target; each low-level
// frame moves the fade and hands the blended block to the layer's reverb.
void HandleChangeReverb(void* context, const uint8_t* payload);
void UpdateReverbFade(Context& context);

// Replies posted by the audio thread; a reply that does not fit waits for the next publish.
void PostReply(Context& context, const char* kind, const void* payload, uint32_t length);
void FlushHeldReplies(Context& context);

// The process-wide lock of the event callbacks (EventChannel.cpp).
void CreateEventCallbackLock();
void DeleteEventCallbackLock();
} // namespace SoundSystemInternal::AudioThread
