/*
 * Adapts the Steam and GOG achievement managers to the one PlatformStoreClient interface and gives
 * the platform layer the functions it needs to make them. Installation passes only function
 * pointers; a client is built when a factory runs, and its constructor creates the store's holder.
 * Forwarded calls look the manager up anew and, when there is none, answer false or an empty table
 * or do nothing. The key-state query goes to the window backend and depends on no store.
 */
#include "platform/SteamStoreClient.h"

#include <cstdio>

#include "platform/GameWindow_PC.h"
#include "platform/GogGalaxy.h"
#include "platform/PlatformInput.h"
#include "platform/PlatformStore.h"
#include "platform/Platform_PC.h"
#include "platform/SteamStore.h"

namespace
{
String UserIdText(uint64_t id)
{
    // The largest 64-bit id has 20 decimal digits, so 32 characters hold it with its terminator.
    char text[32];
    std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(id));
    return String(text);
}

// What both achievement managers offer under the same names, forwarded to the current one.
template <typename Manager, Manager* (*Current)()> class ManagerStoreClient : public PlatformStoreClient
{
public:
    // With no manager these four answer false and the getters leave the caller's value as it was,
    // so read it only after true.
    bool SetStatInt(const String& name, int32_t value) override { return M() && M()->SetStatInt(name, value); }
    bool SetStatFloat(const String& name, float value) override { return M() && M()->SetStatFloat(name, value); }
    bool GetStatInt(const String& name, int32_t& value) override { return M() && M()->GetStatInt(name, value); }
    bool GetStatFloat(const String& name, float& value) override { return M() && M()->GetStatFloat(name, value); }
    void ResetStatsAndAchievements(bool also) override
    {
        if (M())
            M()->ResetStatsAndAchievements(also);
    }
    void SetRichPresence(const String& key, const String& value) override
    {
        if (M())
            M()->SetRichPresence(key, value);
    }
    std::vector<StoreAchievementRow> GetAchievementTable() override
    {
        return M() ? M()->GetAchievementTable() : std::vector<StoreAchievementRow>();
    }

protected:
    // Asked on every use and not cached, so a manager that appears or goes away between two calls
    // is noticed.
    static Manager* M() { return Current(); }
};

class SteamStoreClient : public ManagerStoreClient<Steam::AchievementManager, &GetSteamAchievementManager>
{
public:
    SteamStoreClient() { SteamCreateHolder(); }
    bool IsActive() override { return IsSteamActive(); }
    bool AreStatsReady() override { return M() && M()->AreStatsReady(); }
    // The overlay counts as enabled once the statistics are ready; no separate overlay state is
    // asked.
    bool IsOverlayEnabled() override { return AreStatsReady(); }
    bool OpenOverlayURL(const String& url) override { return M() && M()->OpenOverlayWebPage(url); }
    void OpenAchievementOverlay() override
    {
        if (M())
            M()->OpenOverlayAchievements();
    }
    String GetUserID() override { return UserIdText(GetSteamUserId()); }
    void UnlockAchievement(const String& name) override
    {
        if (M())
            M()->UnlockAchievement(name);
    }
    // Before the statistics the entry waits unread; their arrival reads every entry.
    void AddAchievementName(const String& name) override
    {
        if (M())
            M()->FindOrAddAchievement(name);
    }
    void Stop() override { StopSteam(); }
};

class GogStoreClient : public ManagerStoreClient<GogAchievementManager, &GetGogAchievementManager>
{
public:
    GogStoreClient() { GalaxyCreateHolder(); }
    bool IsActive() override { return IsGalaxyActive(); }
    bool AreStatsReady() override { return M() && M()->AreStatsRetrieved(); }
    // Without a manager the id is 0, so the text is "0" and not empty.
    String GetUserID() override { return UserIdText(M() ? M()->GetGalaxyUserId() : 0); }
    void UnlockAchievement(const String& name) override
    {
        // This manager unlocks by the entry's key, not by name. The lookup adds a missing entry
        // first, so a name that was not registered before is still passed on.
        if (M())
            M()->UnlockAchievement(M()->FindOrAddAchievement(name).mKey);
    }
    void AddAchievementName(const String& name) override
    {
        if (M())
            M()->FindOrAddAchievement(name);
    }
    void Stop() override { StopGalaxy(); }
};

PlatformStoreClient* MakeSteam()
{
    return new SteamStoreClient();
}

PlatformStoreClient* MakeGog()
{
    return new GogStoreClient();
}

// Down now or pressed since the last query of the key: the whole state, as the system's key
// query answers, so a tap between two queries still counts.
bool KeyIsDown(int32_t virtualKey)
{
    // The sign test comes before the cast, which would turn -1 into 4294967295. Any set bit of the
    // answer counts, not just the one for a key held now.
    return virtualKey > 0 && GetGameWindowBackend().GetAsyncKeyState(static_cast<uint32_t>(virtualKey)) != 0;
}
} // namespace

void InstallStoreClientFactories()
{
    SetPlatformStoreFactory(eStore_Steam, &MakeSteam);
    SetPlatformStoreFactory(eStore_GogGalaxy, &MakeGog);
}

void InstallPlatformInputQueries()
{
    Platform_PC::SetJoystickQuery(&HasGameController);
    Platform_PC::SetKeyStateQuery(&KeyIsDown);
}
