// The start-up check of the engine's environment variables: each value the engine does not
// understand gives one line (the variable, the value, what is used instead) and is taken as
// unset; understood and empty values give no line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "host/HostOsTestSupport.h"
#include "platform/EngineEnvironment.h"

namespace
{
// Stands in for the process environment, so that tests neither read nor change the real one. It is
// shared by the tests here, and each assigns the whole map before its first check.
std::map<std::string, std::string> sCheckedEnvironment;

// Answers as getenv does: null for a variable that is not set, an empty string for one set to
// nothing. The pointer leads into the map, so it is good only until that entry is changed or the
// map is assigned again.
const char* ReadCheckedEnvironment(const char* name)
{
    const auto found = sCheckedEnvironment.find(name);
    return found == sCheckedEnvironment.end() ? nullptr : found->second.c_str();
}

// Compares text and not addresses, because one side is a std::string.
bool Ignores(const EnvironmentCheck& check, const std::string& variable)
{
    for (const char* ignored : check.mIgnored)
        if (variable == ignored)
            return true;
    return false;
}
} // namespace

// Each row sets a single variable and checks both results together: the line for the user and the
// entry in mIgnored. mLine is matched as the beginning of the line, so some rows spell out the
// whole message and others stop once the variable, the value and the reason are clear.
TEST(EngineEnvironmentTest, EachValueNotUnderstoodGivesOneLineAndCountsAsUnset)
{
    struct Case
    {
        const char* mVariable;
        const char* mValue;
        const char* mLine; // null: understood, no line, kept
    };
    // The frame limit rows sit at the edges of its range: 0 is one below the smallest value and
    // 100000001 one above the largest. "12abc" shows that digits followed by other text are
    // refused and not read as 12.
    const Case cases[] = {
        {"ENGINE_HEADLESS", "1", nullptr},
        {"ENGINE_HEADLESS", "0", nullptr},
        {"ENGINE_HEADLESS", "true",
         "ENGINE_HEADLESS is \"true\", not \"1\" (headless) or \"0\" (a window): it is ignored, and the run is headless "
         "(there is no display)"},
        {"ENGINE_FRAME_LIMIT", "300", nullptr},
        {"ENGINE_FRAME_LIMIT", "ten",
         "ENGINE_FRAME_LIMIT is \"ten\", not a whole number from 1 to 100000000: it is ignored, and the run has no "
         "frame limit"},
        {"ENGINE_FRAME_LIMIT", "0", "ENGINE_FRAME_LIMIT is \"0\", not a whole number"},
        {"ENGINE_FRAME_LIMIT", "100000001", "ENGINE_FRAME_LIMIT is \"100000001\", not a whole number"},
        {"ENGINE_FRAME_LIMIT", "12abc", "ENGINE_FRAME_LIMIT is \"12abc\""},
        {"ENGINE_GFX", "opengl", nullptr},
        {"ENGINE_GFX", "recording", nullptr},
        {"ENGINE_GFX", "vulkan",
         "ENGINE_GFX is \"vulkan\", not \"opengl\" or \"recording\": it is ignored, and the drawing device is chosen "
         "as usual"},
        {"KR_AUDIO_OUTPUT", "null", nullptr},
        {"KR_AUDIO_OUTPUT", "sdl", nullptr},
        {"KR_AUDIO_OUTPUT", "none",
         "KR_AUDIO_OUTPUT is \"none\", not \"null\" or \"sdl\": it is ignored, and sound goes to the sound device"},
        {"KESTRUNE_ENABLE_FULLDUMP", "1", nullptr},
        {"KESTRUNE_ENABLE_FULLDUMP", "0", nullptr},
        {"KESTRUNE_ENABLE_FULLDUMP", "yes", "KESTRUNE_ENABLE_FULLDUMP is \"yes\""},
        {"KESTRUNE_DOCUMENTS_DIR", "/home/me/Docs", nullptr},
        {"KESTRUNE_DOCUMENTS_DIR", "Docs", "KESTRUNE_DOCUMENTS_DIR is \"Docs\", not an absolute path: it is ignored"},
        {"KESTRUNE_CONFIG_DIR", "cfg", "KESTRUNE_CONFIG_DIR is \"cfg\", not an absolute path"},
        {"KESTRUNE_RUNTIME_DIR", "./run", "KESTRUNE_RUNTIME_DIR is \"./run\", not an absolute path"},
        {"KESTRUNE_REGISTRY_FILE", "registry", "KESTRUNE_REGISTRY_FILE is \"registry\", not an absolute path"},
        {"KESTRUNE_SYSTEM_ROOT", "root", "KESTRUNE_SYSTEM_ROOT is \"root\", not an absolute path"},
        {"ENGINE_SCREENSHOT_DIR", "/tmp/shots", nullptr},
        {"ENGINE_SCREENSHOT_DIR", "shots",
         "ENGINE_SCREENSHOT_DIR is \"shots\", not an absolute path: it is ignored, and ScreenShot takes no pictures"},
        // A line shows no control character of a value.
        {"ENGINE_GFX", "gl\nfake line", "ENGINE_GFX is \"gl?fake line\""},
    };
    for (const Case& c : cases)
    {
        // Replaces the whole map, so nothing from the row before can add a line of its own.
        sCheckedEnvironment = {{c.mVariable, c.mValue}};
        // The second argument says whether there is a display. False here is what makes the
        // ENGINE_HEADLESS row end with "there is no display".
        const EnvironmentCheck check = CheckEngineEnvironment(&ReadCheckedEnvironment, false);
        const std::string row = std::string(c.mVariable) + "=" + c.mValue;
        if (!c.mLine)
        {
            EXPECT_TRUE(check.mLines.empty()) << row << ": " << (check.mLines.empty() ? "" : check.mLines[0]);
            EXPECT_FALSE(Ignores(check, c.mVariable)) << row;
            continue;
        }
        // An assertion that stops the test, since the checks below index the first line.
        ASSERT_EQ(check.mLines.size(), 1u) << row;
        // rfind with position 0 can match only at the very beginning, which makes this a
        // starts-with test.
        EXPECT_EQ(check.mLines[0].rfind(c.mLine, 0), 0u) << row << ": " << check.mLines[0];
        // The value "gl\nfake line" would otherwise print as two lines, the second looking like a
        // message of its own. The line break is shown as "?" instead.
        EXPECT_EQ(check.mLines[0].find('\n'), std::string::npos) << row;
        EXPECT_TRUE(Ignores(check, c.mVariable)) << row;
    }
}

// What stands in the way of a folder, or keeps a key file from giving the key, is known before
// any layer reads the variable: one line, and the variable counts as unset.
TEST(EngineEnvironmentTest, AFileInAFolderPathOrAKeyFileThatGivesNoKeyIsNotUnderstood)
{
    HostTest::ScratchFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const std::string file = scratch / "plain";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // any check looks at the file.
    std::ofstream(file) << "not a folder";
    // 17 bytes with its line break, inside the 1 to 72 a key may have. The empty file below has 0
    // and falls just short.
    std::ofstream(scratch / "good.key") << "a key of our own\n";
    std::ofstream(scratch / "empty.key") << "";
    struct Case
    {
        const char* mVariable;
        std::string mValue;
        std::string mLine; // empty: understood, no line, kept
    };
    // The expected lines contain the scratch path, so they are built at run time as strings. The
    // folder rows cover a folder that exists, one that could still be made, a file in its place
    // (with and without a closing slash) and a file further up the path. The key rows cover a good
    // file, a missing one, an empty one and a folder, which fails on reading and not on opening.
    const Case cases[] = {
        {"KESTRUNE_DOCUMENTS_DIR", scratch.Path(), ""},
        {"KESTRUNE_DOCUMENTS_DIR", scratch / "not-yet/Documents", ""},
        {"KESTRUNE_DOCUMENTS_DIR", file,
         "KESTRUNE_DOCUMENTS_DIR is \"" + file + "\", a file, not a folder: it is ignored, and preferences and saves go "
         "under the desktop's Documents folder"},
        {"KESTRUNE_DOCUMENTS_DIR", file + "/", "KESTRUNE_DOCUMENTS_DIR is \"" + file + "/\", a file, not a folder"},
        {"KESTRUNE_DOCUMENTS_DIR", file + "/Documents",
         "KESTRUNE_DOCUMENTS_DIR is \"" + file + "/Documents\", a path inside the file \"" + file + "\", not a folder"},
        {"KESTRUNE_CONFIG_DIR", file, "KESTRUNE_CONFIG_DIR is \"" + file + "\", a file, not a folder"},
        {"KESTRUNE_RUNTIME_DIR", file, "KESTRUNE_RUNTIME_DIR is \"" + file + "\", a file, not a folder"},
        {"KESTRUNE_SYSTEM_ROOT", file, "KESTRUNE_SYSTEM_ROOT is \"" + file + "\", a file, not a folder"},
        {"ENGINE_SCREENSHOT_DIR", file,
         "ENGINE_SCREENSHOT_DIR is \"" + file + "\", a file, not a folder: it is ignored, and ScreenShot takes no pictures"},
        // The registry store is a file.
        {"KESTRUNE_REGISTRY_FILE", file, ""},
        {"KESTRUNE_ENGINE_KEY_FILE", scratch / "good.key", ""},
        {"KESTRUNE_ENGINE_KEY_FILE", scratch / "missing.key",
         "KESTRUNE_ENGINE_KEY_FILE is \"" + (scratch / "missing.key") +
             "\", a file that cannot be opened (No such file or directory): it is ignored, and the built-in key is used"},
        {"KESTRUNE_ENGINE_KEY_FILE", scratch / "empty.key",
         "KESTRUNE_ENGINE_KEY_FILE is \"" + (scratch / "empty.key") +
             "\", a file that does not hold 1 to 72 bytes without a zero byte: it is ignored, and the built-in key is used"},
        {"KESTRUNE_ENGINE_KEY_FILE", scratch.Path(), "KESTRUNE_ENGINE_KEY_FILE is \"" + scratch.Path() +
                                                         "\", a file that cannot be read (Is a directory)"},
    };
    for (const Case& c : cases)
    {
        // The same plain file is refused as a folder but accepted as the registry store, so the
        // verdict depends on the variable and not just on the path.
        sCheckedEnvironment = {{c.mVariable, c.mValue}};
        const EnvironmentCheck check = CheckEngineEnvironment(&ReadCheckedEnvironment, false);
        const std::string row = std::string(c.mVariable) + "=" + c.mValue;
        if (c.mLine.empty())
        {
            EXPECT_TRUE(check.mLines.empty()) << row << ": " << (check.mLines.empty() ? "" : check.mLines[0]);
            EXPECT_FALSE(Ignores(check, c.mVariable)) << row;
            continue;
        }
        ASSERT_EQ(check.mLines.size(), 1u) << row;
        EXPECT_EQ(check.mLines[0].rfind(c.mLine, 0), 0u) << row << ": " << check.mLines[0];
        EXPECT_TRUE(Ignores(check, c.mVariable)) << row;
    }
    // The row for "not-yet/Documents" was accepted because nothing stands in its way. The check
    // must only look: creating the folder would leave traces of a run that may never start.
    EXPECT_FALSE(std::filesystem::exists(scratch / "not-yet")) << "the check makes no folder";
}

// The reader returns an empty string here, not null, so this is the case of a variable that is set
// to nothing. It is listed in mIgnored without a line, which means that an empty mLines does not
// prove every value was kept.
TEST(EngineEnvironmentTest, EmptyValuesCountAsUnsetWithoutALine)
{
    for (const char* variable : {"ENGINE_HEADLESS", "ENGINE_FRAME_LIMIT", "ENGINE_GFX", "KR_AUDIO_OUTPUT",
                                 "KESTRUNE_DOCUMENTS_DIR", "KESTRUNE_ENGINE_KEY_FILE"})
    {
        sCheckedEnvironment = {{variable, ""}};
        const EnvironmentCheck check = CheckEngineEnvironment(&ReadCheckedEnvironment, true);
        EXPECT_TRUE(check.mLines.empty()) << variable;
        EXPECT_TRUE(Ignores(check, variable)) << variable;
    }
}

// The counterpart of the ENGINE_HEADLESS row in the first table: there, without a display, a value
// not understood leads to a headless run; here, with one, it leads to a window. The message must
// tell what will really happen.
TEST(EngineEnvironmentTest, WhatAnIgnoredHeadlessValueGivesDependsOnTheDisplay)
{
    sCheckedEnvironment = {{"ENGINE_HEADLESS", "yes"}};
    const EnvironmentCheck withDisplay = CheckEngineEnvironment(&ReadCheckedEnvironment, true);
    ASSERT_EQ(withDisplay.mLines.size(), 1u);
    // Searched for anywhere in the line, as this part comes after the variable, the value and the
    // reason.
    EXPECT_NE(withDisplay.mLines[0].find("a window opens on the display"), std::string::npos) << withDisplay.mLines[0];
}

// A capture file is kept only by the null output: asked for with sound going to a device, the
// line says so; the variable itself stays (a device that fails to open falls back to the null
// output, which then captures).
TEST(EngineEnvironmentTest, ACaptureWithoutTheNullOutputIsSaid)
{
    sCheckedEnvironment = {{"KR_AUDIO_CAPTURE", "run.wav"}};
    EnvironmentCheck check = CheckEngineEnvironment(&ReadCheckedEnvironment, false);
    ASSERT_EQ(check.mLines.size(), 1u);
    EXPECT_EQ(check.mLines[0].rfind("KR_AUDIO_CAPTURE is \"run.wav\", but only the null output captures", 0), 0u)
        << check.mLines[0];
    // A line and an ignored variable are separate results: this one gives a line and still keeps
    // its value.
    EXPECT_FALSE(Ignores(check, "KR_AUDIO_CAPTURE"));

    // Adds to the map and leaves the capture entry in place, so the only change is the output. The
    // line depends on the two variables together.
    sCheckedEnvironment["KR_AUDIO_OUTPUT"] = "null";
    check = CheckEngineEnvironment(&ReadCheckedEnvironment, false);
    // The message after << is evaluated only when the check fails, and then there is a first line
    // to show, so the index never meets an empty list.
    EXPECT_TRUE(check.mLines.empty()) << check.mLines[0];
}

TEST(EngineEnvironmentTest, LongValuesAreCutInTheLine)
{
    // 500 characters are cut to the first 120 and three dots follow, 123 in all.
    const std::string shown = ShowEnvironmentValue(std::string(500, 'x').c_str());
    EXPECT_EQ(shown, std::string(120, 'x') + "...");
    // The tab and the delete character (0x7f) each become one "?", so four characters in give four
    // out.
    EXPECT_EQ(ShowEnvironmentValue("a\tb\x7f"), "a?b?");
}
