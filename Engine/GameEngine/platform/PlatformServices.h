#pragma once
// The services Platform_PC is built on: registry values under the maker's key, the user-data
// folder, the machine identity, system texts and the key-code tables. Main thread only.
#include <cstddef>
#include <cstdint>

#include "core/String.h"

namespace Host
{
struct HostMachineIdentity;
}

namespace PlatformServices
{
inline constexpr const char kMakerFolder[] = "Kestrune Games/";
inline constexpr const char kSaveGameFolderValue[] = "SaveGameFolderName";

// A value of "Software\Kestrune Games\<subKey>\". Writes over 255 UTF-16 units are refused;
// on failure the out text is unchanged.
bool WriteRegistryValue(const String& subKey, const String& valueName, const String& value);
bool ReadRegistryValue(const String& subKey, const String& valueName, String& value);

// The name of the save folder: the registry's "SaveGameFolderName" under the executable's file
// name when it is a plain folder name, else the game's folder name when that is one (a game run
// from a folder of its own), else the name of the folder holding the executable.
String GetSaveFolderName(const String& executablePath, const String& gameFolderName = String());
// Documents + "/Kestrune Games/" + save folder name + "/", '/' separators, the game's folder
// name being GameEngine::GetGameFolderName(). The maker folder is created; the last one is not.
// Empty when there is no Documents folder.
String ComputeUserDataFolder(const String& executablePath);

// CRC-64 over the board serial, the product serial and the machine id, as decimal text ("0"
// when every source is missing).
uint64_t MachineIdentityCrc(const Host::HostMachineIdentity& identity);
String GetMachineID();

String GetOsInfo();
String GetCpuInfo();
// No adapter description is available from the host yet: empty.
String GetGpuInfo();

// Language id (0..11) of an ISO 639 code; 0 (english) for any other.
int32_t LanguageFromCode(const char* isoCode);

// Key tables: virtual-key code <-> engine key code; 0 where there is none.
int32_t VirtualKeyToEngineKey(int32_t virtualKey);
int32_t EngineKeyToVirtualKey(int32_t engineKey);

// The system's text of an error number (the current one for 0), at most 511 bytes.
void GetSystemErrorText(int32_t code, char* out, size_t capacity);
} // namespace PlatformServices
