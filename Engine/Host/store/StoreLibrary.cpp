#include <dlfcn.h>

#include <cstdlib>

#include "Host/os/HostLog.h"
#include "Host/store/StoreApi.h"

namespace Host
{
namespace
{
SteamApiLoader sSteamLoader = nullptr;
GalaxyApiLoader sGalaxyLoader = nullptr;

const char* FromEnvironment(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    return value && *value ? value : fallback;
}
} // namespace

const char* GetSteamLibraryName()
{
    return FromEnvironment("KESTRUNE_STEAM_LIBRARY", "libsteam_api.so");
}

const char* GetGalaxyLibraryName()
{
    return FromEnvironment("KESTRUNE_GALAXY_LIBRARY", "libGalaxy64.so");
}

std::unique_ptr<GalaxyApi> LoadGalaxyApi()
{
    // Galaxy offers no build for this platform, and its entry points are C++ factory functions
    // of the vendor's own ABI: a library found here is not bound, and the client stays inactive
    // as it does without one.
    void* library = dlopen(GetGalaxyLibraryName(), RTLD_NOW | RTLD_LOCAL);
    if (library)
    {
        HostLogf("Host store: %s found but not bound; GOG Galaxy stays inactive", GetGalaxyLibraryName());
        dlclose(library);
    }
    return nullptr;
}

void SetSteamApiLoader(SteamApiLoader loader)
{
    sSteamLoader = loader;
}

void SetGalaxyApiLoader(GalaxyApiLoader loader)
{
    sGalaxyLoader = loader;
}

std::unique_ptr<SteamApi> OpenSteamApi()
{
    return sSteamLoader ? sSteamLoader() : LoadSteamApi();
}

std::unique_ptr<GalaxyApi> OpenGalaxyApi()
{
    return sGalaxyLoader ? sGalaxyLoader() : LoadGalaxyApi();
}

} // namespace Host
