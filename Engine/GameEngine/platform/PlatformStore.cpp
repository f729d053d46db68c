/*
 * Keeps one factory and one client slot per store kind, and hands out the clients to the platform
 * code. A factory has to be installed before EnsurePlatformStoreClient can fill a slot; afterwards
 * the same client is returned until DestroyPlatformStoreClients empties it.
 */
#include "core/Seams.h"
#include "platform/PlatformStore.h"

#include <initializer_list>

namespace
{
PlatformStoreFactory sFactories[eStore_Count] = {};
PlatformStoreClient* sClients[eStore_Count] = {};

bool Valid(PlatformStoreKind kind)
{
    // The enum is a plain int32_t underneath, so a cast value may be negative or too large to
    // index the arrays.
    return kind >= 0 && kind < eStore_Count;
}
} // namespace

void SetPlatformStoreFactory(PlatformStoreKind kind, PlatformStoreFactory factory)
{
    if (Valid(kind))
        sFactories[kind] = factory;
}

PlatformStoreClient* GetPlatformStoreClient(PlatformStoreKind kind)
{
    return Valid(kind) ? sClients[kind] : nullptr;
}

PlatformStoreClient* EnsurePlatformStoreClient(PlatformStoreKind kind)
{
    if (!Valid(kind))
        return nullptr;
    // A factory that returns null leaves the slot empty, and the next call tries again.
    if (!sClients[kind] && sFactories[kind])
        sClients[kind] = sFactories[kind]();
    return sClients[kind];
}

void DestroyPlatformStoreClients()
{
    // Iterating by reference lets the null reach the slot itself, so a later Ensure call can make
    // a new client.
    for (PlatformStoreClient*& client : sClients)
    {
        if (client)
            client->Stop();
        delete client;
        client = nullptr;
    }
}

std::vector<StoreAchievementRow> GetStoreAchievementTable()
{
    // The first active client answers, even with an empty table.
    for (PlatformStoreKind kind : {eStore_Steam, eStore_GogGalaxy})
        if (PlatformStoreClient* client = GetPlatformStoreClient(kind); client && client->IsActive())
            return client->GetAchievementTable();
    return {};
}

namespace {
AchievementTablePusher sAchievementTablePusher = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sPlatformStoreSeams("PlatformStore", {
    SEAM_VARIABLE("SetAchievementTablePusher", sAchievementTablePusher),
});
}

void SetAchievementTablePusher(AchievementTablePusher pusher)
{
    sAchievementTablePusher = pusher;
}

AchievementTablePusher GetAchievementTablePusher()
{
    return sAchievementTablePusher;
}
