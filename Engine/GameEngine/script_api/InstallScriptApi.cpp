// Script functions that read what an installer recorded about a product of the maker: its
// folder, language, manual, readme and uninstaller, from the product's registry key.
#include "lua.hpp"
#include "platform/KRPlatform.h"
#include "platform/PlatformServices.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"

using namespace ScriptArgs;

namespace {

// The value is read into a buffer of 1024 bytes of UTF-16 with its terminator.
constexpr size_t kMaxValueUnits = 1024 / 2 - 1;

size_t Utf16Units(const String& text)
{
    size_t units = 0;
    for (unsigned char c : text)
    {
        if ((c & 0xC0) == 0x80)
            continue; // continuation byte
        units += (c >= 0xF0) ? 2 : 1;
    }
    return units;
}

int PushInstallValue(lua_State* L, const char* valueName)
{
    const String product = Str(L, 1);
    lua_settop(L, 0);
    String value;
    KRPlatform* platform = KRPlatform::Get();
    const bool read = platform ? platform->ReadRegistryValue(product, String(valueName), value)
                               : PlatformServices::ReadRegistryValue(product, String(valueName), value);
    if (!read || value.empty() || Utf16Units(value) > kMaxValueUnits)
    {
        lua_pushnil(L);
        return 1;
    }
    PushString(L, value);
    return 1;
}

int InstallGetPath(lua_State* L)
{
    return PushInstallValue(L, "Install Location");
}

int InstallGetLanguage(lua_State* L)
{
    return PushInstallValue(L, "Language");
}

int InstallGetManual(lua_State* L)
{
    return PushInstallValue(L, "Manual");
}

int InstallGetReadme(lua_State* L)
{
    return PushInstallValue(L, "Readme");
}

int InstallGetUninstaller(lua_State* L)
{
    return PushInstallValue(L, "Uninstaller");
}

const ScriptFunctionRegistration kInstallFunctions[] = {
    {"InstallGetPath", InstallGetPath},
    {"InstallGetLanguage", InstallGetLanguage},
    {"InstallGetManual", InstallGetManual},
    {"InstallGetReadme", InstallGetReadme},
    {"InstallGetUninstaller", InstallGetUninstaller},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiInstallList, nullptr, kInstallFunctions);
