#pragma once
// Sample files the layer plays: WAV (16-bit or 8-bit PCM, 32-bit float) and Ogg Vorbis, decoded
// to interleaved float; and the container of sub-sounds at the end of a bank ("KRSB").
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Host/audio/AudioMemory.h"

namespace HostAudio
{
struct DecodedSound
{
    float* mpSamples = nullptr; // from AudioAlloc; the receiver frees it
    uint32_t mFrames = 0;
    int32_t mChannels = 0;
    int32_t mRate = 0;
    // The first loop of a "smpl" chunk (inclusive frames) and the sync points of a "cue " chunk
    // (frame offsets, in file order, at most kMaxSyncPoints); WAV only.
    bool mbHasLoop = false;
    uint32_t mLoopStart = 0;
    uint32_t mLoopEnd = 0;
    static constexpr int32_t kMaxSyncPoints = 16;
    int32_t mSyncPointCount = 0;
    uint32_t mSyncPoints[kMaxSyncPoints] = {};
};

enum class DecodeResult
{
    Ok,
    Format, // not a sample file we read, or malformed
    Memory,
};

DecodeResult DecodeSoundFile(const uint8_t* data, size_t size, DecodedSound& out);

// Checks, without decoding the samples, that a file of the given size opens as DecodeSoundFile
// (and a sub-sound blob as the low-level open) would open it, reading only headers through
// read (which answers the bytes it could read at the offset). Answers what is wrong with the
// file, or an empty text when it opens.
using SoundFileReadFn = size_t (*)(void* context, uint64_t offset, void* dst, size_t n);
std::string CheckSoundFile(uint64_t size, SoundFileReadFn read, void* context);

// Sub-sound table of a "KRSB" blob: "KRSB", uint32 count, count x {uint32 offset, uint32 size}
// (offsets from the blob's first byte), then the files. False when the table does not fit.
struct SubSoundRange
{
    uint32_t mOffset = 0;
    uint32_t mSize = 0;
};
bool IsSubSoundBlob(const uint8_t* data, size_t size);
bool ReadSubSoundTable(const uint8_t* data, size_t size, HVector<SubSoundRange>& out);

// Writers for our tools and tests.
// 16-bit PCM WAV of interleaved samples in [-1, 1].
// 32-bit float samples (format 3), exactly as given.
void WriteWavFloat(const float* samples, uint32_t frames, int32_t channels, int32_t rate, std::string& out);
void WriteWav16(const float* samples, uint32_t frames, int32_t channels, int32_t rate, std::string& out);
// Appends a "smpl" chunk with one forward loop (inclusive frames) and a "cue " chunk with the
// given sync points to a WAV written above, fixing the RIFF size.
void AppendWavLoopAndCues(uint32_t loopStart, uint32_t loopEnd, const uint32_t* cues, int32_t cueCount, std::string& wav);
void WriteSubSoundBlob(const std::vector<std::string>& files, std::string& out);
} // namespace HostAudio
