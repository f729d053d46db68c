#pragma once
#include "platform/KRPlatform.h"

// The platform of this machine, over the host layers: registry values in the per-user store,
// the user-data folder under Documents, the machine identity, system texts, message boxes,
// programs started without a shell, and the store clients when installed.
class Platform_PC : public KRPlatform
{
public:
    Platform_PC();
    ~Platform_PC() override;

    void GetDeviceInfo(PlatformDeviceInfo& info) override;
    bool IsConnectedToInternet() override;
    void OpenURL(const String& url) override;
    void ResetSystemHardware() override;
    String GetMachineID() override;
    String GetPlatformName() override;
    String GetRegion() override;
    String GetUserID() override;
    String GetAppVersion() override;
    void FatalError(int32_t code) override;
    String GetOsInfo() override;
    String GetCpuInfo() override;
    String GetGpuInfo() override;
    int32_t GetSystemLanguage() override;
    bool VerifyAccess() override;
    bool IsRunningFromPack() override;
    bool IsDebuggerAttached() override;
    bool HasJoystick() override;
    bool IsKeyDown(int32_t engineKey) override;
    bool SetGlobalDataInt(const String& subKey, const String& valueName, int32_t value) override;
    bool WriteRegistryValue(const String& subKey, const String& valueName, const String& value) override;
    bool ReadRegistryValue(const String& subKey, const String& valueName, String& value) override;
    void UnlockAchievement(const String& name) override;
    bool SetStatInt(const String& name, int32_t value) override;
    bool SetStatFloat(const String& name, float value) override;
    bool GetStatInt(const String& name, int32_t& value) override;
    bool GetStatFloat(const String& name, float& value) override;
    void ResetStatsAndAchievements(bool alsoAchievements) override;
    void GetAchievements(void* scriptContext, const DCArray<String>& names) override;
    void StartExternalPlatforms() override;
    void OpenAchievementUI() override;
    void SetUserContext(const String& key, const String& value) override;
    void Startup() override;
    void CreateUserLocation(Ptr<ResourceConcreteLocation>& out, const Symbol& name, const String& defaultName) override;
    String GetUserDataFolder(String& out, const String& defaultName) override;
    void CreateTempLocation(Ptr<ResourceConcreteLocation>& out, const Symbol& name, const String& defaultName) override;

    const Ptr<ResourceConcreteLocation>& GetUserLocation() const { return mpUserLocation; }

    // Seams filled by the input and window layers: whether a game controller was found, and
    // the state of a virtual key. Without them there is no controller and no key is down.
    using JoystickQuery = bool (*)();
    using KeyStateQuery = bool (*)(int32_t virtualKey);
    static void SetJoystickQuery(JoystickQuery query);
    static void SetKeyStateQuery(KeyStateQuery query);

private:
    Ptr<ResourceConcreteLocation> mpUserLocation;
    String mUserDataFolder;
    bool mbRunningFromPack = false;
};
