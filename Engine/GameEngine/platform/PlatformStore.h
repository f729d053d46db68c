#pragma once
// What the platform asks of a store client (statistics, achievements, rich presence, the
// overlay). The store clients implement it; until one is installed the platform runs as a
// store-less build, which is what the engine does when no store client is running.
#include <cstdint>
#include <vector>

#include "core/String.h"

// One entry of the achievements table handed to scripts: stored under mKey, with the fields
// "id" and "achieved".
struct StoreAchievementRow
{
    String mKey;
    String mId;
    bool mAchieved = false;
};

class PlatformStoreClient
{
public:
    virtual ~PlatformStoreClient() = default;
    // Started successfully (its library loaded and initialised).
    virtual bool IsActive() = 0;
    // Statistics have arrived from the store.
    virtual bool AreStatsReady() { return false; }
    virtual bool IsOverlayEnabled() { return false; }
    virtual bool OpenOverlayURL(const String&) { return false; }
    virtual void OpenAchievementOverlay() {}
    // Decimal text of the signed-in user's id ("0" without one).
    virtual String GetUserID() { return String("0"); }
    virtual void UnlockAchievement(const String&) {}
    virtual bool SetStatInt(const String&, int32_t) { return false; }
    virtual bool SetStatFloat(const String&, float) { return false; }
    virtual bool GetStatInt(const String&, int32_t&) { return false; }
    virtual bool GetStatFloat(const String&, float&) { return false; }
    virtual void ResetStatsAndAchievements(bool) {}
    // Gives the name an entry in the client's achievement map.
    virtual void AddAchievementName(const String&) {}
    virtual void SetRichPresence(const String&, const String&) {}
    // In name order; empty until the statistics arrived.
    virtual std::vector<StoreAchievementRow> GetAchievementTable() { return {}; }
    // Stops the client (engine end, not a restart).
    virtual void Stop() {}
};

// The two store clients: 0 Steam, 1 GOG Galaxy. A factory makes the client's holder when the
// game asks for the stores; the holder lives to the end of the process (it survives restarts).
enum PlatformStoreKind : int32_t
{
    eStore_Steam = 0,
    eStore_GogGalaxy = 1,
    eStore_Count = 2,
};
using PlatformStoreFactory = PlatformStoreClient* (*)();
void SetPlatformStoreFactory(PlatformStoreKind kind, PlatformStoreFactory factory);
// Null until StartExternalPlatforms made it.
PlatformStoreClient* GetPlatformStoreClient(PlatformStoreKind kind);
// Made when missing and a factory is installed; the existing one otherwise.
PlatformStoreClient* EnsurePlatformStoreClient(PlatformStoreKind kind);
// Stops and deletes the holders (tests; the process end).
void DestroyPlatformStoreClients();
// The achievements table scripts are given: the Steam client's while it is active, else the
// GOG Galaxy client's while that one is; empty otherwise.
std::vector<StoreAchievementRow> GetStoreAchievementTable();

// Hands the achievements answer to the calling script: `table` true pushes the table above onto
// the script context's state (null: the main state), false pushes nil (no platform). Installed by
// the script area; null pushes nothing.
using AchievementTablePusher = void (*)(void* scriptContext, bool table);
void SetAchievementTablePusher(AchievementTablePusher pusher);
AchievementTablePusher GetAchievementTablePusher();
