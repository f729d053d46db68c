/*
 * Tests a registry kept in a text file, both through HostRegistry and through the functions that
 * parse and format its text. The file has a header line and then one line per value, with key,
 * name and value split by tabs and awkward characters written as percent escapes. Most tests write
 * through one object and read back, or put hand-made text on disk first to reach states that
 * WriteString would refuse to create. Others check that failures, foreign files and parallel
 * writers never cost stored values.
 */
#include "Host/os/HostRegistry.h"

#include "HostOsTestSupport.h"

#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

using Host::HostRegistry;
using Host::RegistryStatus;
using HostTest::ScopedEnv;
using HostTest::ScratchFolder;

namespace
{
    std::string Repeat(const std::string& piece, size_t count)
    {
        std::string out;
        for (size_t i = 0; i < count; ++i)
            out += piece;
        return out;
    }

    // Lists a folder so that tests can spot leftover files. Names starting with a dot are left
    // out, which also drops the entries for the folder and its parent. A folder that cannot be
    // opened gives an empty list.
    std::vector<std::string> FolderNames(const std::string& folder)
    {
        std::vector<std::string> names;
        DIR* dir = opendir(folder.c_str());
        if (!dir)
            return names;
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
        // readdir promises no order, and the tests compare whole lists.
        std::sort(names.begin(), names.end());
        return names;
    }
}

TEST(HostRegistry, MakerKeyPath)
{
    EXPECT_EQ(Host::RegistryMakerKeyPath("Game.exe"), "Software\\Kestrune Games\\Game.exe\\");
    // An empty program name still gets its separator, so the path ends in two backslashes.
    EXPECT_EQ(Host::RegistryMakerKeyPath(""), "Software\\Kestrune Games\\\\");
}

TEST(HostRegistry, WriteThenReadRoundTrip)
{
    ScratchFolder scratch;
    // The folders above the store do not exist yet, so the first write has to create them.
    HostRegistry registry(scratch / "cfg/kestrune-games/registry");
    const std::string key = Host::RegistryMakerKeyPath("Game.exe");
    EXPECT_EQ(registry.WriteString(key, "SaveGameFolderName", "MySaves"), RegistryStatus::Ok) << registry.GetLastError();
    EXPECT_EQ(registry.WriteString(key, "Volume", "7"), RegistryStatus::Ok);
    // The same value name under another key must stay a separate value.
    EXPECT_EQ(registry.WriteString(Host::RegistryMakerKeyPath("Other"), "Volume", "3"), RegistryStatus::Ok);

    std::string out;
    EXPECT_EQ(registry.ReadString(key, "SaveGameFolderName", out), RegistryStatus::Ok);
    EXPECT_EQ(out, "MySaves");
    EXPECT_EQ(registry.ReadString(key, "Volume", out), RegistryStatus::Ok);
    EXPECT_EQ(out, "7");
    EXPECT_EQ(registry.ReadString(Host::RegistryMakerKeyPath("Other"), "Volume", out), RegistryStatus::Ok);
    EXPECT_EQ(out, "3");

    // Replacing keeps one value; a second registry object over the same file sees it.
    EXPECT_EQ(registry.WriteString(key, "Volume", "9"), RegistryStatus::Ok);
    // This object has written nothing itself, so the 9 it reads must come from the file.
    HostRegistry again(registry.GetStorePath());
    EXPECT_EQ(again.ReadString(key, "Volume", out), RegistryStatus::Ok);
    EXPECT_EQ(out, "9");

    struct stat info;
    ASSERT_EQ(stat(registry.GetStorePath().c_str(), &info), 0);
    // Only the owner may read or write the store.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The lock file stays next to the store after a write; it is not a leftover.
    EXPECT_EQ(FolderNames(scratch / "cfg/kestrune-games"), (std::vector<std::string>{"registry", "registry.lock"}))
        << "no temporary file stays behind";
}

TEST(HostRegistry, KeyAndNameIgnoreLetterCaseAndTrailingSeparator)
{
    ScratchFolder scratch;
    HostRegistry registry(scratch / "registry");
    ASSERT_EQ(registry.WriteString("Software\\Kestrune Games\\Game.exe\\", "SaveGameFolderName", "A"), RegistryStatus::Ok);
    std::string out;
    EXPECT_EQ(registry.ReadString("SOFTWARE\\kestrune games\\GAME.EXE", "savegamefoldername", out), RegistryStatus::Ok);
    EXPECT_EQ(out, "A");
    // A third spelling must replace the existing value, not add a second one beside it.
    ASSERT_EQ(registry.WriteString("software\\KESTRUNE GAMES\\game.exe", "SAVEGAMEFOLDERNAME", "B"), RegistryStatus::Ok);
    EXPECT_EQ(registry.ReadString("Software\\Kestrune Games\\Game.exe\\", "SaveGameFolderName", out), RegistryStatus::Ok);
    EXPECT_EQ(out, "B");
    std::vector<Host::RegistryEntry> entries;
    // The file is parsed directly because ReadString could not show whether a second spelling is
    // stored too.
    ASSERT_TRUE(Host::ParseRegistryStoreText(HostTest::ReadFile(registry.GetStorePath()), entries));
    ASSERT_EQ(entries.size(), 1u) << "one value, not two spellings of it";
    // The key is stored without its trailing separator.
    EXPECT_EQ(entries[0].key, "Software\\Kestrune Games\\Game.exe") << "the first spelling is kept";
}

TEST(HostRegistry, MissingThingsAreNotFoundAndLeaveTheOutTextAlone)
{
    ScratchFolder scratch;
    HostRegistry registry(scratch / "registry");
    std::string out = "untouched";
    // No store file exists at this point, and that too is NotFound, not an error of the store.
    EXPECT_EQ(registry.ReadString("Software\\Kestrune Games\\Game.exe\\", "Nope", out), RegistryStatus::NotFound);
    ASSERT_EQ(registry.WriteString("Software\\Kestrune Games\\Game.exe\\", "Here", "x"), RegistryStatus::Ok);
    EXPECT_EQ(registry.ReadString("Software\\Kestrune Games\\Game.exe\\", "Nope", out), RegistryStatus::NotFound);
    // The value exists, but under another key.
    EXPECT_EQ(registry.ReadString("Software\\Kestrune Games\\Other\\", "Here", out), RegistryStatus::NotFound);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(registry.DeleteValue("Software\\Kestrune Games\\Game.exe\\", "Nope"), RegistryStatus::NotFound);
    EXPECT_EQ(registry.DeleteValue("Software\\Kestrune Games\\Game.exe\\", "Here"), RegistryStatus::Ok);
    EXPECT_EQ(registry.ReadString("Software\\Kestrune Games\\Game.exe\\", "Here", out), RegistryStatus::NotFound);
}

TEST(HostRegistry, ValueLengthLimitsCountUtf16Units)
{
    const std::string eAcute = "\xC3\xA9";           // one unit
    const std::string emoji = "\xF0\x9F\x98\x80";    // two units
    // The limit is 255 units, whatever the number of bytes. 255 accented letters take 510 bytes
    // and fit. 127 emoji and one letter make 127 * 2 + 1 = 255 units and fit, while 128 emoji make
    // 256 and do not.
    struct Row
    {
        std::string value;
        RegistryStatus expected;
    } rows[] = {
        {"", RegistryStatus::Ok},
        {std::string(255, 'a'), RegistryStatus::Ok},
        {std::string(256, 'a'), RegistryStatus::TooLong},
        {std::string(4000, 'a'), RegistryStatus::TooLong},
        {Repeat(eAcute, 255), RegistryStatus::Ok},
        {Repeat(eAcute, 256), RegistryStatus::TooLong},
        {Repeat(emoji, 127) + "a", RegistryStatus::Ok},
        {Repeat(emoji, 128), RegistryStatus::TooLong},
    };
    ScratchFolder scratch;
    HostRegistry registry(scratch / "registry");
    const std::string key = "Software\\Kestrune Games\\Game.exe\\";
    // A known value is stored first, so that the read after a refused write still finds something.
    ASSERT_EQ(registry.WriteString(key, "Name", "previous"), RegistryStatus::Ok);
    for (const Row& row : rows)
    {
        RegistryStatus status = registry.WriteString(key, "Name", row.value);
        EXPECT_EQ(status, row.expected) << row.value.size() << " bytes";
        std::string out;
        ASSERT_EQ(registry.ReadString(key, "Name", out), RegistryStatus::Ok);
        if (row.expected == RegistryStatus::Ok)
            EXPECT_EQ(out, row.value);
        else
            EXPECT_NE(out.size(), row.value.size()) << "a refused value is never stored, not even cut";
        // Back to the known value, so that one row's result cannot pass for the next one's.
        ASSERT_EQ(registry.WriteString(key, "Name", "previous"), RegistryStatus::Ok);
    }
}

TEST(HostRegistry, Utf16UnitCount)
{
    // Valid sequences count one unit, or two above U+FFFF. In broken ones each bad byte counts as
    // one: the four bytes of a code point past the Unicode range give 4, and a stray byte between
    // two letters gives 3 in all.
    struct Row
    {
        const char* text;
        size_t units;
    } rows[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},
        {"\xE2\x82\xAC", 1},
        {"\xF0\x9F\x98\x80", 2},
        {"\xFF", 1},                  // not a lead byte
        {"\xC3", 1},                  // cut sequence
        {"\xE2\x82", 2},              // cut sequence: each byte replaced
        {"\xC0\x80", 2},              // overlong
        {"\xED\xA0\x80", 3},          // a surrogate written in UTF-8
        {"\xF4\x90\x80\x80", 4},      // above U+10FFFF
        {"a\x80z", 3},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Host::Utf16UnitCount(row.text), row.units) << row.text;
}

TEST(HostRegistry, ReadRefusesValuesLargerThanTheReadBuffer)
{
    ScratchFolder scratch;
    const std::string path = scratch / "registry";
    // The store is written by hand because WriteString accepts at most 255 units and would refuse
    // both of these values.
    ASSERT_TRUE(HostTest::WriteFile(path, "kestrune-registry 1\nSoftware\\K\tFits\t" + std::string(511, 'x') + "\nSoftware\\K\tBig\t"
                                              + std::string(512, 'x') + "\n"));
    HostRegistry registry(path);
    std::string out = "untouched";
    // 512 bytes are one too many and 511 still fit. The refusal must not touch the caller's
    // string.
    EXPECT_EQ(registry.ReadString("Software\\K", "Big", out), RegistryStatus::TooLong);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(registry.ReadString("Software\\K", "Fits", out), RegistryStatus::Ok);
    EXPECT_EQ(out.size(), 511u);
}

TEST(HostRegistry, BadKeyPathsAndNamesAreRefused)
{
    ScratchFolder scratch;
    HostRegistry registry(scratch / "registry");
    const std::string longPart(256, 'k');
    // Refused are an empty key, one made only of separators, one with a leading separator and one
    // with an empty part in the middle. Only a single trailing separator is tolerated.
    const char* keys[] = {"", "\\", "\\\\", "\\Software", "Software\\\\Kestrune"};
    for (const char* key : keys)
    {
        EXPECT_EQ(registry.WriteString(key, "Name", "v"), RegistryStatus::BadName) << key;
        std::string out;
        EXPECT_EQ(registry.ReadString(key, "Name", out), RegistryStatus::BadName) << key;
    }
    EXPECT_EQ(registry.WriteString("Software\\" + longPart, "Name", "v"), RegistryStatus::BadName);
    // Each part of a key may have 255 characters; the 256 above are one too many.
    EXPECT_EQ(registry.WriteString("Software\\" + std::string(255, 'k'), "Name", "v"), RegistryStatus::Ok);
    EXPECT_EQ(registry.WriteString("Software", std::string(16384, 'n'), "v"), RegistryStatus::BadName);
    // The explicit length of 3 keeps the null byte in the string; without it the text would end
    // after the first letter.
    EXPECT_EQ(registry.WriteString("Software", std::string("a\0b", 3), "v"), RegistryStatus::BadName);
    EXPECT_EQ(registry.WriteString("Software", "Name", std::string("a\0b", 3)), RegistryStatus::BadName);
    EXPECT_EQ(registry.WriteString("Software", "", "default value"), RegistryStatus::Ok) << "the unnamed value is a value";
}

TEST(HostRegistry, AwkwardCharactersStayInsideTheirValue)
{
    ScratchFolder scratch;
    HostRegistry registry(scratch / "registry");
    const std::string values[] = {"tab\there", "line\nbreak", "cr\rlf", "100%", "%41", "back\\slash", "\x7F", "caf\xC3\xA9"};
    int n = 0;
    for (const std::string& value : values)
    {
        // The name itself holds a tab, a percent sign and a newline, the characters the store uses
        // for its own structure, so names need escaping just as values do.
        std::string name = "N" + std::to_string(n++) + "\t%\n";
        ASSERT_EQ(registry.WriteString("Software\\Odd\tKey", name, value), RegistryStatus::Ok) << value;
    }
    // Counting restarts so that the same names are built again in the same order.
    n = 0;
    for (const std::string& value : values)
    {
        std::string name = "N" + std::to_string(n++) + "\t%\n";
        std::string out;
        ASSERT_EQ(registry.ReadString("Software\\Odd\tKey", name, out), RegistryStatus::Ok) << value;
        EXPECT_EQ(out, value);
    }
    std::string text = HostTest::ReadFile(registry.GetStorePath());
    // One newline for the header and one for each of the 8 values makes 9. A newline stored
    // without escaping would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + static_cast<long>(std::size(values)));
}

TEST(HostRegistry, StoreParserSkipsMalformedLinesAndRefusesForeignFiles)
{
    // The flag is the parser's result: false only for text that is not empty and lacks the exact
    // header, such as another version number or a carriage return after it. Below a good header, a
    // bad line is dropped without failing the parse: wrong number of fields, broken escape,
    // escaped null, raw carriage return, or an empty key or key part.
    struct Row
    {
        std::string text;
        bool ours;
        size_t entries;
    } rows[] = {
        {"", true, 0},
        {"kestrune-registry 1\n", true, 0},
        {"kestrune-registry 1", true, 0},
        {"kestrune-registry 1\nK\tN\tV\n", true, 1},
        {"kestrune-registry 1\nK\tN\tV", true, 1},
        {"kestrune-registry 1\nK\tN\n", true, 0},
        {"kestrune-registry 1\nK\tN\tV\tW\n", true, 0},
        {"kestrune-registry 1\nK\tN\tbad%4\n", true, 0},
        {"kestrune-registry 1\nK\tN\tbad%zz\n", true, 0},
        {"kestrune-registry 1\nK\tN\tnul%00\n", true, 0},
        {"kestrune-registry 1\nK\tN\tcr\r\n", true, 0},
        {"kestrune-registry 1\n\tN\tV\n", true, 0},
        {"kestrune-registry 1\nK\\\\X\tN\tV\n", true, 0},
        {"kestrune-registry 1\nK\tN\tV1\nk\tn\tV2\nK2\tN\tV3\n", true, 2},
        {"kestrune-registry 2\nK\tN\tV\n", false, 0},
        {"[HKEY_CURRENT_USER\\Software]\n", false, 0},
        {std::string("\0\0\0\0", 4), false, 0},
        {"kestrune-registry 1\r\nK\tN\tV\r\n", false, 0},
    };
    for (const Row& row : rows)
    {
        std::vector<Host::RegistryEntry> entries;
        EXPECT_EQ(Host::ParseRegistryStoreText(row.text, entries), row.ours) << row.text;
        EXPECT_EQ(entries.size(), row.entries) << row.text;
    }
    // The count of 2 in the table shows that equal keys merge regardless of case, but not which
    // value remains; that is checked here.
    std::vector<Host::RegistryEntry> entries;
    ASSERT_TRUE(Host::ParseRegistryStoreText("kestrune-registry 1\nK\tN\tV1\nk\tn\tV2\n", entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].value, "V2") << "the later line wins";
}

TEST(HostRegistry, ForeignStoreIsNeverOverwritten)
{
    ScratchFolder scratch;
    const std::string path = scratch / "registry";
    const std::string foreign = "not a registry store\nK\tN\tV\n";
    ASSERT_TRUE(HostTest::WriteFile(path, foreign));
    HostRegistry registry(path);
    // A write has to keep the other values, so it reads the store first and stops if it cannot
    // make sense of it.
    EXPECT_EQ(registry.WriteString("Software\\K", "N", "V"), RegistryStatus::StoreUnreadable);
    EXPECT_FALSE(registry.GetLastError().empty());
    std::string out;
    EXPECT_EQ(registry.ReadString("Software\\K", "N", out), RegistryStatus::StoreUnreadable);
    // The foreign file must be the same byte for byte after both calls.
    EXPECT_EQ(HostTest::ReadFile(path), foreign);
}

TEST(HostRegistry, ValidLinesOfADamagedStoreSurviveTheNextWrite)
{
    ScratchFolder scratch;
    const std::string path = scratch / "registry";
    // Two of the three lines are bad: one has no tabs and the other has an escape with a letter
    // that is no hex digit.
    ASSERT_TRUE(HostTest::WriteFile(path, "kestrune-registry 1\nSoftware\\K\tGood\tkept\ngarbage line\nSoftware\\K\tBad\t%G0\n"));
    HostRegistry registry(path);
    // This write rebuilds the file from the lines that could be read, so the good value must be
    // carried over.
    ASSERT_EQ(registry.WriteString("Software\\K", "New", "added"), RegistryStatus::Ok);
    std::string out;
    EXPECT_EQ(registry.ReadString("Software\\K", "Good", out), RegistryStatus::Ok);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(registry.ReadString("Software\\K", "New", out), RegistryStatus::Ok);
    EXPECT_EQ(out, "added");
}

TEST(HostRegistry, FailedWriteIsReportedAndLeavesTheOldStore)
{
    ScratchFolder scratch;
    const std::string path = scratch / "registry";
    HostRegistry registry(path);
    ASSERT_EQ(registry.WriteString("Software\\K", "N", "old"), RegistryStatus::Ok);
    const std::string before = HostTest::ReadFile(path);

    // A file-size limit makes the write of the new store fail part-way, as a full disk would.
    struct sigaction ignore = {};
    // Going over the size limit raises SIGXFSZ, which would end the process. When it is ignored,
    // the write call returns an error instead.
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // The new store holds the old text and 200 more characters, so it runs out of room after 10
    // bytes beyond the old size. Only the soft limit is lowered, so it can be raised again.
    small.rlim_cur = before.size() + 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    RegistryStatus status = registry.WriteString("Software\\K", "Big", std::string(200, 'b'));
    // Limit and signal are restored before any check, because test output to a file would be
    // limited too.
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(status, RegistryStatus::WriteFailed);
    EXPECT_NE(registry.GetLastError().find("registry"), std::string::npos) << registry.GetLastError();
    // The old store can stay whole only if the new text is not written over it in place.
    EXPECT_EQ(HostTest::ReadFile(path), before);
    EXPECT_EQ(FolderNames(scratch.Path()), (std::vector<std::string>{"registry", "registry.lock"}));
}

TEST(HostRegistry, UnusableFolderIsAFailedWrite)
{
    ScratchFolder scratch;
    ASSERT_TRUE(HostTest::WriteFile(scratch / "blocker", "x"));
    // The blocker is a plain file, so no folder can be made beneath it, whatever rights the test
    // has.
    HostRegistry registry(scratch / "blocker/kestrune-games/registry");
    EXPECT_EQ(registry.WriteString("Software\\K", "N", "V"), RegistryStatus::WriteFailed);
    EXPECT_FALSE(registry.GetLastError().empty());
    // An empty store path gives the same failed write.
    HostRegistry nowhere("");
    EXPECT_EQ(nowhere.WriteString("Software\\K", "N", "V"), RegistryStatus::WriteFailed);
}

TEST(HostRegistry, DefaultStorePathFollowsTheEnvironment)
{
    {
        ScopedEnv file("KESTRUNE_REGISTRY_FILE", "/test/registry.store");
        EXPECT_EQ(HostRegistry::DefaultStorePath(), "/test/registry.store");
    }
    // With the file variable removed, the path is built from the config folder.
    ScopedEnv file("KESTRUNE_REGISTRY_FILE", nullptr);
    ScopedEnv config("KESTRUNE_CONFIG_DIR", "/test/config");
    EXPECT_EQ(HostRegistry::DefaultStorePath(), "/test/config/kestrune-games/registry");
    // A relative path is ignored and the config folder is used again. This second guard on the
    // same variable is undone first, so the outer one still restores the original value.
    ScopedEnv relative("KESTRUNE_REGISTRY_FILE", "relative/registry");
    EXPECT_EQ(HostRegistry::DefaultStorePath(), "/test/config/kestrune-games/registry");
}

TEST(HostRegistry, ConcurrentWritersLoseNothing)
{
    ScratchFolder scratch;
    const std::string path = scratch / "registry";
    const int kPerThread = 40;
    // Each thread has its own registry object, so the two share only the file. A write replaces
    // the whole store, and if two of them read the same old text, the later one would drop the
    // other's value.
    auto writer = [&](int thread) {
        HostRegistry registry(path);
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_EQ(registry.WriteString("Software\\T" + std::to_string(thread), "V" + std::to_string(i), std::to_string(i)),
                      RegistryStatus::Ok);
    };
    std::thread a(writer, 0);
    std::thread b(writer, 1);
    a.join();
    b.join();
    HostRegistry registry(path);
    // All 80 values must be there, 40 from each thread.
    for (int thread = 0; thread < 2; ++thread)
        for (int i = 0; i < kPerThread; ++i)
        {
            std::string out;
            ASSERT_EQ(registry.ReadString("Software\\T" + std::to_string(thread), "V" + std::to_string(i), out), RegistryStatus::Ok);
            EXPECT_EQ(out, std::to_string(i));
        }
}

TEST(HostRegistry, StoreEscapesReadInEitherLetterCase)
{
    std::vector<Host::RegistryEntry> entries;
    // The escapes %5c, %2a, %09 and %7f stand for a backslash, a star, a tab and the delete
    // character. Key, name and value are all decoded, also where a character had no need to be
    // escaped.
    ASSERT_TRUE(Host::ParseRegistryStoreText("kestrune-registry 1\nK%5cSub\tN%2a\ta%09b%7fc%2A%25\n", entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].key, "K\\Sub");
    EXPECT_EQ(entries[0].name, "N*");
    // The literal is split because the c after \x7f would otherwise be read as another hex digit.
    EXPECT_EQ(entries[0].value, "a\tb\x7f" "c*%");
    // Writing it again gives the upper-case form the store writes.
    EXPECT_EQ(Host::FormatRegistryStoreText(entries), "kestrune-registry 1\nK\\Sub\tN*\ta%09b%7Fc*%25\n");
    // The list still holds the entry from above, so the check that follows also shows that parsing
    // clears it first.
    ASSERT_TRUE(Host::ParseRegistryStoreText("kestrune-registry 1\nK\tN\ta%0g\n", entries));
    EXPECT_TRUE(entries.empty()) << "a letter past f is no digit: the line is skipped";
}
