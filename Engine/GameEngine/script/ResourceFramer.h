#pragma once
// Finds the resource-set description scripts ("_res*.lua") in the game-data folders, runs them,
// and lets the embedded assembly library turn the registered descriptions into logical
// locations, directory and archive locations and resource sets. Main thread only (it runs
// scripts).
#include <cstdint>
#include <set>
#include <vector>

#include "core/Ptr.h"
#include "core/String.h"

struct lua_State;
class ResourceDirectory;

class ResourceFramer
{
public:
    // The fields of one set description, with the defaults the library gives a new one.
    struct ResourceLocationConfiguration
    {
        String mName;
        String mSetName;
        String mDescriptionFilenameOverride;
        String mLogicalName;
        String mLogicalDestination;
        int32_t mPriority = 0;
        String mLocalDir;
        String mEnableMode = String("bootable");
        String mVersion = String("trunk");
        int32_t mDescriptionPriority = 0;
        String mGameDataName;
        int32_t mGameDataPriority = 0;
        String mGameDataEnableMode = String("constant");
        bool mLocalDirIncludeBase = true;
        bool mLocalDirRecurse = true;
        std::set<String> mLocalDirIncludeOnly;
        std::set<String> mLocalDirExclude;
        std::set<String> mGameDataArchives;
    };

    static void Initialize();
    static void Shutdown();
    static ResourceFramer* Get();

    // Adds a folder to scan at the next mount.
    void AddDirectory(const Ptr<ResourceDirectory>& directory);
    // Scans, runs the description scripts and assembles; true.
    bool MountResources();
    void AddConfiguration(const ResourceLocationConfiguration& configuration);
    const ResourceLocationConfiguration* FindConfiguration(const String& name) const;
    const std::vector<ResourceLocationConfiguration>& GetConfigurations() const { return mConfigurations; }
    int32_t GetMountCounter() const { return mMountCounter; }

    // The embedded assembly library.
    static const char* GetLibraryText();
    // A directory path as the scripts saw it (lower case, forward slashes) back to the folder
    // on disk, whose case may differ; the path itself when nothing matches.
    String ResolveDirectoryPath(const String& path) const;

private:
    struct ByAddress
    {
        bool operator()(ResourceDirectory* a, ResourceDirectory* b) const { return a < b; }
    };
    std::set<ResourceDirectory*, ByAddress> mDirectories;
    std::vector<ResourceLocationConfiguration> mConfigurations;
    int32_t mMountCounter = 0;
    // Lower-cased scanned folder paths -> their paths on disk.
    std::vector<std::pair<String, String>> mKnownPaths;
};
