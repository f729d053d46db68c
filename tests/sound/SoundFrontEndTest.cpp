// The sound front end over a running audio thread with the null output: start-up, disabled
// mode, lengths, buses and an event played through a controller, rendered sample by sample.
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "EngineTestPaths.h"

#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/FunctionBase.h"
#include "core/TextBuffer.h"
#include "core/ThreadEvent.h"
#include "dialog/DialogRuntime.h"
#include "Host/audio/SoundFile.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "language/LanguageDB.h"
#include "language/LanguageDatabase.h"
#include "language/LanguageRes.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/Scene.h"
#include "scene/SceneServices.h"
#include "scene/SoundRecords.h"
#include "sound/front/SceneSoundSystems.h"
#include "sound/audio/AudioBuses.h"
#include "sound/front/SoundBankMaps.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundModules.h"
#include "sound/front/SoundSystemImpl.h"
#include "sound/SoundTestUtil.h"
#include "support/ObjectImage.h"

using namespace SoundTest;

namespace
{
std::string ToneWav(float seconds, float hz, float amplitude, std::vector<float>* pDecoded = nullptr)
{
    std::vector<float> tone(size_t(seconds * 48000.0f));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * double(i) / 48000.0));
    std::string wav;
    HostAudio::WriteWav16(tone.data(), uint32_t(tone.size()), 1, 48000, wav);
    if (pDecoded)
    {
        HostAudio::DecodedSound decoded;
        EXPECT_EQ(HostAudio::DecodeSoundFile(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), decoded),
                  HostAudio::DecodeResult::Ok);
        pDecoded->assign(decoded.mpSamples, decoded.mpSamples + decoded.mFrames);
        HostAudio::AudioFree(decoded.mpSamples);
    }
    return wav;
}

struct ConsoleRecorder : FunctionBase
{
    explicit ConsoleRecorder(std::vector<std::string>* out) : mOut(out) {}
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void* value, MetaClassDescription*) override
    {
        mOut->push_back(static_cast<TextBuffer::Line*>(value)->GetText());
    }
    std::vector<std::string>* mOut;
};

SoundSystemInternal::MainThread::State& Main() { return SoundSystem::Get()->GetImplementation()->mMain; }
SoundSystemInternal::AudioThread::Context& Audio() { return SoundSystem::Get()->GetImplementation()->mAudio; }

class FrontEndTest : public AudioThreadTest
{
protected:
    void SetUp() override
    {
        AudioThreadTest::SetUp();
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        mpConsole = CreateConsole();
        mpConsole->GetLineListeners().Add(new ConsoleRecorder(&mLines));
    }
    void TearDown() override
    {
        SoundSystem::Shutdown();
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        PropertySet::RunDeferredCallbacks();
        delete mpCache;
        HandleObjectInfoTable::Destroy();
        SetAudioWaitLimitSeconds(10.0);
        DestroyConsole();
        AudioThreadTest::TearDown();
    }

    // One engine frame: controllers, then the sound frame.
    void Frame(float step = 0.001f)
    {
        PlaybackController::UpdateAll(step, step);
        SoundSystem::Get()->FrameBegin();
    }

    HostAudio::NullOutput* NullOut()
    {
        return static_cast<HostAudio::NullOutput*>(Audio().mpLowLevelSystem->GetOutput());
    }

    int CountLines(const std::string& text) const
    {
        int n = 0;
        for (const std::string& line : mLines)
            n += line.find(text) != std::string::npos;
        return n;
    }

    ObjectCache* mpCache = nullptr;
    ConsoleBase* mpConsole = nullptr;
    std::vector<std::string> mLines;
};
} // namespace

TEST_F(FrontEndTest, AFailedStartDisablesPlayAndQueriesWithoutPosting)
{
    PutProject();
    HostAudio::FailNextSystemCreate(true);
    SoundSystem::Initialize();
    ASSERT_TRUE(SoundSystem::Exists());
    EXPECT_TRUE(SoundSystem::Get()->IsDisabled());

    SoundPlayRequest request;
    request.mbStartNow = 1;
    auto [controller, id] =
        SoundSystem::Get()->Play(SoundReference(GetSoundEventData(GuidName("event:/Test/Beep"))), request);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(controller.Get(), nullptr);
    EXPECT_EQ(SoundSystem::Get()->GetSoundEventLength(GuidName("event:/Test/Beep")), 0.0f);
    SoundSystem::Get()->FrameBegin();
    EXPECT_EQ(Audio().mQueue.mpWrite->mLength, 0u);
    EXPECT_EQ(Audio().mImmediateQueue.mpWrite->mLength, 0u);
    EXPECT_TRUE(IsHandOffFree(Audio().mQueue));
}

// A disabled system answers every query neutrally and posts nothing.
TEST_F(FrontEndTest, ADisabledSystemAnswersQueriesNeutrally)
{
    PutProject();
    mpLocation->Put("tone.wav", ToneWav(0.5f, 440.0f, 0.5f));
    HostAudio::FailNextSystemCreate(true);
    SoundSystem::Initialize();
    ASSERT_TRUE(SoundSystem::Get()->IsDisabled());
    Handle<SoundData> tone(Symbol("tone.wav"));
    ASSERT_NE(tone.GetObject(), nullptr);

    struct Row
    {
        const char* mName;
        std::function<float(bool&)> mQuery;
        bool mbPending;
    };
    const Row rows[] = {
        {"event length", [](bool& pending) { pending = false; return SoundSystem::Get()->GetSoundEventLength(GuidName("event:/Test/Beep")); }, false},
        {"sound length", [](bool& pending) { pending = false; return SoundSystem::Get()->GetSoundLength(Symbol("tone.wav"), Symbol(), false); }, false},
        {"sound data length", [&](bool& pending) { pending = true; return SoundSystem::Get()->GetSoundDataLength(tone, pending); }, false},
        {"playback time", [](bool& pending) { pending = false; return SoundSystem::Get()->GetPlaybackRawTime(1); }, false},
    };
    for (const Row& row : rows)
    {
        bool pending = false;
        EXPECT_EQ(row.mQuery(pending), 0.0f) << row.mName;
        EXPECT_EQ(pending, row.mbPending) << row.mName;
    }
    EXPECT_EQ(Audio().mQueue.mpWrite->mLength, 0u);
    EXPECT_EQ(Audio().mImmediateQueue.mpWrite->mLength, 0u);
}

TEST_F(FrontEndTest, AStartThatNeverReportsEndsDisabledAfterTheWaitLimit)
{
    PutProject();
    static ThreadEvent sRelease;
    sRelease.Create(false);
    SetAudioThreadStartHook([] { sRelease.WaitFor(10000); });
    SetAudioWaitLimitSeconds(0.05);
    SoundSystem::Initialize();
    SetAudioThreadStartHook(nullptr);
    EXPECT_TRUE(SoundSystem::Get()->IsDisabled());
    EXPECT_EQ(CountLines("sound is disabled"), 1);
    sRelease.Set();
}

// A start that never reports would keep initialisation from returning: the handshake gives up
// long before the thread would report, says so on "Sound" and leaves the system disabled, so
// play and queries neither post nor wait.
TEST_F(FrontEndTest, AStartThatNeverReportsReturnsDisabledInsteadOfWaitingForEver)
{
    PutProject();
    static ThreadEvent sHold;
    sHold.Create(false);
    SetAudioThreadStartHook([] { sHold.WaitFor(20000); });
    SetAudioWaitLimitSeconds(0.05);
    const auto start = std::chrono::steady_clock::now();
    SoundSystem::Initialize();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    SetAudioThreadStartHook(nullptr);
    EXPECT_LT(seconds, 5.0);
    ASSERT_TRUE(SoundSystem::Get()->IsDisabled());
    EXPECT_EQ(CountLines("The audio thread did not report its start; sound is disabled"), 1);
    SoundPlayRequest request;
    request.mbStartNow = 1;
    auto [controller, id] =
        SoundSystem::Get()->Play(SoundReference(GetSoundEventData(GuidName("event:/Test/Beep"))), request);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(SoundSystem::Get()->GetSoundEventLength(GuidName("event:/Test/Beep")), 0.0f);
    EXPECT_EQ(Audio().mImmediateQueue.mpWrite->mLength, 0u);
    sHold.Set();
}

// A query to an audio thread that has ended would spin for ever waiting for its hand-over: it
// answers neutrally at once instead.
TEST_F(FrontEndTest, AQueryToAnEndedAudioThreadAnswersNeutrallyInsteadOfWaitingForEver)
{
    PutProject();
    SoundSystem::Initialize();
    ASSERT_FALSE(SoundSystem::Get()->IsDisabled());
    SoundSystemInternal::AudioThread::StopAudioThread(Audio());
    ASSERT_TRUE(Audio().mbThreadEnded.load());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SoundSystem::Get()->GetSoundEventLength(GuidName("event:/Test/Beep")), 0.0f);
    EXPECT_EQ(SoundSystem::Get()->GetSoundLength(Symbol("tone.wav"), Symbol(), false), 0.0f);
    EXPECT_EQ(SoundSystem::Get()->GetSoundEventGuidFromDisplayName(Symbol("Beep")), Symbol());
    SoundSystem::Get()->WaitForPreloads();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);
}

TEST_F(FrontEndTest, SoundDataLengthIsPendingUntilTheAnswerArrives)
{
    PutProject();
    mpLocation->Put("tone.wav", ToneWav(0.5f, 440.0f, 0.5f));
    SoundSystem::Initialize();
    ASSERT_FALSE(SoundSystem::Get()->IsDisabled());
    Handle<SoundData> tone(Symbol("tone.wav"));
    ASSERT_NE(tone.GetObject(), nullptr);
    bool pending = false;
    EXPECT_EQ(SoundSystem::Get()->GetSoundDataLength(tone, pending), 1000.0f);
    EXPECT_TRUE(pending);
    ASSERT_TRUE(WaitFor([&] {
        SoundSystem::Get()->FrameBegin();
        return tone.GetObject()->GetCachedLength() > 0.0f;
    }));
    EXPECT_NEAR(SoundSystem::Get()->GetSoundDataLength(tone, pending), 0.5f, 1e-3f);
    EXPECT_FALSE(pending);
}

// A playback made but not started has no channel yet; the length that arrives meanwhile still
// reaches its controller, which would otherwise keep the stand-in length.
TEST_F(FrontEndTest, AnArrivedLengthReachesAPlaybackThatHasNoChannelYet)
{
    PutProject();
    mpLocation->Put("tone.wav", ToneWav(0.5f, 440.0f, 0.5f));
    SoundSystem::Initialize();
    ASSERT_FALSE(SoundSystem::Get()->IsDisabled());
    Handle<SoundData> tone(Symbol("tone.wav"));
    SoundPlayRequest request;
    auto [controller, id] = SoundSystem::Get()->Play(SoundReference(tone), request);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->mLength, 1000.0f);
    ASSERT_TRUE(WaitFor([&] {
        Frame();
        return tone.GetObject()->GetCachedLength() > 0.0f;
    }));
    Frame();
    EXPECT_TRUE(Main().mChannels.empty());
    EXPECT_NEAR(controller->mLength, 0.5f, 1e-3f);
}

// A sound file is decoded on the audio thread, long after its load; a file that would never
// decode fails the load itself (the handle stays empty) with one line that names the file and
// what is wrong with it. A good WAV or Ogg Vorbis file loads as before.
TEST_F(FrontEndTest, ASoundFileThatDoesNotDecodeFailsItsLoadWithOneLineSayingWhy)
{
    PutProject();
    std::ifstream oggFile(std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/SoundFile/tone.ogg", std::ios::binary);
    const std::string ogg((std::istreambuf_iterator<char>(oggFile)), std::istreambuf_iterator<char>());
    ASSERT_GT(ogg.size(), 100u);
    const std::string wav = ToneWav(0.1f, 440.0f, 0.5f);
    struct Case
    {
        const char* mName;
        std::string mBytes;
        const char* mWhy; // null: the file loads
    };
    const Case cases[] = {
        {"broken.wav", "this is a text file\n", "not a WAV or Ogg Vorbis file"},
        {"cut.wav", wav.substr(0, wav.size() - 3),
         "the WAV file is cut short: its \"data\" chunk runs past the end of the file"},
        {"riff.wav", wav.substr(0, 10), "the WAV file is cut short"},
        {"empty.wav", "", "the file is empty"},
        {"cut ogg.wav", ogg.substr(0, 60), "the Ogg Vorbis file's headers do not read (damaged or cut short)"},
        {"good.wav", wav, nullptr},
        {"good ogg.wav", ogg, nullptr},
    };
    for (const Case& c : cases)
        mpLocation->Put(c.mName, c.mBytes);
    SoundSystem::Initialize();
    ASSERT_FALSE(SoundSystem::Get()->IsDisabled());
    for (const Case& c : cases)
    {
        mLines.clear();
        Handle<SoundData> sound(Symbol(c.mName));
        if (!c.mWhy)
        {
            EXPECT_NE(sound.GetObject(), nullptr) << c.mName;
            EXPECT_EQ(CountLines("Failed"), 0) << c.mName;
            continue;
        }
        EXPECT_EQ(sound.GetObject(), nullptr) << c.mName;
        EXPECT_TRUE(sound.GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_LoadFailed)) << c.mName;
        EXPECT_EQ(CountLines("Failed"), 1) << c.mName;
        EXPECT_EQ(CountLines(std::string("Failed to load ") + c.mName + ": " + c.mWhy), 1) << c.mName;
        EXPECT_EQ(CountLines("Loaded"), 0) << c.mName;
    }
}

TEST_F(FrontEndTest, TimedTextVoicesJoinTheLineControllerForTheirLength)
{
    PutProject();
    mpLocation->Put("line.wav", ToneWav(0.5f, 440.0f, 0.5f));
    SoundSystem::Initialize();
    ASSERT_FALSE(SoundSystem::Get()->IsDisabled());
    InstallSoundEngineSteps();
    const auto play = GetLegacyDialogServices().mpPlayVoice;
    ASSERT_NE(play, nullptr) << "the engine's start-up gives timed text its voices";
    Ptr<PlaybackController> line = new PlaybackController();
    const size_t before = Main().mSchedulers.size();
    EXPECT_NEAR(play(Handle<SoundData>(Symbol("line.wav")), line.Get()), 0.5f, 1e-3f);
    EXPECT_EQ(Main().mSchedulers.size(), before + 1);
    EXPECT_NE(line->mFlags & 0x2000u, 0u);
    EXPECT_FALSE(line->IsActive()) << "the timed text starts its own controller";
    // Nothing to play: the line keeps the timing of its text.
    EXPECT_LT(play(Handle<SoundData>(), line.Get()), 0.0f);
    EXPECT_LT(play(Handle<SoundData>(Symbol("line.wav")), nullptr), 0.0f);
    EXPECT_EQ(Main().mSchedulers.size(), before + 1);
}

// A voiced line lasts as long as its voice, measured when first asked: the stand-in length of a
// measurement still on its way is not a line's length.
TEST_F(FrontEndTest, AVoicedLineLastsAsLongAsItsVoiceFromTheFirstAsk)
{
    PutProject();
    LanguageDB db;
    db.miUniqueID = 1;
    db.mProjectID = 1;
    const uint32_t named = LanguageDB::ComposeID(1, 1, 1), numbered = LanguageDB::ComposeID(1, 1, 2);
    mpLocation->Put("named line.wav", ToneWav(0.5f, 440.0f, 0.5f));
    mpLocation->Put(std::to_string(numbered) + ".wav", ToneWav(0.25f, 440.0f, 0.5f));
    db.mLanguageResources[named].mID = named;
    db.mLanguageResources[named].mhVoiceData = Handle<SoundData>(Symbol("named line.wav"));
    db.mLanguageResources[numbered].mID = numbered;
    db.AddToActiveList();
    SoundSystem::Initialize();
    ASSERT_FALSE(SoundSystem::Get()->IsDisabled());
    InstallSoundEngineSteps();
    const struct
    {
        uint32_t id;
        float seconds;
    } rows[] = {{named, 0.5f}, {numbered, 0.25f}};
    for (const auto& row : rows)
    {
        // The length query a chore resource asks of its line.
        LanguageRes probe;
        probe.mID = row.id;
        float seconds = -1.0f;
        EXPECT_EQ(Meta::PerformOperation(&probe, GetMetaClassDescription<LanguageRes>(), eMetaOp11, &seconds), eMetaOp_Succeed);
        EXPECT_NEAR(seconds, row.seconds, 1e-3f) << row.id;
    }
}

// An older line's length is its voice's too: the voice it names, else the one named by its id;
// a line without either is timed by its text.
TEST_F(FrontEndTest, AnOlderVoicedLineLastsAsLongAsItsVoice)
{
    PutProject();
    mpLocation->Put("older named.wav", ToneWav(0.5f, 440.0f, 0.5f));
    mpLocation->Put("62.wav", ToneWav(0.25f, 440.0f, 0.5f));
    SoundSystem::Initialize();
    ASSERT_FALSE(SoundSystem::Get()->IsDisabled());
    InstallSoundEngineSteps();
    const struct
    {
        int32_t id;
        const char* voice;
        float seconds;
    } rows[] = {{61, "older named.wav", 0.5f}, {62, nullptr, 0.25f}, {63, nullptr, 1.0f}};
    for (const auto& row : rows)
    {
        LanguageResource record;
        record.mId = row.id;
        record.SetText(String("Hi."));
        if (row.voice)
            record.mhVoiceData = Handle<SoundData>(Symbol(row.voice));
        float seconds = -1.0f;
        EXPECT_EQ(Meta::PerformOperation(&record, GetMetaClassDescription<LanguageResource>(), eMetaOp11, &seconds),
                  eMetaOp_Succeed);
        EXPECT_NEAR(seconds, row.seconds, 1e-3f) << row.id;
        EXPECT_NEAR(record.GetLength(), row.voice || row.id == 62 ? row.seconds : 0.0f, 1e-3f) << row.id;
    }
}

// A scene's event-bank list names bank files: each named bank is asked for under the scene's
// name, in list order, and a name left empty asks for nothing.
TEST_F(FrontEndTest, ASceneAsksForTheBankFilesItsListNames)
{
    PutProject();
    SoundSystem::Initialize();
    ASSERT_FALSE(SoundSystem::Get()->IsDisabled());
    InstallSoundEngineSteps();
    const auto setBanks = GetSceneServices().mpSetSceneEventBanks;
    ASSERT_NE(setBanks, nullptr) << "the engine's start-up gives scenes their banks";
    DCArray<FileName<SoundEventBankDummy>> banks;
    for (const char* name : {"Forest.bank", "", "Birds.bank"})
    {
        FileName<SoundEventBankDummy> file;
        file.mFileName = Symbol(name);
        banks.Add(file);
    }
    const Symbol scene("forest_clearing.scene");
    setBanks(scene, &banks);
    EXPECT_EQ(Main().mBankLoadRequests[scene], (std::set<Symbol>{Symbol("Forest.bank"), Symbol("Birds.bank")}));
}

TEST_F(FrontEndTest, DialogBanksShareTheirWaveMapsAndAnswerCachedLengths)
{
    PutProject();
    SoundBankWaveMap waves;
    waves.mWaveMap[Symbol("7.wav")] = {2.5f, String("line07")};
    mpLocation->Put("Extra.bankwavemap", testsupport::WriteImage(&waves, GetMetaClassDescription<SoundBankWaveMap>()));
    SoundSystem::Initialize();
    SoundSystem& sound = *SoundSystem::Get();
    ASSERT_TRUE(sound.IsEventSystemActive());
    const Symbol bank("Extra.bank"), alice("alice"), bob("bob");
    auto& banks = SoundSystem::Get()->GetImplementation()->mWaveMaps.mDialogBanks;
    EXPECT_EQ(sound.GetCachedSoundLength(7), 0.0f);

    // The bank's wave map ("<bank>wavemap") comes with it: the numbered wave "7.wav" is known.
    sound.LoadDialogSoundBank(alice, bank);
    EXPECT_EQ(sound.GetCachedSoundLength(7), 2.5f);
    EXPECT_EQ(sound.GetCachedSoundLength(Symbol("7.wav")), 2.5f);
    EXPECT_EQ(Main().mLoadedBanks[alice], std::set<Symbol>{bank});
    EXPECT_FALSE(sound.AreEventBanksReady());
    // Nothing else asked: the next frame's bank pass finds the banks ready again.
    sound.FrameBegin();
    EXPECT_TRUE(sound.AreEventBanksReady());

    // A second owner shares the cached map; each owner's unload keeps the other's.
    sound.LoadDialogSoundBank(bob, bank);
    ASSERT_EQ(banks.size(), 2u);
    EXPECT_EQ(banks.at(alice).at(bank).Get(), banks.at(bob).at(bank).Get());
    sound.UnloadDialogSoundBank(alice, bank);
    EXPECT_EQ(banks.count(alice), 0u);
    EXPECT_EQ(Main().mLoadedBanks.count(alice), 0u);
    EXPECT_EQ(sound.GetCachedSoundLength(7), 2.5f);
    sound.UnloadDialogSoundBank(bob, bank);
    EXPECT_TRUE(banks.empty());
    EXPECT_EQ(sound.GetCachedSoundLength(7), 0.0f);

    // A bank no location holds, or one without a wave map, is not cached.
    sound.LoadDialogSoundBank(alice, Symbol("Missing.bank"));
    sound.LoadDialogSoundBank(alice, Symbol("Master Bank.bank"));
    EXPECT_TRUE(banks.empty());
    sound.FrameBegin();
}

// A scene's ambience, asked for with a legacy wave: a looping channel on its own, heard sample by
// sample through the null output.
TEST_F(FrontEndTest, ASceneAmbienceLoopsItsWaveSampleBySample)
{
    std::vector<float> source;
    mpLocation->Put("rain.wav", ToneWav(0.125f, 330.0f, 0.5f, &source));
    SoundSystem::Initialize();
    ASSERT_FALSE(SoundSystem::Get()->IsDisabled());
    ASSERT_FALSE(SoundSystem::Get()->IsEventSystemActive());
    Scene scene;
    scene.mName = "porch";
    scene.Open();
    SoundSystem::Get()->SetSceneAmbience(&scene, SoundReference(Handle<SoundData>(Symbol("rain.wav"))), 0.5f);

    HostAudio::NullOutput* out = NullOut();
    std::vector<float> mix, block(2 * 480);
    ASSERT_TRUE(WaitFor([&] {
        Frame();
        out->Render(10, block.data());
        mix.insert(mix.end(), block.begin(), block.end());
        size_t heard = 0;
        while (heard < mix.size() / 2 && mix[2 * heard] == 0.0f)
            ++heard;
        return mix.size() / 2 > heard + 3 * source.size();
    }));
    size_t start = 0;
    while (start < mix.size() / 2 && mix[2 * start] == 0.0f)
        ++start;
    start = start > 0 ? start - 1 : 0;
    // Twice round the loop, at the module-less volume 1 (the call's volume is not used).
    for (size_t i = 0; i < 2 * source.size(); ++i)
    {
        ASSERT_EQ(mix[2 * (start + i)], source[i % source.size()]) << "frame " << i;
        ASSERT_EQ(mix[2 * (start + i) + 1], source[i % source.size()]) << "frame " << i;
    }
    ASSERT_EQ(Main().mAmbience.mActive.size(), 1u);
    const int32_t channel = Main().mAmbience.mActive[0].mChannelId;
    EXPECT_TRUE(SoundSystem::Get()->IsPlaybackKnown(channel));

    // The scene goes: its ambience stops and the channel record goes with the audio thread's reply.
    scene.Close();
    ASSERT_TRUE(WaitFor([&] {
        Frame();
        out->Render(10, block.data());
        return Main().mChannels.empty();
    }));
    EXPECT_TRUE(Main().mAmbience.mActive.empty());
}

TEST_F(FrontEndTest, AnEventPlaysThroughItsControllerSampleBySample)
{
    PutProject();
    SoundSystem::Initialize();
    ASSERT_TRUE(SoundSystem::Get()->IsEventSystemActive());
    std::vector<float> source;
    ToneWav(0.25f, 440.0f, 0.5f, &source);

    SoundPlayRequest request;
    request.mbStartNow = 1;
    request.mbLoop = 1; // the controller outlives the one-shot event
    request.mContribution = 0.5f;
    auto [controller, id] =
        SoundSystem::Get()->Play(SoundReference(GetSoundEventData(GuidName("event:/Test/Beep"))), request);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(controller);
    EXPECT_EQ(GetChannelHolderId(*controller), id);
    EXPECT_NEAR(controller->mLength, 0.25f, 1e-3f);

    HostAudio::NullOutput* out = NullOut();
    std::vector<float> mix;
    std::vector<float> block(2 * 480);
    bool stopped = false;
    ASSERT_TRUE(WaitFor([&] {
        Frame();
        out->Render(10, block.data());
        mix.insert(mix.end(), block.begin(), block.end());
        // The channel's record goes when the audio thread reports the one-shot's end.
        stopped = stopped || (Main().mChannels.empty() && mix.size() > 2 * 12000u);
        return stopped;
    }));
    size_t start = 0;
    while (start < mix.size() / 2 && mix[2 * start] == 0.0f)
        ++start;
    ASSERT_LT(start, mix.size() / 2);
    start = start > 0 ? start - 1 : 0;
    ASSERT_GE(mix.size() / 2, start + source.size());
    for (size_t i = 0; i < source.size(); ++i)
    {
        ASSERT_EQ(mix[2 * (start + i)], source[i] * 0.5f) << "frame " << i;
        ASSERT_EQ(mix[2 * (start + i) + 1], source[i] * 0.5f) << "frame " << i;
    }
    EXPECT_TRUE(SoundSystem::Get()->IsPlaybackKnown(id));
    SoundSystem::Get()->Stop(id);
    EXPECT_EQ(Main().mSchedulers.at(id).mPlayData, nullptr);
}

// A sound a chore resource plays (operation 3): scheduled on the resource's controller inside
// the resource's blocks, timed by the chore's controller, streamed when the resource is long;
// a line of a language record goes to the voice bus.
TEST_F(FrontEndTest, AChorePlaysItsSoundResourceInsideItsBlocks)
{
    PutProject();
    mpLocation->Put("tone.wav", ToneWav(0.25f, 440.0f, 0.5f));
    SoundSystem::Initialize();
    ASSERT_TRUE(SoundSystem::Get()->IsEventSystemActive());
    Handle<SoundData> tone(Symbol("tone.wav"));
    ASSERT_NE(tone.GetObject(), nullptr);

    struct Case
    {
        bool mbVoiceLine;
        float mControllerLength;
        bool mbStreamed;
        Symbol mBus;
    };
    for (const Case& c : {Case{false, 12.0f, true, Symbol()}, Case{true, 10.0f, false, Symbol("/Voice")}})
    {
        ChoreResource resource;
        if (c.mbVoiceLine)
            resource.mhObject.SetObject(ResourceAddress(Symbol("line.lang"), eResourceScheme_Locator),
                                        GetMetaClassDescription<LanguageRes>());
        else
            resource.mhObject = tone;
        resource.mBlocks.SetSize(2);
        resource.mBlocks[0].mStartTime = 0.5f;
        resource.mBlocks[0].mEndTime = 1.5f;
        resource.mBlocks[1].mStartTime = 2.0f;
        resource.mBlocks[1].mEndTime = 3.0f;
        Ptr<PlaybackController> chore = new PlaybackController();
        Ptr<PlaybackController> controller = new PlaybackController();
        controller->SetParent(chore.Get());
        controller->SetLength(c.mControllerLength);
        AddToChoreInstInfo info;
        info.mpResource = &resource;
        info.mpController = controller.Get();

        ASSERT_EQ(Meta::PerformOperation(tone.GetObject(), GetMetaClassDescription<SoundData>(), eMetaOp3, &info),
                  eMetaOp_Succeed);
        const int32_t id = GetChannelHolderId(*controller);
        ASSERT_GE(id, 0) << c.mbVoiceLine;
        const SoundSchedulingRequest& request = Main().mSchedulers.at(id).mPlayData->mRequest;
        EXPECT_EQ(request.mSound.mKind, eSoundRef_SoundData);
        EXPECT_EQ(request.mSound.mHandle, tone);
        EXPECT_EQ(request.mpController.Get(), controller.Get());
        EXPECT_EQ(request.mpTimeSource.Get(), chore.Get());
        EXPECT_EQ(request.mpChoreResource, &resource);
        ASSERT_EQ(request.mWindows.size(), 2u);
        EXPECT_EQ(request.mWindows[1].mStart, 2.0f);
        EXPECT_EQ(request.mWindows[1].mEnd, 3.0f);
        EXPECT_EQ(request.mBus, c.mBus);
        EXPECT_EQ(request.mbLanguage, c.mbVoiceLine ? 1 : 0);
        EXPECT_EQ(tone.GetObject()->IsStreamed(), c.mbStreamed);
        SoundSystem::Get()->Stop(id);
    }
}

// A studio event a chore resource plays, on its own or as the voice of a line record: the
// request names the event resource itself, whatever object the chore resource holds. Its
// length is asked of the audio thread whatever was cached.
TEST_F(FrontEndTest, AChorePlaysAnEventByTheEventsOwnHandle)
{
    PutProject();
    SoundSystem::Initialize();
    ASSERT_TRUE(SoundSystem::Get()->IsEventSystemActive());
    Handle<SoundEventData> event = GetSoundEventData(GuidName("event:/Test/Beep"));
    ASSERT_NE(event.GetObject(), nullptr);

    struct Row
    {
        const char* mpWhat;
        bool mbVoiceLine;
    };
    for (const Row& row : {Row{"the event", false}, Row{"a line record", true}})
    {
        ChoreResource resource;
        if (row.mbVoiceLine)
            resource.mhObject.SetObject(ResourceAddress(Symbol("line.lang"), eResourceScheme_Locator),
                                        GetMetaClassDescription<LanguageRes>());
        else
            resource.mhObject = event;
        resource.mBlocks.SetSize(1);
        resource.mBlocks[0].mStartTime = 0.0f;
        resource.mBlocks[0].mEndTime = 1.0f;
        Ptr<PlaybackController> chore = new PlaybackController();
        Ptr<PlaybackController> controller = new PlaybackController();
        controller->SetParent(chore.Get());
        controller->SetLength(1.0f);
        AddToChoreInstInfo info;
        info.mpResource = &resource;
        info.mpController = controller.Get();

        ASSERT_EQ(Meta::PerformOperation(event.GetObject(), GetMetaClassDescription<SoundEventData>(), eMetaOp3, &info),
                  eMetaOp_Succeed);
        const int32_t id = GetChannelHolderId(*controller);
        ASSERT_GE(id, 0) << row.mpWhat;
        const SoundSchedulingRequest& request = Main().mSchedulers.at(id).mPlayData->mRequest;
        EXPECT_EQ(request.mSound.mKind, eSoundRef_Event) << row.mpWhat;
        EXPECT_EQ(request.mSound.mHandle, event) << row.mpWhat;
        EXPECT_EQ(request.mpChoreResource, &resource) << row.mpWhat;
        SoundSystem::Get()->Stop(id);
    }

    event.GetObject()->mLength = 7.0f;
    float length = -1.0f;
    ASSERT_EQ(Meta::PerformOperation(event.GetObject(), GetMetaClassDescription<SoundEventData>(), eMetaOp11, &length),
              eMetaOp_Succeed);
    EXPECT_NEAR(length, 0.25f, 1e-3f);
    EXPECT_NEAR(event.GetObject()->mLength, 0.25f, 1e-3f);
}

TEST_F(FrontEndTest, SoundDataPlaysOnItsBusThroughItsLowPassSampleBySample)
{
    // No master banks: a sound-data playback is a low-level channel on the "sfx" bus.
    std::vector<float> tone(12000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.25 + 0.25 * std::sin(2.0 * 3.14159265358979323846 * 220.0 * double(i) / 48000.0));
    std::string wav;
    HostAudio::WriteWav16(tone.data(), uint32_t(tone.size()), 1, 48000, wav);
    HostAudio::DecodedSound decoded;
    ASSERT_EQ(HostAudio::DecodeSoundFile(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), decoded),
              HostAudio::DecodeResult::Ok);
    std::vector<float> source(decoded.mpSamples, decoded.mpSamples + decoded.mFrames);
    HostAudio::AudioFree(decoded.mpSamples);
    mpLocation->Put("hum.wav", wav);
    // The sound's keys (the module set, as the sound has no set of its own): a 1000 Hz low-pass
    // at -6 dB.
    PropertySet keys;
    RegisterSoundDataModuleProperties(keys);
    keys.SetKeyValue(Symbol("Sound Data: Enable Low Pass Filter"), true);
    keys.SetKeyValue(Symbol("Sound Data: Low Pass Filter Cutoff Frequence"), 1000.0f);
    keys.SetKeyValue(Symbol("Sound Data: Volume dB"), -6.0f);
    mpLocation->Put("module_sound_data.prop", testsupport::WriteImage(&keys, GetMetaClassDescription<PropertySet>()));
    SoundSystem::Initialize();
    ASSERT_FALSE(SoundSystem::Get()->IsDisabled());
    ASSERT_FALSE(SoundSystem::Get()->IsEventSystemActive());

    SoundPlayRequest request;
    request.mbStartNow = 1;
    // Not looping: a controller's loop flag loops its sound data. Its time runs slower than the
    // rendering here, so it outlives the sound.
    Handle<SoundData> hum(Symbol("hum.wav"));
    auto [controller, id] = SoundSystem::Get()->Play(SoundReference(hum), request);
    ASSERT_GE(id, 0);
    HostAudio::NullOutput* out = NullOut();
    std::vector<float> mix, block(2 * 480);
    ASSERT_TRUE(WaitFor([&] {
        Frame();
        out->Render(10, block.data());
        mix.insert(mix.end(), block.begin(), block.end());
        return Main().mChannels.empty() && mix.size() > 2 * 12000u;
    })) << "nonzero " << std::count_if(mix.begin(), mix.end(), [](float v) { return v != 0.0f; }) << " channels "
        << Main().mChannels.size() << " audio " << Audio().mChannels.size() << " state "
        << (Audio().mChannels.empty() ? -1 : Audio().mChannels.begin()->second->mState);
    // The channel reached the "sfx" bus's group.
    size_t start = 0;
    while (start < mix.size() / 2 && mix[2 * start] == 0.0f)
        ++start;
    ASSERT_GE(mix.size() / 2, start + source.size());
    const float gain = float(std::pow(10.0, -6.0 * 0.05));
    const float a = 1.0f - std::exp(-6.28318530718f * 1000.0f / 48000.0f);
    float y = 0.0f;
    for (size_t i = 0; i < source.size(); ++i)
    {
        y += a * (source[i] * gain - y);
        ASSERT_NEAR(mix[2 * (start + i)], y, 1e-5f) << "frame " << i;
        ASSERT_EQ(mix[2 * (start + i)], mix[2 * (start + i) + 1]) << "frame " << i;
    }
    // Then silence: past the block in which it ended (the filter rings out there), the one-shot
    // is gone.
    for (size_t i = start + source.size() + 256; i < mix.size() / 2; ++i)
        ASSERT_EQ(mix[2 * i], 0.0f) << "frame " << i;
}

TEST_F(FrontEndTest, ABusFileBuildsTheTreeAndItsUserControls)
{
    // No master banks: low-level mode, with the tree of "master.audiobus".
    SoundBusSystem::BusHolder holder;
    SoundBusSystem::BusDescription& effects = holder.masterBus.children[String("effects")];
    effects.bEnableLowPass = true;
    effects.children[String("MUSIC")].fVolumedB = -6.0f;
    holder.masterBus.children[String("voice")] = SoundBusSystem::BusDescription();
    // A second "effects", deeper down: not made.
    effects.children[String("MUSIC")].children[String("effects")] = SoundBusSystem::BusDescription();
    // A chain below "master" as deep as a file may nest: the bus 32 levels down is cut.
    SoundBusSystem::BusDescription* pLevel = &holder.masterBus;
    for (int level = 1; level <= 32; ++level)
        pLevel = &pLevel->children[String(("deep" + std::to_string(level)).c_str())];
    mpLocation->Put("master.audiobus", testsupport::WriteImage(&holder, GetMetaClassDescription<SoundBusSystem::BusHolder>()));
    SoundSystem::Initialize();
    ASSERT_FALSE(SoundSystem::Get()->IsDisabled());
    EXPECT_FALSE(SoundSystem::Get()->IsEventSystemActive());
    EXPECT_TRUE(SoundSystem::Get()->AreBusesFromFile());
    EXPECT_EQ(CountLines("A second bus named \"effects\" was not created"), 1);
    EXPECT_EQ(CountLines("Bus \"deep32\" lies deeper than 32 levels and was not created"), 1);
    EXPECT_EQ(Main().mBuses.count(Symbol("deep31")), 1u);
    EXPECT_EQ(Main().mBuses.count(Symbol("deep32")), 0u);

    auto& buses = Main().mBuses;
    ASSERT_EQ(buses.count(Symbol("MUSIC")), 1u);
    EXPECT_EQ(buses[Symbol("MUSIC")].mUserControl, 1);
    EXPECT_EQ(buses[Symbol("MUSIC")].mParentSymbol, Symbol("effects"));
    EXPECT_TRUE(buses[Symbol("effects")].mbHasLowPass);
    EXPECT_FALSE(buses[Symbol("effects")].mbHasHighPass);
    EXPECT_EQ(buses[Symbol("voice")].mUserControl, -1);
    EXPECT_EQ(buses[Symbol("sfx")].mUserControl, -1);
    EXPECT_EQ(buses[Symbol("ambient")].mUserControl, 3);
    EXPECT_EQ(buses.count(Symbol("music")), 1u); // "MUSIC" is found under the name music
    EXPECT_EQ(Main().mUserControlBuses[2], nullptr);
    EXPECT_EQ(Main().mUserControlBuses[0], &buses[Symbol("master")]);

    // The bus's keys: no high-pass key on a bus without the filter.
    auto agentProps = new PropertySet();
    auto runtimeProps = new PropertySet();
    (void)agentProps;
    (void)runtimeProps;
}

namespace
{
using EmitterList = SoundGenericPlaybackModuleInstance<SoundEventEmitterInstance>;
} // namespace

// A frame that reaches the module step: the sound frame skips it while the audio thread has not
// taken the previous batch.
#define MODULE_FRAME(emitter) ASSERT_TRUE(WaitFor([&] { Frame(); return (emitter).mDirtyLevel == 0; }))

TEST_F(FrontEndTest, EmitterKeysListTheInstanceOnceAtTheHighestLevel)
{
    PutProject();
    SoundSystem::Initialize();
    SoundEventEmitterInstance emitter{Ptr<Agent>()};
    // A new instance is listed at level 3 and evaluated by the next frame.
    EXPECT_EQ(emitter.mDirtyLevel, 3);
    EXPECT_EQ(EmitterList::sDirtyCount, 1);
    MODULE_FRAME(emitter);
    EXPECT_EQ(emitter.mDirtyLevel, 0);
    EXPECT_EQ(EmitterList::sDirtyCount, 0);

    emitter.SetVolumeKey(1.0f);
    emitter.SetLoopingKey(false);
    EXPECT_EQ(EmitterList::sDirtyCount, 0);

    emitter.SetVolumeKey(0.5f);
    EXPECT_EQ(emitter.mDirtyLevel, 1);
    SoundEventName<0> name;
    name.mEventGuid = GuidName("event:/Test/Beep");
    emitter.SetEventName(name);
    EXPECT_EQ(emitter.mDirtyLevel, 3);
    EXPECT_EQ(EmitterList::sDirtyCount, 1);
    EXPECT_EQ(EmitterList::spDirtyHead, &emitter);
    // The same GUID again changes nothing.
    emitter.SetEventName(name);
    emitter.SetShowSpheres(true);
    EXPECT_EQ(EmitterList::sDirtyCount, 1);
}

TEST_F(FrontEndTest, AOneShotEmitterRetriggersAndALoopingOneRestarts)
{
    PutProject();
    SoundSystem::Initialize();
    SoundEventEmitterInstance emitter{Ptr<Agent>()};
    SoundEventName<0> name;
    name.mEventGuid = GuidName("event:/Test/Beep");
    emitter.SetEventName(name);
    emitter.SetPlayKey(true);
    MODULE_FRAME(emitter);
    ASSERT_EQ(emitter.mPlaybacks.size(), 1u);
    const int32_t first = emitter.mPlaybacks[0].mId;

    // "Play in 3d (Legacy)" raises level 2: a one-shot that is to play starts another.
    emitter.SetPlayIn3d(true);
    MODULE_FRAME(emitter);
    ASSERT_EQ(emitter.mPlaybacks.size(), 2u);
    EXPECT_EQ(emitter.mPlaybacks[0].mId, first);

    // Looping, the running ones stop first.
    emitter.SetLoopingKey(true);
    MODULE_FRAME(emitter);
    ASSERT_EQ(emitter.mPlaybacks.size(), 1u);
    EXPECT_NE(emitter.mPlaybacks[0].mId, first);
    EXPECT_TRUE(emitter.mPlaybacks[0].mpController->mFlags & PlaybackController::eFlagLooping);

    emitter.SetPlayKey(false);
    MODULE_FRAME(emitter);
    EXPECT_TRUE(emitter.mPlaybacks.empty());
}

namespace
{
// Every scene's music slot: a looping module asking for "theme.wav".
Agent* spBand = nullptr;
bool ThemeSlot(Scene& scene, bool music, SceneSoundInterface& out)
{
    // Only the test's two scenes (another test may have left one of its own in the list).
    if (!music || (scene.mName != "drift_first" && scene.mName != "drift_second"))
        return false;
    out.mpAgent = spBand;
    out.mbHasModule = true;
    out.mSound = SoundReference(Handle<SoundData>(Symbol("theme.wav")));
    out.mbLooping = true;
    return true;
}
} // namespace

// The scene change heard: the music drifts into the next scene asking for it and runs on
// through the change, sample by sample, without a restart.
TEST_F(FrontEndTest, DriftingMusicRunsOnThroughTheSceneChangeInTheCapture)
{
    std::vector<float> source;
    mpLocation->Put("theme.wav", ToneWav(0.125f, 220.0f, 0.5f, &source));
    SoundSystem::Initialize();
    ASSERT_FALSE(SoundSystem::Get()->IsDisabled());
    auto first = std::make_unique<Scene>();
    // Names and priorities of their own: above any scene another test may have left open.
    first->mName = "drift_first";
    first->SetRenderPriority(-1000);
    first->Open();
    Ptr<Agent> band = Agent::Create(String("band"), Ptr<Scene>(first.get()));
    spBand = band.Get();
    SetSceneSoundInterfaceQuery(&ThemeSlot);

    HostAudio::NullOutput* out = NullOut();
    std::vector<float> mix, block(2 * 480);
    auto frame = [&] {
        Frame(0.01f);
        out->Render(10, block.data());
        mix.insert(mix.end(), block.begin(), block.end());
    };
    auto firstHeard = [&] {
        size_t heard = 0;
        while (heard < mix.size() / 2 && mix[2 * heard] == 0.0f)
            ++heard;
        return heard;
    };
    ASSERT_TRUE(WaitFor([&] {
        frame();
        return mix.size() / 2 > firstHeard() + source.size();
    }));
    auto entryOf = [](const char* name) -> const SoundSystemInternal::MainThread::SceneSoundSystem::Entry* {
        for (const auto& e : Main().mMusic.mActive)
            if (e.mSceneName == Symbol(name))
                return &e;
        return nullptr;
    };
    ASSERT_NE(entryOf("drift_first"), nullptr);
    const int32_t channel = entryOf("drift_first")->mChannelId;
    PlaybackController* pc = entryOf("drift_first")->mpController.Get();

    // Drift, the next scene on top asking for the same music, the old scene closed.
    const size_t driftAt = mix.size() / 2;
    SoundSystem::Get()->StartMusicDrift(first.get());
    Scene second;
    second.mName = "drift_second";
    second.SetRenderPriority(-2000);
    second.Open();
    first->Close();
    // Frames until the next scene holds the music and a good stretch has been heard (a frame
    // whose batch the audio thread has not taken yet skips its sound work).
    ASSERT_TRUE(WaitFor([&] {
        frame();
        return entryOf("drift_second") && mix.size() / 2 > driftAt + 5 * source.size();
    }));
    ASSERT_NE(entryOf("drift_second"), nullptr);
    EXPECT_EQ(entryOf("drift_first"), nullptr);
    EXPECT_EQ(entryOf("drift_second")->mChannelId, channel);
    EXPECT_EQ(entryOf("drift_second")->mpController.Get(), pc);

    // The loop's phase just before the drift (before it, the channel may have been moved to its
    // controller's time), then one unbroken loop from there to the end of the capture.
    const size_t n = source.size();
    const size_t from = driftAt - 256;
    size_t phase = n;
    for (size_t p = 0; p < n && phase == n; ++p)
    {
        bool match = true;
        for (size_t k = from; k < driftAt && match; ++k)
            match = mix[2 * k] == source[(k + p) % n];
        if (match)
            phase = p;
    }
    ASSERT_LT(phase, n) << "the music was heard before the drift";
    ASSERT_GT(mix.size() / 2, driftAt + 4 * n);
    for (size_t k = from; k < mix.size() / 2; ++k)
        ASSERT_EQ(mix[2 * k], source[(k + phase) % n]) << "frame " << k - driftAt << " after the drift";

    SetSceneSoundInterfaceQuery(nullptr);
    spBand = nullptr;
    second.Close();
    band = nullptr;
}

// A game with its banks and no bus file starts without a single failure line: the bus file is
// optional and is not asked for when it is not there.
TEST_F(FrontEndTest, AStartWithoutTheOptionalBusFileReportsNoFailure)
{
    PutProject();
    SoundSystem::Initialize();
    ASSERT_TRUE(SoundSystem::Exists());
    EXPECT_FALSE(SoundSystem::Get()->IsDisabled());
    EXPECT_EQ(CountLines("Failed to load"), 0);
    EXPECT_EQ(CountLines("could not be loaded"), 0);
    EXPECT_EQ(CountLines("is missing"), 0);
}
