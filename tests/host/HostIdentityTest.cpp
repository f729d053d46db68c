#include "Host/os/HostIdentity.h"

#include "Host/os/HostFolders.h"
#include "HostOsTestSupport.h"

#include <sys/utsname.h>

using HostTest::ScopedEnv;
using HostTest::ScratchFolder;

namespace
{
    void WriteSystemFile(const ScratchFolder& root, const std::string& path, const std::string& text)
    {
        std::string full = root.Path() + path;
        ASSERT_TRUE(Host::EnsureFolderPath(full.substr(0, full.rfind('/'))));
        ASSERT_TRUE(HostTest::WriteFile(full, text));
    }
}

TEST(HostIdentity, ReadsMachineIdentityFromTheSystemFiles)
{
    ScratchFolder root;
    WriteSystemFile(root, "/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    WriteSystemFile(root, "/sys/class/dmi/id/board_serial", "BSN-42  \n");
    WriteSystemFile(root, "/sys/class/dmi/id/board_name", "Board X\n");
    WriteSystemFile(root, "/sys/class/dmi/id/product_name", "Product Y\n");
    ScopedEnv system("KESTRUNE_SYSTEM_ROOT", root.Path().c_str());

    Host::HostMachineIdentity identity;
    Host::ReadMachineIdentity(identity);
    EXPECT_EQ(identity.machineId, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(identity.boardSerial, "BSN-42");
    EXPECT_EQ(identity.boardName, "Board X");
    EXPECT_EQ(identity.productName, "Product Y");
    EXPECT_EQ(identity.productSerial, "") << "a missing source stays empty";
}

TEST(HostIdentity, MachineIdMustLookLikeOneElseTheDbusCopyOrNothing)
{
    struct Row
    {
        const char* etc;
        const char* dbus;
        const char* expected;
    } rows[] = {
        {"uninitialized\n", "fedcba9876543210fedcba9876543210\n", "fedcba9876543210fedcba9876543210"},
        {nullptr, "fedcba9876543210fedcba9876543210", "fedcba9876543210fedcba9876543210"},
        {"0123456789abcdef0123456789abcde\n", nullptr, ""},
        {"0123456789abcdef0123456789abcdefff\n", nullptr, ""},
        {"0123456789abcdeg0123456789abcdef\n", nullptr, ""},
        {"", "", ""},
    };
    for (const Row& row : rows)
    {
        ScratchFolder root;
        if (row.etc)
            WriteSystemFile(root, "/etc/machine-id", row.etc);
        if (row.dbus)
            WriteSystemFile(root, "/var/lib/dbus/machine-id", row.dbus);
        ScopedEnv system("KESTRUNE_SYSTEM_ROOT", root.Path().c_str());
        Host::HostMachineIdentity identity;
        Host::ReadMachineIdentity(identity);
        EXPECT_EQ(identity.machineId, row.expected) << (row.etc ? row.etc : "(none)");
    }
}

TEST(HostIdentity, IdentifierFilesAreReadOnlyUpToTheFieldLimit)
{
    ScratchFolder root;
    WriteSystemFile(root, "/sys/class/dmi/id/board_serial", std::string(100000, 'S'));
    ScopedEnv system("KESTRUNE_SYSTEM_ROOT", root.Path().c_str());
    Host::HostMachineIdentity identity;
    Host::ReadMachineIdentity(identity);
    EXPECT_EQ(identity.boardSerial.size(), Host::kIdentityFieldMaxBytes);
}

TEST(HostIdentity, OsReleasePrettyName)
{
    struct Row
    {
        const char* text;
        const char* expected;
    } rows[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Arch Linux'\n", "Arch Linux"},
        {"PRETTY_NAME=Plain\n", "Plain"},
        {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
        {"PRETTY_NAME=\"Bell\x07\"\n", "Bell"},
        {"NAME=Nothing\n", ""},
        {"", ""},
        {"PRETTY_NAME=\"", "\""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Host::ParseOsReleasePrettyName(row.text), row.expected) << row.text;
}

TEST(HostIdentity, OsDescriptionNamesDistributionKernelAndWidth)
{
    ScratchFolder root;
    WriteSystemFile(root, "/etc/os-release", "PRETTY_NAME=\"Test OS 1\"\n");
    ScopedEnv system("KESTRUNE_SYSTEM_ROOT", root.Path().c_str());
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    std::string text = Host::GetOsDescription();
    EXPECT_EQ(text.rfind(std::string("Test OS 1, ") + names.sysname + " " + names.release, 0), 0u) << text;
#if defined(__x86_64__) || defined(__aarch64__)
    EXPECT_EQ(text.substr(text.size() - 8), ", 64-bit") << text;
#endif
    EXPECT_LE(text.size(), Host::kOsDescriptionMaxBytes);

    WriteSystemFile(root, "/etc/os-release", "PRETTY_NAME=\"" + std::string(400, 'L') + "\"\n");
    EXPECT_EQ(Host::GetOsDescription().size(), Host::kOsDescriptionMaxBytes);
}

TEST(HostIdentity, CpuInfoModelName)
{
    struct Row
    {
        const char* text;
        const char* expected;
    } rows[] = {
        {"processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 7 5800X 8-Core Processor\n"
         "processor\t: 1\nmodel name\t: Second\n",
         "AMD Ryzen 7 5800X 8-Core Processor"},
        {"processor\t: 0\nBogoMIPS\t: 48.00\n\nHardware\t: BCM2835\n", "BCM2835"},
        {"model name:\n", ""},
        {"no colon here\n", ""},
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Host::ParseCpuInfoModelName(row.text), row.expected) << row.text;
    std::string longName = "model name\t: " + std::string(600, 'C') + "\n";
    EXPECT_EQ(Host::ParseCpuInfoModelName(longName).size(), Host::kCpuDescriptionMaxBytes);
}

TEST(HostIdentity, CpuDescriptionFromProcCpuinfo)
{
    ScratchFolder root;
    WriteSystemFile(root, "/proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU @ 3.0GHz\n");
    ScopedEnv system("KESTRUNE_SYSTEM_ROOT", root.Path().c_str());
    EXPECT_EQ(Host::GetCpuDescription(), "Test CPU @ 3.0GHz");
}

TEST(HostIdentity, MemInfoTotal)
{
    struct Row
    {
        const char* text;
        uint64_t bytes;
    } rows[] = {
        {"MemTotal:       16318480 kB\nMemFree: 1 kB\n", 16318480ull * 1024},
        {"MemFree: 1 kB\nMemTotal: 2048 kB\n", 2048ull * 1024},
        {"MemTotal: 4096\n", 4096},
        {"MemTotal: 12 MB\n", 0},
        {"MemTotal: kB\n", 0},
        {"MemTotal: 99999999999999999999999 kB\n", 0},
        {"MemTotal: 18014398509481984 kB\n", 0},
        {"", 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Host::ParseMemInfoTotalBytes(row.text), row.bytes) << row.text;
}

TEST(HostIdentity, PhysicalMemoryFromMeminfoElseTheKernel)
{
    ScratchFolder root;
    ScopedEnv system("KESTRUNE_SYSTEM_ROOT", root.Path().c_str());
    EXPECT_GT(Host::GetPhysicalMemoryBytes(), 0u) << "no meminfo under the root: the kernel's figure";
    WriteSystemFile(root, "/proc/meminfo", "MemTotal: 1024 kB\n");
    EXPECT_EQ(Host::GetPhysicalMemoryBytes(), 1024u * 1024u);
}

TEST(HostIdentity, LanguageCodeFromLocale)
{
    struct Row
    {
        const char* locale;
        const char* code;
    } rows[] = {
        {"fr_FR.UTF-8", "fr"}, {"de_DE", "de"}, {"pt_BR.utf8@euro", "pt"}, {"ja", "ja"}, {"C", "en"},
        {"POSIX", "en"},       {"C.UTF-8", "en"}, {"", "en"},                {"EN_us", "en"}, {"fil_PH", "fil"},
        {"x", "en"},           {"abcd_EF", "en"}, {"1a_B", "en"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Host::LanguageCodeFromLocale(row.locale), row.code) << row.locale;
    EXPECT_EQ(Host::LanguageCodeFromLocale(nullptr), "en");
}

TEST(HostIdentity, SystemLanguageTakesTheFirstSetLocaleVariable)
{
    ScopedEnv all("LC_ALL", nullptr);
    ScopedEnv messages("LC_MESSAGES", "it_IT.UTF-8");
    ScopedEnv lang("LANG", "ru_RU.UTF-8");
    EXPECT_EQ(Host::GetSystemLanguageCode(), "it");
    ScopedEnv allSet("LC_ALL", "pl_PL");
    EXPECT_EQ(Host::GetSystemLanguageCode(), "pl");
}

TEST(HostIdentity, CutUtf8NeverSplitsACharacter)
{
    const std::string text = "ab\xC3\xA9\xE2\x82\xAC";  // a b é €
    struct Row
    {
        size_t max;
        std::string expected;
    } rows[] = {
        {100, text}, {7, text}, {6, "ab\xC3\xA9"}, {5, "ab\xC3\xA9"}, {4, "ab\xC3\xA9"}, {3, "ab"}, {2, "ab"}, {0, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Host::CutUtf8(text, row.max), row.expected) << row.max;
}

TEST(HostIdentity, UserAndComputerNames)
{
    EXPECT_FALSE(Host::GetUserName().empty());
    EXPECT_FALSE(Host::GetComputerName().empty());
}
