#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// What the machine and the system say about themselves: identifiers for the machine identity
// and descriptive texts. Every call answers something (an empty text or 0 when a source is
// missing) and never fails. KESTRUNE_SYSTEM_ROOT, an absolute folder, replaces "/" for the
// files read here ("/etc", "/sys/class/dmi/id", "/proc/cpuinfo", "/proc/meminfo") so that
// tests can lay out a machine of their own.
namespace Host
{
    // Longest texts handed to the engine, in bytes without the terminator; longer ones are cut
    // on a character boundary.
    inline constexpr size_t kOsDescriptionMaxBytes = 255;
    inline constexpr size_t kCpuDescriptionMaxBytes = 511;
    // Any single identifier file is read up to this size.
    inline constexpr size_t kIdentityFieldMaxBytes = 256;

    struct HostMachineIdentity
    {
        std::string machineId;      // "/etc/machine-id" (else "/var/lib/dbus/machine-id"): 32 hex digits
        std::string boardSerial;    // DMI "board_serial"; readable by root only on most systems
        std::string boardName;      // DMI "board_name"
        std::string productName;    // DMI "product_name"
        std::string productSerial;  // DMI "product_serial"
    };

    // Fills every field whose source is readable; the others stay empty.
    void ReadMachineIdentity(HostMachineIdentity& out);

    // The user this process runs as (password database, else $USER); empty when unknown.
    std::string GetUserName();

    // The host name; empty when unknown.
    std::string GetComputerName();

    // For example "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-13-amd64, 64-bit".
    std::string GetOsDescription();

    // The first processor's model name, for example "AMD Ryzen 7 5800X 8-Core Processor".
    std::string GetCpuDescription();

    // Installed memory in bytes; 0 when unknown.
    uint64_t GetPhysicalMemoryBytes();

    // Primary language of the user's locale as a lower-case ISO 639 code ("fr", "de"); "en"
    // for the C locale or anything unreadable.
    std::string GetSystemLanguageCode();

    // The numeric id (ISO 3166) of the territory of the user's address locale (LC_ALL, else
    // LC_ADDRESS, else LANG, as the C library resolves it, LOCPATH included); 0 for the C
    // locale, a locale the system has not compiled, or one without a territory.
    int32_t GetUserTerritoryNumber();

    // The pieces above, open for tests.
    std::string ParseOsReleasePrettyName(const std::string& osReleaseText);
    std::string ParseCpuInfoModelName(const std::string& cpuInfoText);
    uint64_t ParseMemInfoTotalBytes(const std::string& memInfoText);
    std::string LanguageCodeFromLocale(const char* locale);
    // At most maxBytes bytes, never ending inside a UTF-8 sequence.
    std::string CutUtf8(const std::string& text, size_t maxBytes);
}
