// The low-level reverb's fade: "ChangeReverb" names a new target, and each low-level audio frame
// moves the blend on by twice the time passed (at most 0.05 s a frame, so a stall does not skip
// the fade), handing the blended block to the layer's reverb while the fade runs.
#include <algorithm>
#include <cstring>

#include "core/SystemTimer.h"
#include "sound/audio/AudioHandlers.h"
#include "sound/audio/AudioThread.h"

namespace SoundSystemInternal::AudioThread
{
void HandleChangeReverb(void* context, const uint8_t* payload)
{
    Context& c = *static_cast<Context*>(context);
    std::memcpy(&c.mReverbTarget, payload, sizeof(SoundReverbDefinition));
    c.mReverbFade = 0.0f;
}

void UpdateReverbFade(Context& c)
{
    const int64_t now = SystemTimer::GetTicks();
    const float t = float(double(now - c.mReverbFadeStamp) * SystemTimer::GetSecondsPerTick());
    if (!(c.mReverbFade < 1.0f) || !(t > 0.000001f))
        return;
    c.mReverbFadeStamp = now;
    c.mReverbFade += std::clamp(t, 0.000001f, 0.05f) * 2.0f;
    // Every fade starts from the start block; only the target changes.
    c.mReverbCurrent = BlendReverbBlocks(c.mReverbStart, c.mReverbTarget, c.mReverbFade);
    if (c.mpLowLevelSystem)
    {
        const HostAudio::ReverbProperties properties = ReverbPropertiesFromBlock(c.mReverbCurrent);
        c.mpLowLevelSystem->setReverbProperties(0, &properties);
    }
}
} // namespace SoundSystemInternal::AudioThread
