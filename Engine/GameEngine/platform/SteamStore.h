#pragma once
#include <cstdint>
#include <vector>

#include "Host/store/StoreApi.h"
#include "core/String.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "platform/PlatformStore.h"

// The Steam client: loaded on the first store pump after scripts asked for the store clients,
// inactive for the rest of the process when the library is absent or does not start.
namespace Steam
{
struct Achievement
{
    String mName;
    bool mAchieved = false;
};

using AchievementRow = StoreAchievementRow;

class AchievementManager : public Host::SteamCallbackSink
{
public:
    static constexpr int32_t kMaxRichPresenceKey = 63;
    static constexpr int32_t kMaxRichPresenceValue = 255;

    explicit AchievementManager(Host::SteamApi& api);
    ~AchievementManager() override;

    bool UnlockAchievement(const String& name);
    bool SetStatInt(const String& name, int32_t value);
    bool SetStatFloat(const String& name, float value);
    bool GetStatInt(const String& name, int32_t& value);
    bool GetStatFloat(const String& name, float& value);
    void ResetStatsAndAchievements(bool achievementsToo);
    Achievement& FindOrAddAchievement(const String& name);
    // Empty until the stats arrived; in name order.
    std::vector<AchievementRow> GetAchievementTable() const;
    void SetRichPresence(const String& key, const String& value);
    bool OpenOverlayWebPage(const String& url);
    void OpenOverlayAchievements();
    // Asks the client to store when a change waits; tried again next pump when refused.
    void StoreStep();

    bool AreStatsReady() const { return mbStatsReady; }
    bool IsStorePending() const { return mbStorePending; }
    uint64_t GetGameId() const { return mGameId; }
    const Map<String, Achievement>& GetAchievements() const { return mAchievements; }

    void OnUserStatsReceived(uint64_t gameId, int32_t result) override;
    void OnUserStatsStored(uint64_t gameId, int32_t result) override;
    void OnUserAchievementStored(uint64_t gameId, bool groupAchievement, const char* name, uint32_t currentProgress,
                                 uint32_t maxProgress) override;

private:
    Host::SteamApi& mApi;
    uint64_t mGameId = 0;
    Map<String, Achievement> mAchievements;
    bool mbStatsReady = false;
    bool mbStorePending = false;
    bool mbHasUser = false;
    bool mbHasUserStats = false;
};
} // namespace Steam

META_DESCRIBED(Steam::Achievement);

void SteamCreateHolder();
bool HasSteamHolder();
void SteamStartupAndPump();
void StopSteam();
bool IsSteamActive();
// Null unless Steam is active.
Steam::AchievementManager* GetSteamAchievementManager();
uint64_t GetSteamUserId();
// The crash-report comment given to Steam: "<branch> - Autobuild - <revision>".
String GetSteamMiniDumpComment();
