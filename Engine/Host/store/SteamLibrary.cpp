/*
 * Loads the Steam library at run time and exposes it as a SteamApi. LoadSteamApi opens the library
 * and hands it to DlSteamApi, whose constructor looks up the entry points by feature; CanStart
 * then decides whether the object is usable. Init starts the library and fetches the interface
 * pointers, which from then on gate the calls that need them. RunCallbacks pulls raw records from
 * the pipe, and DeliverSteamCallback turns their bytes into calls on the registered sink.
 */
#include <dlfcn.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "Host/os/HostLog.h"
#include "Host/store/StoreApi.h"

// The Steam client library bound through its plain C entry points: start-up, callbacks drained
// by hand from the library's pipe (no C++ callback objects of the vendor's layout cross the
// boundary), and the flat functions of the user, user-stats, friends and utilities interfaces,
// each taking the interface pointer its accessor returned. Every feature is bound on its own;
// one that lacks an entry point stays idle and is reported once.
namespace Host
{
namespace
{

// Callback ids of the records the engine registers for, and their byte layouts (the library's
// records: 64-bit game id first; result codes are 32-bit; the achievement record's progress
// values sit at 4-byte alignment after the 128-byte name).
constexpr int32_t kUserStatsReceived = 1101;
constexpr int32_t kUserStatsStored = 1102;
constexpr int32_t kUserAchievementStored = 1103;
// The 8-byte game id plus the 4-byte result. It is a minimum: longer records are accepted and the
// extra bytes ignored.
constexpr size_t kResultRecordSize = 12;
constexpr size_t kAchievementNameOffset = 9;
constexpr size_t kAchievementNameSize = 128;
// The name starts at 9, after the 8-byte id and a one-byte flag, and ends at 9 + 128 = 137.
// Rounding up to a multiple of 4 gives 140, the next value follows at 144, and the record ends at
// 148.
constexpr size_t kAchievementCurrentOffset = 140;
constexpr size_t kAchievementMaxOffset = 144;
constexpr size_t kAchievementRecordSize = 148;
// A library that keeps answering with callbacks cannot hold the frame.
constexpr int32_t kMaxCallbacksPerPump = 256;

// One message of the library's callback pipe.
struct CallbackMessage
{
    // The library fills this struct directly through the pointer given to NextCallbackFn, so the
    // order and size of the fields must match its own record. mParam points to memory of the
    // library and is valid only until the message is freed.
    int32_t mUser;
    int32_t mCallback;
    uint8_t* mParam;
    int32_t mParamSize;
};

using InitFn = bool (*)();
using InitFlatFn = int32_t (*)(char* errorText1024);
using VoidFn = void (*)();
using CommentFn = void (*)(const char*);
using PipeFn = int32_t (*)();
using PipeActionFn = void (*)(int32_t pipe);
using NextCallbackFn = bool (*)(int32_t pipe, CallbackMessage* out);
using AccessorFn = void* (*)();
using SelfBoolFn = bool (*)(void* self);
using SelfU32Fn = uint32_t (*)(void* self);
using SelfU64Fn = uint64_t (*)(void* self);
using NameFn = bool (*)(void* self, const char* name);
using NameOutBoolFn = bool (*)(void* self, const char* name, bool* out);
using NameOutIntFn = bool (*)(void* self, const char* name, int32_t* out);
using NameOutFloatFn = bool (*)(void* self, const char* name, float* out);
using NameIntFn = bool (*)(void* self, const char* name, int32_t value);
using NameFloatFn = bool (*)(void* self, const char* name, float value);
using SelfFlagFn = bool (*)(void* self, bool flag);
using KeyValueFn = bool (*)(void* self, const char* key, const char* value);
using OverlayFn = void (*)(void* self, const char* dialog);
using OverlayPageFn = void (*)(void* self, const char* url, int32_t mode);

// Copies the bytes because the record pointer need not be aligned for a 64-bit load. The value is
// read in the machine's own byte order.
uint64_t ReadU64(const uint8_t* p)
{
    uint64_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

// Resolves entry points of one feature; the feature is bound when none is missing.
class FeatureBinder
{
public:
    FeatureBinder(void* library, const char* feature) : mLibrary(library), mFeature(feature) {}

    // A missing symbol leaves out null and adds its name to the list, and binding goes on, so the
    // single report names everything that is absent.
    template <typename Fn> void Bind(Fn& out, const char* name)
    {
        out = reinterpret_cast<Fn>(dlsym(mLibrary, name));
        if (!out)
            Missing(name);
    }
    // The first of several names the library may export for one accessor.
    void BindAccessor(AccessorFn& out, std::initializer_list<const char*> names)
    {
        // Names are tried in the order given and the first one found wins. When none is found, out
        // stays null and only the first name is reported, standing for the whole group.
        out = nullptr;
        for (const char* name : names)
            if ((out = reinterpret_cast<AccessorFn>(dlsym(mLibrary, name))) != nullptr)
                return;
        Missing(*names.begin());
    }
    // Reports the feature once when something was missing; true when all was found.
    bool Finish(const char* libraryName)
    {
        // The result is the condition for using the feature: callers store it in an mb flag, and a
        // false flag keeps functions that may be null from being called.
        if (!mMissing.empty())
            HostLogf("Host store: Steam %s stays idle: %s lacks %s", mFeature, libraryName, mMissing.c_str());
        return mMissing.empty();
    }

private:
    void Missing(const char* name)
    {
        if (!mMissing.empty())
            mMissing += ", ";
        mMissing += name;
    }

    void* mLibrary;
    // Not copied, so the text must outlive the binder; the callers pass literals.
    const char* mFeature;
    std::string mMissing;
};

class DlSteamApi : public SteamApi
{
public:
    // Takes over the library handle, which the destructor closes. Nothing is started here, only
    // symbols are looked up, so a library that turns out to be unusable can be dropped again.
    DlSteamApi(void* library, const char* libraryName) : mLibrary(library)
    {
        // The flat form is looked up only when the plain one is absent, so at most one of the two
        // pointers is set and Init needs to test only mInit.
        mInit = reinterpret_cast<InitFn>(dlsym(library, "SteamAPI_Init"));
        if (!mInit)
            mInitFlat = reinterpret_cast<InitFlatFn>(dlsym(library, "SteamAPI_InitFlat"));

        FeatureBinder callbacks(library, "callbacks");
        callbacks.Bind(mDispatchInit, "SteamAPI_ManualDispatch_Init");
        callbacks.Bind(mGetPipe, "SteamAPI_GetHSteamPipe");
        callbacks.Bind(mRunFrame, "SteamAPI_ManualDispatch_RunFrame");
        callbacks.Bind(mNextCallback, "SteamAPI_ManualDispatch_GetNextCallback");
        callbacks.Bind(mFreeCallback, "SteamAPI_ManualDispatch_FreeLastCallback");
        mbCallbacks = callbacks.Finish(libraryName);
        // Without the pipe the library still runs its own callbacks; the engine hears none.
        if (!mbCallbacks)
            mRunCallbacks = reinterpret_cast<VoidFn>(dlsym(library, "SteamAPI_RunCallbacks"));

        // Its result is not kept, because SetMiniDumpComment tests the function pointer itself.
        FeatureBinder comment(library, "crash comment");
        comment.Bind(mComment, "SteamAPI_SetMiniDumpComment");
        comment.Finish(libraryName);

        FeatureBinder user(library, "user");
        user.BindAccessor(mUserAccessor, {"SteamUser", "SteamAPI_SteamUser_v023", "SteamAPI_SteamUser_v022",
                                          "SteamAPI_SteamUser_v021", "SteamAPI_SteamUser_v020"});
        user.Bind(mLoggedOn, "SteamAPI_ISteamUser_BLoggedOn");
        user.Bind(mSteamId, "SteamAPI_ISteamUser_GetSteamID");
        mbUser = user.Finish(libraryName);

        FeatureBinder stats(library, "user statistics");
        stats.BindAccessor(mStatsAccessor, {"SteamUserStats", "SteamAPI_SteamUserStats_v013",
                                            "SteamAPI_SteamUserStats_v012", "SteamAPI_SteamUserStats_v011"});
        // Newer libraries fetch the statistics by themselves and no longer offer the request.
        mRequestStats = reinterpret_cast<SelfBoolFn>(dlsym(library, "SteamAPI_ISteamUserStats_RequestCurrentStats"));
        stats.Bind(mGetAchievement, "SteamAPI_ISteamUserStats_GetAchievement");
        stats.Bind(mSetAchievement, "SteamAPI_ISteamUserStats_SetAchievement");
        stats.Bind(mClearAchievement, "SteamAPI_ISteamUserStats_ClearAchievement");
        stats.Bind(mStoreStats, "SteamAPI_ISteamUserStats_StoreStats");
        stats.Bind(mResetAllStats, "SteamAPI_ISteamUserStats_ResetAllStats");
        stats.Bind(mGetStatInt, "SteamAPI_ISteamUserStats_GetStatInt32");
        stats.Bind(mGetStatFloat, "SteamAPI_ISteamUserStats_GetStatFloat");
        stats.Bind(mSetStatInt, "SteamAPI_ISteamUserStats_SetStatInt32");
        stats.Bind(mSetStatFloat, "SteamAPI_ISteamUserStats_SetStatFloat");
        mbStats = stats.Finish(libraryName);

        FeatureBinder friends(library, "friends");
        friends.BindAccessor(mFriendsAccessor, {"SteamFriends", "SteamAPI_SteamFriends_v017"});
        friends.Bind(mSetRichPresence, "SteamAPI_ISteamFriends_SetRichPresence");
        friends.Bind(mOverlay, "SteamAPI_ISteamFriends_ActivateGameOverlay");
        friends.Bind(mOverlayPage, "SteamAPI_ISteamFriends_ActivateGameOverlayToWebPage");
        mbFriends = friends.Finish(libraryName);

        FeatureBinder utils(library, "utilities");
        utils.BindAccessor(mUtilsAccessor, {"SteamUtils", "SteamAPI_SteamUtils_v010", "SteamAPI_SteamUtils_v009"});
        utils.Bind(mAppId, "SteamAPI_ISteamUtils_GetAppID");
        utils.Bind(mOverlayEnabled, "SteamAPI_ISteamUtils_IsOverlayEnabled");
        mbUtils = utils.Finish(libraryName);
    }

    // The function pointers and interface pointers lead into the library, so none of them may be
    // used once this has run.
    ~DlSteamApi() override { dlclose(mLibrary); }

    // Needs one way to start and one way to run callbacks. The feature flags play no part, so a
    // library without, say, the friends functions can still start.
    bool CanStart() const { return (mInit || mInitFlat) && (mbCallbacks || mRunCallbacks); }

    // The order is fixed: switch to manual dispatch, start the library, then fetch the pipe and
    // the interfaces. When the first start fails, the interface pointers are still null, so the
    // calls that depend on them answer false or 0.
    bool Init() override
    {
        // The pipe is ours only when asked for before the library starts.
        if (mbCallbacks)
            mDispatchInit();
        bool started;
        if (mInit)
        {
            started = mInit();
        }
        else
        {
            // The library writes its error text into this buffer, so it must have the full 1024
            // bytes. A result of 0 means success here, unlike the bool of the plain form.
            char error[1024] = {};
            started = mInitFlat(error) == 0;
        }
        if (!started)
            return false;
        if (mbCallbacks)
            mPipe = mGetPipe();
        // Interfaces exist only once the library runs.
        mUser = mbUser ? mUserAccessor() : nullptr;
        mStats = mbStats ? mStatsAccessor() : nullptr;
        mFriends = mbFriends ? mFriendsAccessor() : nullptr;
        mUtils = mbUtils ? mUtilsAccessor() : nullptr;
        return true;
    }

    // Call it regularly after Init; mPipe is 0 until the library has started. Without manual
    // dispatch it only lets the library run its own callbacks, and the sink receives nothing.
    void RunCallbacks() override
    {
        if (!mbCallbacks)
        {
            if (mRunCallbacks)
                mRunCallbacks();
            return;
        }
        mRunFrame(mPipe);
        // Stops at the first empty answer or after kMaxCallbacksPerPump messages. With 300
        // waiting, this call handles 256 and the other 44 are left for the next one.
        for (int32_t i = 0; i < kMaxCallbacksPerPump; ++i)
        {
            CallbackMessage message{};
            if (!mNextCallback(mPipe, &message))
                break;
            // Delivery comes before the release because mParam belongs to the library and ends
            // with the free call. Each fetched message is freed, even when there is no sink or the
            // id is unknown; otherwise the pipe could not move on.
            Deliver(message);
            mFreeCallback(mPipe);
        }
    }

    // The sink is borrowed and there is only one: a new registration replaces the old. It must be
    // unregistered before it is destroyed.
    void RegisterCallbacks(SteamCallbackSink* sink) override { mSink = sink; }
    void UnregisterCallbacks(SteamCallbackSink* sink) override
    {
        // A sink that has already been replaced does not clear its successor.
        if (mSink == sink)
            mSink = nullptr;
    }
    void SetMiniDumpComment(const char* text) override
    {
        if (mComment)
            mComment(text);
    }

    bool HasUser() override { return mUser != nullptr; }
    bool HasUserStats() override { return mStats != nullptr; }
    bool HasFriends() override { return mFriends != nullptr; }
    bool HasUtils() override { return mUtils != nullptr; }

    uint32_t GetAppId() override { return mUtils ? mAppId(mUtils) : 0; }
    bool IsLoggedOn() override { return mUser && mLoggedOn(mUser); }
    uint64_t GetSteamId() override { return mUser ? mSteamId(mUser) : 0; }
    // Succeeds without doing anything when the library lacks the request, because such a library
    // fetches the statistics itself. It fails only when the interface is missing or the library
    // refuses.
    bool RequestCurrentStats() override { return mStats && (!mRequestStats || mRequestStats(mStats)); }
    bool GetAchievement(const char* name, bool& achieved) override
    {
        // Reads into a local first, so the caller's variable changes only on success. The two
        // statistic getters follow the same pattern.
        bool value = false;
        if (!mStats || !mGetAchievement(mStats, name, &value))
            return false;
        achieved = value;
        return true;
    }
    bool SetAchievement(const char* name) override { return mStats && mSetAchievement(mStats, name); }
    bool ClearAchievement(const char* name) override { return mStats && mClearAchievement(mStats, name); }
    bool StoreStats() override { return mStats && mStoreStats(mStats); }
    bool ResetAllStats(bool achievementsToo) override { return mStats && mResetAllStats(mStats, achievementsToo); }
    bool GetStatInt(const char* name, int32_t& value) override
    {
        int32_t read = 0;
        if (!mStats || !mGetStatInt(mStats, name, &read))
            return false;
        value = read;
        return true;
    }
    bool GetStatFloat(const char* name, float& value) override
    {
        float read = 0.0f;
        if (!mStats || !mGetStatFloat(mStats, name, &read))
            return false;
        value = read;
        return true;
    }
    bool SetStatInt(const char* name, int32_t value) override { return mStats && mSetStatInt(mStats, name, value); }
    bool SetStatFloat(const char* name, float value) override { return mStats && mSetStatFloat(mStats, name, value); }
    bool SetRichPresence(const char* key, const char* value) override
    {
        return mFriends && mSetRichPresence(mFriends, key, value);
    }
    bool IsOverlayEnabled() override { return mUtils && mOverlayEnabled(mUtils); }
    void ActivateOverlayToWebPage(const char* url) override
    {
        if (mFriends)
            mOverlayPage(mFriends, url, 0);
    }
    void ActivateOverlay(const char* page) override
    {
        if (mFriends)
            mOverlay(mFriends, page);
    }

private:
    // A negative size is rejected before the cast, since as size_t it would turn into a huge value
    // and pass the length checks in DeliverSteamCallback.
    void Deliver(const CallbackMessage& message)
    {
        if (mSink && message.mParam && message.mParamSize >= 0)
            DeliverSteamCallback(*mSink, message.mCallback, message.mParam, static_cast<size_t>(message.mParamSize));
    }

    // Owned from construction on and closed exactly once, in the destructor.
    void* mLibrary;
    SteamCallbackSink* mSink = nullptr;

    InitFn mInit = nullptr;
    InitFlatFn mInitFlat = nullptr;
    VoidFn mRunCallbacks = nullptr;
    CommentFn mComment = nullptr;

    // Set when all five dispatch functions were found. It chooses between the pipe and
    // mRunCallbacks, which is looked up only when this is false.
    bool mbCallbacks = false;
    VoidFn mDispatchInit = nullptr;
    PipeFn mGetPipe = nullptr;
    PipeActionFn mRunFrame = nullptr;
    NextCallbackFn mNextCallback = nullptr;
    PipeActionFn mFreeCallback = nullptr;
    int32_t mPipe = 0;

    bool mbUser = false;
    AccessorFn mUserAccessor = nullptr;
    SelfBoolFn mLoggedOn = nullptr;
    SelfU64Fn mSteamId = nullptr;
    // Null until Init succeeds with the user feature bound. The pointer belongs to the library and
    // is never freed here; the same holds for mStats, mFriends and mUtils.
    void* mUser = nullptr;

    bool mbStats = false;
    AccessorFn mStatsAccessor = nullptr;
    SelfBoolFn mRequestStats = nullptr;
    NameOutBoolFn mGetAchievement = nullptr;
    NameFn mSetAchievement = nullptr;
    NameFn mClearAchievement = nullptr;
    SelfBoolFn mStoreStats = nullptr;
    SelfFlagFn mResetAllStats = nullptr;
    NameOutIntFn mGetStatInt = nullptr;
    NameOutFloatFn mGetStatFloat = nullptr;
    NameIntFn mSetStatInt = nullptr;
    NameFloatFn mSetStatFloat = nullptr;
    void* mStats = nullptr;

    bool mbFriends = false;
    AccessorFn mFriendsAccessor = nullptr;
    KeyValueFn mSetRichPresence = nullptr;
    OverlayFn mOverlay = nullptr;
    OverlayPageFn mOverlayPage = nullptr;
    void* mFriends = nullptr;

    bool mbUtils = false;
    AccessorFn mUtilsAccessor = nullptr;
    SelfU32Fn mAppId = nullptr;
    SelfBoolFn mOverlayEnabled = nullptr;
    void* mUtils = nullptr;
};

} // namespace

// Works on raw bytes and needs no loaded library. It returns true only when the sink was called; a
// null record, one that is too short or an unknown id returns false without a call. The length is
// checked before the first read.
bool DeliverSteamCallback(SteamCallbackSink& sink, int32_t callbackId, const uint8_t* p, size_t size)
{
    if (!p)
        return false;
    switch (callbackId)
    {
    case kUserStatsReceived:
    case kUserStatsStored: {
        if (size < kResultRecordSize)
            return false;
        int32_t result;
        // The result follows the 8-byte game id. It is copied out because the record may not be
        // aligned for a direct 32-bit read.
        std::memcpy(&result, p + 8, sizeof(result));
        if (callbackId == kUserStatsReceived)
            sink.OnUserStatsReceived(ReadU64(p), result);
        else
            sink.OnUserStatsStored(ReadU64(p), result);
        return true;
    }
    case kUserAchievementStored: {
        if (size < kAchievementRecordSize)
            return false;
        // One byte longer than the field, because a name that fills all 128 bytes carries no
        // terminator of its own. The sink gets a pointer to this local array and must copy the
        // name if it wants to keep it.
        char name[kAchievementNameSize + 1];
        std::memcpy(name, p + kAchievementNameOffset, kAchievementNameSize);
        name[kAchievementNameSize] = '\0';
        uint32_t current, maximum;
        std::memcpy(&current, p + kAchievementCurrentOffset, sizeof(current));
        std::memcpy(&maximum, p + kAchievementMaxOffset, sizeof(maximum));
        sink.OnUserAchievementStored(ReadU64(p), p[8] != 0, name, current, maximum);
        return true;
    }
    default:
        return false;
    }
}

// Returns null when Steam cannot be used, so callers must test the result. A library that does not
// open is passed over silently, while one that opens but lacks needed entry points is logged. The
// returned object still has to be started with Init.
std::unique_ptr<SteamApi> LoadSteamApi()
{
    const char* name = GetSteamLibraryName();
    // RTLD_NOW makes a library with unresolved symbols fail here and not at a later call.
    // RTLD_LOCAL keeps its symbols from being used to resolve those of libraries loaded
    // afterwards.
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    // Checked before the object is built, so a library that cannot start gets this one message and
    // not a report for each missing feature. Nothing owns the handle yet, so it is closed by hand.
    if (!dlsym(library, "SteamAPI_Init") && !dlsym(library, "SteamAPI_InitFlat"))
    {
        HostLogf("Host store: %s has no Steam start-up entry point; Steam stays inactive", name);
        dlclose(library);
        return nullptr;
    }
    auto api = std::make_unique<DlSteamApi>(library, name);
    if (!api->CanStart())
    {
        HostLogf("Host store: %s can deliver no Steam callbacks; Steam stays inactive", name);
        return nullptr; // closes the library
    }
    return api;
}

} // namespace Host
