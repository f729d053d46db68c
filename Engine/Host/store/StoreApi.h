#pragma once
#include <cstdint>
#include <memory>

// The store clients as the engine's achievement code uses them: a Steam-shaped and a
// Galaxy-shaped interface. Each loader opens the vendor library with dlopen on demand and
// answers null when it is absent or cannot be bound, so the client stays inactive. Tests
// install loaders that hand out fakes.
namespace Host
{

// Results Steam reports in its callback records.
constexpr int32_t kSteamResultOk = 1;
constexpr int32_t kSteamResultInvalidParam = 8;

// The three callback records the engine registers for (ids 1101, 1102, 1103).
class SteamCallbackSink
{
public:
    virtual ~SteamCallbackSink() = default;
    virtual void OnUserStatsReceived(uint64_t gameId, int32_t result) = 0;
    virtual void OnUserStatsStored(uint64_t gameId, int32_t result) = 0;
    virtual void OnUserAchievementStored(uint64_t gameId, bool groupAchievement, const char* name,
                                         uint32_t currentProgress, uint32_t maxProgress) = 0;
};

// Reads one callback record in the library's layout and hands it to the sink; a record shorter
// than its layout, or of an id the engine does not register for, is dropped (false).
bool DeliverSteamCallback(SteamCallbackSink& sink, int32_t callbackId, const uint8_t* record, size_t size);

class SteamApi
{
public:
    virtual ~SteamApi() = default;
    virtual bool Init() = 0;
    // Delivers the registered callbacks, on the calling thread.
    virtual void RunCallbacks() = 0;
    virtual void RegisterCallbacks(SteamCallbackSink* sink) = 0;
    virtual void UnregisterCallbacks(SteamCallbackSink* sink) = 0;
    virtual void SetMiniDumpComment(const char* text) = 0;

    // Interfaces that may be missing.
    virtual bool HasUser() = 0;
    virtual bool HasUserStats() = 0;
    virtual bool HasFriends() = 0;
    virtual bool HasUtils() = 0;

    virtual uint32_t GetAppId() = 0;
    virtual bool IsLoggedOn() = 0;
    virtual uint64_t GetSteamId() = 0;
    virtual bool RequestCurrentStats() = 0;
    virtual bool GetAchievement(const char* name, bool& achieved) = 0;
    virtual bool SetAchievement(const char* name) = 0;
    virtual bool ClearAchievement(const char* name) = 0;
    virtual bool StoreStats() = 0;
    virtual bool ResetAllStats(bool achievementsToo) = 0;
    virtual bool GetStatInt(const char* name, int32_t& value) = 0;
    virtual bool GetStatFloat(const char* name, float& value) = 0;
    virtual bool SetStatInt(const char* name, int32_t value) = 0;
    virtual bool SetStatFloat(const char* name, float value) = 0;
    virtual bool SetRichPresence(const char* key, const char* value) = 0;
    virtual bool IsOverlayEnabled() = 0;
    virtual void ActivateOverlayToWebPage(const char* url) = 0;
    virtual void ActivateOverlay(const char* page) = 0;
};

// Listener types the Galaxy registrar knows.
constexpr int32_t kGalaxyListenerAuth = 7;
constexpr int32_t kGalaxyListenerStatsRetrieve = 12;
constexpr int32_t kGalaxyListenerStatsStore = 13;
constexpr int32_t kGalaxyListenerAchievementChange = 14;

class GalaxyListener
{
public:
    virtual ~GalaxyListener() = default;
    virtual int32_t GetListenerType() const = 0;
};
class GalaxyAuthListener : public GalaxyListener
{
public:
    int32_t GetListenerType() const override { return kGalaxyListenerAuth; }
    virtual void OnAuthSuccess() = 0;
    virtual void OnAuthFailure(int32_t reason) = 0;
    virtual void OnAuthLost() = 0;
};
class GalaxyStatsRetrieveListener : public GalaxyListener
{
public:
    int32_t GetListenerType() const override { return kGalaxyListenerStatsRetrieve; }
    virtual void OnUserStatsAndAchievementsRetrieveSuccess(uint64_t userId) = 0;
    virtual void OnUserStatsAndAchievementsRetrieveFailure(uint64_t userId) = 0;
};
class GalaxyStatsStoreListener : public GalaxyListener
{
public:
    int32_t GetListenerType() const override { return kGalaxyListenerStatsStore; }
    virtual void OnUserStatsAndAchievementsStoreSuccess() = 0;
    virtual void OnUserStatsAndAchievementsStoreFailure() = 0;
};
class GalaxyAchievementChangeListener : public GalaxyListener
{
public:
    int32_t GetListenerType() const override { return kGalaxyListenerAchievementChange; }
    virtual void OnAchievementUnlocked(const char* name) = 0;
};

// Every call answers false when Galaxy reported an error for it (the error manager's answer,
// or a failure thrown inside the library, which never reaches the engine).
class GalaxyApi
{
public:
    virtual ~GalaxyApi() = default;
    virtual bool Init(const char* clientId, const char* clientSecret, bool throwExceptions) = 0;
    virtual bool HasInstance() = 0;
    virtual void ResetInstance() = 0;
    virtual bool ProcessData() = 0;
    virtual bool RegisterListener(int32_t type, GalaxyListener* listener) = 0;
    virtual bool UnregisterListener(int32_t type, GalaxyListener* listener) = 0;
    virtual bool SignIn() = 0;
    virtual bool IsSignedIn() = 0;
    virtual uint64_t GetUserId() = 0;
    virtual bool RequestUserStatsAndAchievements(uint64_t userId) = 0;
    virtual bool GetAchievement(const char* key, bool& achieved, uint64_t userId) = 0;
    virtual bool SetAchievement(const char* key) = 0;
    virtual bool StoreStatsAndAchievements() = 0;
    virtual bool ResetStatsAndAchievements() = 0;
    virtual bool GetStatInt(const char* name, int32_t& value, uint64_t userId) = 0;
    virtual bool GetStatFloat(const char* name, float& value, uint64_t userId) = 0;
    virtual bool SetStatInt(const char* name, int32_t value) = 0;
    virtual bool SetStatFloat(const char* name, float value) = 0;
    virtual bool SetRichPresence(const char* key, const char* value) = 0;
};

using SteamApiLoader = std::unique_ptr<SteamApi> (*)();
using GalaxyApiLoader = std::unique_ptr<GalaxyApi> (*)();

// The library loaders (dlopen). Null when the library is absent or cannot be bound. A Steam
// library that lacks the entry points of one feature (callbacks, user, statistics, friends,
// utilities) is still used: that feature stays idle and one line says so.
std::unique_ptr<SteamApi> LoadSteamApi();
std::unique_ptr<GalaxyApi> LoadGalaxyApi();
// Library names looked for, overridable for tests through the environment
// ("KESTRUNE_STEAM_LIBRARY", "KESTRUNE_GALAXY_LIBRARY").
const char* GetSteamLibraryName();
const char* GetGalaxyLibraryName();

// The loaders the engine calls; null restores the dlopen ones.
void SetSteamApiLoader(SteamApiLoader loader);
void SetGalaxyApiLoader(GalaxyApiLoader loader);
std::unique_ptr<SteamApi> OpenSteamApi();
std::unique_ptr<GalaxyApi> OpenGalaxyApi();

} // namespace Host
