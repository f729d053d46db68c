#include "Host/audio/SoundFile.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace HostAudio
{
namespace
{
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void PutLe32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}
void PutLe16(std::string& out, uint16_t v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}

constexpr uint32_t kMaxFrames = 48000u * 60u * 30u; // half an hour at the mixer rate

// The loop and sync points of a WAV's "smpl" and "cue " chunks; malformed chunks are ignored.
void ReadSmplChunk(const uint8_t* body, uint32_t size, DecodedSound& out)
{
    if (size < 36 + 24 || Le32(body + 28) == 0)
        return;
    const uint8_t* loop = body + 36;
    out.mbHasLoop = true;
    out.mLoopStart = Le32(loop + 8);
    out.mLoopEnd = Le32(loop + 12);
}

void ReadCueChunk(const uint8_t* body, uint32_t size, DecodedSound& out)
{
    if (size < 4)
        return;
    const uint32_t count = std::min<uint32_t>(Le32(body), (size - 4) / 24);
    for (uint32_t i = 0; i < count && out.mSyncPointCount < DecodedSound::kMaxSyncPoints; ++i)
        out.mSyncPoints[out.mSyncPointCount++] = Le32(body + 4 + 24 * i + 20);
}

DecodeResult DecodeWav(const uint8_t* data, size_t size, DecodedSound& out)
{
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return DecodeResult::Format;
    size_t pos = 12;
    int32_t format = 0, channels = 0, rate = 0, bits = 0;
    bool haveFormat = false;
    const uint8_t* dataBody = nullptr;
    uint32_t dataSize = 0;
    DecodedSound points;
    while (pos + 8 <= size)
    {
        const uint32_t chunkSize = Le32(data + pos + 4);
        const uint8_t* body = data + pos + 8;
        const size_t remain = size - pos - 8;
        if (chunkSize > remain)
        {
            if (dataBody)
                break; // a damaged chunk after the samples costs only the loop and cue points
            return DecodeResult::Format;
        }
        if (std::memcmp(data + pos, "fmt ", 4) == 0)
        {
            if (chunkSize < 16)
                return DecodeResult::Format;
            format = Le16(body);
            channels = Le16(body + 2);
            rate = int32_t(Le32(body + 4));
            bits = Le16(body + 14);
            haveFormat = true;
        }
        else if (std::memcmp(data + pos, "data", 4) == 0)
        {
            if (!haveFormat)
                return DecodeResult::Format;
            if (!dataBody)
            {
                dataBody = body;
                dataSize = chunkSize;
            }
        }
        else if (std::memcmp(data + pos, "smpl", 4) == 0)
            ReadSmplChunk(body, chunkSize, points);
        else if (std::memcmp(data + pos, "cue ", 4) == 0)
            ReadCueChunk(body, chunkSize, points);
        pos += 8 + size_t(chunkSize) + (chunkSize & 1);
    }
    if (!dataBody)
        return DecodeResult::Format;
    if (channels < 1 || channels > 2 || rate < 1000 || rate > 192000)
        return DecodeResult::Format;
    const bool pcm = format == 1 && (bits == 8 || bits == 16);
    const bool flt = format == 3 && bits == 32;
    if (!pcm && !flt)
        return DecodeResult::Format;
    const uint32_t bytesPerFrame = uint32_t(channels) * uint32_t(bits / 8);
    const uint32_t frames = dataSize / bytesPerFrame;
    if (frames > kMaxFrames)
        return DecodeResult::Format;
    float* samples = static_cast<float*>(AudioAlloc(sizeof(float) * (size_t(frames) * channels + 1)));
    if (!samples)
        return DecodeResult::Memory;
    const size_t count = size_t(frames) * channels;
    for (size_t i = 0; i < count; ++i)
    {
        if (bits == 16)
            samples[i] = float(int16_t(Le16(dataBody + 2 * i))) / 32768.0f;
        else if (bits == 8)
            samples[i] = (float(dataBody[i]) - 128.0f) / 128.0f;
        else
        {
            uint32_t bitsValue = Le32(dataBody + 4 * i);
            float v;
            std::memcpy(&v, &bitsValue, 4);
            samples[i] = std::isfinite(v) ? v : 0.0f;
        }
    }
    out.mpSamples = samples;
    out.mFrames = frames;
    out.mChannels = channels;
    out.mRate = rate;
    // A loop must lie inside the samples; sync points past the end are never reached.
    if (points.mbHasLoop && points.mLoopStart <= points.mLoopEnd && points.mLoopEnd < frames)
    {
        out.mbHasLoop = true;
        out.mLoopStart = points.mLoopStart;
        out.mLoopEnd = points.mLoopEnd;
    }
    for (int32_t i = 0; i < points.mSyncPointCount; ++i)
        if (points.mSyncPoints[i] < frames)
            out.mSyncPoints[out.mSyncPointCount++] = points.mSyncPoints[i];
    return DecodeResult::Ok;
}

struct MemoryReader
{
    const uint8_t* mpData;
    size_t mSize;
    size_t mPos;
};

size_t OggRead(void* ptr, size_t size, size_t count, void* source)
{
    auto* r = static_cast<MemoryReader*>(source);
    if (size == 0)
        return 0;
    const size_t want = std::min(count, (r->mSize - r->mPos) / size);
    std::memcpy(ptr, r->mpData + r->mPos, want * size);
    r->mPos += want * size;
    return want;
}
int OggSeek(void* source, ogg_int64_t offset, int whence)
{
    auto* r = static_cast<MemoryReader*>(source);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(r->mPos) : int64_t(r->mSize);
    int64_t target = base + offset;
    if (target < 0 || target > int64_t(r->mSize))
        return -1;
    r->mPos = size_t(target);
    return 0;
}
long OggTell(void* source) { return long(static_cast<MemoryReader*>(source)->mPos); }

DecodeResult DecodeOgg(const uint8_t* data, size_t size, DecodedSound& out)
{
    if (size < 4 || std::memcmp(data, "OggS", 4) != 0)
        return DecodeResult::Format;
    MemoryReader reader{data, size, 0};
    OggVorbis_File file;
    ov_callbacks callbacks{OggRead, OggSeek, nullptr, OggTell};
    if (ov_open_callbacks(&reader, &file, nullptr, 0, callbacks) != 0)
        return DecodeResult::Format;
    vorbis_info* info = ov_info(&file, -1);
    if (!info || info->channels < 1 || info->channels > 2 || info->rate < 1000 || info->rate > 192000)
    {
        ov_clear(&file);
        return DecodeResult::Format;
    }
    const int32_t channels = info->channels;
    size_t capacity = 4096, frames = 0;
    float* samples = static_cast<float*>(AudioAlloc(sizeof(float) * capacity * channels));
    if (!samples)
    {
        ov_clear(&file);
        return DecodeResult::Memory;
    }
    int section = 0;
    for (;;)
    {
        float** pcm = nullptr;
        long got = ov_read_float(&file, &pcm, 1024, &section);
        if (got == OV_HOLE)
            continue;
        if (got <= 0)
            break;
        if (frames + size_t(got) > kMaxFrames)
            break;
        if (frames + size_t(got) > capacity)
        {
            while (frames + size_t(got) > capacity)
                capacity *= 2;
            float* grown = static_cast<float*>(AudioRealloc(samples, sizeof(float) * capacity * channels));
            if (!grown)
            {
                AudioFree(samples);
                ov_clear(&file);
                return DecodeResult::Memory;
            }
            samples = grown;
        }
        for (long i = 0; i < got; ++i)
            for (int c = 0; c < channels; ++c)
                samples[(frames + size_t(i)) * channels + c] = pcm[c][i];
        frames += size_t(got);
    }
    out.mpSamples = samples;
    out.mFrames = uint32_t(frames);
    out.mChannels = channels;
    out.mRate = int32_t(info->rate);
    ov_clear(&file);
    return DecodeResult::Ok;
}
} // namespace

DecodeResult DecodeSoundFile(const uint8_t* data, size_t size, DecodedSound& out)
{
    out = DecodedSound();
    if (!data)
        return DecodeResult::Format;
    if (size >= 4 && std::memcmp(data, "OggS", 4) == 0)
        return DecodeOgg(data, size, out);
    return DecodeWav(data, size, out);
}

bool IsSubSoundBlob(const uint8_t* data, size_t size) { return data && size >= 8 && std::memcmp(data, "KRSB", 4) == 0; }

bool ReadSubSoundTable(const uint8_t* data, size_t size, HVector<SubSoundRange>& out)
{
    out.clear();
    if (!IsSubSoundBlob(data, size))
        return false;
    const uint32_t count = Le32(data + 4);
    if (count > (size - 8) / 8)
        return false;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        SubSoundRange r{Le32(data + 8 + 8 * i), Le32(data + 12 + 8 * i)};
        if (r.mOffset > size || r.mSize > size - r.mOffset)
            return false;
        out.push_back(r);
    }
    return true;
}

namespace
{
// The header of a one-chunk wave image whose samples are sampleBytes wide in format (1 PCM,
// 3 float).
void PutWavHeader(std::string& out, uint16_t format, uint32_t sampleBytes, uint32_t frames, int32_t channels, int32_t rate)
{
    const uint32_t dataBytes = frames * uint32_t(channels) * sampleBytes;
    out.clear();
    out += "RIFF";
    PutLe32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    PutLe32(out, 16);
    PutLe16(out, format);
    PutLe16(out, uint16_t(channels));
    PutLe32(out, uint32_t(rate));
    PutLe32(out, uint32_t(rate) * uint32_t(channels) * sampleBytes);
    PutLe16(out, uint16_t(uint32_t(channels) * sampleBytes));
    PutLe16(out, uint16_t(sampleBytes * 8));
    out += "data";
    PutLe32(out, dataBytes);
}
} // namespace

void WriteWavFloat(const float* samples, uint32_t frames, int32_t channels, int32_t rate, std::string& out)
{
    PutWavHeader(out, 3, 4, frames, channels, rate);
    for (size_t i = 0; i < size_t(frames) * channels; ++i)
    {
        uint32_t bits;
        std::memcpy(&bits, &samples[i], 4);
        PutLe32(out, bits);
    }
}

void WriteWav16(const float* samples, uint32_t frames, int32_t channels, int32_t rate, std::string& out)
{
    PutWavHeader(out, 1, 2, frames, channels, rate);
    for (size_t i = 0; i < size_t(frames) * channels; ++i)
    {
        const float v = std::clamp(samples[i], -1.0f, 1.0f);
        PutLe16(out, uint16_t(int16_t(std::lround(v * 32767.0f))));
    }
}

void AppendWavLoopAndCues(uint32_t loopStart, uint32_t loopEnd, const uint32_t* cues, int32_t cueCount, std::string& wav)
{
    wav += "smpl";
    PutLe32(wav, 36 + 24);
    for (int i = 0; i < 7; ++i)
        PutLe32(wav, 0);
    PutLe32(wav, 1); // one loop
    PutLe32(wav, 0);
    PutLe32(wav, 0); // cue id
    PutLe32(wav, 0); // forward
    PutLe32(wav, loopStart);
    PutLe32(wav, loopEnd);
    PutLe32(wav, 0);
    PutLe32(wav, 0); // endless
    wav += "cue ";
    PutLe32(wav, 4 + 24 * uint32_t(cueCount));
    PutLe32(wav, uint32_t(cueCount));
    for (int32_t i = 0; i < cueCount; ++i)
    {
        PutLe32(wav, uint32_t(i + 1));
        PutLe32(wav, cues[i]);
        wav += "data";
        PutLe32(wav, 0);
        PutLe32(wav, 0);
        PutLe32(wav, cues[i]);
    }
    const uint32_t riff = uint32_t(wav.size() - 8);
    for (int i = 0; i < 4; ++i)
        wav[4 + i] = char((riff >> (8 * i)) & 0xFF);
}

void WriteSubSoundBlob(const std::vector<std::string>& files, std::string& out)
{
    out = "KRSB";
    PutLe32(out, uint32_t(files.size()));
    uint32_t offset = 8 + 8 * uint32_t(files.size());
    for (const std::string& f : files)
    {
        PutLe32(out, offset);
        PutLe32(out, uint32_t(f.size()));
        offset += uint32_t(f.size());
    }
    for (const std::string& f : files)
        out += f;
}
} // namespace HostAudio
