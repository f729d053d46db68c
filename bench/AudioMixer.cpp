// The mixer's cost for 64 voices over one second, against a plain multiply-add loop over the
// same decoded samples. Prints the ratio of the two.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Host/audio/AudioStudio.h"
#include "Host/audio/Output.h"
#include "Host/audio/SoundFile.h"

namespace
{
// Plays one decoded tone on many channels at once and compares the time to render it with that of
// a bare loop summing the same samples. The setup, made once, writes the tone as a WAV image in
// memory and serves it to the audio system through four file callbacks. It also selects the null
// output, from which the benchmark pulls blocks itself instead of waiting for a device. Both sides
// fill the same stereo buffer block by block.
constexpr int kVoices = 64;
constexpr uint32_t kFrames = 48000;
// A second takes 47 blocks: 46 full ones and 896 frames of the last.
constexpr uint32_t kBlock = 1024;

// The WAV image that the callbacks read; Setup fills it before the sound is created.
std::string sWav;
struct File
{
    uint32_t mPos;
};
// Ignores the name, as there is one image to serve. The File made here belongs to the handle until
// Close deletes it.
HostAudio::Result Open(const char*, uint32_t* size, void** handle, void*)
{
    *size = uint32_t(sWav.size());
    *handle = new File{0};
    return HostAudio::kOk;
}
HostAudio::Result Close(void* handle, void*)
{
    delete static_cast<File*>(handle);
    return HostAudio::kOk;
}
HostAudio::Result Read(void* handle, void* buffer, uint32_t size, uint32_t* got, void*)
{
    auto* f = static_cast<File*>(handle);
    // Zero at or past the end: Seek accepts any position and a short read still advances by the
    // full size, so a plain unsigned subtraction could wrap to a huge count.
    const uint32_t left = f->mPos < sWav.size() ? uint32_t(sWav.size()) - f->mPos : 0;
    const uint32_t n = size < left ? size : left;
    std::memcpy(buffer, sWav.data() + f->mPos, n);
    f->mPos += size;
    *got = n;
    // A short read reports end of file even when it delivered some bytes; the count tells how
    // many.
    return n < size ? HostAudio::kErrEndOfFile : HostAudio::kOk;
}
HostAudio::Result Seek(void* handle, uint32_t pos, void*)
{
    static_cast<File*>(handle)->mPos = pos;
    return HostAudio::kOk;
}

struct Setup
{
    Setup()
    {
        std::vector<float> tone(kFrames);
        for (uint32_t i = 0; i < kFrames; ++i)
            tone[i] = 0.5f * std::sin(float(i) * 0.05f);
        HostAudio::WriteWav16(tone.data(), kFrames, 1, 48000, sWav);
        // Chosen before the system is created; the cast to NullOutput at the end of this
        // constructor depends on it.
        HostAudio::SetOutputKind(HostAudio::kOutputNull);
        HostAudio::SetInlineLoading(true);
        HostAudio::Studio::System::create(&mpStudio, HostAudio::kHeaderVersion);
        mpStudio->getLowLevelSystem(&mpLow);
        // Must precede createSound, which gets the tone through these callbacks.
        mpLow->setFileSystem(Open, Close, Read, Seek, nullptr, nullptr, -1);
        mpStudio->initialize(128, 0, 0, nullptr);
        mpLow->createSound("tone", HostAudio::kModeCreateSample, nullptr, &mpSound);
        mpOut = static_cast<HostAudio::NullOutput*>(mpLow->GetOutput());
    }
    HostAudio::Studio::System* mpStudio = nullptr;
    HostAudio::System* mpLow = nullptr;
    HostAudio::Sound* mpSound = nullptr;
    HostAudio::NullOutput* mpOut = nullptr;
};

Setup& GetSetup()
{
    static Setup setup;
    return setup;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One second of 64 voices through the mixer.
double MixOnce(Setup& s, std::vector<float>& out)
{
    const auto start = std::chrono::steady_clock::now();
    // Starting the voices is part of the measured time.
    for (int v = 0; v < kVoices; ++v)
    {
        HostAudio::Channel* channel = nullptr;
        s.mpLow->playSound(s.mpSound, nullptr, false, &channel);
        // With a gain of 1/64 each, 64 identical voices add up to the level of one, a peak of 0.5.
        channel->setVolume(1.0f / kVoices);
    }
    for (uint32_t done = 0; done < kFrames; done += kBlock)
    {
        s.mpOut->RenderFrames(kBlock, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    return Seconds(start);
}

// The same samples and gains with a plain multiply-add loop.
double PlainOnce(Setup& s, std::vector<float>& out)
{
    const auto start = std::chrono::steady_clock::now();
    const float* src = s.mpSound->GetSamples();
    for (uint32_t done = 0; done < kFrames; done += kBlock)
    {
        std::memset(out.data(), 0, out.size() * sizeof(float));
        // The last block is cut to 896 frames so that the loop does not read past the tone's
        // 48,000 samples.
        const uint32_t n = kFrames - done < kBlock ? kFrames - done : kBlock;
        for (int v = 0; v < kVoices; ++v)
        {
            const float g = 1.0f / kVoices;
            for (uint32_t i = 0; i < n; ++i)
            {
                // The mono sample goes to both sides of the interleaved stereo pair.
                out[2 * i] += src[done + i] * g;
                out[2 * i + 1] += src[done + i] * g;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    return Seconds(start);
}
} // namespace

// The mixer's best time over the baseline's, in the same run (goal: at most 1.5).
static void MixerSixtyFourVoices(benchmark::State& state)
{
    Setup& s = GetSetup();
    std::vector<float> out(2 * kBlock);
    double baseline = 1e30;
    // The baseline is the best of five runs made before the measured loop.
    for (int i = 0; i < 5; ++i)
        baseline = std::min(baseline, PlainOnce(s, out));
    double best = 1e30;
    for (auto _ : state)
        best = std::min(best, MixOnce(s, out));
    state.counters["vs_plain"] = best / baseline;
}
BENCHMARK(MixerSixtyFourVoices)->Unit(benchmark::kMillisecond);
