// The real executable, headless, on the sample game as the build writes it (scripts enciphered,
// the scene written by the engine's own writer): the boot script opens the sample scene, the
// console shows its agents being set up, and the boot thread ends the run after a few frames.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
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

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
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

// The null output's capture of a run, a stereo mix.
void ReadCapture(const std::string& path, const std::string& output, HostAudio::DecodedSound& mix)
{
    const std::string wav = ReadText(path);
    ASSERT_EQ(HostAudio::DecodeSoundFile(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), mix),
              HostAudio::DecodeResult::Ok)
        << output;
    ASSERT_EQ(mix.mChannels, 2);
}

// The bank's beep as the builder stores it: a 440 Hz tone at half scale, 16-bit.
void BankBeep(HostAudio::DecodedSound& beep)
{
    std::vector<float> tone(12000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.5 * std::sin(2.0 * 3.14159265358979323846 * 440.0 * double(i) / 48000.0));
    std::string beepWav;
    HostAudio::WriteWav16(tone.data(), uint32_t(tone.size()), 1, 48000, beepWav);
    ASSERT_EQ(HostAudio::DecodeSoundFile(reinterpret_cast<const uint8_t*>(beepWav.data()), beepWav.size(), beep),
              HostAudio::DecodeResult::Ok);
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
        output = ReadText(mScratch / "out.txt");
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
    // the music agent, the box, its floor, the light, the caption and the sparks; the transient
    // marker only when the boot script creates it.
    EXPECT_EQ(LinesStartingWith(output, "[2 Scene] Setting up agent "),
              (std::vector<std::string>{"[2 Scene] Setting up agent sample.scene", "[2 Scene] Setting up agent hero",
                                        "[2 Scene] Setting up agent zone", "[2 Scene] Setting up agent cam_sample",
                                        "[2 Scene] Setting up agent picture", "[2 Scene] Setting up agent speaker",
                                        "[2 Scene] Setting up agent music", "[2 Scene] Setting up agent box",
                                         "[2 Scene] Setting up agent floor", "[2 Scene] Setting up agent sun",
                                         "[2 Scene] Setting up agent caption", "[2 Scene] Setting up agent sparks",
                                         "[2 Scene] Setting up agent marker"}))
        << output;
    // The boot thread waits three frames after the boot frame, then for the hero's one-second
    // hop, and twelve for the speaker's beep, then quits: the same every run, since headless
    // frames advance a fixed step.
    EXPECT_NE(output.find("headless, 46 frame(s) in 1 engine life(s), 1.52 s of game time, exit code 0"),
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
    EXPECT_EQ(LinesStartingWith(output, "Sample game: language "), std::vector<std::string>{"Sample game: language english"})
        << output;
    EXPECT_EQ(LinesStartingWith(output, "Sample game: line "),
              (std::vector<std::string>{"Sample game: line Guide: Welcome to the sample.",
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
    EXPECT_EQ(LinesStartingWith(output, "[2 Scene] Setting up agent ").size(), 13u) << output;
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
    const std::string data = mScratch / "data";
    CopyGameData(mData, data);
    std::ofstream(data + "/sample_event_log_demo.txt") << "on";
    mData = data;
    std::string output;
    ASSERT_EQ(Run(120, output), 0) << output;
    EXPECT_EQ(LinesStartingWith(output, "Sample game: boot events logged"),
              std::vector<std::string>{"Sample game: boot events logged 1"})
        << output;
    const std::vector<std::string> listing = LinesStartingWith(output, "Sample game: property files ");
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

// Asked by its data, the boot script saves "slot1", changes its counter and loads the save: the
// world is reset, the boot script runs again with "loaded" true and finds the saved counter.
TEST_F(SampleGameTest, TheBootScriptSavesAndLoadsItsCounter)
{
    const std::string data = mScratch / "data";
    CopyGameData(mData, data);
    std::ofstream(data + "/sample_save_demo.txt") << "on";
    mData = data;
    std::string output;
    ASSERT_EQ(Run(1000, output), 0) << output;
    EXPECT_NE(output.find("Sample game: saved slot1.bundle"), std::string::npos) << output;
    EXPECT_NE(output.find("Sample game: restored counter 1"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::exists(mScratch / "Documents/Kestrune Games/data/slot1.bundle")) << output;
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

// Asked by its data, the boot script plays "sample.dlog" on the data as built (which select the
// node-graph dialog system): the greeting's lines as the exchange begins, then "Ask" picked from
// the offered choices and its line, never the other answer's; the game quits once the dialog is
// over. Each exchange speaks through its chore, so every dialog line also comes up as a
// subtitle, with its speaker, once its exchange has begun.
TEST_F(SampleGameTest, TheBootScriptPlaysTheSampleDialog)
{
    // The built data select the node-graph dialog system themselves.
    if (access((mData + "/sample.dlog").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no sample dialog built";
    ASSERT_EQ(access((mData + "/dialog_system_info.prop").c_str(), R_OK), 0) << "the built data select the dialog system";
    const std::string data = mScratch / "data";
    CopyGameData(mData, data);
    std::ofstream(data + "/sample_dialog_demo.txt") << "on";
    mData = data;
    std::string output;
    ASSERT_EQ(Run(1000, output), 0) << output;
    const size_t hello = output.find("Sample game: says Hello, traveller.");
    const size_t welcome = output.find("Sample game: says Welcome to the sample.");
    const size_t pick = output.find("Sample game: picks Ask");
    const size_t asked = output.find("Sample game: says I came to ask about the road north.");
    const size_t over = output.find("Sample game: dialog over");
    ASSERT_NE(hello, std::string::npos) << output;
    ASSERT_NE(welcome, std::string::npos) << output;
    ASSERT_NE(pick, std::string::npos) << output;
    ASSERT_NE(asked, std::string::npos) << output;
    ASSERT_NE(over, std::string::npos) << output;
    EXPECT_LT(hello, welcome);
    EXPECT_LT(welcome, pick);
    EXPECT_LT(pick, asked);
    EXPECT_LT(asked, over);
    EXPECT_EQ(output.find("Farewell, then."), std::string::npos) << output;

    const size_t helloShown = output.find("Sample game: line Guide: Hello, traveller.");
    const size_t askedShown = output.find("Sample game: line Hero: I came to ask about the road north.");
    ASSERT_NE(helloShown, std::string::npos) << output;
    ASSERT_NE(askedShown, std::string::npos) << output;
    EXPECT_LT(hello, helloShown);
    EXPECT_LT(helloShown, pick);
    EXPECT_LT(asked, askedShown);
    EXPECT_LT(askedShown, over);
    // The scene's own chore says "Welcome to the sample." too: the dialog's line is the second.
    const std::vector<std::string> shown = LinesStartingWith(output, "Sample game: line ");
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Sample game: line Guide: Welcome to the sample."), 2) << output;
    // The console names the lines' records by their text, and lines without voice or animation
    // files of their own ask for no file that is missing.
    EXPECT_NE(output.find("[2 Cache] Loaded 2105345.lang\n"), std::string::npos) << output;
    for (const std::string& line : LinesStartingWith(output, "[1 Cache] Failed to load "))
    {
        EXPECT_EQ(line.find(".wav"), std::string::npos) << line;
        EXPECT_EQ(line.find(".anm"), std::string::npos) << line;
        EXPECT_FALSE(std::regex_match(line, std::regex(".* [0-9]{6,}"))) << line;
    }
    EXPECT_EQ(output.find("ScriptError"), std::string::npos) << output;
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
    for (const std::string& line : LinesStartingWith(output, "[0 ScriptOutput] Check "))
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
    const std::string agents = "box cam_sample caption floor hero music picture sample.scene sparks speaker sun zone";
    EXPECT_EQ(LinesStartingWith(output, "[0 ScriptOutput] Check "),
              (std::vector<std::string>{
                  "[0 ScriptOutput] Check open: find hero, exists true, camera cam_sample, agents " + agents,
                  "[0 ScriptOutput] Check made made",
                  "[0 ScriptOutput] Check frame 1: find hero, exists true, camera cam_sample, agents box cam_sample "
                  "caption floor hero made music picture sample.scene sparks speaker sun zone",
                  "[0 ScriptOutput] Check frame 2: find hero, exists true, camera cam_sample, agents box cam_sample "
                  "caption floor hero made music picture sample.scene sparks speaker sun zone"}))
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
    const std::vector<std::string> lines = LinesStartingWith(output, "Sample game: ");
    std::vector<float> times;
    for (const std::string& line : lines)
    {
        if ((line.rfind("Sample game: hero", 0) != 0 && line.rfind("Sample game: idle", 0) != 0 &&
             line.rfind("Sample game: no idle", 0) != 0) ||
            line.rfind("Sample game: hero landed", 0) == 0)
            continue;
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        float time = -1.0f;
        char rest[32] = {};
        ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "%f of %31[^\n]", &time, rest), 2) << line;
        EXPECT_STREQ(rest, "2.0 s") << line;
        times.push_back(time);
    }
    // Frames 1-3, those of the hero's hop and the twelve of the beep, every one after the scene
    // opened.
    ASSERT_EQ(times.size(), 45u) << output;
    EXPECT_GE(times[0], 0.0f);
    EXPECT_FLOAT_EQ(times[1], times[0]);
    const float step = times[2] - times[1];
    EXPECT_GE(step, 0.033f * 0.85f - 0.002f);
    EXPECT_LE(step, 0.033f * 1.15f + 0.002f);
    for (size_t i = 2; i < times.size(); ++i)
        EXPECT_NEAR(times[i] - times[i - 1], step, 0.0015f) << "frame " << i;
    EXPECT_EQ(output.find("ScriptError"), std::string::npos) << output;
}

// Once the scene is open the boot script names its agents, creates the marker and sends the hero
// on a one-second gravity hop to (2, 0, 0); the done-moving callback reports the landing about
// a second of game time later, where the hop ends.
TEST_F(SampleGameTest, TheHeroHopsToItsMarkAndTheScriptHearsItLand)
{
    std::string output;
    ASSERT_EQ(Run(120, output), 0) << output;
    EXPECT_EQ(LinesStartingWith(output, "Sample game: agents "),
              (std::vector<std::string>{"Sample game: agents box, cam_sample, caption, floor, hero, music, picture, sample.scene, sparks, speaker, sun, zone"}))
        << output;
    const std::vector<std::string> lines = LinesStartingWith(output, "Sample game: ");
    const std::string idle = "Sample game: hero idles with sample_wave.chore at ";
    float first = -1.0f;
    float beforeLanding = -1.0f;
    size_t landings = 0;
    for (const std::string& line : lines)
    {
        if (line == "Sample game: hero landed at 2, 0, 0")
            ++landings;
        else if (line.rfind(idle, 0) == 0 && landings == 0)
        {
            const float time = std::stof(line.substr(idle.size()));
            if (first < 0.0f)
                first = time;
            beforeLanding = time;
        }
    }
    EXPECT_EQ(landings, 1u) << output;
    EXPECT_GE(beforeLanding - first, 0.95f) << output;
    EXPECT_LE(beforeLanding - first, 1.15f) << output;
    EXPECT_EQ(output.find("ScriptError"), std::string::npos) << output;
}

namespace
{
// The run's data with a demo switched on (a file of that name in a copy of the data).
void SwitchOn(ScratchFolder& scratch, std::string& data, const char* file)
{
    const std::string copy = scratch / "data";
    if (!std::filesystem::exists(copy))
        CopyGameData(data, copy);
    std::ofstream(copy + "/" + file) << "on";
    data = copy;
}

// The lines after `prefix` of those that start with it, each read with `format` into two values.
std::vector<std::pair<float, float>> ReadPairs(const std::string& output, const std::string& prefix, const char* format)
{
    std::vector<std::pair<float, float>> pairs;
    for (const std::string& line : LinesStartingWith(output, prefix))
    {
        float a = 0.0f, b = 0.0f;
        if (std::sscanf(line.c_str() + prefix.size(), format, &a, &b) == 2)
            pairs.emplace_back(a, b);
    }
    return pairs;
}

int FrameOf(const std::string& output, const std::string& prefix)
{
    const std::vector<std::string> lines = LinesStartingWith(output, prefix);
    return lines.size() == 1 ? std::atoi(lines[0].c_str() + prefix.size()) : -1;
}
} // namespace

// Asked by its data, the boot script walks the landed hero from (2, 0, 0) by path search over
// "sample.wbox" to (1.5, 0, 0.8): the wait ends where the path does, nothing of it left, about a
// second later (the walk is 0.94 long).
TEST_F(SampleGameTest, TheBootScriptWalksTheHeroOverTheWalkBoxes)
{
    SwitchOn(mScratch, mData, "sample_walk_demo.txt");
    std::string output;
    ASSERT_EQ(Run(1000, output), 0) << output;
    const size_t landed = output.find("Sample game: hero landed at 2, 0, 0");
    const size_t walks = output.find("Sample game: hero walks from frame ");
    ASSERT_NE(landed, std::string::npos) << output;
    ASSERT_NE(walks, std::string::npos) << output;
    EXPECT_LT(landed, walks);
    const std::vector<std::string> walked = LinesStartingWith(output, "Sample game: hero walked to ");
    ASSERT_EQ(walked.size(), 1u) << output;
    float x = 0, y = 0, z = 0, left = -1;
    int frame = 0;
    ASSERT_EQ(std::sscanf(walked[0].c_str(), "Sample game: hero walked to %f, %f, %f at frame %d, %f left", &x, &y, &z,
                          &frame, &left),
              5)
        << walked[0];
    EXPECT_FLOAT_EQ(x, 1.5f);
    EXPECT_FLOAT_EQ(y, 0.0f);
    EXPECT_FLOAT_EQ(z, 0.8f);
    EXPECT_EQ(left, 0.0f);
    const int from = FrameOf(output, "Sample game: hero walks from frame ");
    // 33 ms frames: the walk takes a little under a second at the walk animator's speed.
    EXPECT_GE(frame - from, 20) << output;
    EXPECT_LE(frame - from, 40) << output;
    EXPECT_EQ(output.find("ScriptError"), std::string::npos) << output;
}

// Asked by its data, the boot script plays "sample_wave.chore" on the marker: the chore's length
// is 2 s; frame by frame its time advances by one fixed step and the marker's "Sample Wave"
// follows the chore's keys (0 at 0 s, 1 at 1 s, 0 at 2 s, straight between them) one frame
// behind the time shown, as the animation pass writes it after the script has run; the wait
// ends in the frame the chore does. Then the bank's beep at half volume is heard alone in the
// null output's capture (the music and the speaker were stopped at the start), sample for
// sample, and the thread waiting on it resumes once it is over.
TEST_F(SampleGameTest, TheBootScriptPlaysTheWaveChoreAndAHalfVolumeBeep)
{
    SwitchOn(mScratch, mData, "sample_chore_demo.txt");
    const std::string capture = mScratch / "capture.wav";
    std::string output;
    ASSERT_EQ(Run(1000, output, {"KR_AUDIO_OUTPUT=null", "KR_AUDIO_CAPTURE=" + capture}), 0) << output;
    EXPECT_EQ(LinesStartingWith(output, "Sample game: chore length "),
              std::vector<std::string>{"Sample game: chore length 2.000"})
        << output;
    const std::vector<std::pair<float, float>> wave = ReadPairs(output, "Sample game: chore at ", "%f, wave %f");
    ASSERT_GE(wave.size(), 60u) << output;
    EXPECT_EQ(wave.front().first, 0.0f);
    EXPECT_EQ(wave.back().first, 2.0f) << "the last frame shows the chore at its end";
    auto keyed = [](float t) { return t <= 1.0f ? t : 2.0f - t; };
    for (size_t i = 2; i < wave.size(); ++i)
    {
        if (i + 1 < wave.size())
        {
            EXPECT_NEAR(wave[i].first - wave[i - 1].first, 0.033f, 1e-4f) << "line " << i;
        }
        EXPECT_NEAR(wave[i].second, keyed(wave[i - 1].first), 2e-6f) << "line " << i;
    }
    const int over = FrameOf(output, "Sample game: chore over at frame ");
    EXPECT_GT(over, 0) << output;

    // The half-volume beep: the last sound of the capture, after the music was stopped.
    HostAudio::DecodedSound mix;
    ASSERT_NO_FATAL_FAILURE(ReadCapture(capture, output, mix));
    HostAudio::DecodedSound beep;
    ASSERT_NO_FATAL_FAILURE(BankBeep(beep));
    // The beep's last sample is not 0: the sound ends with the capture's last heard frame.
    ASSERT_NE(beep.mpSamples[beep.mFrames - 1], 0.0f);
    uint32_t end = mix.mFrames;
    while (end > 0 && mix.mpSamples[2 * (end - 1)] == 0.0f)
        --end;
    ASSERT_GE(end, beep.mFrames) << "the capture is silent";
    const uint32_t start = end - beep.mFrames;
    for (uint32_t i = 0; i < beep.mFrames; ++i)
    {
        ASSERT_EQ(mix.mpSamples[2 * (start + i)], beep.mpSamples[i] * 0.5f) << "frame " << i;
        ASSERT_EQ(mix.mpSamples[2 * (start + i) + 1], beep.mpSamples[i] * 0.5f) << "frame " << i;
    }
    // Silence before it: the music and the speaker were stopped long before.
    for (uint32_t i = start > 3200 ? start - 3200 : 0; i < start; ++i)
        ASSERT_EQ(mix.mpSamples[2 * i], 0.0f) << "before the beep, frame " << i;

    // The capture holds one 33 ms frame of sound per engine frame, from the first. The beep is
    // not heard before the frame that asked for it. The waiting thread follows the sound's
    // controller, which runs the beep's length on game time from the request, while the audio
    // thread starts the channel a frame or more later when the machine is busy: so the wait
    // lasts the beep's length, and its end is not compared with the capture's.
    const int from = FrameOf(output, "Sample game: half beep from frame ");
    const int resumed = FrameOf(output, "Sample game: half beep over at frame ");
    ASSERT_GE(from, over) << output;
    const double frameSamples = 48000.0 * 0.033;
    EXPECT_GE(double(start) / frameSamples, double(from - 1)) << output;
    EXPECT_GE(double(resumed - from) * frameSamples, double(beep.mFrames)) << output;
    EXPECT_EQ(output.find("ScriptError"), std::string::npos) << output;
    HostAudio::AudioFree(mix.mpSamples);
    HostAudio::AudioFree(beep.mpSamples);
}
