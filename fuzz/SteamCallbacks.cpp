// Reads arbitrary bytes as callback records from the Steam library: the first byte picks the
// callback id (1101 to 1104), the rest is the record, handed to an achievement manager over a
// fake client. Any outcome is allowed except a crash, a hang or a read outside the record.
#include <cstdint>
#include <vector>

#include "Host/store/FakeStoreApi.h"
#include "platform/SteamStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    Host::FakeSteamApi api;
    api.mAppId = 0x345678;
    Steam::AchievementManager manager(api);
    // The record gets its own block, so that a read past its end is caught.
    const std::vector<uint8_t> record(data + 1, data + size);
    const int32_t id = 1101 + data[0] % 4;
    Host::DeliverSteamCallback(manager, id, record.empty() ? nullptr : record.data(), record.size());
    Host::DeliverSteamCallback(manager, id, record.empty() ? nullptr : record.data(), record.size());
    manager.GetAchievementTable();
    return 0;
}
