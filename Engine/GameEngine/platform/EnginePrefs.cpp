// The preferences of one engine life: the user's "prefs.prop", the project's property files
// linked in as parents, cached values bound to keys, usage statistics and the saves.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <set>

#include "core/Console.h"
#include "core/Seams.h"
#include "core/FunctionBase.h"
#include "core/JobScheduler.h"
#include "core/Vector.h"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "platform/FrameClock.h"
#include "platform/KRPlatform.h"
#include "platform/PlatformServices.h"
#include "platform/PrefsFiles.h"
#include "resources/PropertySetImage.h"
#include "resources/CloudFileTransferQueue.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceRoots.h"
#include "streams/DataStream.h"
#include "streams/DataStreamFile_Win.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
// Lives to the process end: static destructors must not release records of a destroyed table.
Handle<PropertySet>& PrefsHandle()
{
    // The pointer is made on the first call and never deleted. ReleasePrefs empties the handle
    // instead, so the same object serves a later CreatePrefs.
    static Handle<PropertySet>* sHandle = new Handle<PropertySet>();
    return *sHandle;
}

// BindPrefs hands out the addresses of these fields to key callbacks, so the object has to stay in
// one place for the whole process.
EnginePrefValues& Values()
{
    static EnginePrefValues sValues;
    return sValues;
}

// The last level known for each kind of scene sound: 0 voice, 1 effects, 2 ambient, 3 music.
// SceneAudio returns these numbers when no scene supplies a property set.
float sSceneAudio[4] = {1.0f, 1.0f, 1.0f, 1.0f};
GameEngine::SceneAudioSource sSceneAudioSource = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sGameEngineSeams("GameEngine", {
    SEAM_VARIABLE("SetSceneAudioSource", sSceneAudioSource),
});
// The outcome of the latest save that ended, true before the first one. A save handed to a job
// does not touch it until FinishSave runs.
bool sLastSaveResult = true;
// "prefs.prop" is there but could not be opened: this life leaves it alone rather than saving
// the defaults over it.
bool sPrefsFileKept = false;

// A key callback that copies the key's value into an engine variable; a value of another type
// (a hand-edited file) is ignored rather than reinterpreted.
template <class T>
class PrefBinding : public FunctionBase
{
public:
    // The target is not owned and must outlive the callback, which holds for the static object
    // behind Values().
    explicit PrefBinding(T* target) : mpTarget(target) {}
    bool IsEqual(const FunctionBase* other) const override
    {
        // The cast gives null for a binding of another T, so two bindings are equal only when both
        // the type and the target address match.
        const auto* o = dynamic_cast<const PrefBinding*>(other);
        return o && o->mpTarget == mpTarget;
    }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription* description) override
    {
        // Descriptions are compared by address, without conversion: an int32_t stored under a
        // float key leaves the cached float at its previous value.
        if (value && description == GetMetaClassDescription<T>())
            *mpTarget = *static_cast<const T*>(value);
    }
    using FunctionBase::Call;

private:
    T* mpTarget;
};

// One save in flight: the snapshot's bytes, the temporary file they go to, and the outcome.
struct PrefsSave
{
    // The bytes were serialized before the job started, so the worker never reads the live
    // property set.
    Ptr<DataStream> mSource;
    Ptr<DataStream> mTarget;
    Ptr<ResourceConcreteLocation> mLocation;
    String mName;
    // The target's name plus ".saving", in the same location, so that the rename has both names in
    // one place.
    String mTempName;
    JobHandle mJob;
    // Stored with release as the last step of WriteSave and loaded with acquire in FinishSave,
    // which makes an mError set on the worker visible to the main thread.
    std::atomic<bool> mWritten{false};
    int32_t mError = 0; // the system's reason of a failed write, set before mWritten
};

// ": <the system's reason>" for a failure line; empty when none is known.
String PrefsFailureReason(int32_t error)
{
    if (!error)
        return String();
    String reason(": ");
    // With EACCES, for example, the log line ends in the system's text for a refused permission
    // after the colon.
    reason += std::strerror(error);
    return reason;
}

// Saves whose job was started and whose rename is still to come. The list owns them until one is
// taken out and passed to FinishSave, which deletes it. There is no lock: the job gets a pointer
// to its own save and never touches the list.
std::list<PrefsSave*>& PendingSaves()
{
    static std::list<PrefsSave*> sSaves;
    return sSaves;
}

// Runs on a worker through SaveJob, or directly on the caller's thread with a null worker when no
// job could be started. It uses nothing but the save it is given, and leaves the rename to
// FinishSave.
void WriteSave(PrefsSave* save, JobThread* worker)
{
    const uint64_t size = save->mSource->GetSize();
    bool ok = false;
    if (save->mTarget)
    {
        DataStreamCopyOp op(save->mTarget, 0, 0, size, 0.0f, 1, worker);
        // A short copy counts as a failure too: with 5000 bytes to write and 4096 completed, ok is
        // false and the old file will not be replaced.
        ok = save->mSource->Copy(op) && op.mCompleted == size;
        if (!ok)
            save->mError = GetFileStreamError(save->mTarget.Get());
    }
    // The error has to be asked for above, while the stream still exists.
    save->mTarget = nullptr; // closes the file before the rename
    save->mWritten.store(ok, std::memory_order_release);
}

void SaveJob(void* userData, JobThread* worker)
{
    WriteSave(static_cast<PrefsSave*>(userData), worker);
}

// Main thread: the written temporary file replaces the old one; a failed one is removed and the
// old file stays as it was.
bool FinishSave(PrefsSave* save)
{
    // The write must have ended before this point: callers wait for the job, see it done or did
    // the write themselves. They also take the save out of the list first, because it is deleted
    // below.
    bool ok = save->mWritten.load(std::memory_order_acquire);
    const Symbol tempSymbol(save->mTempName);
    if (ok)
    {
        // Cleared so that a failed rename does not report a reason left by an earlier call.
        errno = 0;
        ok = save->mLocation->RenameResource(tempSymbol, save->mName);
        if (!ok)
            save->mError = errno;
    }
    if (!ok)
    {
        // Reached after a failed write and after a failed rename alike, so no ".saving" file is
        // meant to stay behind in either case.
        save->mLocation->DeleteResource(tempSymbol);
        // This lookup only chooses the wording: the log promises a kept file when one is really
        // there.
        const bool previous = save->mLocation->HasResource(ResourceAddressRegistry::NameSymbol(
            std::string_view(save->mName.c_str(), save->mName.size())));
        ConsoleLogf(1, "Prefs",
                    previous ? "Saving \"%s\" failed; the previous file is kept%s\n" : "Saving \"%s\" failed%s\n",
                    save->mName.c_str(), PrefsFailureReason(save->mError).c_str());
    }
    sLastSaveResult = ok;
    delete save;
    return ok;
}

// Waits for the write of the named file in the location still in flight, if any, and ends it.
void FinishPendingSave(const Ptr<ResourceConcreteLocation>& location, const char* name)
{
    std::list<PrefsSave*>& saves = PendingSaves();
    for (auto it = saves.begin(); it != saves.end(); ++it)
    {
        PrefsSave* save = *it;
        // The same name in another location is a different file, so both have to match. The name
        // is compared with case.
        if (save->mLocation.Get() != location.Get() || std::strcmp(save->mName.c_str(), name) != 0)
            continue;
        // The save leaves the list before FinishSave deletes it. Returning at once is enough,
        // since AsyncSavePrefs calls this before queueing and the list thus holds at most one save
        // for a file.
        saves.erase(it);
        if (JobScheduler::Exists())
            JobScheduler::Get()->Wait(save->mJob);
        FinishSave(save);
        return;
    }
}

PropertySet* LoadSet(const char* name)
{
    Handle<PropertySet> handle(ResourceAddressRegistry::NameSymbol(name));
    return GetPropertySetOf(handle);
}

// A property file the project may leave out: null, without a failure line, when it is missing.
PropertySet* LoadOptionalSet(const char* name)
{
    // The load is tried through the record first, so a missing file ends in the early return and
    // GetPropertySetOf is not reached. LoadSet has no such step.
    Handle<PropertySet> handle(ResourceAddressRegistry::NameSymbol(name));
    HandleObjectInfo* info = handle.GetHandleObjectInfo();
    if (!info || !info->LoadIfPresent())
        return nullptr;
    return GetPropertySetOf(handle);
}

// Asks the source for its property set on each call and reads straight into the stored level. The
// level therefore outlives the scene: if voice was read as 0.5 and the source then returns null,
// voice stays 0.5.
float SceneAudio(int32_t index, const Symbol& key)
{
    PropertySet* agentProps = sSceneAudioSource ? sSceneAudioSource() : nullptr;
    if (agentProps)
        agentProps->GetKeyValue(key, sSceneAudio[index], true);
    return sSceneAudio[index];
}

// T follows from the target's type and decides which stored type PrefBinding accepts, so a field
// in EnginePrefValues must have the type its key has in the files.
template <class T>
void Bind(PropertySet* prefs, const Symbol& key, T* target)
{
    prefs->AddKeyCallback(key, new PrefBinding<T>(target));
}
} // namespace

Handle<PropertySet>* GameEngine::GetPrefs()
{
    return &PrefsHandle();
}

// Null before CreatePrefs and after ReleasePrefs, so callers have to check the result.
PropertySet* GameEngine::GetPrefsSet()
{
    return PrefsHandle().IsEmpty() ? nullptr : GetPropertySetOf(PrefsHandle());
}

const EnginePrefValues& GameEngine::GetPrefValues()
{
    return Values();
}

// The preferences are asked first, then "project_general.prop". On false no name was found;
// callers such as InitUserLocation put "default" in the string beforehand to have a usable folder
// name.
bool GameEngine::GetProjectName(String& out)
{
    if (KRPlatform::Get())
        if (PropertySet* prefs = GetPrefsSet())
            if (prefs->GetKeyValue(EngineKeys::kProjectName, out, true))
                return true;
    if (!ObjectCache::Get())
        return false;
    PropertySet* general = LoadSet(EngineFiles::kProjectGeneralProps);
    return general && general->GetKeyValue(EngineKeys::kProjectName, out, true);
}

namespace
{
// A save of the preferences' record, from any caller, writes the preferences as a whole.
bool SavePrefsRecord(HandleObjectInfo* pInfo, bool* pSaved)
{
    // The return value tells whether the record was the preferences, while *pSaved carries the
    // outcome of the save and is left alone for other records. Null is refused first, as it could
    // otherwise equal the missing record of an empty handle.
    if (!pInfo || pInfo != PrefsHandle().GetHandleObjectInfo())
        return false;
    *pSaved = GameEngine::SavePrefs();
    return true;
}
} // namespace

// The saver is registered even when there is no cache. This has to come before LoadPrefs,
// LoadProjectProps and BindPrefs, which fill or bind the set created here and do not make one
// themselves.
void GameEngine::CreatePrefs()
{
    SetPrefsRecordSaver(&SavePrefsRecord);
    ObjectCache* cache = ObjectCache::Get();
    if (!cache)
        return;
    PropertySet* set = new PropertySet();
    const ResourceAddress address(ResourceAddressRegistry::NameSymbol(EngineFiles::kPrefsProps),
                                  eResourceScheme_KrCache);
    PrefsHandle() = cache->AddObject(address, set, GetMetaClassDescription<PropertySet>());
    // The record is pinned so that a purge of the cache does not drop the live settings. Without a
    // record nothing holds the new set, and it is deleted here.
    if (HandleObjectInfo* info = PrefsHandle().GetHandleObjectInfo())
        info->SetNonPurgeable(true);
    else
        delete set;
}

void GameEngine::ReleasePrefs()
{
    // The pin is taken off before Clear, because the cleared handle no longer leads to the record.
    if (HandleObjectInfo* info = PrefsHandle().GetHandleObjectInfo())
        info->SetNonPurgeable(false);
    PrefsHandle().Clear();
}

// Has to run before LoadPrefs, which looks up "<User>/" by name and returns without loading when
// it is not there.
void GameEngine::InitUserLocation()
{
    KRPlatform* platform = KRPlatform::Get();
    if (!platform)
        return;
    String project("default");
    GetProjectName(project);
    Ptr<ResourceConcreteLocation> user;
    platform->CreateUserLocation(user, ResourceAddressRegistry::NameSymbol("<User>/"), project);
    if (user)
        SetUserLocation(user);
    // The transfers take "<User>/" when no cloud user space was there at start-up.
    if (CloudFileTransferQueue* pQueue = CloudFileTransferQueue::Get(); pQueue && !pQueue->GetUserSpaceLocation())
        CloudFileTransferQueue::Initialize();
}

void GameEngine::InitTempLocations()
{
    KRPlatform* platform = KRPlatform::Get();
    if (!platform)
        return;
    String project("default");
    GetProjectName(project);
    Ptr<ResourceConcreteLocation> temp;
    platform->CreateTempLocation(temp, ResourceAddressRegistry::NameSymbol("<Temp>/"), project);
    if (temp)
        SetTempLocation(temp);
    Ptr<ResourceConcreteLocation> diskCache;
    platform->CreateDiskCacheLocation(diskCache, ResourceAddressRegistry::NameSymbol("<DiskCache>/"), project);
}

void GameEngine::LoadPrefs()
{
    Ptr<ResourceConcreteLocation> user = ResourceConcreteLocation::Find(Symbol("<User>/"));
    if (!user)
        return;
    const Symbol name = ResourceAddressRegistry::NameSymbol(EngineFiles::kPrefsProps);
    Ptr<ResourceLogicalLocation> logical = FindLogicalLocation(Symbol("<User>"));
    // The logical location is preferred because it can find the file in any folder it covers;
    // without one, the user folder alone is asked.
    const bool present = logical ? static_cast<bool>(logical->LocateConcreteLocation(name)) : user->HasResource(name);
    // The flag is static and outlasts an engine life, so each load starts it afresh.
    sPrefsFileKept = false;
    if (!present)
    {
        // An empty file is written so that AsyncSavePrefs can later locate the name and save in
        // the same place.
        PropertySet empty;
        if (!PrefsFiles::WriteSetToStream(user, String(EngineFiles::kPrefsProps), empty))
            ConsoleLogf(1, "Prefs", "\"%s\" could not be created\n", EngineFiles::kPrefsProps);
        return;
    }
    // A file that cannot be opened (no permission, ...) is not a broken one: it stays as it is.
    errno = 0;
    Ptr<DataStream> file = user->OpenStream(name, eResourceStream_Read, 0);
    if (!file)
    {
        // Copied at once, since later calls may change errno.
        const int error = errno;
        char reason[256] = "reason unknown";
        if (error != 0)
            PlatformServices::GetSystemErrorText(error, reason, sizeof(reason));
        ConsoleLogf(0, "Prefs", "\"%s\" could not be opened (%s): it is left as it is and the defaults are used\n",
                    EngineFiles::kPrefsProps, reason);
        sPrefsFileKept = true;
        PropertySet::RunDeferredCallbacks();
        return;
    }
    // The file is read into a separate set, so one that breaks off halfway leaves no partial
    // values in the preferences.
    PropertySet loaded;
    PropertySet* prefs = GetPrefsSet();
    const bool read = PrefsFiles::ReadSetFromStream(file, loaded);
    file = nullptr; // closed: it may be renamed below
    if (read)
    {
        // Values are copied into the existing set rather than replacing it, which keeps the handle
        // from GetPrefs and the pointers to the set valid.
        if (prefs)
            prefs->ImportKeyValues(loaded, false, false, Handle<PropertySet>(), true);
    }
    else
    {
        // Shutdown would write the defaults over an unreadable file: it is kept beside them.
        String bad(EngineFiles::kPrefsProps);
        bad += ".bad";
        // An older "prefs.prop.bad" is removed to free the name for the rename, so one unreadable
        // file is kept at a time, the latest.
        user->DeleteResource(ResourceAddressRegistry::NameSymbol(std::string_view(bad.c_str(), bad.size())));
        if (user->RenameResource(name, bad))
        {
            ConsoleLogf(0, "Prefs", "\"%s\" could not be read: kept as \"%s\", the defaults are used\n",
                        EngineFiles::kPrefsProps, bad.c_str());
            // A file of the name again, as on a first start, for the shutdown to save into.
            PropertySet empty;
            if (!PrefsFiles::WriteSetToStream(user, String(EngineFiles::kPrefsProps), empty))
                ConsoleLogf(1, "Prefs", "\"%s\" could not be created\n", EngineFiles::kPrefsProps);
        }
        else
            ConsoleLogf(0, "Prefs", "\"%s\" could not be read: the defaults are used\n", EngineFiles::kPrefsProps);
    }
    PropertySet::RunDeferredCallbacks();
}

// Builds the chain in which the preferences have "project.prop" as parent and that set has the
// "project_*.prop" files as parents. Needs the set from CreatePrefs; without it the files are
// still linked to each other.
void GameEngine::LoadProjectProps()
{
    const Symbol projectName = ResourceAddressRegistry::NameSymbol(EngineFiles::kProjectProps);
    Ptr<ResourceLogicalLocation> project = FindLogicalLocation(Symbol("<Project>"));
    // An empty "project.prop" is created when the project has none, so that the handle below has a
    // file to load and the other files have a set to hang on.
    if (project && !project->LocateConcreteLocation(projectName))
    {
        Ptr<ResourceConcreteLocation> properties = ResourceConcreteLocation::Find(Symbol("<Project>/Properties/"));
        if (properties)
        {
            PropertySet empty;
            PrefsFiles::WriteSetToStream(properties, String(EngineFiles::kProjectProps), empty);
        }
    }
    Handle<PropertySet> projectHandle(projectName);
    PropertySet* projectSet = GetPropertySetOf(projectHandle);
    if (project && projectSet)
    {
        ResourceSymbolSet names;
        // The underscore matters: "project_general.prop" matches, while "project.prop" does not
        // and so cannot become its own parent.
        const String mask("project_*.prop");
        project->GetResourceSymbols(names, &mask);
        for (const Symbol& name : names)
        {
            Handle<PropertySet> parent(name);
            // A file that does not load is left out of the chain, and the rest are still linked.
            if (!GetPropertySetOf(parent))
                continue;
            if (!projectSet->HasParent(parent, true))
                projectSet->AddParent(parent);
        }
    }
    PropertySet* prefs = GetPrefsSet();
    if (projectSet && prefs)
    {
        // The order counts: the project's own values are copied first, then cleared from its set,
        // then the set is linked. Clearing first would lose them.
        prefs->ImportKeyValues(*projectSet, false, false, Handle<PropertySet>(), true);
        projectSet->ClearKeys(true);
        prefs->AddParent(projectHandle);
    }
    PropertySet::RunDeferredCallbacks();
}

// Registers the bindings, refreshes what is set at each start, and ends with CallAllCallbacks,
// which brings the cached values in line with the set. Run it after the loads, so that this first
// pass sees the user's values.
void GameEngine::BindPrefs()
{
    PropertySet* prefs = GetPrefsSet();
    if (!prefs)
        return;
    EnginePrefValues& v = Values();
    Bind(prefs, EngineKeys::kVolumeMaster, &v.mVolumeMaster);
    Bind(prefs, EngineKeys::kVolumeVoice, &v.mVolumeVoice);
    Bind(prefs, EngineKeys::kVolumeSound, &v.mVolumeSound);
    Bind(prefs, EngineKeys::kVolumeMusic, &v.mVolumeMusic);
    Bind(prefs, EngineKeys::kVolumeAmbient, &v.mVolumeAmbient);
    Bind(prefs, EngineKeys::kMuteVoices, &v.mMuteVoices);
    Bind(prefs, EngineKeys::kAudioMixMaster, &v.mAudioMixMaster);
    Bind(prefs, EngineKeys::kAudioMixVoice, &v.mAudioMixVoice);
    Bind(prefs, EngineKeys::kAudioMixSound, &v.mAudioMixSound);
    Bind(prefs, EngineKeys::kAudioMixMusic, &v.mAudioMixMusic);
    Bind(prefs, EngineKeys::kAudioMixAmbient, &v.mAudioMixAmbient);
    // The language and dialog systems register their own callbacks on these keys.
    Bind(prefs, EngineKeys::kEnableDialogSystem2, &v.mEnableDialogSystem2);
    Bind(prefs, EngineKeys::kChoreAgentGroupFilterIncludesNonskeleton, &v.mChoreAgentGroupFilterIncludesNonskeleton);
    Bind(prefs, EngineKeys::kUseAgentMetatables, &v.mUseAgentMetatables);

    KRPlatform* platform = KRPlatform::Get();
    // Written at each start from the platform, so a value loaded from the file does not last.
    if (platform)
        prefs->SetKeyValue(EngineKeys::kSystemLanguage, platform->GetSystemLanguageName());

    if (ObjectCache* cache = ObjectCache::Get())
    {
        const char* pinned[] = {EngineFiles::kToolProps, EngineFiles::kProjectProps};
        for (const char* name : pinned)
        {
            // The cache is only searched here; a file that has no record in it is passed over.
            HandleBase h = cache->FindHandle(ResourceAddress(Symbol(name), eResourceScheme_Locator));
            if (h.GetHandleObjectInfo())
                h.GetHandleObjectInfo()->SetNonPurgeable(true);
        }
        // Both settings below replace whatever their files hold: the size becomes 1024 by 768 and
        // subtitles start switched off. The window file is optional for a project and goes through
        // LoadOptionalSet.
        if (PropertySet* window = LoadOptionalSet(EngineFiles::kProjectGameWindowProps))
            window->SetKeyValue(EngineKeys::kFullscreenSize, Vector2(1024.0f, 768.0f));
        if (PropertySet* general = LoadSet(EngineFiles::kProjectGeneralProps))
            general->SetKeyValue(EngineKeys::kEnableSubtitles, false);
    }

    // Starts from 0 when no count is stored, so the first launch writes 1 and a stored 4 becomes
    // 5.
    int32_t launches = 0;
    prefs->GetKeyValue(EngineKeys::kUsageLaunchCount, launches, true);
    prefs->SetKeyValue(EngineKeys::kUsageLaunchCount, launches + 1);
    if (platform)
    {
        prefs->SetKeyValue(EngineKeys::kUsageOS, platform->GetOsInfo());
        prefs->SetKeyValue(EngineKeys::kUsageCPU, platform->GetCpuInfo());
        prefs->SetKeyValue(EngineKeys::kUsageGPU, platform->GetGpuInfo());
        PlatformDeviceInfo device;
        platform->GetDeviceInfo(device);
        prefs->SetKeyValue(EngineKeys::kUsageDeviceType, device.mDeviceType);
        prefs->SetKeyValue(EngineKeys::kUsageDeviceModel, device.mDeviceModel);
        prefs->SetKeyValue(EngineKeys::kUsageDeviceName, device.mDeviceName);
    }
    prefs->CallAllCallbacks(nullptr);
    PropertySet::RunDeferredCallbacks();
}

// Changes the set in memory only, so it must come before the last save to reach the file. Each
// call counts one more shutdown and adds the session again, so it belongs once in an engine life.
// A requested reset leaves the statistics as they are.
void GameEngine::WriteUsageOnShutdown()
{
    PropertySet* prefs = GetPrefsSet();
    if (!prefs || IsResetRequested())
        return;
    int32_t shutdowns = 0;
    prefs->GetKeyValue(EngineKeys::kUsageShutdownCount, shutdowns, true);
    prefs->SetKeyValue(EngineKeys::kUsageShutdownCount, shutdowns + 1);
    const float session = FrameClock::GetTotalTime();
    prefs->SetKeyValue(EngineKeys::kUsageSessionExecutionTime, session);
    float total = 0.0f;
    prefs->GetKeyValue(EngineKeys::kUsageTotalExecutionTime, total, true);
    // The session key holds this run alone, while the total grows: a stored 3600 and a session of
    // 120 give 3720.
    prefs->SetKeyValue(EngineKeys::kUsageTotalExecutionTime, total + session);
}

// The numbers are the same as the fallbacks in GetTimedTextSecondsPerLetter and
// GetTimedTextMinSeconds; change them together.
void GameEngine::WriteTimedTextPrefs()
{
    if (PropertySet* prefs = GetPrefsSet())
    {
        prefs->SetKeyValue(EngineKeys::kTimedTextSecondsPerLetter, 0.075f);
        prefs->SetKeyValue(EngineKeys::kTimedTextMinSeconds, 1.0f);
    }
}

// True means the save was written or handed to a job, so a write that fails later shows up in
// GetLastPrefsSaveResult and not here.
bool GameEngine::SavePrefs()
{
    const char* path = GetExecutablePath();
    const char* file = path;
    // Moves past each separator, so "C:\Game\autorun.exe" leaves "autorun.exe". A path without
    // separators is taken whole.
    for (const char* c = path; *c; ++c)
        if (*c == '!' || *c == '\\' || *c == '/')
            file = c + 1;
    // Under this executable nothing is written and the last save result is not changed.
    if (std::strcmp(file, "autorun.exe") == 0)
        return false;
    if (sPrefsFileKept)
    {
        ConsoleLogf(1, "Prefs", "\"%s\" is not saved: the file that could not be opened is left as it is\n",
                    EngineFiles::kPrefsProps);
        sLastSaveResult = false;
        return false;
    }
    return AsyncSavePrefs(EngineFiles::kPrefsProps, PrefsHandle());
}

bool GameEngine::AsyncSavePrefs(const char* name, const Handle<PropertySet>& handle)
{
    PropertySet* set = GetPropertySetOf(handle);
    if (!name || !set)
        return false;
    // The set goes back to the folder that already holds a file of this name.
    Ptr<ResourceConcreteLocation> location = LocateResource(ResourceAddressRegistry::NameSymbol(name));
    // The user's file could not be created at start (a full disk): it goes to the user folder.
    if (!location && std::strcmp(name, EngineFiles::kPrefsProps) == 0)
        location = ResourceConcreteLocation::Find(Symbol("<User>/"));
    if (!location)
    {
        ConsoleLogf(1, "Prefs", "Saving \"%s\" failed: no folder holds the file\n", name);
        sLastSaveResult = false;
        return false;
    }
    // The snapshot is taken here, on the main thread; the set may change while the job writes.
    PropertySet snapshot;
    snapshot.ImportKeyValues(*set, false, false, Handle<PropertySet>(), true);
    // From here on the save depends on these bytes alone, and the snapshot can end with the
    // function.
    Ptr<DataStream> bytes = SerializePropertySetImage(snapshot);
    PropertySet::RunDeferredCallbacks();
    if (!bytes)
        return false;

    // One write of a file at a time: a second save in the same frame would open the same
    // temporary file under the first, whose rename then takes it away from the second.
    FinishPendingSave(location, name);
    PrefsSave* save = new PrefsSave();
    save->mSource = bytes;
    save->mLocation = location;
    save->mName = name;
    save->mTempName = name;
    save->mTempName += ".saving";
    errno = 0;
    save->mTarget = location->CreateStream(save->mTempName, eResourceStream_Write);
    if (!save->mTarget)
    {
        // Taken before the delete, which closes and frees things and may change errno.
        const int32_t error = errno;
        delete save;
        ConsoleLogf(1, "Prefs", "Saving \"%s\" failed: no file could be created%s\n", name,
                    PrefsFailureReason(error).c_str());
        sLastSaveResult = false;
        return false;
    }
    JobScheduler* scheduler = JobScheduler::Exists() ? JobScheduler::Get() : nullptr;
    // The job may already be running when mJob is assigned, so WriteSave must not read that field.
    if (scheduler)
        save->mJob = scheduler->StartGenericJob(&SaveJob, save, 0, JobPriority(), 0, 0);
    // Without a scheduler, or when no job was started, the save is written and finished here, and
    // the return value is then the real outcome.
    if (!scheduler || save->mJob.IsEmpty())
    {
        WriteSave(save, nullptr);
        return FinishSave(save);
    }
    // The file has its new content only after FinishSave, reached through
    // CompleteFinishedPrefsSaves, WaitForPrefsSaves or the next save of the same file.
    PendingSaves().push_back(save);
    return true;
}

// Blocks until each queued save is written and renamed. A save left in the list at exit would stay
// a ".saving" file beside the old one.
void GameEngine::WaitForPrefsSaves()
{
    std::list<PrefsSave*>& saves = PendingSaves();
    while (!saves.empty())
    {
        PrefsSave* save = saves.front();
        saves.pop_front();
        if (JobScheduler::Exists())
            JobScheduler::Get()->Wait(save->mJob);
        FinishSave(save);
    }
}

// The polling counterpart of WaitForPrefsSaves: it does not block, and saves still being written
// stay queued for a later call.
void GameEngine::CompleteFinishedPrefsSaves()
{
    std::list<PrefsSave*>& saves = PendingSaves();
    for (auto it = saves.begin(); it != saves.end();)
    {
        if (JobScheduler::IsDone((*it)->mJob))
        {
            PrefsSave* save = *it;
            // erase returns the next position, so the loop goes on correctly after the entry is
            // gone.
            it = saves.erase(it);
            FinishSave(save);
        }
        else
            ++it;
    }
}

// Also counts saves whose write has ended but whose rename has not been done yet.
int32_t GameEngine::GetPendingPrefsSaveCount()
{
    return static_cast<int32_t>(PendingSaves().size());
}

// Speaks for a particular save only once that save has left the queue; until then it is the result
// of an earlier one.
bool GameEngine::GetLastPrefsSaveResult()
{
    return sLastSaveResult;
}

bool GameEngine::GetSQLUseOnlyLocalDatabase()
{
    bool value = false;
    if (PropertySet* prefs = GetPrefsSet())
        prefs->GetKeyValue(Symbol(EngineKeys::kSQLUseOnlyLocalDatabase), value, true);
    // False without preferences.
    return value;
}

float GameEngine::GetTimedTextMinSeconds()
{
    float value = 1.0f;
    if (PropertySet* prefs = GetPrefsSet())
        prefs->GetKeyValue(EngineKeys::kTimedTextMinSeconds, value, true);
    return value;
}

float GameEngine::GetTimedTextSecondsPerLetter()
{
    float value = 0.075f;
    if (PropertySet* prefs = GetPrefsSet())
        prefs->GetKeyValue(EngineKeys::kTimedTextSecondsPerLetter, value, true);
    return value;
}

// Each index must keep its key, since the slot in sSceneAudio holds the last level read for it.
float GameEngine::GetSceneAudioVoice() { return SceneAudio(0, Symbol("Scene Audio: Voice")); }
float GameEngine::GetSceneAudioSFX() { return SceneAudio(1, Symbol("Scene Audio: SFX")); }
float GameEngine::GetSceneAudioAmbient() { return SceneAudio(2, Symbol("Scene Audio: Ambient")); }
float GameEngine::GetSceneAudioMusic() { return SceneAudio(3, Symbol("Scene Audio: Music")); }

void GameEngine::SetSceneAudioSource(SceneAudioSource source)
{
    // Null is allowed and makes SceneAudio fall back to the stored levels.
    sSceneAudioSource = source;
}

bool GameEngine::GetChoreAgentGroupFilterIncludesNonskeleton()
{
    // Reads the cached copy, which follows the key through the binding made in BindPrefs, instead
    // of searching the set on each call.
    return Values().mChoreAgentGroupFilterIncludesNonskeleton;
}

const char* GameEngine::GetModulePath()
{
    // No plug-in module: the executable itself.
    return GetExecutablePath();
}
