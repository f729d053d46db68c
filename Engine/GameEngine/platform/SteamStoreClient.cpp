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
    char text[32];
    std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(id));
    return String(text);
}

class SteamStoreClient : public PlatformStoreClient
{
public:
    SteamStoreClient() { SteamCreateHolder(); }
    bool IsActive() override { return IsSteamActive(); }
    bool AreStatsReady() override { return Manager() && Manager()->AreStatsReady(); }
    bool IsOverlayEnabled() override { return AreStatsReady(); }
    bool OpenOverlayURL(const String& url) override { return Manager() && Manager()->OpenOverlayWebPage(url); }
    void OpenAchievementOverlay() override
    {
        if (Manager())
            Manager()->OpenOverlayAchievements();
    }
    String GetUserID() override { return UserIdText(GetSteamUserId()); }
    void UnlockAchievement(const String& name) override
    {
        if (Manager())
            Manager()->UnlockAchievement(name);
    }
    bool SetStatInt(const String& name, int32_t value) override { return Manager() && Manager()->SetStatInt(name, value); }
    bool SetStatFloat(const String& name, float value) override
    {
        return Manager() && Manager()->SetStatFloat(name, value);
    }
    bool GetStatInt(const String& name, int32_t& value) override { return Manager() && Manager()->GetStatInt(name, value); }
    bool GetStatFloat(const String& name, float& value) override
    {
        return Manager() && Manager()->GetStatFloat(name, value);
    }
    void ResetStatsAndAchievements(bool also) override
    {
        if (Manager())
            Manager()->ResetStatsAndAchievements(also);
    }
    void AddAchievementName(const String& name) override
    {
        if (Manager() && Manager()->AreStatsReady())
            Manager()->FindOrAddAchievement(name);
    }
    void SetRichPresence(const String& key, const String& value) override
    {
        if (Manager())
            Manager()->SetRichPresence(key, value);
    }
    void Stop() override { StopSteam(); }

private:
    static Steam::AchievementManager* Manager() { return GetSteamAchievementManager(); }
};

class GogStoreClient : public PlatformStoreClient
{
public:
    GogStoreClient() { GalaxyCreateHolder(); }
    bool IsActive() override { return IsGalaxyActive(); }
    bool AreStatsReady() override { return Manager() && Manager()->AreStatsRetrieved(); }
    String GetUserID() override { return UserIdText(Manager() ? Manager()->GetGalaxyUserId() : 0); }
    void UnlockAchievement(const String& name) override
    {
        if (Manager())
            Manager()->UnlockAchievement(Manager()->FindOrAddAchievement(name).mKey);
    }
    bool SetStatInt(const String& name, int32_t value) override { return Manager() && Manager()->SetStatInt(name, value); }
    bool SetStatFloat(const String& name, float value) override
    {
        return Manager() && Manager()->SetStatFloat(name, value);
    }
    bool GetStatInt(const String& name, int32_t& value) override { return Manager() && Manager()->GetStatInt(name, value); }
    bool GetStatFloat(const String& name, float& value) override
    {
        return Manager() && Manager()->GetStatFloat(name, value);
    }
    void ResetStatsAndAchievements(bool also) override
    {
        if (Manager())
            Manager()->ResetStatsAndAchievements(also);
    }
    void AddAchievementName(const String& name) override
    {
        if (Manager())
            Manager()->FindOrAddAchievement(name);
    }
    void SetRichPresence(const String& key, const String& value) override
    {
        if (Manager())
            Manager()->SetRichPresence(key, value);
    }
    void Stop() override { StopGalaxy(); }

private:
    static GogAchievementManager* Manager() { return GetGogAchievementManager(); }
};

PlatformStoreClient* MakeSteam()
{
    return new SteamStoreClient();
}

PlatformStoreClient* MakeGog()
{
    return new GogStoreClient();
}

bool KeyIsDown(int32_t virtualKey)
{
    return virtualKey > 0 && (GetGameWindowBackend().GetAsyncKeyState(static_cast<uint32_t>(virtualKey)) & 0x8000) != 0;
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
