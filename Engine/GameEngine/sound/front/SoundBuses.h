#pragma once
// The main thread's mirror of the audio thread's buses, whose changed parameters go to the audio
// thread once a frame. The bus tree as data ("audiobus" files) sits below, with the audio
// thread's buses that are built from it.
#include <cstdint>

#include "core/String.h"
#include "meta/Symbol.h"
#include "sound/audio/AudioBuses.h"

class Agent;
class AudioMessageTripleBuffer;

namespace SoundSystemInternal::MainThread
{
class Bus
{
public:
    enum Dirty : uint32_t
    {
        eDirtyVolume = 1,
        eDirtyReverb = 2,
        eDirtyLowPass = 4,
        eDirtyHighPass = 8,
    };
    void SetVolume(float value);
    void SetReverbWetLevel(float value);
    void SetLowPassCutoff(float value);
    void SetHighPassCutoff(float value);

    String mName;
    Symbol mSymbol;
    Symbol mParentSymbol;
    float mVolume = 1.0f;
    float mReverbWetLevel = 1.0f;
    bool mbHasLowPass = false;
    bool mbHasHighPass = false;
    bool mbMuteOverride = false;
    float mLowPassCutoff = 1.0f;
    float mHighPassCutoff = 1.0f;
    int32_t mUserControl = -1;
    float mUserControlVolume = 1.0f;
    uint32_t mDirty = 0;
};
} // namespace SoundSystemInternal::MainThread
