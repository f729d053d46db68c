/*
 * Runs the Steam client behind a holder that must be created before the pump does anything. The
 * first pump tries once to open the API and, on success, creates the achievement manager; each
 * pump then delivers callbacks and retries a waiting store. The manager refuses stat and
 * achievement requests until a callback reports that the user's stats arrived. Shutdown deletes
 * the manager before the API it refers to.
 */
#include "platform/SteamStore.h"

#include <cstdio>
#include <memory>

#include "core/Console.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"

namespace
{
// No holder means Steam was not asked for. With a holder, mTried says the single start attempt was
// made and mActive that it succeeded; mApi is set only in that last case.
struct SteamHolder
{
    bool mActive = false;
    bool mTried = false;
    std::unique_ptr<Host::SteamApi> mApi;
};

SteamHolder* sSteamStoreHolder = nullptr;
Steam::AchievementManager* sSteamStoreManager = nullptr;

// The source revision is the last word of the engine version text.
String Revision()
{
    // For a version text such as "Engine main 4512" this gives "4512"; a text without a space is
    // returned whole.
    const char* version = GameEngine::GetEngineVersion();
    const char* space = nullptr;
    for (const char* p = version; *p; ++p)
        if (*p == ' ')
            space = p;
    return String(space ? space + 1 : version);
}
} // namespace

namespace Steam
{
AchievementManager::AchievementManager(Host::SteamApi& api) : mApi(api)
{
    mApi.RegisterCallbacks(this);
    // Only the low 24 bits of the app id are kept. The callbacks compare their game id with this
    // value and ignore those of other games.
    mGameId = mApi.HasUtils() ? (mApi.GetAppId() & 16777215u) : 0;
    mbHasUser = mApi.HasUser();
    mbHasUserStats = mApi.HasUserStats();
    // The request only starts the fetch. mbStatsReady stays false until OnUserStatsReceived
    // reports success, so without a logged-on user nothing is requested here.
    if (mbHasUser && mbHasUserStats && mApi.IsLoggedOn())
        mApi.RequestCurrentStats();
}

AchievementManager::~AchievementManager()
{
    mApi.UnregisterCallbacks(this);
}

bool AchievementManager::UnlockAchievement(const String& name)
{
    if (!mbStatsReady)
        return false;
    // The entry changes when Steam confirms the achievement.
    mApi.SetAchievement(name.c_str());
    // The store itself is left to StoreStep on a pump, so several unlocks between two pumps share
    // one request.
    mbStorePending = true;
    return true;
}

bool AchievementManager::SetStatInt(const String& name, int32_t value)
{
    return mbStatsReady && mApi.SetStatInt(name.c_str(), value);
}

bool AchievementManager::SetStatFloat(const String& name, float value)
{
    return mbStatsReady && mApi.SetStatFloat(name.c_str(), value);
}

bool AchievementManager::GetStatInt(const String& name, int32_t& value)
{
    return mbStatsReady && mApi.GetStatInt(name.c_str(), value);
}

bool AchievementManager::GetStatFloat(const String& name, float& value)
{
    return mbStatsReady && mApi.GetStatFloat(name.c_str(), value);
}

void AchievementManager::ResetStatsAndAchievements(bool achievementsToo)
{
    if (!mbStatsReady)
        return;
    // The cached flags are cleared only when the reset succeeded and included achievements;
    // otherwise they still match what Steam holds.
    if (mApi.ResetAllStats(achievementsToo) && achievementsToo)
        for (auto& entry : mAchievements)
            entry.second.mAchieved = false;
}

Achievement& AchievementManager::FindOrAddAchievement(const String& name)
{
    auto it = mAchievements.find(name);
    if (it != mAchievements.end())
        return it->second;
    Achievement& entry = mAchievements[name];
    entry.mName = name;
    // An entry added before the stats arrive starts as not achieved, and OnUserStatsReceived fills
    // in its real state later.
    if (mbStatsReady)
        mApi.GetAchievement(name.c_str(), entry.mAchieved);
    return entry;
}

std::vector<AchievementRow> AchievementManager::GetAchievementTable() const
{
    std::vector<AchievementRow> rows;
    if (!mbStatsReady)
        return rows;
    // The achievement's name fills both text fields of a row.
    for (const auto& entry : mAchievements)
        rows.push_back(AchievementRow{entry.first, entry.first, entry.second.mAchieved});
    return rows;
}

void AchievementManager::SetRichPresence(const String& key, const String& value)
{
    if (!mbStatsReady)
        return;
    char keyText[kMaxRichPresenceKey + 1];
    char valueText[kMaxRichPresenceValue + 1];
    // snprintf cuts to the buffer and always terminates: a 300-byte value is sent as its first 255
    // bytes.
    std::snprintf(keyText, sizeof(keyText), "%s", key.c_str());
    std::snprintf(valueText, sizeof(valueText), "%s", value.c_str());
    mApi.SetRichPresence(keyText, valueText);
}

bool AchievementManager::OpenOverlayWebPage(const String& url)
{
    // False tells the caller that no page was opened, so it can open the address another way.
    if (!mbStatsReady || !mApi.IsOverlayEnabled())
        return false;
    mApi.ActivateOverlayToWebPage(url.c_str());
    return true;
}

void AchievementManager::OpenOverlayAchievements()
{
    if (mbStatsReady)
        mApi.ActivateOverlay("Achievements");
}

void AchievementManager::StoreStep()
{
    if (mbStorePending)
        mbStorePending = !mApi.StoreStats();
}

void AchievementManager::OnUserStatsReceived(uint64_t gameId, int32_t result)
{
    if (gameId != mGameId || result != Host::kSteamResultOk)
        return;
    // Set before the loop, and from here on FindOrAddAchievement queries Steam itself for new
    // entries. The loop catches up the entries added earlier.
    mbStatsReady = true;
    for (auto& entry : mAchievements)
        mApi.GetAchievement(entry.first.c_str(), entry.second.mAchieved);
}

void AchievementManager::OnUserStatsStored(uint64_t gameId, int32_t result)
{
    if (gameId != mGameId)
        return;
    // Some values were refused: read every known achievement again.
    if (result == Host::kSteamResultInvalidParam)
        OnUserStatsReceived(mGameId, Host::kSteamResultOk);
}

void AchievementManager::OnUserAchievementStored(uint64_t gameId, bool, const char* name, uint32_t currentProgress,
                                                 uint32_t maxProgress)
{
    // A progress report is not an unlock.
    if (gameId != mGameId || currentProgress != 0 || maxProgress != 0 || !name)
        return;
    // The record's name field holds at most 128 bytes.
    size_t length = 0;
    // The length limit comes first in the test, so a name that fills the field without a
    // terminator is not read past its end.
    while (length < 128 && name[length])
        ++length;
    FindOrAddAchievement(String(name, length)).mAchieved = true;
}
} // namespace Steam

META_DESCRIBE(Steam::Achievement)
{
    b.Name("Steam::Achievement");
    b.Member("mName", &Steam::Achievement::mName);
    b.Member("mAchieved", &Steam::Achievement::mAchieved);
}

String GetSteamMiniDumpComment()
{
    char text[1024];
    // The same branch text the engine reports everywhere else, so crash reports sort by it.
    std::snprintf(text, sizeof(text), "%s - %s - %s", GameEngine::GetBuildBranch(), "Autobuild", Revision().c_str());
    return String(text);
}

void SteamCreateHolder()
{
    if (!sSteamStoreHolder)
        sSteamStoreHolder = new SteamHolder();
}

bool HasSteamHolder()
{
    return sSteamStoreHolder != nullptr;
}

void SteamStartupAndPump()
{
    if (!sSteamStoreHolder)
        return;
    if (!sSteamStoreHolder->mTried)
    {
        // Set before the attempt, so a missing library or a failed Init is not tried again on
        // every later pump.
        sSteamStoreHolder->mTried = true;
        std::unique_ptr<Host::SteamApi> api = Host::OpenSteamApi();
        if (api && api->Init())
        {
            // The holder takes ownership before the manager is built, because the manager keeps a
            // reference to the API for its whole life.
            sSteamStoreHolder->mApi = std::move(api);
            sSteamStoreHolder->mActive = true;
            sSteamStoreManager = new Steam::AchievementManager(*sSteamStoreHolder->mApi);
            sSteamStoreHolder->mApi->SetMiniDumpComment(GetSteamMiniDumpComment().c_str());
        }
        // Otherwise the library (if any) is unloaded as api goes, and Steam stays off.
    }
    if (!sSteamStoreHolder->mActive)
        return;
    // Callbacks run before StoreStep, so the manager has handled what Steam reported by the time
    // it asks for a store.
    sSteamStoreHolder->mApi->RunCallbacks();
    if (sSteamStoreManager)
        sSteamStoreManager->StoreStep();
}

void StopSteam()
{
    if (!sSteamStoreHolder)
        return;
    // The global is cleared before the delete, so GetSteamAchievementManager cannot return a
    // manager that is being destroyed. The delete must precede the API reset, since the manager's
    // destructor unregisters its callbacks through that API.
    Steam::AchievementManager* manager = sSteamStoreManager;
    sSteamStoreManager = nullptr;
    delete manager;
    if (sSteamStoreHolder->mActive)
    {
        sSteamStoreHolder->mApi.reset();
        sSteamStoreHolder->mActive = false;
    }
    delete sSteamStoreHolder;
    sSteamStoreHolder = nullptr;
}

bool IsSteamActive()
{
    return sSteamStoreHolder && sSteamStoreHolder->mActive;
}

Steam::AchievementManager* GetSteamAchievementManager()
{
    return sSteamStoreManager;
}

uint64_t GetSteamUserId()
{
    // IsSteamActive is tested first because mApi is null while Steam is inactive. Zero stands for
    // no known user.
    if (!IsSteamActive() || !sSteamStoreHolder->mApi->HasUser() || !sSteamStoreHolder->mApi->IsLoggedOn())
        return 0;
    return sSteamStoreHolder->mApi->GetSteamId();
}
