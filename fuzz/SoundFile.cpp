// Sample data opened as a sound: WAV, Ogg Vorbis or a blob of sub-sounds, and the header check
// of a sound's load.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Host/audio/SoundFile.h"

namespace
{
struct FuzzSoundBytes
{
    const uint8_t* mpData;
    size_t mSize;
};

size_t ReadFuzzSoundBytes(void* context, uint64_t offset, void* dst, size_t n)
{
    const FuzzSoundBytes& bytes = *static_cast<const FuzzSoundBytes*>(context);
    if (offset >= bytes.mSize)
        return 0;
    const size_t got = n < bytes.mSize - offset ? n : size_t(bytes.mSize - offset);
    std::memcpy(dst, bytes.mpData + offset, got);
    return got;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The header check a sound's load runs, over the same bytes.
    FuzzSoundBytes bytes{data, size};
    (void)HostAudio::CheckSoundFile(size, &ReadFuzzSoundBytes, &bytes);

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
