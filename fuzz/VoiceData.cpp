// Reads arbitrary bytes as a voice-data record with its packet stream and decodes every packet
// into a buffer of its own size and into a short one. Any outcome is allowed except a crash, a
// hang or a read or write outside the data.
#include <vector>

#include "FuzzMetaObject.h"
#include "animation/VoiceData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzReadMetaObject(data, size, "fuzz.voicedata", [](MetaStream& meta) {
        VoiceData voice;
        if (MetaSerialize::SerializeObject(meta, &voice, GetMetaClassDescription<VoiceData>()) != eMetaOp_Succeed)
            return;
        // Bounded: a hostile packet count must not make the run slow, and a buffer past the
        // sanitizer's small-block sizes is mapped and faulted in afresh on every input.
        const int32_t packets = voice.GetPacketCount() < 32 ? voice.GetPacketCount() : 32;
        std::vector<int16_t> pcm(size_t(packets) * 640 + 16);
        voice.Decode(pcm.data(), int32_t(pcm.size() * 2));
        std::vector<int16_t> shortOut(101);
        voice.Decode(shortOut.data(), int32_t(shortOut.size() * 2 - 1));
    });
}
