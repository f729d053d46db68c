// The real executable, headless, on the sample game as the build writes it (scripts enciphered,
// the scene written by the engine's own writer), for the first 120 frames of the play-through
// (PlaythroughTest plays it to its end): the boot script opens the sample scene, the console
// shows its agents being set up, and the frame limit ends the run.
#include "support/RunOutput.h"
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Host/audio/AudioMemory.h"
#include "Host/audio/SoundFile.h"
#include "host/HostOsTestSupport.h"
#include "meta/EventLoggerEvent.h"
#include "save/EventStorage.h"
#include "script/ScriptTestUtil.h"
#include "scene/WalkBoxes.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamTestUtil.h"

namespace
{
using HostTest::ScratchFolder;

// The null output's capture of a run, a stereo mix.
void ReadCapture(const std::string& path, const std::string& output, HostAudio::DecodedSound& mix)
{
    const std::string wav = RunOutput::ReadWholeFile(path);
    ASSERT_EQ(HostAudio::DecodeSoundFile(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), mix),
              HostAudio::DecodeResult::Ok)
        << output;
    ASSERT_EQ(mix.mChannels, 2);
}

// A copy of the game's data for one test. Other tests run the engine on the same folder at the
// same time and may be writing a file there (written under a temporary name, then renamed): an
// entry that goes away while it is copied is skipped instead of failing the copy.
void CopyGameData(const std::string& from, const std::string& to)
{
    namespace fs = std::filesystem;
    fs::create_directories(to);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
    {
        const fs::path target = fs::path(to) / fs::relative(it->path(), from);
        std::error_code entry;
        if (it->is_directory(entry))
            fs::create_directories(target, entry);
        else if (it->is_regular_file(entry))
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, entry);
    }
}

class SampleGameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::string binary = std::string(ENGINE_BINARY_DIR) + "/bin/GameEngine";
        mData = std::string(ENGINE_BINARY_DIR) + "/sample-data";
        if (access(binary.c_str(), X_OK) != 0 || access((mData + "/sample.scene").c_str(), R_OK) != 0)
            GTEST_SKIP() << "no engine executable or sample data built";
        ASSERT_FALSE(mScratch.Path().empty());
        std::filesystem::create_directories(mScratch / "bin");
        std::filesystem::create_directories(mScratch / "run");
        // A name of its own: no other run holds its single-instance lock.
        mCopy = mScratch / "bin/GameEngineSample";
        std::filesystem::copy_file(binary, mCopy);
    }

    int Run(int frames, std::string& output, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> environment = {"ENGINE_HEADLESS=1",
                                                      "ENGINE_GAME_DATA=" + mData,
                                                      "KESTRUNE_DOCUMENTS_DIR=" + (mScratch / "Documents"),
                                                      "KESTRUNE_REGISTRY_FILE=" + (mScratch / "registry"),
                                                      "KESTRUNE_RUNTIME_DIR=" + (mScratch / "run"),
                                                      "ENGINE_FRAME_LIMIT=" + std::to_string(frames)};
        environment.insert(environment.end(), extra.begin(), extra.end());
        std::string command = "cd '" + mScratch.Path() + "' && env";
        for (const std::string& e : environment)
            command += " '" + e + "'";
        command += " '" + mCopy + "' >'" + (mScratch / "out.txt") + "' 2>&1";
        const int status = std::system(command.c_str());
        output = RunOutput::ReadWholeFile(mScratch / "out.txt");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs on a copy of the built data whose boot script is the source, enciphered as the build
    // enciphers the sample's.
    void UseBootScript(const std::string& source)
    {
        const std::string data = mScratch / "data";
        CopyGameData(mData, data);
        const std::vector<uint8_t> bytes = scripttest::EncipherText(source);
        std::ofstream(data + "/_boot.lua", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        mData = data;
    }

    ScratchFolder mScratch;
    std::string mCopy;
    std::string mData;
};
} // namespace

TEST_F(SampleGameTest, TheBootScriptOpensTheSceneAndEndsTheRun)
{
    std::string output;
    ASSERT_EQ(Run(120, output), 0) << output;
    // The scene's own agent, the hero, the zone, the camera and viewport agents, the speaker,
    // the music agent, the box, its floor, the sun's two lights, the caption and the sparks; then
    // the transient marker that the boot script creates. Each is named by the boot script's
    // set-up callback as the engine sets it up.
    const std::string kSetUp = "[0 ScriptOutput] Sample game: set up ";
    std::vector<std::string> setUp = RunOutput::LinesStartingWith(output, kSetUp);
    for (std::string& line : setUp)
        line = line.substr(kSetUp.size());
    setUp.resize(std::min<size_t>(setUp.size(), 14));
    EXPECT_EQ(setUp, (std::vector<std::string>{"sample.scene", "hero", "zone", "cam_sample", "picture", "speaker",
                                               "music", "box", "floor", "sun", "sunlight", "caption", "sparks",
                                               "marker"}))
        << output;
    // Headless frames advance a fixed step: 120 frames are 3.96 s of game time.
    EXPECT_NE(output.find("headless, 120 frame(s) in 1 engine life(s), 3.96 s of game time, exit code 0"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("ScriptError"), std::string::npos) << output;
}

// The boot script makes "english.langdb" the language database and shows the game language, then
// the hero says the two lines of "sample_lines.chore": as each comes up, the subtitle callback
// shows its speaker and text (the bracketed comment stripped) and puts them on the caption.
TEST_F(SampleGameTest, TheBootScriptShowsEachLineAsItsSubtitleComesUp)
{
    std::string output;
    ASSERT_EQ(Run(120, output), 0) << output;
    const std::vector<std::string> language = RunOutput::LinesStartingWith(output, "Sample game: language ");
    ASSERT_FALSE(language.empty()) << output;
    EXPECT_EQ(language[0], "Sample game: language english") << output;
    std::vector<std::string> lines = RunOutput::LinesStartingWith(output, "Sample game: line ");
    lines.resize(std::min<size_t>(lines.size(), 2));
    EXPECT_EQ(lines, (std::vector<std::string>{"Sample game: line Guide: Welcome to the sample.",
                                               "Sample game: line Hero: Glad to be here."}))
        << output;
    // The second line comes up half a second after the first, while the hero idles on.
    const size_t first = output.find("Sample game: line Guide");
    const size_t second = output.find("Sample game: line Hero");
    ASSERT_NE(second, std::string::npos);
    EXPECT_GE(std::count(output.begin() + std::ptrdiff_t(first), output.begin() + std::ptrdiff_t(second), '\n'), 10);
    EXPECT_EQ(output.find("ScriptError"), std::string::npos) << output;
}

// The scene's music (its music interface agent plays /Sample/Music: after a lead of 0.3 s of
// silence, a 220 Hz tone at a quarter of full scale) is the first sound of the capture, centred;
// 0.15 s later the speaker's looping 3D chime (660 Hz, after a lead of 0.45 s) joins it from
// where the speaker stands, left of the camera (the scene's +x is on the left): the channels
// differ by the chime alone, the left louder.
TEST_F(SampleGameTest, TheScenesMusicAndItsPlacedSpeakerAreInTheNullOutputsCapture)
{
    const std::string capture = mScratch / "capture.wav";
    std::string output;
    ASSERT_EQ(Run(120, output, {"KR_AUDIO_OUTPUT=null", "KR_AUDIO_CAPTURE=" + capture}), 0) << output;
    HostAudio::DecodedSound mix;
    ASSERT_NO_FATAL_FAILURE(ReadCapture(capture, output, mix));

    uint32_t start = 0;
    while (start < mix.mFrames && mix.mpSamples[2 * start] == 0.0f)
        ++start;
    ASSERT_LT(start, mix.mFrames) << "the capture is silent";
    // The music alone: up to the chime, 0.15 s (7,200 frames) in.
    const uint32_t musicTo = start + 6000;
    ASSERT_GT(mix.mFrames, start + 48000) << "the capture ends before the chime is heard";
    float peak = 0.0f;
    int32_t rises = 0;
    uint32_t firstRise = 0, lastRise = 0;
    for (uint32_t i = start; i + 1 < musicTo; ++i)
    {
        peak = std::max(peak, std::fabs(mix.mpSamples[2 * i]));
        if (mix.mpSamples[2 * i] <= 0.0f && mix.mpSamples[2 * (i + 1)] > 0.0f)
        {
            firstRise = rises++ == 0 ? i : firstRise;
            lastRise = i;
        }
        ASSERT_EQ(mix.mpSamples[2 * i], mix.mpSamples[2 * i + 1]) << "centred, frame " << i;
    }
    EXPECT_NEAR(peak, 0.25f, 0.01f) << "the music's level";
    ASSERT_GE(rises, 10) << "the music's pitch";
    EXPECT_NEAR(double(rises - 1) * 48000.0 / double(lastRise - firstRise), 220.0, 2.0) << "the music's pitch";

    // The speaker's chime: where the channels first differ (the centred music cancels in their
    // difference), a 660 Hz tone for 0.15 s, and more of it on the left.
    const auto difference = [&](uint32_t i) { return mix.mpSamples[2 * i] - mix.mpSamples[2 * i + 1]; };
    uint32_t chime = musicTo;
    while (chime < mix.mFrames && std::fabs(difference(chime)) < 1e-3f)
        ++chime;
    ASSERT_LT(chime + 7200, mix.mFrames) << "the channels never differ: the speaker is not placed";
    double leftPower = 0.0, rightPower = 0.0;
    int32_t chimeRises = 0;
    uint32_t firstChimeRise = 0, lastChimeRise = 0;
    for (uint32_t i = chime; i + 1 < chime + 6000; ++i)
    {
        if (difference(i) <= 0.0f && difference(i + 1) > 0.0f)
        {
            firstChimeRise = chimeRises++ == 0 ? i : firstChimeRise;
            lastChimeRise = i;
        }
        leftPower += double(mix.mpSamples[2 * i]) * double(mix.mpSamples[2 * i]);
        rightPower += double(mix.mpSamples[2 * i + 1]) * double(mix.mpSamples[2 * i + 1]);
    }
    ASSERT_GE(chimeRises, 10) << "the chime's pitch";
    EXPECT_NEAR(double(chimeRises - 1) * 48000.0 / double(lastChimeRise - firstChimeRise), 660.0, 5.0)
        << "the chime's pitch";
    EXPECT_GT(leftPower, rightPower * 1.03) << "the speaker stands left of the listener";
    HostAudio::AudioFree(mix.mpSamples);
}

TEST_F(SampleGameTest, AFrameLimitBelowTheBootThreadStillEndsCleanly)
{
    std::string output;
    ASSERT_EQ(Run(2, output), 0) << output;
    // The scene's thirteen agents and the three the boot script makes (the marker and the two
    // choice texts).
    EXPECT_EQ(RunOutput::LinesStartingWith(output, "[0 ScriptOutput] Sample game: set up ").size(), 16u) << output;
    EXPECT_NE(output.find("headless, 2 frame(s) in 1 engine life(s)"), std::string::npos) << output;
}

// The run leaves its session event log in the user folder: the boot time, the scene opened by
// the boot script and the shutdown, read back from "session_<id>.estore".
TEST_F(SampleGameTest, TheRunLeavesItsSessionEventLog)
{
    std::string output;
    ASSERT_EQ(Run(120, output), 0) << output;
    const std::string folder = mScratch / "Documents/Kestrune Games/sample-data";
    std::string storePath;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        const std::string name = entry.path().filename().string();
        if (name.rfind("session_", 0) == 0 && entry.path().extension() == ".estore")
            storePath = entry.path().string();
    }
    ASSERT_FALSE(storePath.empty()) << "no session store in " << folder;
    const std::string stem = std::filesystem::path(storePath).stem().string();
    const int64_t session = std::stoll(stem.substr(std::string("session_").size()));

    std::ifstream in(storePath, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MetaStream stream;
    ASSERT_TRUE(stream.Attach(StreamOf(bytes), eMetaStreamMode_Read, nullptr));
    EventStorage storage;
    ASSERT_EQ(MetaSerialize::SerializeObject(stream, &storage, GetMetaClassDescription<EventStorage>()), eMetaOp_Succeed);

    int64_t bootTime = -1;
    bool sceneOpened = false;
    bool shutDown = false;
    for (EventStorage::EventIterator it = storage.Begin(); !it.IsEnd(); ++it)
    {
        const EventLoggerEvent* e = it.GetEvent();
        if (const EventLoggerEvent::KeyGroup* g = e->FindKeyGroup(Symbol("Time On Boot")))
            bootTime = g->mpFirst->AsInt64();
        if (const EventLoggerEvent::KeyGroup* g = e->FindKeyGroup(Symbol("Scene Open")))
            sceneOpened = sceneOpened || g->mpFirst->AsSymbol() == Symbol("sample") ||
                          g->mpFirst->AsSymbol() == Symbol("sample.scene");
        shutDown = shutDown || e->FindKeyGroup(Symbol("Engine Shutdown")) != nullptr;
    }
    EXPECT_EQ(bootTime, session);
    EXPECT_TRUE(sceneOpened);
    EXPECT_TRUE(shutDown);
}

// The boot script keeps a log of its own: it makes a store, logs its boot into it, finds the
// event again and lists the property files beside it, in byte order.
TEST_F(SampleGameTest, TheBootScriptReadsBackItsOwnEventLogAndListsItsFiles)
{
    std::string output;
    ASSERT_EQ(Run(120, output), 0) << output;
    EXPECT_EQ(RunOutput::LinesStartingWith(output, "Sample game: boot events logged"),
              std::vector<std::string>{"Sample game: boot events logged 1"})
        << output;
    const std::vector<std::string> listing = RunOutput::LinesStartingWith(output, "Sample game: property files ");
    ASSERT_EQ(listing.size(), 1u) << output;
    std::vector<std::string> names;
    std::istringstream list(listing[0].substr(std::string("Sample game: property files ").size()));
    for (std::string name; std::getline(list, name, ',');)
        names.push_back(name[0] == ' ' ? name.substr(1) : name);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << listing[0];
    EXPECT_NE(std::find(names.begin(), names.end(), "project.prop"), names.end()) << listing[0];
    EXPECT_NE(std::find(names.begin(), names.end(), "module_null.prop"), names.end()) << listing[0];
    for (const std::string& name : names)
        EXPECT_EQ(name.substr(name.size() - 5), ".prop") << name;
    EXPECT_EQ(std::find(names.begin(), names.end(), "_boot.lua"), names.end()) << listing[0];
    EXPECT_EQ(output.find("ScriptError"), std::string::npos) << output;
}

// The sample scene names "sample.wbox" (two quads, written by tools/SampleAssets): the run
// reports no load error for it, and the file loads as four triangles.
TEST_F(SampleGameTest, TheSceneLoadsItsWalkBoxes)
{
    std::string output;
    ASSERT_EQ(Run(120, output), 0) << output;
    EXPECT_EQ(output.find("Failed to load sample.wbox"), std::string::npos) << output;

    std::ifstream in(mData + "/sample.wbox", std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    MetaStream stream;
    ASSERT_TRUE(stream.Attach(StreamOf(bytes, "sample.wbox"), eMetaStreamMode_Read, nullptr));
    WalkBoxes floor;
    ASSERT_EQ(MetaSerialize::SerializeObject(stream, &floor, GetMetaClassDescription<WalkBoxes>()), eMetaOp_Succeed);
    EXPECT_EQ(floor.mTris.GetSize(), 4);
    EXPECT_EQ(floor.mQuads.GetSize(), 0);
    EXPECT_EQ(floor.mVerts.GetSize(), 6);
}

// Each line of the dialog comes up as a subtitle of the dialog's run, with its speaker, when its
// exchange's chore reaches it, and goes when that stretch is over: the greeting's two lines one
// after the other, then the line of the choice taken; each exchange's lines make one sequence.
// Texts are read in the destroy callback too, while the subtitle still exists.
TEST_F(SampleGameTest, DialogLinesComeAndGoAsSubtitlesOfTheirRun)
{
    if (access((mData + "/sample.dlog").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no sample dialog built";
    UseBootScript(R"(
function Shown(id)
  Print(string.format("Check frame %d shown %s: %s of %s", GetFrameNumber(), SubtitleGetPrefix(id),
                      SubtitleGetText(id), tostring(SubtitleGetDlgInstanceID(id))))
end
function Hidden(id)
  Print(string.format("Check frame %d hidden %s", GetFrameNumber(), SubtitleGetText(id)))
end
function Begins(id)
  Print(string.format("Check frame %d begins %s", GetFrameNumber(), SubtitleGetText(id)))
end
function Ends(id)
  Print(string.format("Check frame %d ends %s", GetFrameNumber(), SubtitleGetText(id)))
end
function Offered(id)
  local ask = DlgFindNode("sample", "Ask")
  for _, choice in ipairs(DlgGetChoices(id)) do
    if choice["Choice Object ID"] == ask.NodeID then
      DlgSelectChoice(id, choice["Choice ID"])
    end
  end
end
function Opened()
  SubtitleSetCreateCallback("Shown")
  SubtitleSetDestroyCallback("Hidden")
  SubtitleSetBeginSequenceCallback("Begins")
  SubtitleSetEndSequenceCallback("Ends")
  DlgAddCallbackChoicesAvailable("Offered")
  ThreadStart(function()
    local id = DlgRun("sample", "Start")
    Print("Check dialog " .. tostring(id))
    DlgWait(id)
    Print(string.format("Check frame %d over", GetFrameNumber()))
    EngineQuit()
  end)
end
SceneOpen("sample", "Opened")
)");
    std::string output;
    ASSERT_EQ(Run(400, output), 0) << output;
    std::vector<std::string> checks;
    for (const std::string& line : RunOutput::LinesStartingWith(output, "[0 ScriptOutput] Check "))
        checks.push_back(line.substr(sizeof("[0 ScriptOutput] Check ") - 1));
    ASSERT_FALSE(checks.empty()) << output;
    ASSERT_EQ(checks[0].rfind("dialog ", 0), 0u) << output;
    const std::string run = checks[0].substr(sizeof("dialog ") - 1);
    ASSERT_NE(run, "-1") << "the data as built select the node-graph dialog system\n" << output;

    // Each line as it was shown (speaker, text and run) and the frames it came up and went.
    struct Shown
    {
        std::string mLine;
        int mUp = -1;
        int mGone = -1;
    };
    std::vector<Shown> lines;
    std::vector<std::string> sequences;
    int over = -1;
    for (size_t i = 1; i < checks.size(); ++i)
    {
        int frame = -1;
        int used = 0;
        ASSERT_EQ(std::sscanf(checks[i].c_str(), "frame %d %n", &frame, &used), 1) << checks[i];
        const std::string event = checks[i].substr(size_t(used));
        if (event.rfind("shown ", 0) == 0)
            lines.push_back({event.substr(6), frame, -1});
        else if (event.rfind("hidden ", 0) == 0)
        {
            for (Shown& line : lines)
                if (line.mGone < 0 && line.mLine.find(": " + event.substr(7) + " of ") != std::string::npos)
                    line.mGone = frame;
        }
        else if (event == "over")
            over = frame;
        else
            sequences.push_back(event);
    }
    ASSERT_EQ(lines.size(), 3u) << output;
    EXPECT_EQ(lines[0].mLine, "Guide: Hello, traveller. of " + run);
    EXPECT_EQ(lines[1].mLine, "Guide: Welcome to the sample. of " + run);
    EXPECT_EQ(lines[2].mLine, "Hero: I came to ask about the road north. of " + run);
    // A line stays up for its second (about thirty 33 ms frames); the greeting's second line
    // comes up as its first goes; the run is over once the last line has gone.
    for (const Shown& line : lines)
        EXPECT_NEAR(line.mGone - line.mUp, 30, 2) << line.mLine << "\n" << output;
    EXPECT_EQ(lines[1].mUp, lines[0].mGone) << output;
    EXPECT_GT(lines[2].mUp, lines[1].mGone) << output;
    EXPECT_GE(over, lines[2].mGone) << output;
    // Each exchange's lines are one sequence: it begins with its first line and ends with its last.
    EXPECT_EQ(sequences, (std::vector<std::string>{"begins Hello, traveller.", "ends Welcome to the sample.",
                                                   "begins I came to ask about the road north.",
                                                   "ends I came to ask about the road north."}))
        << output;
    EXPECT_EQ(output.find("ScriptError"), std::string::npos) << output;
}

// From the moment the scene is open (in its open callback and the frames after), scripts find
// its agents, its camera and the agents they make: each call answers the agent's script object.
TEST_F(SampleGameTest, AgentsAreFoundFromTheMomentTheSceneOpens)
{
    UseBootScript(R"(
local function name(agent)
  return agent and AgentGetName(agent) or "nil"
end
local function check(when)
  local names = {}
  for _, agent in ipairs(SceneGetAgents("sample")) do
    names[#names + 1] = AgentGetName(agent)
  end
  table.sort(names)
  Print(string.format("Check %s: find %s, exists %s, camera %s, agents %s", when, name(AgentFind("hero")),
                      tostring(AgentExists("hero")), name(SceneGetCamera("sample")), table.concat(names, " ")))
end
function Opened()
  check("open")
  Print("Check made " .. name(AgentCreate("made", "module_null.prop")))
  ThreadStart(function()
    for frame = 1, 2 do
      WaitForNextFrame()
      check("frame " .. frame)
    end
    EngineQuit()
  end)
end
SceneOpen("sample", "Opened")
)");
    std::string output;
    ASSERT_EQ(Run(60, output), 0) << output;
    const std::string agents = "box cam_sample caption floor hero music picture sample.scene sparks speaker sun sunlight zone";
    EXPECT_EQ(RunOutput::LinesStartingWith(output, "[0 ScriptOutput] Check "),
              (std::vector<std::string>{
                  "[0 ScriptOutput] Check open: find hero, exists true, camera cam_sample, agents " + agents,
                  "[0 ScriptOutput] Check made made",
                  "[0 ScriptOutput] Check frame 1: find hero, exists true, camera cam_sample, agents box cam_sample "
                  "caption floor hero made music picture sample.scene sparks speaker sun sunlight zone",
                  "[0 ScriptOutput] Check frame 2: find hero, exists true, camera cam_sample, agents box cam_sample "
                  "caption floor hero made music picture sample.scene sparks speaker sun sunlight zone"}))
        << output;
    EXPECT_EQ(output.find("ScriptError"), std::string::npos) << output;
}

// The hero's idle is "sample_wave.chore" (set in "sample_hero.prop" by tools/SampleScene): once
// the scene is open the boot script shows, every frame, the controller found by the chore's name,
// which is the hero's walk-animator idle controller, with its time and length. The idle starts
// at a random point and runs at a random scale in [0.85, 1.15): after the frame that starts it,
// its time moves by one fixed step a frame.
TEST_F(SampleGameTest, TheRunShowsTheHerosIdleChoreEveryFrame)
{
    std::string output;
    ASSERT_EQ(Run(120, output), 0) << output;
    const std::string prefix = "Sample game: hero idles with sample_wave.chore at ";
    const std::vector<std::string> lines = RunOutput::LinesStartingWith(output, "Sample game: ");
    std::vector<float> times;
    for (const std::string& line : lines)
    {
        if (line.rfind("Sample game: hero idles", 0) != 0 && line.rfind("Sample game: idle", 0) != 0 &&
            line.rfind("Sample game: no idle", 0) != 0)
            continue;
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        float time = -1.0f;
        char rest[32] = {};
        ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "%f of %31[^\n]", &time, rest), 2) << line;
        EXPECT_STREQ(rest, "2.0 s") << line;
        times.push_back(time);
    }
    // The first nine frames after the scene opened.
    ASSERT_EQ(times.size(), 9u) << output;
    EXPECT_GE(times[0], 0.0f);
    const float step = times[1] - times[0];
    EXPECT_GE(step, 0.033f * 0.85f - 0.002f);
    EXPECT_LE(step, 0.033f * 1.15f + 0.002f);
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR(times[i] - times[i - 1], step, 0.0015f) << "frame " << i;
    EXPECT_EQ(output.find("ScriptError"), std::string::npos) << output;
}

// Once the scene is open the boot script names its agents, creates the marker and sends it on a
// one-second gravity hop to where the hero will walk; the done-moving callback reports the
// landing a second of game time later (30 frames of 33 ms), where the hop ends.
TEST_F(SampleGameTest, TheMarkerHopsToItsPlaceAndTheScriptHearsItLand)
{
    std::string output;
    ASSERT_EQ(Run(120, output), 0) << output;
    EXPECT_EQ(RunOutput::LinesStartingWith(output, "Sample game: agents "),
              (std::vector<std::string>{"Sample game: agents box, cam_sample, caption, floor, hero, music, picture, sample.scene, sparks, speaker, sun, sunlight, zone"}))
        << output;
    const std::vector<std::string> hops = RunOutput::LinesStartingWith(output, "Sample game: marker hops from frame ");
    const std::vector<std::string> landings = RunOutput::LinesStartingWith(output, "Sample game: marker landed at ");
    ASSERT_EQ(hops.size(), 1u) << output;
    ASSERT_EQ(landings.size(), 1u) << output;
    int from = -1, at = -1;
    float x = 0, y = 0, z = 0;
    ASSERT_EQ(std::sscanf(hops[0].c_str(), "Sample game: marker hops from frame %d", &from), 1);
    ASSERT_EQ(std::sscanf(landings[0].c_str(), "Sample game: marker landed at %f, %f, %f at frame %d", &x, &y, &z, &at), 4)
        << landings[0];
    EXPECT_FLOAT_EQ(x, 1.9f);
    EXPECT_FLOAT_EQ(y, 0.0f);
    EXPECT_FLOAT_EQ(z, 0.9f);
    EXPECT_GE(at - from, 29) << output;
    EXPECT_LE(at - from, 35) << output;
    EXPECT_EQ(output.find("ScriptError"), std::string::npos) << output;
}
