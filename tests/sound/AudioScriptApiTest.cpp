// The audio and voice script functions through Lua over a running sound system with the null
// output: volume and fade-in as the controller sees them, the voice flag, and waits that end in
// the frame the sound ends.
#include <cmath>
#include <string>
#include <vector>

#include "animation/PlaybackController.h"
#include "Host/audio/SoundFile.h"
#include "platform/GameLogic.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiRegistration.h"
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
        ShutdownGameLogic();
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
    Run("c = AudioPlay('tone.wav', 1, 2)");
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
} // namespace
