#pragma once
// Keeps the event-log files of the user folder under a byte limit and remembers which of them
// were uploaded: their names go into "elfdl.prop" ("FileList") and the files are deleted at the
// next start.
#include <cstdint>
#include <vector>

#include "core/CriticalSection.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Set.h"
#include "resources/Handle.h"

class PropertySet;
class ResourceConcreteLocation;

class EventLogFileManager
{
public:
    static constexpr double kFlushIntervalSeconds = 30.0;

    struct FileEntry
    {
        String mName;
        int32_t mSize = 0;
    };

    EventLogFileManager();
    ~EventLogFileManager();
    EventLogFileManager(const EventLogFileManager&) = delete;
    EventLogFileManager& operator=(const EventLogFileManager&) = delete;

    // The process's manager (made by the engine life); null when none exists.
    static EventLogFileManager* Get();
    // The process's manager when it is active, for storages made by the object cache.
    static EventLogFileManager* GetActive();
    static void Create();
    static void Destroy();

    void Initialize(int32_t limit, const std::vector<String>& prefixes, const String& currentBase);
    // Across an engine restart: the location and the record go with the old object cache; the
    // file list, the budget and the waiting names stay, and Reattach finds the new ones.
    void ReleaseForRestart();
    bool Reattach();
    void PurgeUploadedFiles();
    bool ReserveSpace(const String& fileName, int32_t bytes);
    bool CommitFile(const String& fileName, int32_t bytes);
    void AddUploadedName(const String& fileName);
    void Update();
    void FlushUploadedNames();
    bool IsActive() const { return mbActive; }

    int32_t GetUsedBytes() const { return mUsed; }
    int32_t GetLimit() const { return mLimit; }
    const std::vector<FileEntry>& GetFiles() const { return mFiles; }
    int32_t GetWaitingUploadedCount();

    // Seconds for the flush gate; tests inject their clock (null: the performance counter).
    using Clock = double (*)();
    static void SetClock(Clock clock);

private:
    bool OpenRecord();
    void Rescan();
    bool SaveRecord();

    bool mbActive = false;
    int32_t mLimit = 0;
    int32_t mUsed = 0;
    Ptr<ResourceConcreteLocation> mpLocation;
    Set<String> mPrefixes;
    String mCurrentStoreFile;
    std::vector<FileEntry> mFiles;
    double mLastFlush = 0.0;
    CriticalSection mLock;
    Set<String> mUploadedNames;
    Handle<PropertySet> mhFileList;
};
