// The command lines of the tools in tools/: "--help" prints the usage and writes nothing; an
// argument that does not read is refused with one line naming it, the usage after it, exit code
// 2, and nothing written. Each row runs the built tool in an empty folder of its own.
#include "ToolRun.h"
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using toolrun::FirstLine;
using toolrun::RunTool;
using toolrun::ToolBuilt;
using toolrun::ToolRun;
} // namespace

// Runs each listed tool with three forms of the help request. RunTool gives the exit code, both
// streams and the folder's contents, and all four are checked, so a tool that printed its help but
// also made a file would fail.
TEST(ToolArguments, HelpPrintsTheUsageAndWritesNothing)
{
    HostTest::ScratchFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    // Counts on across the tools and is never reset, because RunTool names the folder and the two
    // stream files after it. InputMapWriter gets rows 0 to 2 and PropertyFileWriter 3 to 5; a
    // repeated number would list an earlier run's files as written by the later one.
    int row = 0;
    for (const std::string& tool : toolrun::Tools())
    {
        // The skip leaves the whole test, so tools further down the list are not run either. For
        // frame-threads.py, ToolBuilt asks only whether python3 can be found.
        if (!ToolBuilt(tool))
            GTEST_SKIP() << tool << " is not built";
        // The last form puts the request after an ordinary argument: help must win even when "out"
        // could be taken as the place to write.
        for (const std::vector<std::string>& arguments :
             std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"out", "--help"}})
        {
            const ToolRun run = RunTool(scratch, row++, tool, arguments);
            const std::string what = tool + " " + arguments.back();
            EXPECT_EQ(run.mExit, 0) << what << "\n" << run.mErr;
            // A search back from position 0 can match only at the start, so 0 means the output
            // begins with the usage; a usage further down gives npos and fails.
            EXPECT_EQ(run.mOut.rfind("usage: " + tool, 0), 0u) << what << "\n" << run.mOut;
            EXPECT_EQ(run.mErr, "") << what;
            // The message after the check is evaluated only when the check fails, so front() is
            // never called on an empty list.
            EXPECT_TRUE(run.mWritten.empty()) << what << " wrote " << run.mWritten.front();
        }
    }
}

// Each refusal says, in its first line, which argument does not read and why.
TEST(ToolArguments, ArgumentsThatDoNotReadAreRefusedByName)
{
    struct Case
    {
        const char* mTool;
        // RunTool puts each argument in single quotes for the shell. Empty arguments and leading
        // spaces therefore reach the tool unchanged, but a row must not use a single quote inside
        // an argument.
        std::vector<std::string> mArguments;
        // Compared as a whole line, so a change of wording or range in a tool's message needs the
        // same change here.
        const char* mSaid; // the first line on the error stream
    };
    // Where several arguments are wrong, the first is the one named: "foo" is reported, not "bar".
    // Counts leave out what has already been taken: "x.imap 816 0" has two arguments left over
    // after the file, and "check d 3" counts as 2 because the mode is not included.
    const Case cases[] = {
        {"InputMapWriter", {"x.imap", "foo", "bar", "baz"},
         "InputMapWriter: input code \"foo\" is not a whole number from 0 to 2147483647"},
        {"InputMapWriter", {"x.imap", "816", "2", "Click"},
         "InputMapWriter: event type \"2\" is not a whole number from 0 to 1"},
        {"InputMapWriter", {"x.imap", "816x", "0", "Click"},
         "InputMapWriter: input code \"816x\" is not a whole number from 0 to 2147483647"},
        {"InputMapWriter", {"x.imap", " 816", "0", "Click"},
         "InputMapWriter: input code \" 816\" is not a whole number from 0 to 2147483647"},
        {"InputMapWriter", {"x.imap", "99999999999", "0", "Click"},
         "InputMapWriter: input code \"99999999999\" is not a whole number from 0 to 2147483647"},
        {"InputMapWriter", {"x.imap", "816", "0", ""},
         "InputMapWriter: function \"\" is not a script function's name"},
        {"InputMapWriter", {"x.imap", "816", "0"},
         "InputMapWriter: mappings come in groups of three (input code, event type, function); 2 argument(s) left "
         "over"},
        {"InputMapWriter", {}, "InputMapWriter: takes the file to write, then groups of three"},
        {"InputMapWriter", {"--out", "816", "0", "Click"},
         "InputMapWriter: unknown option \"--out\" (the file to write expected here; write ./--out for a name that "
         "begins with -)"},
        {"PropertyFileWriter", {}, "PropertyFileWriter: takes the file to write, then its parents and keys"},
        {"PropertyFileWriter", {"-o", "x.prop"},
         "PropertyFileWriter: unknown option \"-o\" (the file to write expected here; write ./-o for a name that "
         "begins with -)"},
        {"PropertyFileWriter", {"x.prop", "Sound Event Emitter - Play"},
         "PropertyFileWriter: \"Sound Event Emitter - Play\" is neither a parent (a property file's name, "
         "\"module_x.prop\") nor a key and its value (\"key=value\")"},
        {"PropertyFileWriter", {"x.prop", "sub/module_null.prop"},
         "PropertyFileWriter: \"sub/module_null.prop\" is neither a parent (a property file's name, "
         "\"module_x.prop\") nor a key and its value (\"key=value\")"},
        {"PropertyFileWriter", {"x.prop", "=true"}, "PropertyFileWriter: the key of \"=true\" is empty"},
        {"SampleScene", {}, "SampleScene: takes 1 argument, not 0"},
        {"SampleScene", {"a", "b"}, "SampleScene: takes 1 argument, not 2"},
        {"SampleScene", {""}, "SampleScene: the output folder is empty"},
        {"SampleScene", {"-o"},
         "SampleScene: unknown option \"-o\" (the output folder expected here; write ./-o for a name that begins "
         "with -)"},
        {"SampleAnimation", {"--verbose"},
         "SampleAnimation: unknown option \"--verbose\" (the output folder expected here; write ./--verbose for a name "
         "that begins with -)"},
        {"SampleAssets", {"a", "b", "c"}, "SampleAssets: takes 1 argument, not 3"},
        {"SampleDialog", {""}, "SampleDialog: the output folder is empty"},
        {"SampleEffectPreload", {"--list"}, "SampleEffectPreload: --list takes 1 argument, not 0"},
        {"SampleEffectPreload", {"list.txt"}, "SampleEffectPreload: takes 2 arguments, not 1"},
        {"SampleEffectPreload", {"-x", "out.pack"},
         "SampleEffectPreload: unknown option \"-x\" (the list expected here; write ./-x for a name that begins "
         "with -)"},
        {"ScriptEncipher", {"a.lua"}, "ScriptEncipher: takes 2 arguments, not 1"},
        {"ScriptEncipher", {"--force", "a.lua"},
         "ScriptEncipher: unknown option \"--force\" (the source expected here; write ./--force for a name that begins "
         "with -)"},
        {"ShaderPackageBuilder", {"shaders", "variants.txt"}, "ShaderPackageBuilder: takes 3 arguments, not 2"},
        {"SoundBankBuilder", {"project.json", ""}, "SoundBankBuilder: the output folder is empty"},
        {"SyntheticGame", {}, "SyntheticGame: takes a mode: write, read-indexes or check"},
        {"SyntheticGame", {"run", "d"}, "SyntheticGame: unknown mode \"run\" (write, read-indexes or check)"},
        {"SyntheticGame", {"write", "d", "3", "x", "64"},
         "SyntheticGame: resources \"x\" is not a whole number from 1 to 1000000"},
        {"SyntheticGame", {"write", "d", "0", "3", "64"},
         "SyntheticGame: archives \"0\" is not a whole number from 1 to 9999"},
        {"SyntheticGame", {"write", "d", "3", "3", "-1"},
         "SyntheticGame: bytes \"-1\" is not a whole number from 0 to 4294967295"},
        {"SyntheticGame", {"read-indexes", "d", "3", "0"},
         "SyntheticGame: rounds \"0\" is not a whole number from 1 to 1000"},
        {"SyntheticGame", {"check", "d", "3"}, "SyntheticGame: check takes 3 arguments, not 2"},
        {"frame-threads.py", {"--n1", "0"},
         "frame-threads.py: error: --n1 0: the first run needs at least one frame"},
        {"frame-threads.py", {"--n1", "10", "--n2", "10"},
         "frame-threads.py: error: --n2 10: the second run needs more frames than --n1 (10)"},
    };
    HostTest::ScratchFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    int row = 0;
    for (const Case& c : cases)
    {
        if (!ToolBuilt(c.mTool))
            GTEST_SKIP() << c.mTool << " is not built";
        const ToolRun run = RunTool(scratch, row++, c.mTool, c.mArguments);
        // Quotes each argument in the failure text, so that an empty one or a leading space can be
        // seen.
        std::string what = c.mTool;
        for (const std::string& argument : c.mArguments)
            what += " '" + argument + "'";
        // Bad arguments end with 2, while the file failures in ToolFailureTest.cpp mostly end with
        // 1. RunTool reports -1 if the shell did not exit normally.
        EXPECT_EQ(run.mExit, 2) << what << "\n" << run.mOut << run.mErr;
        // argparse prints its usage before the error; our tools print the error first.
        const std::string said = std::string(c.mTool) == "frame-threads.py"
                                     ? run.mErr.substr(run.mErr.find("frame-threads.py: error"))
                                     : run.mErr;
        EXPECT_EQ(FirstLine(said), c.mSaid) << what;
        // Searched for anywhere in the stream, since the usage may stand before or after the
        // error.
        EXPECT_NE(run.mErr.find("usage: "), std::string::npos) << what << "\n" << run.mErr;
        // On a refusal the usage belongs on the error stream; only a help request prints it to
        // standard output.
        EXPECT_EQ(run.mOut, "") << what;
        // Many rows name a good output file before the bad argument, so this also shows that the
        // file is not created before the rest has been read.
        EXPECT_TRUE(run.mWritten.empty()) << what << " wrote " << run.mWritten.front();
    }
}

// Numbers read as written: "0x330" is the same input code as 816, and the map written with
// either is the same file.
TEST(ToolArguments, InputMapWriterTakesDecimalAndHexadecimalCodes)
{
    if (!ToolBuilt("InputMapWriter"))
        GTEST_SKIP() << "InputMapWriter is not built";
    HostTest::ScratchFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    // Both runs can use the same file name because each starts in its own row folder. The codes
    // agree as 3 * 256 + 3 * 16 = 816.
    const ToolRun decimal = RunTool(scratch, 0, "InputMapWriter", {"click.imap", "816", "0", "SampleClick"});
    const ToolRun hex = RunTool(scratch, 1, "InputMapWriter", {"click.imap", "0x330", "0", "SampleClick"});
    // Stops here if either run failed, as the comparison below needs both maps.
    ASSERT_EQ(decimal.mExit, 0) << decimal.mErr;
    ASSERT_EQ(hex.mExit, 0) << hex.mErr;
    const std::string written = RunOutput::ReadWholeFile(scratch / "row0/click.imap");
    // Without this, two empty results would compare equal and the test would pass with nothing
    // written.
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(RunOutput::ReadWholeFile(scratch / "row1/click.imap"), written);
}
