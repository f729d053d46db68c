#pragma once
// Fills the online area's steps of engine initialise and shutdown: the HTTP client service,
// the engine feature level, the online account record and the network resource manager.
void InstallOnlineEngineSteps();

// The signed-in account's record; empty until account services exist.
class OnlineAccountData
{
public:
    static void Create();
    static void Destroy();
    static OnlineAccountData* Get();
};
