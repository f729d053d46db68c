#pragma once
// Banks built by our bank builder, held in a memory location under "<>", and an audio thread
// started over the real channels with the null output and inline loading.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Host/audio/AudioStudio.h"
#include "Host/audio/BankFormat.h"
#include "Host/audio/Output.h"
#include "Host/audio/SoundFile.h"
#include "resources/ResourceLocationTestUtil.h"
#include "sound/audio/AudioThread.h"

namespace SoundTest
{
using namespace SoundSystemInternal::AudioThread;

// The project every sound test starts from.
inline const char* kProject = R"({"banks": [
 {"file": "Master Bank.bank",
  "samples": [{"tone": {"hz": 440, "seconds": 0.25, "amplitude": 0.5}},
              {"tone": {"hz": 220, "seconds": 1.0, "amplitude": 0.25}},
              {"tone": {"hz": 660, "seconds": 0.5, "amplitude": 0.5}}],
  "buses": [{"path": "bus:/"}, {"path": "bus:/SFX"}, {"path": "bus:/Music"}],
  "events": [
   {"path": "event:/Test/Beep", "sample": 0, "bus": "bus:/SFX"},
   {"path": "event:/Test/Loop", "sample": 1, "oneshot": false},
   {"path": "event:/Test/StopTrigger", "sample": 1, "oneshot": false, "cues": 1,
    "parameters": [{"name": "Stop Trigger", "min": 0, "max": 1, "stops": true}]},
   {"path": "event:/Test/Cue", "sample": 1, "oneshot": false, "cues": 1},
   {"path": "event:/Test/Plain", "sample": 1, "oneshot": false},
   {"path": "event:/Test/Ignore", "sample": 0, "3d": true,
    "properties": [{"name": "IgnorePlayerOrigin", "type": "string", "value": "TRUE"}]},
   {"path": "event:/Langs/English/Line01", "programmer": true, "length": 500},
   {"path": "event:/langs/lower", "sample": 0},
   {"path": "event:/Test/Voice", "programmer": true, "length": 500}],
  "snapshots": [{"path": "snapshot:/Quiet", "targets": [{"bus": "bus:/Music", "db": -12}],
                 "parameters": [{"name": "Intensity", "min": 10, "max": 30, "default": 30}]}],
  "sounds": [{"key": "line01", "sample": 2}]},
 {"file": "Master Bank.strings.bank", "strings": true},
 {"file": "Extra.bank", "events": [{"path": "event:/Extra/One", "length": 100}]}
]})";

inline std::map<std::string, std::string> BuildProject(const char* project = kProject)
{
    std::vector<HostAudio::BankBuildFile> files;
    std::string error;
    EXPECT_TRUE(HostAudio::BuildBanks(project, ".", files, error)) << error;
    std::map<std::string, std::string> out;
    for (auto& f : files)
        out[f.mName] = f.mBytes;
    return out;
}

inline Symbol GuidName(const std::string& path) { return Symbol(HostAudio::GuidTextForPath(path).c_str()); }

// Collects replies the audio thread posts.
struct ReplyLog
{
    struct Reply
    {
        std::string mKind;
        std::vector<uint8_t> mPayload;
    };
    std::vector<Reply> mReplies;
    AudioMessageHandlerMap mMap;

    ReplyLog()
    {
        static const char* kinds[] = {"InitComplete", "CreateBus", "ChannelStopped", "ChannelPlayed",
                                      "AsyncSoundDataLengthResult"};
        mMap.mpContext = this;
        for (const char* kind : kinds)
            mNames[Symbol(kind).GetCRC()] = kind;
    }
    std::map<uint64_t, std::string> mNames;

    void Drain(AudioMessageTripleBuffer& channel)
    {
        AudioMessageBuffer* batch = TakeAudioMessages(channel);
        if (!batch)
            return;
        AudioMessageHeader header;
        const uint8_t* cursor = nullptr;
        while (ReadNextAudioMessage(*batch, header, cursor))
            mReplies.push_back({mNames.count(header.mKind) ? mNames[header.mKind] : "?",
                                std::vector<uint8_t>(cursor, cursor + header.mLength)});
    }
    const Reply* Find(const std::string& kind, int skip = 0) const
    {
        for (const Reply& r : mReplies)
            if (r.mKind == kind && skip-- == 0)
                return &r;
        return nullptr;
    }
    int Count(const std::string& kind) const
    {
        int n = 0;
        for (const Reply& r : mReplies)
            n += r.mKind == kind;
        return n;
    }
};

// The beep's samples as the bank holds them (16-bit WAV of the 440 Hz tone of the projects).
inline std::vector<float> BeepSamples()
{
    std::vector<float> tone(12000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.5 * std::sin(2.0 * 3.14159265358979323846 * 440.0 * double(i) / 48000.0));
    std::string wav;
    HostAudio::WriteWav16(tone.data(), uint32_t(tone.size()), 1, 48000, wav);
    HostAudio::DecodedSound decoded;
    EXPECT_EQ(HostAudio::DecodeSoundFile(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), decoded),
              HostAudio::DecodeResult::Ok);
    std::vector<float> out(decoded.mpSamples, decoded.mpSamples + decoded.mFrames);
    HostAudio::AudioFree(decoded.mpSamples);
    return out;
}

// The beep at half volume in a stereo mix, sample by sample wherever it starts, and silence
// after it. bothChannels: the right channel is checked as well, and the beep starts where
// neither channel is silent; otherwise the left channel alone. Call through
// ASSERT_NO_FATAL_FAILURE.
inline void ExpectHalfVolumeBeep(const std::vector<float>& mix, bool bothChannels)
{
    const std::vector<float> source = BeepSamples();
    size_t start = 0;
    while (start < mix.size() / 2 && mix[2 * start] == 0.0f && (!bothChannels || mix[2 * start + 1] == 0.0f))
        ++start;
    ASSERT_LT(start, mix.size() / 2);
    start = start > 0 ? start - 1 : 0;
    ASSERT_LE(start + source.size(), mix.size() / 2);
    for (size_t i = 0; i < source.size(); ++i)
    {
        ASSERT_EQ(mix[2 * (start + i)], source[i] * 0.5f) << "frame " << i;
        if (bothChannels)
        {
            ASSERT_EQ(mix[2 * (start + i) + 1], source[i] * 0.5f) << "frame " << i;
        }
    }
    for (size_t i = start + source.size(); i < mix.size() / 2; ++i)
        ASSERT_EQ(mix[2 * i], 0.0f) << "after the end, frame " << i;
}

class AudioThreadTest : public LocationTreeTest
{
protected:
    void SetUp() override
    {
        LocationTreeTest::SetUp();
        HostAudio::SetOutputKind(HostAudio::kOutputNull);
        HostAudio::SetInlineLoading(true);
        CreateRootLocation();
        mpLocation = new MemoryLocation("<Sound>/", "sound");
        GetRootLocation()->AddChild(ResourceAddressRegistry::NameSymbol("Sound"), 100,
                                    Ptr<ResourceLogicalLocation>(mpLocation));
    }
    void TearDown() override
    {
        Stop();
        LocationTreeTest::TearDown();
    }

    void PutProject(const char* project = kProject, bool withStrings = true)
    {
        for (auto& [name, bytes] : BuildProject(project))
            if (withStrings || name != "Master Bank.strings.bank")
                mpLocation->Put(name, bytes);
    }

    // Starts the thread and waits for "InitComplete".
    void Start()
    {
        mpContext = std::make_unique<Context>();
        mpContext->mpReplyWriter = &mReply;
        // Tests that watch the heartbeat set their own time-out.
        mpContext->mHeartbeatTimeout = 1e9;
        StartAudioThread(*mpContext);
        ASSERT_TRUE(WaitFor([&] { return mLog.Find("InitComplete") != nullptr; }));
    }
    void Stop()
    {
        if (mpContext)
        {
            StopAudioThread(*mpContext);
            mpContext.reset();
        }
    }

    // Polls until cond holds, draining replies; false after a generous bound.
    bool WaitFor(const std::function<bool()>& cond)
    {
        for (int i = 0; i < 5000; ++i)
        {
            mLog.Drain(mReply);
            if (cond())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Runs f on the audio thread's data while the thread is parked.
    void Parked(const std::function<void(Context&)>& f)
    {
        CriticalSection* lock = ParkAudioThread(*mpContext);
        ASSERT_NE(lock, nullptr);
        f(*mpContext);
        ResumeAudioThread(lock);
    }

    HostAudio::NullOutput* Output()
    {
        HostAudio::NullOutput* out = nullptr;
        Parked([&](Context& c) { out = static_cast<HostAudio::NullOutput*>(c.mpLowLevelSystem->GetOutput()); });
        return out;
    }

    // Renders the null output 10 ms at a time into mix until half a second is there and a single
    // channel is left; false when that never comes.
    bool RenderUntilOneChannel(HostAudio::NullOutput* out, std::vector<float>& mix)
    {
        std::vector<float> block(2 * 480);
        size_t channels = 0;
        return WaitFor([&] {
            Parked([&](Context& c) { channels = c.mChannels.size(); });
            out->Render(10, block.data());
            mix.insert(mix.end(), block.begin(), block.end());
            return mix.size() >= 2 * 48000u / 2 && channels == 1;
        });
    }

    // Sends one play message and publishes it.
    void PlayEvent(const char* path, int32_t id, float volume = 1.0f, int32_t kind = 0, bool report = false)
    {
        PlaySoundEventDataPayload p;
        p.mId = id;
        p.mEvent = GuidName(path);
        p.mParams.mId = id;
        p.mParams.mVolume = volume;
        p.mParams.mbReport = report ? 1 : 0;
        p.mEventKind = kind;
        Post("PlaySoundEventData", &p, sizeof(p));
    }
    void Post(const char* kind, const void* payload, uint32_t length)
    {
        ASSERT_TRUE(PostQueued(*mpContext, kind, payload, length));
        ASSERT_TRUE(WaitFor([&] { return PublishQueued(*mpContext); }));
        // Taken once the hand-off is free again.
        ASSERT_TRUE(WaitFor([&] { return IsHandOffFree(mpContext->mQueue); }));
    }
    void Heartbeat() { Post("Heartbeat", nullptr, 0); }

    MemoryLocation* mpLocation = nullptr;
    std::unique_ptr<Context> mpContext;
    AudioMessageTripleBuffer mReply{65536};
    ReplyLog mLog;
};
} // namespace SoundTest
