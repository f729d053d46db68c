// The audio, voice and sound script functions through Lua over a running sound system with the
// null output: volume and fade-in as the controller sees them, the voice flag, events by GUID
// and by name, the streamed flag, the controller-steering functions, and waits that end in the
// frame the sound ends.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "animation/PlaybackController.h"
#include "Host/audio/BankFormat.h"
#include "Host/audio/SoundFile.h"
#include "platform/GameLogic.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ConsoleLinesTestUtil.h"
#include "script_api/LuaResultsTestUtil.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundSystem.h"
#include "sound/SoundTestUtil.h"

using namespace SoundTest;

namespace
{
std::string SilentWav(float seconds)
{
    std::vector<float> samples(size_t(seconds * 48000.0f), 0.0f);
    std::string wav;
    HostAudio::WriteWav16(samples.data(), uint32_t(samples.size()), 1, 48000, wav);
    return wav;
}

class AudioScriptApiTest : public AudioThreadTest
{
protected:
    void SetUp() override
    {
        AudioThreadTest::SetUp();
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        PutProject();
        mpLocation->Put("tone.wav", SilentWav(0.25f));
        SoundSystem::Initialize();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
    }
    void TearDown() override
    {
        KillAllScriptThreads(ScriptManager::GetState());
        ScriptManager::Shutdown();
        SoundSystem::Shutdown();
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        ClearGameLogicHandle();
        PropertySet::RunDeferredCallbacks();
        delete mpCache;
        HandleObjectInfoTable::Destroy();
        AudioThreadTest::TearDown();
    }

    static std::vector<std::string> Run(const std::string& code) { return luaresults::Run(ScriptManager::GetState(), code); }

    // One engine frame: controllers, the sound frame, then the script threads.
    static void Frame(float step)
    {
        PlaybackController::UpdateAll(step, step);
        SoundSystem::Get()->FrameBegin();
        UpdateScriptThreads(ScriptManager::GetState());
    }

    ObjectCache* mpCache = nullptr;
};

using Results = std::vector<std::string>;

TEST_F(AudioScriptApiTest, VolumeAndVoiceFlagReachTheController)
{
    const struct
    {
        const char* mpCall;
        Results mExpected; // contribution, voice flag, playing
    } cases[] = {
        {"AudioPlay('tone.wav')", {"1", "false", "true"}},
        {"AudioPlay('tone.wav', 0.5)", {"0.5", "false", "true"}},
        {"AudioPlay('tone.wav', 1.5)", {"1", "false", "true"}},
        {"AudioPlay('tone')", {"1", "false", "true"}},
        {"VoicePlay('tone.wav', 0.25, true)", {"0.25", "true", "true"}},
        {"VoicePlay('tone.wav', 1)", {"1", "false", "true"}},
        {"VoicePlay('tone.wav', 1, false)", {"1", "false", "true"}},
    };
    for (const auto& c : cases)
    {
        const Results results = Run(std::string("last = ") + c.mpCall +
                                    " return ControllerGetContribution(last), ControllerIsPlaying(last)");
        ASSERT_EQ(results.size(), 2u) << c.mpCall;
        EXPECT_EQ(results[0], c.mExpected[0]) << c.mpCall;
        EXPECT_EQ(results[1], c.mExpected[2]) << c.mpCall;
        // The voice bit is read here: scripts have no getter for it.
        PlaybackController* pNewest = nullptr;
        for (PlaybackController* p = PlaybackController::GetFirst(); p; p = p->GetNext())
            pNewest = p;
        ASSERT_NE(pNewest, nullptr);
        EXPECT_EQ((pNewest->mFlags & PlaybackController::eFlagVoice) != 0, c.mExpected[1] == "true") << c.mpCall;
    }
    EXPECT_EQ(Run("return AudioPlay('missing.wav'), VoicePlay(nil), GetVoiceLength('tone.wav')"),
              (Results{"nil", "nil", "0"}));
}

TEST_F(AudioScriptApiTest, FadeInStartsSilentAndRisesOverItsTime)
{
    // A sound that outlasts the frames however slowly they run: the short tone may end first.
    mpLocation->Put("long.wav", SilentWav(4.0f));
    Run("c = AudioPlay('long.wav', 1, 2)");
    EXPECT_EQ(Run("return ControllerGetContribution(c), ControllerIsPlaying(c)"), (Results{"0", "true"}));
    for (int frame = 0; frame < 31; ++frame)
        Frame(1.0f / 30.0f);
    EXPECT_EQ(Run("return ControllerGetContribution(c) > 0.4 and ControllerGetContribution(c) < 0.6"), Results{"true"});
}

// A thread that plays and waits goes on in the frame its sound ends; a missing sound neither
// plays nor waits.
TEST_F(AudioScriptApiTest, PlayAndWaitResumesInTheFrameTheSoundEnds)
{
    // The sound's length comes from the audio thread; have it before the play.
    Handle<SoundData> tone(Symbol("tone.wav"));
    ASSERT_NE(tone.GetObject(), nullptr);
    bool pending = false;
    SoundSystem::Get()->GetSoundDataLength(tone, pending);
    ASSERT_TRUE(WaitFor([&] {
        SoundSystem::Get()->FrameBegin();
        return tone.GetObject()->GetCachedLength() > 0.0f;
    }));
    ScriptManager::RunTextAsThread("AudioPlayAndWait('missing.wav') VoicePlayAndWait(nil) quick = true");
    ScriptManager::RunTextAsThread("AudioPlayAndWait('tone.wav') audioDone = true");
    ScriptManager::RunTextAsThread("VoicePlayAndWait('tone.wav', 1, true) voiceDone = true");
    EXPECT_EQ(Run("return quick, audioDone, voiceDone"), (Results{"true", "nil", "nil"}));
    std::vector<Ptr<PlaybackController>> playing;
    for (PlaybackController* p = PlaybackController::GetFirst(); p; p = p->GetNext())
        playing.push_back(Ptr<PlaybackController>(p));
    ASSERT_EQ(playing.size(), 2u);
    int frame = 0;
    for (; frame < 60; ++frame)
    {
        Frame(0.033f);
        const bool ended = !playing[0]->IsActive() && !playing[1]->IsActive();
        const std::string expected = ended ? "true" : "nil";
        EXPECT_EQ(Run("return audioDone, voiceDone"), (Results{expected, expected})) << "frame " << frame;
        if (ended)
            break;
    }
    // 0.25 s at 33 ms a frame.
    EXPECT_LT(frame, 12) << "the sounds never ended";
}

// Events by GUID text (in any letter case) and by the name the banks give them; what names no event plays nothing.
TEST_F(AudioScriptApiTest, EventsPlayByGuidAndByName)
{
    const std::string guid = HostAudio::GuidTextForPath("event:/Test/Beep");
    std::string upper = guid;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    ASSERT_NE(upper, guid);
    const Symbol expected(guid.c_str());
    for (const std::string& call : {"SoundPlayEventByGuid('" + guid + "')", "SoundPlayEventByGuid('" + upper + "')",
                                    std::string("SoundPlayEventByName('/Test/Beep')")})
    {
        EXPECT_EQ(Run("c = " + call + " return ControllerIsPlaying(c)"), Results{"true"}) << call;
        PlaybackController* pNewest = nullptr;
        for (PlaybackController* p = PlaybackController::GetFirst(); p; p = p->GetNext())
            pNewest = p;
        ASSERT_NE(pNewest, nullptr);
        EXPECT_EQ(pNewest->mName, expected) << call;
    }
    EXPECT_EQ(Run("return SoundPlayEventByName('/Test/Nothing'), SoundPlayEventByName(nil)"), (Results{"nil", "nil"}));
    // A GUID text that is the name of a resource of another type is no event.
    Handle<SoundData> tone(Symbol("tone.wav"));
    ASSERT_NE(tone.GetObject(), nullptr);
    EXPECT_EQ(Run("return SoundPlayEventByGuid('tone.wav')"), Results{"nil"});
    EXPECT_NE(tone.GetObject(), nullptr);
    EXPECT_EQ(Run("return select('#', SoundPlayNoReturn('tone.wav')), select('#', SoundPlayAndWait('missing.wav'))"),
              (Results{"0", "0"}));
}

// A studio path names its event whatever its length: the name tables keep the whole path.
TEST_F(AudioScriptApiTest, AnEventWithAVeryLongPathPlaysByName)
{
    SoundSystem::Shutdown();
    const std::string display = "/Long/" + std::string(4200, 'x');
    const std::string project = R"({"banks": [{"file": "Master Bank.bank",
        "samples": [{"tone": {"hz": 440, "seconds": 0.25, "amplitude": 0.5}}],
        "events": [{"path": "event:)" + display + R"(", "sample": 0}]},
        {"file": "Master Bank.strings.bank", "strings": true}]})";
    PutProject(project.c_str());
    SoundSystem::Initialize();
    ASSERT_TRUE(SoundSystem::Get()->IsEventSystemActive());
    EXPECT_EQ(SoundSystem::Get()->GetSoundEventGuidFromDisplayName(Symbol(display.c_str())),
              GuidName("event:" + display));
    EXPECT_EQ(Run("c = SoundPlayEventByName('" + display + "') return ControllerIsPlaying(c)"), Results{"true"});
}

// An event name or sound the live sound system does not know gives nil and one console line
// naming it; a known one says nothing.
TEST_F(AudioScriptApiTest, UnknownEventsAndSoundsAreNamedOnTheConsole)
{
    const std::vector<std::pair<std::string, std::string>> kCases = {
        {"return SoundPlayEventByName('/Test/Nothing')", "SoundPlayEventByName: no sound event /Test/Nothing"},
        {"return SoundPlayEventByName('/Test/Beep')", ""},
        {"return SoundPlay('missing.wav')", "SoundPlay: no sound missing.wav"},
        {"return SoundPlay('tone.wav')", ""},
    };
    for (const auto& [call, expected] : kCases)
    {
        consoletest::ConsoleLines console;
        Run(call);
        const std::vector<std::string> lines = console.Matching("ScriptError", ":");
        EXPECT_EQ(lines, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected}) << call;
    }
}

// Volume counts as a number or a text that reads as one; other values leave the full volume,
// and more than full is full.
TEST_F(AudioScriptApiTest, SoundVolumeArguments)
{
    const struct
    {
        const char* mpCall;
        const char* mpContribution;
    } cases[] = {
        {"SoundPlay('tone.wav', 0.5)", "0.5"},
        {"SoundPlay('tone.wav', '0.5')", "0.5"},
        {"SoundPlay('tone.wav', {})", "1"},
        {"SoundPlay('tone.wav', 2.0)", "1"},
        {"SoundPlay('tone.wav', 1, 2)", "0"},
        {"SoundPlayEventByName('/Test/Beep', '0.25')", "0.25"},
        {"SoundPlayEventByName('/Test/Beep', true)", "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(std::string("return ControllerGetContribution(") + c.mpCall + ")"), Results{c.mpContribution})
            << c.mpCall;
}

// Argument 5 sets the streamed flag and a call without it clears it; argument 6 is the bus the
// request carries, the controller keeps the sound's name.
TEST_F(AudioScriptApiTest, SoundPlayStreamedFlagAndName)
{
    Handle<SoundData> tone(Symbol("tone.wav"));
    ASSERT_NE(tone.GetObject(), nullptr);
    Run("SoundPlay('tone.wav', 1, 0, nil, true)");
    EXPECT_TRUE(tone.GetObject()->IsStreamed());
    Run("SoundPlay('tone.wav', 1, 0, nil)");
    EXPECT_FALSE(tone.GetObject()->IsStreamed());
    EXPECT_EQ(Run("s = SoundPlay('tone.wav', 1, 0, nil, false, 'line') return ControllerFind('line'), ControllerFind('tone.wav') ~= nil"),
              (Results{"nil", "true"}));
}

// Steering a sound through its controller: a controller that plays no sound (or none at all)
// does nothing and reads 0; the pause-threshold call gives its arguments back.
TEST_F(AudioScriptApiTest, SteeringFunctionsNeedASoundsController)
{
    Ptr<PlaybackController> plain(new PlaybackController());
    plain->SetName(Symbol("plain"));
    EXPECT_EQ(Run("p = ControllerFind('plain') SoundSetPitch(p, 2) SoundStopWithCoda(p) SoundRawSetTime(p, 1) "
                  "SoundRawAdjustTime(p, 1) return SoundGetRawTime(p), SoundGetRawTime(nil)"),
              (Results{"0", "0"}));
    EXPECT_EQ(Run("s = SoundPlay('tone.wav') SoundSetPitch(s, 1.5) SoundRawAdjustTime(s, -1) "
                  "return type(SoundGetRawTime(s))"),
              Results{"number"});
    EXPECT_EQ(Run("return SoundSystemSetAudioThreadPauseThreshold(30, 'x')"), (Results{"30", "x"}));
    EXPECT_EQ(Run("return select('#', SoundDebugDumpMessageQueueStatistics(1, 2)), "
                  "select('#', SoundSystemActivateAdvancedFeatures('a'))"),
              (Results{"0", "0"}));
    Run("SoundStopWithCoda(s)");
    Run("SoundLoadEventBank('Master Bank') SoundUnloadEventBank('Master Bank') SoundLoadEventBank(nil)");
}

// A thread's event play and wait goes on in the frame the event ends.
TEST_F(AudioScriptApiTest, EventPlayAndWaitResumesInTheFrameTheEventEnds)
{
    ScriptManager::RunTextAsThread("SoundPlayEventByNameAndWait('/Test/Nothing') quick = true");
    ScriptManager::RunTextAsThread("SoundPlayEventByNameAndWait('/Test/Beep', 0.5) done = true");
    EXPECT_EQ(Run("return quick, done"), (Results{"true", "nil"}));
    Ptr<PlaybackController> controller(PlaybackController::GetFirst());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->mEffectiveContribution, 0.5f);
    int frame = 0;
    for (; frame < 60; ++frame)
    {
        Frame(0.033f);
        const std::string expected = controller->IsActive() ? "nil" : "true";
        EXPECT_EQ(Run("return done"), Results{expected}) << "frame " << frame;
        if (!controller->IsActive())
            break;
    }
    EXPECT_LT(frame, 60) << "the event never ended";
}

// A file's length is measured on the audio thread: the controller of its first play holds the
// stand-in length until the answer arrives, then the file's; a later play has it at once.
TEST_F(AudioScriptApiTest, SoundPlayControllerTakesTheFileLengthOnceMeasured)
{
    std::vector<float> samples(17640, 0.25f); // 0.4 s at 44.1 kHz
    std::string wav;
    HostAudio::WriteWav16(samples.data(), uint32_t(samples.size()), 1, 44100, wav);
    mpLocation->Put("lantern.wav", wav);
    EXPECT_EQ(Run("c = SoundPlay('lantern.wav') return ControllerGetLength(c)"), Results{"1000"});
    ASSERT_TRUE(WaitFor([&] {
        SoundSystem::Get()->FrameBegin();
        return Run("return ControllerGetLength(c) < 1000") == Results{"true"};
    }));
    EXPECT_EQ(Run("return math.abs(ControllerGetLength(c) - 0.4) < 1e-6"), Results{"true"});
    EXPECT_EQ(Run("return math.abs(ControllerGetLength(SoundPlay('lantern.wav')) - 0.4) < 1e-6"), Results{"true"});
}
} // namespace
