// The tools of tools/ when their files fail them: an input that is missing or damaged, an output
// folder that cannot be made, a file that cannot be written. Each run says so in one line of its
// own on the error stream, naming the file and why, and ends with a non-zero exit code; none
// aborts. Each row runs the built tool in a folder of its own, holding what the row puts there.
#include "ToolRun.h"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// A file the row's folder holds before the run; a null text makes it a folder.
struct Fixture
{
    const char* mPath;
    const char* mText;
};

void MakeFixtures(const std::string& folder, const std::vector<Fixture>& fixtures)
{
    namespace fs = std::filesystem;
    for (const Fixture& fixture : fixtures)
    {
        const fs::path path = fs::path(folder) / fixture.mPath;
        if (!fixture.mText)
        {
            fs::create_directories(path);
            continue;
        }
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << fixture.mText;
    }
}

const char kSampleProject[] = ENGINE_SOURCE_DIR "/tools/sound/sample_sound.json";
const char kShaderSources[] = ENGINE_SOURCE_DIR "/tools/shaders";
// A project whose one sample is a sound file beside it.
const char kBellProject[] = R"({"banks": [{"file": "Master Bank.bank", "samples": [{"file": "bell.wav"}],
  "events": [{"path": "event:/Bell", "sample": 0}]}]})";
// What an enciphered script begins with: a second pass would never load.
const char kEnciphered[] = "\x1bLEo-- already enciphered";
} // namespace

TEST(ToolFailures, EachFailureNamesItsFileAndCauseInOneLine)
{
    struct Case
    {
        const char* mTool;
        std::vector<std::string> mArguments;
        std::vector<Fixture> mFixtures;
        const char* mSaid; // the one line of the tool's own
        int mExit = 1;
    };
    const Fixture file{"afile", "not a folder\n"};
    const Fixture folder{"adir", nullptr};
    const Case cases[] = {
        // Outputs: a folder that does not exist, a path under a file, a folder where the file goes.
        {"InputMapWriter", {"nodir/x.imap", "816", "0", "Click"}, {},
         "InputMapWriter: cannot write nodir/x.imap: No such file or directory"},
        {"InputMapWriter", {"afile/x.imap", "816", "0", "Click"}, {file},
         "InputMapWriter: cannot write afile/x.imap: Not a directory"},
        {"InputMapWriter", {"adir", "816", "0", "Click"}, {folder}, "InputMapWriter: cannot write adir: Is a directory"},
        {"PropertyFileWriter", {"nodir/x.prop"}, {}, "PropertyFileWriter: cannot write nodir/x.prop: No such file or directory"},
        {"PropertyFileWriter", {"afile/x.prop"}, {file}, "PropertyFileWriter: cannot write afile/x.prop: Not a directory"},
        {"PropertyFileWriter", {"adir"}, {folder}, "PropertyFileWriter: cannot write adir: Is a directory"},
        // Its parents: missing, or not a property file.
        {"PropertyFileWriter", {"x.prop", "module_nothere.prop"}, {},
         "PropertyFileWriter: cannot read the parent module_nothere.prop: No such file or directory"},
        {"PropertyFileWriter", {"sub/x.prop", "p.prop"}, {{"p.prop", "beside, not in sub\n"}, {"sub", nullptr}},
         "PropertyFileWriter: cannot read the parent sub/p.prop: No such file or directory"},
        {"PropertyFileWriter", {"x.prop", "bad.prop"}, {{"bad.prop", "not a property set\n"}},
         "PropertyFileWriter: bad.prop: does not load as a property file"},
        // The folder tools: the folder is a file, or lies under one; a folder where a file goes.
        {"SampleAnimation", {"afile"}, {file}, "SampleAnimation: cannot make the folder afile: it is a file"},
        {"SampleAnimation", {"afile/out"}, {file}, "SampleAnimation: cannot make the folder afile/out: afile is a file"},
        {"SampleAnimation", {"out"}, {{"out/sample_mouth_wide.anm", nullptr}},
         "SampleAnimation: cannot write out/sample_mouth_wide.anm: Is a directory"},
        {"SampleAssets", {"afile"}, {file}, "SampleAssets: cannot make the folder afile: it is a file"},
        {"SampleAssets", {"afile/out"}, {file}, "SampleAssets: cannot make the folder afile/out: afile is a file"},
        {"SampleAssets", {"out"}, {{"out/sample_checker.d3dtx", nullptr}},
         "SampleAssets: cannot write out/sample_checker.d3dtx: Is a directory"},
        {"SampleDialog", {"afile"}, {file}, "SampleDialog: cannot make the folder afile: it is a file"},
        {"SampleDialog", {"afile/out"}, {file}, "SampleDialog: cannot make the folder afile/out: afile is a file"},
        {"SampleDialog", {"out"}, {{"out/sample.dlog", nullptr}}, "SampleDialog: cannot write out/sample.dlog: Is a directory"},
        {"SampleScene", {"afile"}, {file}, "SampleScene: cannot make the folder afile: it is a file"},
        {"SampleScene", {"afile/out"}, {file}, "SampleScene: cannot make the folder afile/out: afile is a file"},
        {"SampleScene", {"out"}, {{"out/sample.scene", nullptr}}, "SampleScene: cannot write out/sample.scene: Is a directory"},
        // The sound bank builder: its project, the project's sample files and its outputs.
        {"SoundBankBuilder", {"none.json", "out"}, {}, "SoundBankBuilder: cannot read none.json: No such file or directory"},
        {"SoundBankBuilder", {"bad.json", "out"}, {{"bad.json", "{\"banks\": [\n"}},
         "SoundBankBuilder: bad.json: the project is not JSON with a \"banks\" array"},
        {"SoundBankBuilder", {"bell.json", "out"}, {{"bell.json", kBellProject}},
         "SoundBankBuilder: bell.json: cannot read sample ./bell.wav: No such file or directory"},
        {"SoundBankBuilder", {"bell.json", "out"}, {{"bell.json", kBellProject}, {"bell.wav", "not a sound\n"}},
         "SoundBankBuilder: bell.json: ./bell.wav: not a WAV or Ogg Vorbis file"},
        {"SoundBankBuilder", {"wav.json", "out"}, {{"wav.json", R"({"banks": [{"file": "a.bank", "samples": [{"wav": "bell.wav"}]}]})"}},
         "SoundBankBuilder: wav.json: a sample needs \"file\", \"tone\" or \"silence\""},
        {"SoundBankBuilder", {kSampleProject, "afile/out"}, {file},
         "SoundBankBuilder: cannot make the folder afile/out: afile is a file"},
        {"SoundBankBuilder", {kSampleProject, "out"}, {{"out/Master Bank.bank", nullptr}},
         "SoundBankBuilder: cannot write out/Master Bank.bank: Is a directory"},
        // The script encipherer: its source missing, a folder, not compiling, enciphered; its output.
        {"ScriptEncipher", {"none.lua", "out.lua"}, {}, "ScriptEncipher: cannot read none.lua: No such file or directory"},
        {"ScriptEncipher", {"adir", "out.lua"}, {folder}, "ScriptEncipher: cannot read adir: Is a directory"},
        {"ScriptEncipher", {"bad.lua", "out.lua"}, {{"bad.lua", "x = = 1\n"}},
         "bad.lua:1: unexpected symbol near '='; nothing written"},
        {"ScriptEncipher", {"done.lua", "out.lua"}, {{"done.lua", kEnciphered}},
         "ScriptEncipher: done.lua is already enciphered; nothing written"},
        {"ScriptEncipher", {"good.lua", "afile/out.lua"}, {file, {"good.lua", "x = 1\n"}},
         "ScriptEncipher: cannot write afile/out.lua: Not a directory"},
        // The effect preload list: the list missing or damaged, the pack unwritable, missing or damaged.
        {"SampleEffectPreload", {"none.txt", "out.pack"}, {},
         "SampleEffectPreload: cannot read none.txt: No such file or directory"},
        {"SampleEffectPreload", {"list.txt", "out.pack"}, {{"list.txt", "0.5 -1 NoSuchEffect\n"}},
         "SampleEffectPreload: list.txt:1: no effect \"NoSuchEffect\""},
        {"SampleEffectPreload", {"list.txt", "out.pack"}, {{"list.txt", "# first\nsoon -1 SceneSimple\n"}},
         "SampleEffectPreload: list.txt:2: the first use \"soon\" is not a number of seconds"},
        {"SampleEffectPreload", {"list.txt", "out.pack"}, {{"list.txt", "0 -1 SceneSimple NO_SUCH_FEATURE\n"}},
         "SampleEffectPreload: list.txt:1: no feature \"NO_SUCH_FEATURE\""},
        {"SampleEffectPreload", {"list.txt", "afile/out.pack"}, {file, {"list.txt", "0 -1 SceneSimple\n"}},
         "SampleEffectPreload: cannot write afile/out.pack: Not a directory"},
        {"SampleEffectPreload", {"--list", "none.pack"}, {},
         "SampleEffectPreload: cannot read none.pack: No such file or directory"},
        {"SampleEffectPreload", {"--list", "bad.pack"}, {{"bad.pack", "not a pack at all\n"}},
         "SampleEffectPreload: bad.pack: not an effect preload pack"},
        // The shader package builder: the list, the sources and the package.
        {"ShaderPackageBuilder", {kShaderSources, "none.txt", "out.pack"}, {},
         "ShaderPackageBuilder: cannot read none.txt: No such file or directory"},
        {"ShaderPackageBuilder", {kShaderSources, "list.txt", "out.pack"}, {{"list.txt", "NoSuchEffect\n"}},
         "ShaderPackageBuilder: list.txt:1: unknown effect \"NoSuchEffect\""},
        {"ShaderPackageBuilder", {kShaderSources, "list.txt", "out.pack"}, {{"list.txt", "# one\nSceneSimple NO_SUCH\n"}},
         "ShaderPackageBuilder: list.txt:2: unknown feature \"NO_SUCH\""},
        {"ShaderPackageBuilder", {"nodir", "list.txt", "out.pack"}, {{"list.txt", "SceneSimple\n"}},
         "ShaderPackageBuilder: cannot read nodir/SceneSimple.fx: No such file or directory"},
        {"ShaderPackageBuilder", {"src", "list.txt", "out.pack"}, {{"list.txt", "SceneSimple\n"}, {"src/SceneSimple.fx", "void main() {}\n"}},
         "ShaderPackageBuilder: src/SceneSimple.fx: no \"#stage vertex\" section followed by a \"#stage pixel\" one"},
        {"ShaderPackageBuilder", {kShaderSources, "list.txt", "afile/out.pack"}, {file, {"list.txt", "SceneSimple\n"}},
         "ShaderPackageBuilder: cannot write afile/out.pack: Not a directory"},
        // The synthetic game: its folder, its archives missing or damaged.
        {"SyntheticGame", {"write", "afile/g", "1", "1", "1"}, {file},
         "SyntheticGame: cannot make the folder afile/g: afile is a file"},
        {"SyntheticGame", {"write", "g", "1", "1", "1"}, {{"g/synth_000.krar", nullptr}},
         "SyntheticGame: cannot write g/synth_000.krar: Is a directory"},
        {"SyntheticGame", {"read-indexes", "nodir", "1"}, {},
         "SyntheticGame: cannot read nodir/synth_000.krar: No such file or directory"},
        {"SyntheticGame", {"read-indexes", "g", "1"}, {{"g/synth_000.krar", "short"}},
         "SyntheticGame: g/synth_000.krar: the index is cut short"},
        {"SyntheticGame", {"check", "nodir", "1", "1"}, {},
         "SyntheticGame: cannot read nodir/synth_000.krar: No such file or directory"},
        {"SyntheticGame", {"check", "g", "1", "1"}, {{"g/synth_000.krar", "short"}},
         "SyntheticGame: g/synth_000.krar: not the archive written"},
        // The frame-time script: its program and game folder.
        {"frame-threads.py", {"--exe", "nothere"}, {}, "frame-threads.py: error: --exe nothere: no such file or folder", 2},
        {"frame-threads.py", {"nobuild", "--exe", "/bin/true"}, {},
         "frame-threads.py: cannot read nobuild/sample-data: No such file or directory"},
        {"frame-threads.py", {"--game", "afile", "--exe", "/bin/true"}, {file},
         "frame-threads.py: cannot read afile: Not a directory"},
        {"frame-threads.py", {"fakebuild", "--exe", "/bin/true"}, {{"fakebuild/sample-data", nullptr}},
         "frame-threads.py: cannot run fakebuild/tools/ScriptEncipher: No such file or directory"},
        {"frame-threads.py", {"--game", "adir", "--exe", "afile"}, {folder, file},
         "frame-threads.py: cannot run afile: Permission denied"},
        {"frame-threads.py", {"--game", "adir", "--exe", "/bin/false", "--n1", "1", "--n2", "2", "--runs", "1"}, {folder},
         "frame-threads.py: /bin/false ended with exit code 1 (a run of 1 frame(s))"},
    };
    HostTest::ScratchFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    int row = 0;
    for (const Case& c : cases)
    {
        if (!toolrun::ToolBuilt(c.mTool))
            GTEST_SKIP() << c.mTool << " is not built";
        const toolrun::ToolRun run = toolrun::RunTool(scratch, row++, c.mTool, c.mArguments, [&c](const std::string& at) {
            MakeFixtures(at, c.mFixtures);
        });
        std::string what = c.mTool;
        for (const std::string& argument : c.mArguments)
            what += " '" + argument + "'";
        EXPECT_EQ(run.mExit, c.mExit) << what << "\n" << run.mErr;
        std::vector<std::string> said = toolrun::ToolLines(run.mErr);
        // A refusal puts the usage around its line.
        if (c.mExit == 2)
            std::erase_if(said, [&c](const std::string& line) { return line.rfind(std::string(c.mTool) + ":", 0) != 0; });
        EXPECT_EQ(said, std::vector<std::string>{c.mSaid}) << what << "\n" << run.mErr;
        EXPECT_EQ(run.mErr.find("terminate called"), std::string::npos) << what;
        EXPECT_EQ(run.mErr.find("Traceback"), std::string::npos) << what;
    }
}
