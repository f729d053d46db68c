/*
 * Checks how the host picks its documents, config and runtime folders, finds its own executable
 * and creates folder paths. Most tests set environment variables through ScopedEnv objects and
 * compare the chosen path as text. They share one precedence: a KESTRUNE_ variable wins, then the
 * XDG setting, then a built-in default. Relative paths from the environment are passed over and
 * the next source is used.
 */
#include "Host/os/HostFolders.h"

#include "HostOsTestSupport.h"

#include <sys/stat.h>

using HostTest::ScopedEnv;
using HostTest::ScratchFolder;

TEST(HostFolders, ParsesDocumentsFromUserDirs)
{
    // $HOME is expanded only when a slash or the end of the value follows, so "$HOMEWORK/x" is
    // refused. The last valid line wins: "Second" replaces "First", but a later "bad" leaves
    // "Good" in place. A trailing slash is dropped, and an opening quote must be closed.
    struct Row
    {
        const char* text;
        bool found;
        const char* expected;
    } rows[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", true, "/home/ann/Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"", true, "/home/ann/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"/data/docs/\"\n", true, "/data/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", true, "/home/ann"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", true, "/home/ann/My \"Docs\""},
        {"  XDG_DOCUMENTS_DIR=\"$HOME/Indented\"\n", true, "/home/ann/Indented"},
        {"XDG_DOCUMENTS_DIR=$HOME/Bare\n", true, "/home/ann/Bare"},
        {"# XDG_DOCUMENTS_DIR=\"$HOME/Commented\"\n", false, ""},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", false, ""},
        {"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", false, ""},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", false, ""},
        {"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", false, ""},
        {"XDG_DOCUMENTS_DIR=\"\"\n", false, ""},
        {"XDG_DOCUMENTS_DIR=\"$HOME/First\"\nXDG_DOCUMENTS_DIR=\"$HOME/Second\"\n", true, "/home/ann/Second"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Good\"\nXDG_DOCUMENTS_DIR=\"bad\"\n", true, "/home/ann/Good"},
        {"", false, ""},
    };
    for (const Row& row : rows)
    {
        // Filled beforehand to prove that a failed parse leaves the caller's string alone.
        std::string out = "untouched";
        bool found = Host::ParseUserDirsDocuments(row.text, "/home/ann", out);
        EXPECT_EQ(found, row.found) << row.text;
        EXPECT_EQ(out, row.found ? std::string(row.expected) : std::string("untouched")) << row.text;
    }
}

TEST(HostFolders, DocumentsFolderOverrideWins)
{
    // The override is used without the folder having to exist, and its trailing slash is removed.
    ScopedEnv docs("KESTRUNE_DOCUMENTS_DIR", "/srv/test/docs/");
    std::string out;
    ASSERT_TRUE(Host::GetDocumentsFolder(out));
    EXPECT_EQ(out, "/srv/test/docs");
}

TEST(HostFolders, DocumentsFolderFromUserDirsElseHomeDocuments)
{
    ScratchFolder scratch;
    // Both KESTRUNE_ variables are cleared so that the lookup depends only on HOME and
    // XDG_CONFIG_HOME, which point into the scratch folder.
    ScopedEnv docs("KESTRUNE_DOCUMENTS_DIR", nullptr);
    ScopedEnv config("KESTRUNE_CONFIG_DIR", nullptr);
    ScopedEnv home("HOME", scratch.Path().c_str());
    ScopedEnv xdgConfig("XDG_CONFIG_HOME", (scratch / "cfg").c_str());

    std::string out;
    ASSERT_TRUE(Host::GetDocumentsFolder(out));
    // The cfg folder has not been made yet, so there is no user-dirs file and the answer falls
    // back to HOME plus "Documents".
    EXPECT_EQ(out, scratch / "Documents");

    ASSERT_TRUE(Host::EnsureFolderPath(scratch / "cfg"));
    ASSERT_TRUE(HostTest::WriteFile(scratch / "cfg/user-dirs.dirs",
                                    "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Papiers\"\n"));
    // The second call sees the new file, so the first answer was not cached. Papiers itself is not
    // created by the test.
    ASSERT_TRUE(Host::GetDocumentsFolder(out));
    EXPECT_EQ(out, scratch / "Papiers");

    // A relative override is not a folder anyone meant; it is ignored.
    ScopedEnv relative("KESTRUNE_DOCUMENTS_DIR", "docs");
    ASSERT_TRUE(Host::GetDocumentsFolder(out));
    EXPECT_EQ(out, scratch / "Papiers");
}

TEST(HostFolders, ConfigFolderPrecedence)
{
    ScopedEnv home("HOME", "/home/ann");
    std::string out;
    {
        // Each case has its own block, so its ScopedEnv objects are gone before the next case sets
        // the same variables.
        ScopedEnv config("KESTRUNE_CONFIG_DIR", nullptr);
        ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
        ASSERT_TRUE(Host::GetConfigFolder(out));
        EXPECT_EQ(out, "/home/ann/.config");
    }
    {
        ScopedEnv config("KESTRUNE_CONFIG_DIR", nullptr);
        ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/config");
        ASSERT_TRUE(Host::GetConfigFolder(out));
        EXPECT_EQ(out, "/xdg/config");
    }
    {
        ScopedEnv config("KESTRUNE_CONFIG_DIR", nullptr);
        // A relative XDG_CONFIG_HOME counts as unset, giving the same answer as the first case.
        ScopedEnv xdg("XDG_CONFIG_HOME", "not/absolute");
        ASSERT_TRUE(Host::GetConfigFolder(out));
        EXPECT_EQ(out, "/home/ann/.config");
    }
    {
        // Both variables hold usable values here, so the result shows which one ranks higher.
        ScopedEnv config("KESTRUNE_CONFIG_DIR", "/test/config");
        ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/config");
        ASSERT_TRUE(Host::GetConfigFolder(out));
        EXPECT_EQ(out, "/test/config");
    }
}

TEST(HostFolders, RuntimeFolderOverridesThenPrivateTmpFolder)
{
    std::string out;
    {
        ScopedEnv runtime("KESTRUNE_RUNTIME_DIR", "/test/run");
        ASSERT_TRUE(Host::GetUserRuntimeFolder(out));
        EXPECT_EQ(out, "/test/run");
    }
    {
        // A real folder is needed here: the loop below shows that an XDG_RUNTIME_DIR which does
        // not exist is passed over.
        ScratchFolder session;
        ScopedEnv runtime("KESTRUNE_RUNTIME_DIR", nullptr);
        ScopedEnv xdg("XDG_RUNTIME_DIR", session.Path().c_str());
        ASSERT_TRUE(Host::GetUserRuntimeFolder(out));
        EXPECT_EQ(out, session.Path());
    }
    // The user id keeps users apart in the shared /tmp; id 1000 gives /tmp/kestrune-1000.
    const std::string fallback = "/tmp/kestrune-" + std::to_string(geteuid());
    // Unset, empty, relative and missing: each must lead to the same fallback folder. From the
    // second pass on the folder already exists, so reusing it is covered too.
    const char* unusable[] = {nullptr, "", "relative/run", "/nonexistent/run/user/1000"};
    for (const char* xdgValue : unusable)
    {
        ScopedEnv runtime("KESTRUNE_RUNTIME_DIR", nullptr);
        ScopedEnv xdg("XDG_RUNTIME_DIR", xdgValue);
        ASSERT_TRUE(Host::GetUserRuntimeFolder(out));
        EXPECT_EQ(out, fallback) << (xdgValue ? xdgValue : "(unset)");
        struct stat info;
        // lstat does not follow links, so a link at this path would fail the folder check even if
        // it pointed to a folder.
        ASSERT_EQ(lstat(out.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // 077 covers the group and other bits: mode 0700 leaves 0, while 0755 would leave 055.
        EXPECT_EQ(info.st_mode & 077, 0u);
        EXPECT_EQ(info.st_uid, geteuid());
    }
}

TEST(HostFolders, ExecutablePathAndFileName)
{
    std::string path;
    ASSERT_TRUE(Host::GetExecutablePath(path));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    std::string name;
    ASSERT_TRUE(Host::GetExecutableFileName(name));
    EXPECT_EQ(name, "test_host");
    // The extra 1 takes in the slash before the name, proving that the name is the whole last part
    // of the path and not just its ending.
    EXPECT_EQ(path.substr(path.size() - name.size() - 1), "/" + name);
}

TEST(HostFolders, FileNameOfPath)
{
    struct Row
    {
        // The name is whatever follows the last slash: all of the text when there is none, and
        // nothing when the path ends in one.
        const char* path;
        const char* name;
    } rows[] = {
        {"/usr/bin/GameEngine", "GameEngine"}, {"GameEngine", "GameEngine"}, {"/a/b/", ""}, {"", ""}, {"/x", "x"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Host::FileNameOfPath(row.path), row.name) << row.path;
}

TEST(HostFolders, EnsureFolderPathMakesEveryLevelAndRefusesAFileInTheWay)
{
    ScratchFolder scratch;
    EXPECT_TRUE(Host::EnsureFolderPath(scratch / "a/b/c"));
    struct stat info;
    ASSERT_EQ(stat((scratch / "a/b/c").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_TRUE(Host::EnsureFolderPath(scratch / "a/b/c")) << "an existing folder is no error";
    // A doubled slash and a trailing slash are accepted and do not count as empty folder names.
    EXPECT_TRUE(Host::EnsureFolderPath(scratch / "a//d/"));

    ASSERT_TRUE(HostTest::WriteFile(scratch / "file", "x"));
    // Something already existing at the path is not enough; it has to be a folder, both as the
    // last part and on the way there.
    EXPECT_FALSE(Host::EnsureFolderPath(scratch / "file"));
    EXPECT_FALSE(Host::EnsureFolderPath(scratch / "file/below"));
    EXPECT_FALSE(Host::EnsureFolderPath(""));
}
