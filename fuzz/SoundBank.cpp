// Bank files: the header, the JSON description and the sample blob, then every sample decoded.
#include <cstddef>
#include <cstdint>

#include "Host/audio/BankFormat.h"
#include "Host/audio/SoundFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HostAudio::BankData bank;
    if (HostAudio::ParseBank(data, size, bank) != HostAudio::BankParseResult::Ok)
        return 0;
    for (const HostAudio::SubSoundRange& r : bank.mSamples)
    {
        HostAudio::DecodedSound decoded;
        if (HostAudio::DecodeSoundFile(bank.mpBlob + r.mOffset, r.mSize, decoded) == HostAudio::DecodeResult::Ok)
            HostAudio::AudioFree(decoded.mpSamples);
    }
    return 0;
}
