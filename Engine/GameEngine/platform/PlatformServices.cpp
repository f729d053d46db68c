/*
 * Gathers host facts, registry values and key codes into the engine's own strings and numbers. The
 * functions keep no state between calls: registry access opens the store anew, and the identity is
 * read again whenever it is asked for. The longest path is the user-data folder, where
 * ComputeUserDataFolder takes the Documents folder, adds the maker folder, and lets
 * GetSaveFolderName pick the last part with a registry value having the final say. The two key
 * functions share one table of codes that keep their number and add their own exceptions.
 */
#include "platform/PlatformServices.h"

#include <string>

#include "Host/os/HostFolders.h"
#include "Host/os/HostIdentity.h"
#include "Host/os/HostProcess.h"
#include "Host/os/HostRegistry.h"
#include "core/Checksum.h"
#include "core/Console.h"
#include "platform/EngineLife.h"

namespace
{
// Hands the length over as well, so the copy does not end at a zero byte inside the text.
std::string ToStd(const String& text)
{
    return std::string(text.c_str(), text.size());
}

// A single folder name: no separators, no "." or "..", no control characters.
bool IsPlainFolderName(const std::string& name)
{
    // An empty name counts as not plain, which is how the default game folder name falls through
    // to the executable's directory.
    if (name.empty() || name == "." || name == "..")
        return false;
    // The unsigned type matters: as signed chars, UTF-8 bytes from 0x80 up would be negative,
    // compare below 0x20 and get non-ASCII names refused.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
            return false;
    return true;
}

std::string FileNameOf(const std::string& path)
{
    // A path ending in a separator gives an empty name, so a directory has to lose its last
    // separator before it comes here.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool InRange(int32_t code, int32_t first, int32_t last)
{
    return code >= first && code <= last;
}

// Codes that keep their number in both directions.
bool IsSharedKey(int32_t code)
{
    // Both key functions test this set first, so a code added here changes both directions at
    // once. The gaps count too: 41 and 43 lie beside 42 and are not shared.
    return code == 8 || code == 9 || code == 12 || code == 13 || InRange(code, 16, 20) || code == 27 ||
           InRange(code, 32, 40) || code == 42 || InRange(code, 44, 57) || InRange(code, 65, 90) ||
           InRange(code, 96, 105) || InRange(code, 112, 123) || code == 144 || code == 145 ||
           InRange(code, 160, 183) || InRange(code, 186, 192) || InRange(code, 219, 222);
}
} // namespace

namespace PlatformServices
{
bool WriteRegistryValue(const String& subKey, const String& valueName, const String& value)
{
    Host::HostRegistry registry(Host::HostRegistry::DefaultStorePath());
    const Host::RegistryStatus status =
        registry.WriteString(Host::RegistryMakerKeyPath(ToStd(subKey)), ToStd(valueName), ToStd(value));
    // A value refused for its length is not logged; the caller learns of it from the false result
    // alone.
    if (status != Host::RegistryStatus::Ok && status != Host::RegistryStatus::TooLong)
        ConsoleLogf(2, "Platform", "Registry value \"%s\" not written: %s\n", valueName.c_str(),
                    Host::RegistryStatusName(status));
    return status == Host::RegistryStatus::Ok;
}

bool ReadRegistryValue(const String& subKey, const String& valueName, String& value)
{
    Host::HostRegistry registry(Host::HostRegistry::DefaultStorePath());
    std::string out;
    if (registry.ReadString(Host::RegistryMakerKeyPath(ToStd(subKey)), ToStd(valueName), out) !=
        Host::RegistryStatus::Ok)
        return false;
    value = String(out.c_str());
    return true;
}

// The fallback is settled first, then a plain registry name replaces it. With
// "/games/Foo/Foo.exe", no usable game folder name and no stored value, the result is "Foo", and
// the registry key looked under is "Foo.exe".
String GetSaveFolderName(const String& executablePath, const String& gameFolderName)
{
    const std::string path = ToStd(executablePath);
    std::string folder;
    const size_t slash = path.find_last_of("/\\");
    if (IsPlainFolderName(ToStd(gameFolderName)))
        folder = ToStd(gameFolderName);
    else if (slash != std::string::npos)
    {
        // The separator is kept by the cut and then popped, because FileNameOf would return an
        // empty name for "/games/Foo/". An executable directly under "/" leaves an empty directory
        // and so an empty folder name.
        std::string directory = path.substr(0, slash + 1);
        if (!directory.empty() && (directory.back() == '/' || directory.back() == '\\'))
            directory.pop_back();
        folder = FileNameOf(directory);
    }
    String stored;
    if (ReadRegistryValue(String(FileNameOf(path).c_str()), String(kSaveGameFolderValue), stored))
    {
        // The value comes from outside the game: it may only name one folder.
        if (IsPlainFolderName(ToStd(stored)))
            folder = ToStd(stored);
        else
            ConsoleLogf(2, "Platform", "Ignoring \"%s\": not a plain folder name\n", kSaveGameFolderValue);
    }
    return String(folder.c_str());
}

String ComputeUserDataFolder(const String& executablePath)
{
    std::string documents;
    if (!Host::GetDocumentsFolder(documents) || documents.empty())
        return String();
    if (documents.back() != '/')
        documents += '/';
    std::string path = documents + kMakerFolder;
    // The maker folder constant ends in '/', which is dropped for the creation call but stays in
    // the path being built.
    Host::EnsureFolderPath(path.substr(0, path.size() - 1));
    const String folder = GetSaveFolderName(executablePath, String(GameEngine::GetGameFolderName()));
    // With no folder name to add, the maker folder itself becomes the user-data folder.
    if (folder.empty())
        return String(path.c_str());
    path += ToStd(folder);
    // Callers append to this path directly, as the temp location does with "Temp/", so it has to
    // end in a separator.
    if (path.back() != '/')
        path += '/';
    return String(path.c_str());
}

uint64_t MachineIdentityCrc(const Host::HostMachineIdentity& identity)
{
    // The running value is fed into the next update, so the order of the sources is part of the
    // identity: reordering them would give machines a different id. Empty sources are skipped.
    uint64_t h = 0;
    const std::string* sources[] = {&identity.boardSerial, &identity.productSerial, &identity.machineId};
    for (const std::string* source : sources)
        if (!source->empty())
            h = Crc64Update(h, source->data(), source->size());
    return h;
}

String GetMachineID()
{
    Host::HostMachineIdentity identity;
    Host::ReadMachineIdentity(identity);
    // The largest 64-bit value has 20 digits, so with the terminator 21 of the 24 bytes are used.
    char text[24];
    std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(MachineIdentityCrc(identity)));
    return String(text);
}

String GetOsInfo()
{
    return String(Host::GetOsDescription().c_str());
}

String GetCpuInfo()
{
    return String(Host::GetCpuDescription().c_str());
}

String GetGpuInfo()
{
    return String();
}

int32_t LanguageFromCode(const char* isoCode)
{
    static const struct
    {
        const char* mCode;
        int32_t mLanguage;
    } kCodes[] = {{"zh", 7}, {"de", 3}, {"es", 4}, {"fr", 1}, {"it", 2}, {"ja", 5},
                  {"ko", 8}, {"nl", 6}, {"pl", 11}, {"pt", 9}, {"ru", 10}};
    // Building a std::string from null is undefined, so null is answered before the loop. The
    // comparison is exact: "de" gives 3, while "DE" and "de-AT" give 0.
    if (!isoCode)
        return 0;
    for (const auto& entry : kCodes)
        if (std::string(isoCode) == entry.mCode)
            return entry.mLanguage;
    return 0;
}

int32_t VirtualKeyToEngineKey(int32_t virtualKey)
{
    // Codes 91 to 93 pass in this direction only; EngineKeyToVirtualKey returns 0 for them.
    if (IsSharedKey(virtualKey) || InRange(virtualKey, 91, 93))
        return virtualKey;
    switch (virtualKey)
    {
    case 1:
        return 0x1080;
    case 2:
        return 0x1081;
    case 4:
        return 0x302;
    // Two virtual keys, 192 and 223, end up as engine key 192, so the way back yields 192 for
    // both.
    case 223:
        return 192;
    default:
        return 0;
    }
}

int32_t EngineKeyToVirtualKey(int32_t engineKey)
{
    if (IsSharedKey(engineKey))
        return engineKey;
    switch (engineKey)
    {
    case 0x1080:
        return 1;
    case 0x1081:
        return 2;
    case 0x302:
        return 4;
    default:
        return 0;
    }
}

void GetSystemErrorText(int32_t code, char* out, size_t capacity)
{
    // With no buffer or no room even for a terminator, nothing is written.
    if (!out || capacity == 0)
        return;
    Host::GetSystemErrorText(code, out, capacity < 512 ? capacity : 512);
}
} // namespace PlatformServices
