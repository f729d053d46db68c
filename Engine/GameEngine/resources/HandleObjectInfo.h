#pragma once
// The one shared record behind every handle: a resource's name, where it comes from, its loaded
// object, its load state and the counts of the handles and locks that hold it.
#include <atomic>
#include <cstdint>
#include <string>

#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "streams/ResourceAddress.h"

class String;
class ResourceConcreteLocation;
class Blowfish;
class DataStream;
class HandleObjectInfo;
class MetaStream;

// What the handle code needs of the location layer: find the place that holds a name, the
// concrete place an address names, and the counted references on such a place. Until the
// location layer installs its routines, no name can be located.
struct ResourceLocationHooks
{
    // Each answer carries one reference for the caller (null when nothing holds the name).
    ResourceConcreteLocation* (*LocateResource)(const Symbol& name) = nullptr;
    ResourceConcreteLocation* (*GetConcreteLocation)(const ResourceAddress& address) = nullptr;
    void (*AddRef)(ResourceConcreteLocation* pLocation) = nullptr;
    void (*Release)(ResourceConcreteLocation* pLocation) = nullptr;
    // The location's own address (its directory, archive or bundle address).
    ResourceAddress (*GetAddress)(ResourceConcreteLocation* pLocation) = nullptr;
};
void SetResourceLocationHooks(const ResourceLocationHooks& hooks);
const ResourceLocationHooks& GetResourceLocationHooks();

// A counted reference on a concrete location, through the hooks above.
class LocationRef
{
public:
    LocationRef() = default;
    // Adopts a reference the caller already holds.
    static LocationRef Adopt(ResourceConcreteLocation* pLocation);
    LocationRef(const LocationRef& other);
    LocationRef& operator=(const LocationRef& other);
    ~LocationRef();

    ResourceConcreteLocation* Get() const { return mpLocation && IsCurrent() ? mpLocation : nullptr; }
    explicit operator bool() const { return Get() != nullptr; }
    void Reset();
    ResourceAddress GetAddress() const;

private:
    // A handle can outlive shutdown, which deletes every location whatever its count: a
    // reference from before that only forgets its location.
    bool IsCurrent() const;

    ResourceConcreteLocation* mpLocation = nullptr;
    uint32_t mEra = 0;
};

// The request handed to meta operation 25 (Load).
struct ResourceLoadRequest
{
    enum Mode : int32_t
    {
        eMode_Locate = 0,
        eMode_Exists = 1,
        eMode_Load = 2,
    };
    int32_t mMode = eMode_Load;
    Symbol mName;
    LocationRef mLocation;
    DataStream* mpStream = nullptr; // the opened stream, owned by the load routine
    Blowfish* mpCipher = nullptr;   // null: the shared engine cipher
    void* mpObject = nullptr;
    uint64_t mBytesRead = 0;
    bool mbFound = false;
    // Why a load failed, in a few words ("the file is empty", "not a WAV or Ogg Vorbis file");
    // the failed-load line carries it. Empty when there is nothing more to say.
    std::string mFailure;
};

// The request handed to meta operation 68 (Save).
struct ResourceSaveRequest
{
    HandleObjectInfo* mpInfo = nullptr;
    Symbol mName;
    LocationRef mLocation;
    uint8_t mMode = 0;
};

// Diagnostics the load path produces: the event records and the console lines. The event log
// and the console lie above; until they are wired here, lines go to the console and events
// nowhere. Tests listen through these.
struct ResourceDiagnosticHooks
{
    // An event opened at (file, line) with one entry key and a name value.
    void (*Event)(const char* file, int32_t line, const char* key, Symbol value, int32_t severity) = nullptr;
    // A console line after it was written: level, category (null when none), text.
    void (*Line)(int32_t level, const char* category, const char* text) = nullptr;
};
void SetResourceDiagnosticHooks(const ResourceDiagnosticHooks& hooks);
void ResourceLogf(int32_t level, const char* category, const char* format, ...) __attribute__((format(printf, 3, 4)));
void ResourceEvent(const char* file, int32_t line, const char* key, Symbol value, int32_t severity);
// The same event left open until ResourceEventEnd: events logged meanwhile are its children.
void ResourceEventBegin(const char* file, int32_t line, const char* key, Symbol value, int32_t severity);
void ResourceEventEnd();

// Engine-wide counters the records stamp and compare. The frame clock and the renderer advance
// them; tests set them.
namespace ResourceClock
{
int32_t GetFrameNumber();
void SetFrameNumber(int32_t frame);
int32_t GetRenderFrame();
void AdvanceRenderFrame();
int32_t GetPreloadBatch();
void AdvancePreloadBatch();
// Adds a count a script gives (0 adds nothing).
void AddToPreloadBatch(int32_t count);
void Reset();
} // namespace ResourceClock

// How a thread that is not the main thread gets a record loaded: the routine runs the call on
// the main thread and waits. Without one, a queued action does the same (tests replace it).
using MainThreadRunner = void (*)(void (*fn)(void*), void* pContext);
void SetMainThreadRunner(MainThreadRunner runner);

// The user preferences are saved as a whole by the platform, whichever way their record is asked
// to save: true when the record is the preferences' one, with the save's result in *pSaved.
using PrefsRecordSaver = bool (*)(HandleObjectInfo* pInfo, bool* pSaved);
void SetPrefsRecordSaver(PrefsRecordSaver saver);

class HandleObjectInfo
{
public:
    enum : uint32_t
    {
        eFlag_NonPurgeable = 0x1,
        eFlag_InTable = 0x2,
        eFlag_AutoRelease = 0x4,
        eFlag_LoadPending = 0x1000,
        eFlag_LoadFailed = 0x2000,
        eFlag_Loaded = 0x4000,
        eFlag_Unloaded = 0x8000,
        eFlag_Loading = 0x10000,
        eFlag_Relocatable = 0x200000,
        eFlag_CacheOnly = 0x400000,
        eFlag_CountedAsInUse = 0x800000,
        eFlag_Detached = 0x1000000,
        eFlag_Runtime = 0x2000000,
        eFlag_Queued = 0x4000000,
        eLoadStateMask = eFlag_LoadPending | eFlag_LoadFailed | eFlag_Loaded | eFlag_Unloaded | eFlag_Detached,
    };

    HandleObjectInfo(const ResourceAddress& address, MetaClassDescription* pType, void* pObject);
    ~HandleObjectInfo();
    HandleObjectInfo(const HandleObjectInfo&) = delete;
    HandleObjectInfo& operator=(const HandleObjectInfo&) = delete;

    // From the "HandleObjectInfo" pool; null when the pool gives nothing.
    static HandleObjectInfo* Create(const ResourceAddress& address, MetaClassDescription* pType, void* pObject);

    int32_t AdjustHandleCount(int32_t delta);
    int32_t AdjustLockCount(int32_t delta);
    int32_t GetHandleCount() const { return mHandleCount.load(std::memory_order_acquire); }
    int32_t GetLockCount() const { return mLockCount.load(std::memory_order_acquire); }

    // Where the owners' operation 54 hands its float: accepted, no effect.
    bool ReturnTrue(float) const { return true; }

    // Main thread only.
    bool Load(Blowfish* pCipher = nullptr);
    // Load for a file the game may leave out: when no location holds it, false without a
    // failure line (a later Load still reports it).
    bool LoadIfPresent(Blowfish* pCipher = nullptr);
    static void EnsureIsLoaded(HandleObjectInfo* pInfo);
    void EnsureIsLoadedIfPending();
    // A resource another one refers to while it is read: loaded now on the main thread; on a
    // loader thread it joins the background read of that stream (or stays pending and loads on
    // first access when the stream is not a background read).
    void LoadDependency(MetaStream* pReadingStream = nullptr);
    // Loads in the background after the delay (seconds); false when the type never does.
    bool QueueAsyncLoad(float delay);
    // Loads in the background at the priority (larger is more urgent; truncated toward zero to
    // the queue's whole priorities), wanted now; false when the type never does.
    bool LoadAsync(float priority);
    bool Unload();
    bool Revert(Blowfish* pCipher = nullptr);
    bool Save();
    bool ResourceExists();
    bool SetLoadedObject(void* pObject, uint32_t bytes);
    void SetObject(void* pObject);

    void SetLoadPending();
    void SetLoadFailed() { mFlags |= eFlag_LoadFailed; }
    void SetNonPurgeable(bool on) { SetFlag(eFlag_NonPurgeable, on); }
    void SetCountedAsInUse(bool on) { SetFlag(eFlag_CountedAsInUse, on); }
    void SetInTable(bool on) { SetFlag(eFlag_InTable, on); }
    bool IsRuntime() const { return (mFlags & eFlag_Runtime) != 0; }
    bool IsLoaded() const { return (mFlags & eFlag_Loaded) != 0; }
    void SetObjectName(const Symbol& name) { mObjectName = name; }
    void SetSizeBytes(uint32_t bytes);
    void NoteUsage(int32_t batchOffset, float neededAt, float neededUntil, void* pRequester);
    // The object cache's hint that the object is wanted at a time of a playing timeline. The
    // cache schedules by batches and queued loads, not by timeline hints, so the hint is taken
    // and nothing changes; it must not touch the usage a queued load noted (NoteUsage).
    bool PreloadHint(float /*time*/) { return true; }

    void EnsureLocation();
    void DropRelocatableLocation();
    LocationRef GetConcreteLocation() const { return mLocation; }
    ResourceAddress GetLocationAddress() const;
    ResourceAddress GetResourceAddress() const;

    const Symbol& GetObjectName() const { return mObjectName; }
    // The name for messages (ResourceNameText); a runtime object's made-up name while it lives.
    String GetNameText() const;
    MetaClassDescription* GetType() const { return mpType; }
    void* GetObjectPointer() const { return mpObject; }
    uint32_t GetFlags() const { return mFlags; }
    bool HasFlag(uint32_t flag) const { return (mFlags & flag) != 0; }
    void SetFlag(uint32_t flag, bool on) { mFlags = on ? (mFlags | flag) : (mFlags & ~flag); }
    void SetFlags(uint32_t flags) { mFlags = flags; }
    int32_t GetSizeKb() const { return mSizeKb; }

    Symbol mObjectName;
    LocationRef mLocation;
    void* mpObject = nullptr;
    MetaClassDescription* mpType = nullptr;
    uint32_t mFlags = 0;
    int32_t mLastUsedFrame = -1;
    int32_t mLastRenderFrame = -1;
    int32_t mKeepThroughBatch = 0;
    float mNeededAt = 0.0f;
    float mNeededUntil = 0.0f;
    void* mpRequester = nullptr;
    std::atomic<int32_t> mHandleCount{0};
    std::atomic<int32_t> mLockCount{0};
    int32_t mSizeKb = 0;
    int32_t mScriptLockCount = 0;
    void* mpPendingAsyncLoad = nullptr;

private:
    void Destroy();
};

META_DESCRIBED(HandleObjectInfo);

// Frees an object the cache made: the type's operation 76 (or its default), else Delete.
void DestroyCachedObject(void* pObject, MetaClassDescription* pType);

// A resource's name for messages: the text the engine recorded when it hashed the name, else
// the file name the location knows it by, else the number.
String ResourceNameText(const Symbol& name, ResourceConcreteLocation* pLocation);

// "res" + the object's address bytes + "." + the type symbol's bytes, as lower-case hex.
String MakeRuntimeObjectName(const void* pObject, MetaClassDescription* pType);
// False for types never located by name (description flag 0x1000000, language resources).
bool IsLocatableType(MetaClassDescription* pType);

// The resource name of an address: the name of a name-only scheme, or of an address with a
// parent; otherwise empty.
Symbol ResourceAddressName(const ResourceAddress& address);
bool IsNameOnlyResourceScheme(int32_t scheme);
