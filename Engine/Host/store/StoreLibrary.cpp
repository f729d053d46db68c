#include <dlfcn.h>

#include <cstdlib>

#include "Host/store/StoreApi.h"

namespace Host
{
namespace
{
SteamApiLoader sSteamLoader = nullptr;
GalaxyApiLoader sGalaxyLoader = nullptr;

// The Steam client library bound through its plain C entry points. The statistics interfaces
// of this library are reached through objects whose layout is the vendor's; they are not bound
// here, so the engine sees a Steam without a user-stats interface: it starts, runs its
// callbacks and takes the crash comment, and every achievement operation stays idle.
class DlSteamApi : public SteamApi
{
public:
    using InitFn = bool (*)();
    using RunCallbacksFn = void (*)();
    using CommentFn = void (*)(const char*);

    DlSteamApi(void* library, InitFn init, RunCallbacksFn run, CommentFn comment)
        : mLibrary(library), mInit(init), mRunCallbacks(run), mComment(comment)
    {
    }
    ~DlSteamApi() override { dlclose(mLibrary); }

    bool Init() override { return mInit(); }
    void RunCallbacks() override { mRunCallbacks(); }
    void RegisterCallbacks(SteamCallbackSink*) override {}
    void UnregisterCallbacks(SteamCallbackSink*) override {}
    void SetMiniDumpComment(const char* text) override
    {
        if (mComment)
            mComment(text);
    }
    bool HasUser() override { return false; }
    bool HasUserStats() override { return false; }
    bool HasFriends() override { return false; }
    bool HasUtils() override { return false; }
    uint32_t GetAppId() override { return 0; }
    bool IsLoggedOn() override { return false; }
    uint64_t GetSteamId() override { return 0; }
    bool RequestCurrentStats() override { return false; }
    bool GetAchievement(const char*, bool&) override { return false; }
    bool SetAchievement(const char*) override { return false; }
    bool StoreStats() override { return false; }
    bool ResetAllStats(bool) override { return false; }
    bool GetStatInt(const char*, int32_t&) override { return false; }
    bool GetStatFloat(const char*, float&) override { return false; }
    bool SetStatInt(const char*, int32_t) override { return false; }
    bool SetStatFloat(const char*, float) override { return false; }
    bool SetRichPresence(const char*, const char*) override { return false; }
    bool IsOverlayEnabled() override { return false; }
    void ActivateOverlayToWebPage(const char*) override {}
    void ActivateOverlay(const char*) override {}

private:
    void* mLibrary;
    InitFn mInit;
    RunCallbacksFn mRunCallbacks;
    CommentFn mComment;
};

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

std::unique_ptr<SteamApi> LoadSteamApi()
{
    void* library = dlopen(GetSteamLibraryName(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    auto init = reinterpret_cast<DlSteamApi::InitFn>(dlsym(library, "SteamAPI_Init"));
    auto run = reinterpret_cast<DlSteamApi::RunCallbacksFn>(dlsym(library, "SteamAPI_RunCallbacks"));
    auto comment = reinterpret_cast<DlSteamApi::CommentFn>(dlsym(library, "SteamAPI_SetMiniDumpComment"));
    if (!init || !run)
    {
        dlclose(library);
        return nullptr;
    }
    return std::make_unique<DlSteamApi>(library, init, run, comment);
}

std::unique_ptr<GalaxyApi> LoadGalaxyApi()
{
    // Galaxy's entry points are C++ factory functions of the vendor's own ABI; a library found
    // here is not bound, and the client stays inactive as it does without one.
    void* library = dlopen(GetGalaxyLibraryName(), RTLD_NOW | RTLD_LOCAL);
    if (library)
        dlclose(library);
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
