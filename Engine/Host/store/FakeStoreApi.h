/*
 * Declares two store doubles whose state is public, so a test sets fields to script answers and
 * afterwards reads the tables, counters and logs. Only the queue of pending callbacks is private,
 * and it is filled through the Queue functions. A typical test registers a sink or listener, runs
 * the code under test, queues an event, pumps it with RunCallbacks or ProcessData and checks the
 * result. No locking is done, so a fake belongs to one thread at a time.
 */
#pragma once
#include <map>
#include <string>
#include <vector>

#include "Host/store/StoreApi.h"

// Store clients for tests: achievement and statistic tables, a log of the calls, scripted
// failures, and callbacks delivered when the test says.
namespace Host
{

// Starts in a working state: start-up succeeds, the interfaces exist and the user is logged on. A
// test switches off only what it wants to fail.
class FakeSteamApi : public SteamApi
{
public:
    bool Init() override { return mInitResult; }
    void RunCallbacks() override;
    void RegisterCallbacks(SteamCallbackSink* sink) override { mSink = sink; }
    // Clears the sink only if it is the current one, but counts the call regardless, so
    // mUnregistered tells whether clean-up ran at all.
    void UnregisterCallbacks(SteamCallbackSink* sink) override
    {
        if (mSink == sink)
            mSink = nullptr;
        ++mUnregistered;
    }
    void SetMiniDumpComment(const char* text) override { mComment = text; }
    bool HasUser() override { return mHasInterfaces; }
    bool HasUserStats() override { return mHasInterfaces; }
    bool HasFriends() override { return mHasInterfaces; }
    bool HasUtils() override { return mHasInterfaces; }
    uint32_t GetAppId() override { return mAppId; }
    bool IsLoggedOn() override { return mLoggedOn; }
    // Gives 0 while logged off, whatever mSteamId holds, so a test toggles mLoggedOn and leaves
    // the id alone.
    uint64_t GetSteamId() override { return mLoggedOn ? mSteamId : 0; }
    bool RequestCurrentStats() override
    {
        mLog.push_back("RequestCurrentStats");
        return true;
    }
    bool GetAchievement(const char* name, bool& achieved) override;
    bool SetAchievement(const char* name) override;
    bool ClearAchievement(const char* name) override;
    bool StoreStats() override;
    bool ResetAllStats(bool achievementsToo) override;
    bool GetStatInt(const char* name, int32_t& value) override;
    bool GetStatFloat(const char* name, float& value) override;
    bool SetStatInt(const char* name, int32_t value) override;
    bool SetStatFloat(const char* name, float value) override;
    bool SetRichPresence(const char* key, const char* value) override;
    bool IsOverlayEnabled() override { return mOverlayEnabled; }
    // Both overlay calls log with the same prefix, so a log entry shows the text passed but not
    // which of the two was used.
    void ActivateOverlayToWebPage(const char* url) override { mLog.push_back(std::string("Overlay ") + url); }
    void ActivateOverlay(const char* page) override { mLog.push_back(std::string("Overlay ") + page); }

    // Delivered by the next RunCallbacks.
    void QueueStatsReceived(uint64_t gameId, int32_t result);
    void QueueStatsStored(uint64_t gameId, int32_t result);
    void QueueAchievementStored(uint64_t gameId, const char* name, uint32_t current, uint32_t max);

    bool mInitResult = true;
    // Answers all four Has queries together; a single interface cannot be taken away on its own.
    bool mHasInterfaces = true;
    bool mLoggedOn = true;
    bool mOverlayEnabled = true;
    // The answer of StoreStats alone. Its later callback has its own result, given to
    // QueueStatsStored, so an accepted store can still end in failure.
    bool mStoreAccepted = true;
    uint32_t mAppId = 0x12345678;
    uint64_t mSteamId = 76561190000000001ull;
    std::map<std::string, bool> mAchievements;
    std::map<std::string, int32_t> mIntStats;
    std::map<std::string, float> mFloatStats;
    std::map<std::string, std::string> mRichPresence;
    // Holds calls in order, with the name appended where there is one, such as "SetAchievement"
    // followed by a space and the name. Statistic and rich presence calls are not logged; check
    // their tables instead.
    std::vector<std::string> mLog;
    std::string mComment;
    SteamCallbackSink* mSink = nullptr;
    int mRunCallbacks = 0;
    int mUnregistered = 0;

private:
    // One queued callback. mId selects the sink method in RunCallbacks; mName, mCurrent and mMax
    // matter only for the stored achievement.
    struct Pending
    {
        int32_t mId;
        uint64_t mGameId;
        int32_t mResult;
        std::string mName;
        uint32_t mCurrent, mMax;
    };
    std::vector<Pending> mPending;
};

// Starts with no instance and signed out. Init sets the instance flag from mInitResult, and the
// signed-in state changes when ProcessData delivers a queued sign-in event.
class FakeGalaxyApi : public GalaxyApi
{
public:
    bool Init(const char* clientId, const char* clientSecret, bool) override
    {
        mClientId = clientId;
        mClientSecret = clientSecret;
        mInstance = mInitResult;
        return mInitResult;
    }
    bool HasInstance() override { return mInstance; }
    void ResetInstance() override { mInstance = false; }
    bool ProcessData() override;
    bool RegisterListener(int32_t type, GalaxyListener* listener) override;
    bool UnregisterListener(int32_t type, GalaxyListener* listener) override;
    // Only counts the attempt. IsSignedIn stays as it was until QueueAuthSuccess and a ProcessData
    // call, which mirrors the asynchronous sign-in.
    bool SignIn() override
    {
        ++mSignIns;
        return true;
    }
    bool IsSignedIn() override { return mSignedIn; }
    uint64_t GetUserId() override { return mSignedIn ? mUserId : 0; }
    bool RequestUserStatsAndAchievements(uint64_t userId) override;
    bool GetAchievement(const char* key, bool& achieved, uint64_t userId) override;
    bool SetAchievement(const char* key) override;
    bool StoreStatsAndAchievements() override;
    bool ResetStatsAndAchievements() override;
    bool GetStatInt(const char* name, int32_t& value, uint64_t userId) override;
    bool GetStatFloat(const char* name, float& value, uint64_t userId) override;
    bool SetStatInt(const char* name, int32_t value) override;
    bool SetStatFloat(const char* name, float value) override;
    bool SetRichPresence(const char* key, const char* value) override;

    // Null when nothing is registered for the type. It is public so a test can check registration
    // or call a listener directly.
    GalaxyListener* GetListener(int32_t type) const;
    // Each runs inside the next ProcessData, as Galaxy's callbacks do.
    void QueueAuthSuccess();
    void QueueAuthFailure(int32_t reason);
    void QueueAuthLost();
    void QueueStatsRetrieved(bool ok);
    void QueueStatsStored(bool ok);
    void QueueAchievementUnlocked(const char* name);

    bool mInitResult = true;
    bool mInstance = false;
    bool mSignedIn = false;
    bool mFailCalls = false; // every call reports an error
    // GetUserId hides this behind mSignedIn and gives 0 when signed out, but the statistics
    // retrieval callbacks pass it as it is.
    uint64_t mUserId = 48000000000000123ull;
    int mSignIns = 0;
    int mProcessCalls = 0;
    std::string mClientId;
    std::string mClientSecret;
    std::map<std::string, bool> mAchievements;
    std::map<std::string, int32_t> mIntStats;
    std::map<std::string, float> mFloatStats;
    std::map<std::string, std::string> mRichPresence;
    std::vector<std::string> mLog;
    // Pointers are borrowed; the fake never deletes a listener.
    std::map<int32_t, GalaxyListener*> mListeners;
    std::vector<int32_t> mUnregisteredTypes;

private:
    struct Pending
    {
        int32_t mKind;
        int32_t mValue;
        std::string mName;
    };
    std::vector<Pending> mPending;
};

} // namespace Host
