// Sample data opened as a sound: WAV, Ogg Vorbis or a blob of sub-sounds.
#include <cstddef>
#include <cstdint>

#include "Host/audio/SoundFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HostAudio::HVector<HostAudio::SubSoundRange> table;
    if (HostAudio::ReadSubSoundTable(data, size, table))
    {
        for (const HostAudio::SubSoundRange& r : table)
        {
            HostAudio::DecodedSound decoded;
            if (HostAudio::DecodeSoundFile(data + r.mOffset, r.mSize, decoded) == HostAudio::DecodeResult::Ok)
                HostAudio::AudioFree(decoded.mpSamples);
        }
        return 0;
    }
    HostAudio::DecodedSound decoded;
    if (HostAudio::DecodeSoundFile(data, size, decoded) == HostAudio::DecodeResult::Ok)
        HostAudio::AudioFree(decoded.mpSamples);
    return 0;
}
