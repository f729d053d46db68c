#pragma once
#include <cstdint>
#include <vector>

#include "Host/store/StoreApi.h"
#include "core/String.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "platform/SteamStore.h"

// The GOG Galaxy client: signs in as far as statistics and achievements need it, retries a
// failed or lost sign-in after a growing delay, and mirrors the achievement states.
struct GogAchievement
{
    String mKey;
    bool mAchieved = false;
};
META_DESCRIBED(GogAchievement);

class GogAchievementManager
{
public:
    explicit GogAchievementManager(Host::GalaxyApi& api);
    virtual ~GogAchievementManager();

    virtual void OnStatsRetrieved();
    virtual void OnStatsRetrieveFailed();
    virtual void OnStatsStored();
    virtual void OnStatsStoreFailed();
    virtual void OnAchievementStored(const char* name);
    virtual void OnAuthSucceeded();
    virtual void OnAuthLost();
    virtual void OnAuthFailed(int32_t reason);

    void FrameStep();
    bool UnlockAchievement(const String& key);
    bool SetStatInt(const String& name, int32_t value);
    bool SetStatFloat(const String& name, float value);
    bool GetStatInt(const String& name, int32_t& value);
    bool GetStatFloat(const String& name, float& value);
    void ResetStatsAndAchievements(bool achievementsToo);
    GogAchievement& FindOrAddAchievement(const String& name);
    std::vector<Steam::AchievementRow> GetAchievementTable() const;
    void SetRichPresence(const String& key, const String& value);
    uint64_t GetGalaxyUserId();

    bool AreStatsRetrieved() const { return mbStatsRetrieved; }
    bool IsSignedIn() const { return mbSignedIn; }
    bool IsRetryPending() const { return mbRetryPending; }
    bool IsSignInRequested() const { return mbSignInRequested; }
    bool IsStorePending() const { return mbStorePending; }
    float GetRetryDelay() const { return mRetryDelay; }
    const Map<String, GogAchievement>& GetAchievements() const { return mAchievements; }
    // Called by the start-up once the instance exists: the first sign-in at once.
    void BeginSignIn();

private:
    class Listeners;
    bool Ready() const { return mbStatsRetrieved && mbSignedIn; }
    void Refresh();

    Host::GalaxyApi& mApi;
    Map<String, GogAchievement> mAchievements;
    bool mbStatsRetrieved = false;
    Listeners* mpListeners = nullptr;
    bool mbStorePending = false;
    bool mbRetryPending = false;
    bool mbSignInRequested = false;
    bool mbSignedIn = false;
    int64_t mLastAuthEvent = 0;
    float mRetryDelay = 0.0f;
};

void GalaxyCreateHolder();
bool HasGalaxyHolder();
void GalaxyStartupAndPump();
void StopGalaxy();
bool IsGalaxyActive();
GogAchievementManager* GetGogAchievementManager();

// The game's Galaxy client id (17 digits) and secret (64 hexadecimal digits).
extern const char kGogClientId[];
extern const char kGogClientSecret[];
