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

namespace
{
// Reads through the caller's function within one range of the file (a whole file, or one
// sub-sound of a blob).
struct RangeReader
{
    SoundFileReadFn mRead;
    void* mpContext;
    uint64_t mBase;
    uint64_t mSize;

    bool Read(uint64_t offset, void* dst, size_t n) const
    {
        if (offset > mSize || n > mSize - offset)
            return false;
        return mRead(mpContext, mBase + offset, dst, n) == n;
    }
};

constexpr const char* kNotASoundFile = "not a WAV or Ogg Vorbis file";

std::string ChunkName(const uint8_t* id)
{
    std::string name;
    for (int i = 0; i < 4; ++i)
        name.push_back(id[i] >= 0x20 && id[i] < 0x7F ? char(id[i]) : '?');
    return name;
}

// The decoder's WAV acceptance, chunk by chunk, without the samples.
std::string CheckWav(const RangeReader& in)
{
    uint8_t head[12];
    if (!in.Read(0, head, sizeof(head)))
        return in.mSize >= 4 && in.Read(0, head, 4) && std::memcmp(head, "RIFF", 4) == 0 ? "the WAV file is cut short"
                                                                                          : kNotASoundFile;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return kNotASoundFile;
    uint64_t pos = 12;
    int32_t format = 0, channels = 0, rate = 0, bits = 0;
    bool haveFormat = false, haveData = false;
    uint32_t dataSize = 0;
    while (pos + 8 <= in.mSize)
    {
        uint8_t chunk[8];
        if (!in.Read(pos, chunk, sizeof(chunk)))
            return "the WAV file cannot be read";
        const uint32_t chunkSize = Le32(chunk + 4);
        if (chunkSize > in.mSize - pos - 8)
        {
            if (haveData)
                break; // as the decoder: a damaged chunk after the samples is ignored
            return "the WAV file is cut short: its \"" + ChunkName(chunk) + "\" chunk runs past the end of the file";
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0)
        {
            uint8_t body[16];
            if (chunkSize < 16 || !in.Read(pos + 8, body, sizeof(body)))
                return "the WAV file's format chunk is too short";
            format = Le16(body);
            channels = Le16(body + 2);
            rate = int32_t(Le32(body + 4));
            bits = Le16(body + 14);
            haveFormat = true;
        }
        else if (std::memcmp(chunk, "data", 4) == 0)
        {
            if (!haveFormat)
                return "the WAV file's samples come before its format chunk";
            if (!haveData)
                dataSize = chunkSize;
            haveData = true;
        }
        pos += 8 + uint64_t(chunkSize) + (chunkSize & 1);
    }
    if (!haveData)
        return haveFormat ? "the WAV file has no \"data\" chunk" : "the WAV file has no \"fmt \" or \"data\" chunk";
    if (channels < 1 || channels > 2)
        return "the WAV file has " + std::to_string(channels) + " channels (1 or 2 play)";
    if (rate < 1000 || rate > 192000)
        return "the WAV file's rate of " + std::to_string(rate) + " Hz is outside 1000 to 192000";
    const bool pcm = format == 1 && (bits == 8 || bits == 16);
    const bool flt = format == 3 && bits == 32;
    if (!pcm && !flt)
        return "the WAV file's samples are format " + std::to_string(format) + " of " + std::to_string(bits) +
               " bits (8- or 16-bit PCM or 32-bit float play)";
    if (dataSize / (uint32_t(channels) * uint32_t(bits / 8)) > kMaxFrames)
        return "the WAV file is longer than half an hour";
    return std::string();
}

struct OggCheckReader
{
    const RangeReader* mpIn;
    uint64_t mPos;
};

size_t OggCheckRead(void* ptr, size_t size, size_t count, void* source)
{
    auto* r = static_cast<OggCheckReader*>(source);
    if (size == 0 || r->mPos >= r->mpIn->mSize)
        return 0;
    const size_t want = size_t(std::min<uint64_t>(count, (r->mpIn->mSize - r->mPos) / size));
    if (want == 0 || !r->mpIn->Read(r->mPos, ptr, want * size))
        return 0;
    r->mPos += want * size;
    return want;
}

// The Ogg Vorbis headers, as the decoder's open reads them; the audio packets are not looked at
// (a stream cut short after its headers plays what it holds).
std::string CheckOgg(const RangeReader& in)
{
    OggCheckReader reader{&in, 0};
    OggVorbis_File file;
    ov_callbacks callbacks{OggCheckRead, nullptr, nullptr, nullptr};
    if (ov_test_callbacks(&reader, &file, nullptr, 0, callbacks) != 0)
        return "the Ogg Vorbis file's headers do not read (damaged or cut short)";
    vorbis_info* info = ov_info(&file, -1);
    std::string failure;
    if (!info)
        failure = "the Ogg Vorbis file's headers do not read (damaged or cut short)";
    else if (info->channels < 1 || info->channels > 2)
        failure = "the Ogg Vorbis file has " + std::to_string(info->channels) + " channels (1 or 2 play)";
    else if (info->rate < 1000 || info->rate > 192000)
        failure = "the Ogg Vorbis file's rate of " + std::to_string(info->rate) + " Hz is outside 1000 to 192000";
    ov_clear(&file);
    return failure;
}

std::string CheckOne(const RangeReader& in)
{
    if (in.mSize == 0)
        return "the file is empty";
    uint8_t magic[4];
    if (in.mSize >= 4 && in.Read(0, magic, 4) && std::memcmp(magic, "OggS", 4) == 0)
        return CheckOgg(in);
    return CheckWav(in);
}
} // namespace

std::string CheckSoundFile(uint64_t size, SoundFileReadFn read, void* context)
{
    if (!read)
        return "the file cannot be read";
    const RangeReader whole{read, context, 0, size};
    uint8_t head[8];
    if (size >= 8 && whole.Read(0, head, 8) && IsSubSoundBlob(head, 8))
    {
        // A blob of sub-sounds opens when its table fits and every sub-sound opens.
        const uint32_t count = Le32(head + 4);
        if (count > (size - 8) / 8)
            return "the sub-sound table runs past the end of the file";
        for (uint32_t i = 0; i < count; ++i)
        {
            uint8_t entry[8];
            if (!whole.Read(8 + 8 * uint64_t(i), entry, 8))
                return "the file cannot be read";
            const uint64_t offset = Le32(entry), length = Le32(entry + 4);
            if (offset > size || length > size - offset)
                return "sub-sound " + std::to_string(i) + " runs past the end of the file";
            const std::string failure = CheckOne(RangeReader{read, context, offset, length});
            if (!failure.empty())
                return "sub-sound " + std::to_string(i) + ": " + failure;
        }
        return std::string();
    }
    return CheckOne(whole);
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
