// A game maker's own property file, written by tools/PropertyFileWriter: the engine loads it with
// its parents and every key at the value given, of the kind the parents give the key; a value
// that does not read is refused by name and nothing is written. A game of the sample's data with
// a bank of its own (a WAV file beside the project) and such a file plays its own sound from an
// agent made of it, through the real executable.
#include "ToolRun.h"
#include "support/SampleGameCopy.h"
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Host/audio/AudioMemory.h"
#include "Host/audio/BankFormat.h"
#include "Host/audio/SoundFile.h"
#include "animation/AnimatedValueTypes.h"
#include "core/Color.h"
#include "core/Vector.h"
#include "meta/LightType.h"
#include "render/objects/D3DMesh.h"
#include "resources/ContainerTypeDescriptions.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "script_api/EngineAreas.h"
#include "sound/front/SoundData.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"
#include "streams/TypeRegistrar.h"

namespace
{
namespace fs = std::filesystem;

// The macro must be a string literal, since it is joined to the folder name at compile time. SetUp
// probes this folder to decide on a skip, and CopyModuleFiles copies from it.
const char kSampleData[] = ENGINE_BINARY_DIR "/sample-data";

// The module files the rows name as parents, copied from the built sample into the row's folder.
void CopyModuleFiles(const std::string& folder)
{
    // In this form fs::copy_file throws when the source is missing or the target already exists,
    // so the folder handed in must not hold these five files yet. That is why the refusal test
    // gives each case a row number of its own.
    for (const char* name : {"module_soundevent_emitter.prop", "module_renderable.prop", "module_particleemitter.prop",
                             "module_nav_cam.prop", "module_light.prop"})
        fs::copy_file(std::string(kSampleData) + "/" + name, folder + "/" + name);
}

// The engine as it loads property files: every area's types, a handle table, an object cache and
// the row's folder under the root.
class PropertyFileWriterTest : public ::testing::Test
{
protected:
    // GoogleTest calls this once for the suite, not once per test. The registrations are
    // process-wide and TearDown leaves them in place; what a single test needs fresh belongs in
    // SetUp.
    static void SetUpTestSuite()
    {
        InstallEngineAreas();
        RegisterGameTypes();
        RegisterContainerTypeDescriptions();
    }
    void SetUp() override
    {
        // module_null.prop stands for the whole sample data here. The skip returns from SetUp at
        // once, so mpCache stays null, which TearDown relies on.
        if (!toolrun::ToolBuilt("PropertyFileWriter") || access((std::string(kSampleData) + "/module_null.prop").c_str(), R_OK) != 0)
            GTEST_SKIP() << "no PropertyFileWriter or sample data built";
        ASSERT_FALSE(mScratch.Path().empty());
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        CreateRootLocation();
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that skipped or failed. The cache is created after
        // those early exits, so a null cache means that there is nothing to undo.
        if (!mpCache)
            return;
        // The fixture's handle is let go first, while the cache and the handle table it was made
        // under still exist. The table was created before the cache and is destroyed after it.
        mLoaded.Clear();
        DestroyAllLogicalLocations();
        ForgetRootLocation();
        // Callbacks still queued run here, before the cache is deleted; after that they could
        // reach objects that are gone.
        PropertySet::RunDeferredCallbacks();
        delete mpCache;
        HandleObjectInfoTable::Destroy();
    }

    // Mounts the folder as a child of the root location, then asks for the file by name through a
    // handle. The parents are found because CopyModuleFiles put them in the same folder. The
    // result is null when the location can't be made, so callers must check it before use. The
    // location name is fixed, and no test here calls this twice.
    PropertySet* Load(const std::string& folder, const char* name)
    {
        const Symbol locationName = ResourceAddressRegistry::NameSymbol("<PropertyFileWriterTest>/");
        Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation_Directory::Create(locationName, String(folder.c_str()), 0);
        if (!location)
            return nullptr;
        GetRootLocation()->AddChild(locationName, 100, Ptr<ResourceLogicalLocation>(location.Get()));
        // Kept in the fixture rather than in a local, so that the handle outlives this call while
        // the test reads the returned set. TearDown clears it.
        mLoaded = Handle<PropertySet>(ResourceAddressRegistry::NameSymbol(name));
        return GetPropertySetOf(mLoaded);
    }

    HostTest::ScratchFolder mScratch;
    ObjectCache* mpCache = nullptr;
    Handle<PropertySet> mLoaded;
};

// The kind can't be deduced from the arguments, so the caller names it, and a key stored as
// another kind fails the lookup. EXPECT is used because ASSERT needs a function returning void.
// After a failed lookup the test goes on with a value-initialized T, so the caller's comparison
// usually fails as well.
template <class T>
T KeyValue(PropertySet& set, const char* key)
{
    T value{};
    EXPECT_TRUE(set.GetKeyValue(Symbol(key), value, false)) << key << " is not an own key of that kind";
    return value;
}
} // namespace

TEST_F(PropertyFileWriterTest, TheEngineLoadsTheParentsAndEveryKeyOfItsKind)
{
    // The output name comes first, then the five parents as bare names, then ten Key=value pairs.
    // The pairs cover a different kind each: event name, bool, float, sound handle, vector,
    // colour, mesh handle, integer, string and light type.
    const toolrun::ToolRun run = toolrun::RunTool(
        mScratch, 0, "PropertyFileWriter",
        {"bell.prop", "module_soundevent_emitter.prop", "module_renderable.prop", "module_particleemitter.prop",
         "module_nav_cam.prop", "module_light.prop", "Sound Event Emitter - Event Name=/Lantern/Bell",
         "Sound Event Emitter - Play=true", "Sound Event Emitter - Volume=0.25",
         "Sound Event Emitter - Wav File Name (Legacy)=bell.wav", "Render Axis Scale=0.3, 0.6, 0.3",
         "Render Diffuse Color=0.35, 0.35, 0.4, 1", "D3D Mesh=sample_box.d3dmesh", "Emitter - Max Particles=12",
         "NavCam - Target Agent=hero", "Light Type=Point Light"},
        CopyModuleFiles);
    ASSERT_EQ(run.mExit, 0) << run.mErr;
    EXPECT_EQ(run.mOut, "PropertyFileWriter: wrote bell.prop (5 parent(s), 10 key(s))\n");
    EXPECT_EQ(toolrun::ToolLines(run.mErr), std::vector<std::string>{});

    PropertySet* pSet = Load(toolrun::RowFolder(mScratch, 0), "bell.prop");
    ASSERT_NE(pSet, nullptr);
    std::vector<uint64_t> parents;
    for (const PropertySet::ParentInfo& parent : pSet->GetParentList())
        parents.push_back(parent.mhParent.GetObjectName().GetCRC());
    // Comparing whole vectors checks the number and the order of the parents, not just that they
    // are present.
    EXPECT_EQ(parents, (std::vector<uint64_t>{Symbol("module_soundevent_emitter.prop").GetCRC(),
                                              Symbol("module_renderable.prop").GetCRC(),
                                              Symbol("module_particleemitter.prop").GetCRC(),
                                              Symbol("module_nav_cam.prop").GetCRC(), Symbol("module_light.prop").GetCRC()}));
    // The event by the GUID the bank builder gives its path, as the engine looks it up.
    EXPECT_EQ(KeyValue<SoundEventName<0>>(*pSet, "Sound Event Emitter - Event Name").mEventGuid,
              Symbol(HostAudio::GuidTextForPath("event:/Lantern/Bell").c_str()));
    EXPECT_TRUE(KeyValue<bool>(*pSet, "Sound Event Emitter - Play"));
    EXPECT_EQ(KeyValue<float>(*pSet, "Sound Event Emitter - Volume"), 0.25f);
    // The handle's object name is compared, not a loaded sound: CopyModuleFiles brings no bell.wav
    // into the folder.
    EXPECT_EQ(KeyValue<Handle<SoundData>>(*pSet, "Sound Event Emitter - Wav File Name (Legacy)").GetObjectName(),
              Symbol("bell.wav"));
    const Vector3 scale = KeyValue<Vector3>(*pSet, "Render Axis Scale");
    // Exact equality is meant. 0.25 above has an exact float, but 0.3 and 0.6 do not, so the
    // tool's parsing must round to the same float as the compiler does for 0.3f.
    EXPECT_EQ(std::vector<float>({scale.x, scale.y, scale.z}), std::vector<float>({0.3f, 0.6f, 0.3f}));
    const Color colour = KeyValue<Color>(*pSet, "Render Diffuse Color");
    EXPECT_EQ(std::vector<float>({colour.r, colour.g, colour.b, colour.a}), std::vector<float>({0.35f, 0.35f, 0.4f, 1.0f}));
    EXPECT_EQ(KeyValue<Handle<D3DMesh>>(*pSet, "D3D Mesh").GetObjectName(), Symbol("sample_box.d3dmesh"));
    EXPECT_EQ(KeyValue<int32_t>(*pSet, "Emitter - Max Particles"), 12);
    EXPECT_EQ(KeyValue<String>(*pSet, "NavCam - Target Agent"), String("hero"));
    EXPECT_EQ(KeyValue<LightType>(*pSet, "Light Type").mLightType, int32_t(LightType::ePointLight));
}

// A value that does not read as its key's kind, or a key no parent has, is refused by name with
// the usage after it, and no file is written.
TEST_F(PropertyFileWriterTest, AValueThatDoesNotReadIsRefusedByName)
{
    // One parent and one bad pair per case, so that a refusal can have just one cause. mSaid is
    // the complete first line of the error output, compared word for word.
    struct Case
    {
        const char* mParent;
        const char* mKey;
        const char* mSaid;
    };
    // Some values are well formed but wrong for their key: 1.5 is a number but not a whole one,
    // "1, 2" has two of three parts, and bell.wav is a file name with another type's extension. In
    // the last case the value is fine and the key is what module_renderable.prop lacks.
    const Case cases[] = {
        {"module_soundevent_emitter.prop", "Sound Event Emitter - Play=yes",
         "PropertyFileWriter: the value \"yes\" of \"Sound Event Emitter - Play\" is not true or false"},
        {"module_soundevent_emitter.prop", "Sound Event Emitter - Volume=loud",
         "PropertyFileWriter: the value \"loud\" of \"Sound Event Emitter - Volume\" is not a number"},
        {"module_soundevent_emitter.prop", "Sound Event Emitter - Event Name=Bell",
         "PropertyFileWriter: the value \"Bell\" of \"Sound Event Emitter - Event Name\" is not a bank path "
         "(\"/Folder/Event\") or a GUID in braces"},
        {"module_particleemitter.prop", "Emitter - Max Particles=1.5",
         "PropertyFileWriter: the value \"1.5\" of \"Emitter - Max Particles\" is not a whole number from -2147483648 "
         "to 2147483647"},
        {"module_renderable.prop", "Render Axis Scale=1, 2",
         "PropertyFileWriter: the value \"1, 2\" of \"Render Axis Scale\" is not three numbers (x, y, z) parted by "
         "commas"},
        {"module_renderable.prop", "D3D Mesh=bell.wav",
         "PropertyFileWriter: the value \"bell.wav\" of \"D3D Mesh\" is not the file name of a D3DMesh (a file name and "
         "its extension)"},
        {"module_light.prop", "Light Type=2", "PropertyFileWriter: the value \"2\" of \"Light Type\" is not a LightType"},
        {"module_renderable.prop", "Sound Event Emitter - Play=true",
         "PropertyFileWriter: no parent gives the key \"Sound Event Emitter - Play\" (a key takes the kind of value its "
         "parents give it)"},
    };
    // A new folder per case, so that the copy finds no earlier files and an x.prop found there can
    // only come from this case.
    int row = 0;
    for (const Case& c : cases)
    {
        const toolrun::ToolRun run =
            toolrun::RunTool(mScratch, row, "PropertyFileWriter", {"x.prop", c.mParent, c.mKey}, CopyModuleFiles);
        EXPECT_EQ(run.mExit, 2) << c.mKey << "\n" << run.mErr;
        const std::vector<std::string> said = toolrun::ToolLines(run.mErr);
        // An ASSERT, because front() on an empty vector is undefined behaviour.
        ASSERT_FALSE(said.empty()) << c.mKey;
        EXPECT_EQ(said.front(), c.mSaid);
        EXPECT_EQ(said.size(), 2u) << "the line and the usage\n" << run.mErr;
        EXPECT_FALSE(fs::exists(toolrun::RowFolder(mScratch, row) + "/x.prop")) << c.mKey;
        ++row;
    }
}

namespace
{
// The game's bank: its bell, a WAV file beside the project, as a looping 3D event.
const char kGameBellProject[] = R"({"banks": [
 {"file": "Master Bank.bank",
  "samples": [{"file": "bell.wav"}],
  "buses": [{"path": "bus:/"}, {"path": "bus:/SFX"}],
  "events": [{"path": "event:/Lantern/Bell", "sample": 0, "oneshot": false, "3d": true, "bus": "bus:/SFX"}]},
 {"file": "Master Bank.strings.bank", "strings": true}
]})";

// Once the sample scene is open an agent of the game's bell file rings for 60 frames.
const char kBellBoot[] = R"lua(
function sample()
  ThreadStart(function()
    local bell = AgentCreate("bell", "bell.prop", Vector(-1, 0, 1), Vector(0, 0, 0), "sample")
    Print("Bell test: made " .. tostring(bell ~= nil) .. ", playing " ..
          tostring(AgentGetProperty("bell", "Sound Event Emitter - Play")))
    for frame = 1, 60 do
      WaitForNextFrame()
    end
    EngineQuit()
  end)
end
SceneOpen("sample")
)lua";

// Both the tone written to the WAV file and the pitch expected from the capture come from this
// value.
constexpr double kBellHz = 880.0;

// Returns an empty string on exit code 0, otherwise what the command printed, so that an ASSERT_EQ
// against "" shows the log in its failure message. Death by a signal counts as failure too. The
// log path is put in single quotes and must not contain one.
std::string RunCommand(const std::string& command, const std::string& log)
{
    const int status = std::system((command + " >'" + log + "' 2>&1").c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string() : RunOutput::ReadWholeFile(log);
}
} // namespace

// A plain TEST without the fixture: the engine runs as a child process, so this process needs no
// cache or handle table.
TEST(PropertyFileWriterGame, AGameMakersOwnSoundPlaysFromItsAgent)
{
    for (const char* tool : {"PropertyFileWriter", "SoundBankBuilder"})
        if (!toolrun::ToolBuilt(tool))
            GTEST_SKIP() << tool << " is not built";
    HostTest::ScratchFolder scratch;
    samplegamecopy::SampleGameCopy game;
    if (const std::string why = game.Make(scratch.Path(), "GameEngineBell"); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_EQ(game.WriteBoot(scratch.Path(), kBellBoot), "");

    // The sound, by hand: a WAV file of a 880 Hz tone, and the bank project naming it.
    fs::create_directories(scratch / "sound");
    constexpr int32_t kRate = 48000;
    // Half a second is 24000 samples, which hold 880 / 2 = 440 whole cycles. The end therefore
    // meets the start without a jump when the event loops.
    std::vector<float> tone(kRate / 2);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.5 * std::sin(2.0 * 3.14159265358979323846 * kBellHz * double(i) / kRate));
    std::string wav;
    HostAudio::WriteWav16(tone.data(), uint32_t(tone.size()), 1, kRate, wav);
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the bank builder reads it.
    std::ofstream(scratch / "sound/bell.wav", std::ios::binary) << wav;
    std::ofstream(scratch / "sound/bell.json", std::ios::binary) << kGameBellProject;
    const std::string tools = std::string(ENGINE_BINARY_DIR) + "/tools/";
    ASSERT_EQ(RunCommand("'" + tools + "SoundBankBuilder' '" + (scratch / "sound/bell.json") + "' '" + game.mData + "'",
                         scratch / "bank.txt"),
              "");
    // The event name must match the project's path without its "event:" prefix: /Lantern/Bell here
    // for event:/Lantern/Bell there.
    ASSERT_EQ(RunCommand("'" + tools + "PropertyFileWriter' '" + game.mData + "/bell.prop' module_soundevent_emitter.prop "
                         "'Sound Event Emitter - Event Name=/Lantern/Bell' 'Sound Event Emitter - Event is Looping=true' "
                         "'Sound Event Emitter - Play=true'",
                         scratch / "prop.txt"),
              "");

    const std::string capture = scratch / "capture.wav";
    // The script quits by itself after its 60 frames. A run that hangs is ended after 300 seconds
    // with a nonzero exit code, which RunCommand reports as a failure.
    std::string command = "cd '" + scratch.Path() + "' && timeout 300 env";
    for (const std::string& e : std::vector<std::string>{"ENGINE_HEADLESS=1", "ENGINE_GAME_DATA=" + game.mData, "KESTRUNE_DOCUMENTS_DIR=" + (scratch / "home"),
          "KESTRUNE_REGISTRY_FILE=" + (scratch / "registry"), "KESTRUNE_RUNTIME_DIR=" + (scratch / "run"),
          std::string("ENGINE_FRAME_LIMIT=400"), std::string("KR_AUDIO_OUTPUT=null"), "KR_AUDIO_CAPTURE=" + capture})
        command += " '" + e + "'";
    command += " '" + game.mEngine + "'";
    const std::string failed = RunCommand(command, scratch / "out.txt");
    const std::string output = RunOutput::ReadWholeFile(scratch / "out.txt");
    ASSERT_EQ(failed, "");
    EXPECT_NE(output.find("Bell test: made true, playing true"), std::string::npos) << output;

    // What the null output mixed: the bell's tone, and only it (the bank holds nothing else).
    const std::string mixed = RunOutput::ReadWholeFile(capture);
    HostAudio::DecodedSound mix;
    ASSERT_EQ(HostAudio::DecodeSoundFile(reinterpret_cast<const uint8_t*>(mixed.data()), mixed.size(), mix),
              HostAudio::DecodeResult::Ok)
        << output;
    uint32_t sounding = 0, crossings = 0;
    float last = 0.0f;
    for (uint32_t i = 0; i < mix.mFrames; ++i)
    {
        // Samples are interleaved, so the first channel of frame i is at i times the channel
        // count: in stereo, frame 3 starts at sample 6.
        const float left = mix.mpSamples[size_t(i) * size_t(mix.mChannels)];
        // Skipping zeros keeps silence out of the sounding time and leaves last at the latest
        // nonzero sample. The run 0.1, 0, -0.1 thus counts as one crossing, and the first sound
        // after initial silence counts as none.
        if (left == 0.0f)
            continue;
        ++sounding;
        if ((left > 0.0f) != (last > 0.0f) && last != 0.0f)
            ++crossings;
        last = left;
    }
    const uint32_t rate = uint32_t(mix.mRate);
    // Freed before the ASSERT below, which returns from the test on failure and would otherwise
    // leak the samples. From here on only the counts are used.
    HostAudio::AudioFree(mix.mpSamples);
    // This also keeps the division below away from zero sounding frames.
    ASSERT_GT(sounding, rate / 2) << "half a second of the bell at least\n" << output;
    // A tone crosses zero twice per cycle, so one second at 880 Hz gives about 1760 crossings, and
    // 1760 / 2 / 1 = 880. The tolerance of 5 percent allows 836 to 924 Hz, room for the few zero
    // samples inside the tone that were left out of the sounding time.
    EXPECT_NEAR(double(crossings) / 2.0 / (double(sounding) / rate), kBellHz, kBellHz * 0.05);
}
