#include "online/OnlineEngineSteps.h"

#include "online/HttpClientService.h"
#include "online/NetworkResourceManager.h"
#include "online/ServiceHeaders.h"
#include "platform/EngineLife.h"

namespace
{
OnlineAccountData* spAccount = nullptr;
}

void OnlineAccountData::Create()
{
    if (!spAccount)
        spAccount = new OnlineAccountData();
}

void OnlineAccountData::Destroy()
{
    delete spAccount;
    spAccount = nullptr;
}

OnlineAccountData* OnlineAccountData::Get()
{
    return spAccount;
}

void InstallOnlineEngineSteps()
{
    EngineStepTable& init = GameEngine::GetInitializeSteps();
    init.SetAction("Http Client Service", [] { HttpClientService::Create(); });
    init.SetAction("Cloud Sync State", [] { EngineFeatureLevel::Set(); });
    init.SetAction("Online Account", [] { OnlineAccountData::Create(); });
    init.SetAction("Network Resources", [] { NetworkResourceManager::Initialize(); });
    EngineStepTable& shutdown = GameEngine::GetShutdownSteps();
    // Requests in flight finish first: their completions still reach the resource manager.
    shutdown.SetAction("Http Client Service", [] {
        HttpClientService::Destroy();
        ClearServiceHeaders();
    });
    shutdown.SetAction("Online Account", [] { OnlineAccountData::Destroy(); });
    shutdown.SetAction("Network Resources", [] { NetworkResourceManager::Shutdown(); });
}
