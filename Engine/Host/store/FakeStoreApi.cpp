/*
 * Implements the in-memory store clients, with results controlled by public fields. Calls read and
 * write the tables at once, while callbacks wait in mPending until RunCallbacks or ProcessData
 * delivers them in queue order. The two sides are not linked: StoreStats or SignIn queues nothing,
 * so a test must queue the matching event itself and then pump.
 */
#include "Host/store/FakeStoreApi.h"

namespace Host
{

// ---- Steam ----

void FakeSteamApi::RunCallbacks()
{
    ++mRunCallbacks;
    // Taking the queue out first lets a callback queue further events without disturbing this
    // loop. Those wait for the next call, so a handler that requeues itself cannot loop forever
    // here.
    std::vector<Pending> pending;
    pending.swap(mPending);
    for (const Pending& p : pending)
    {
        // Tested for each event because a handler may unregister the sink halfway through. Events
        // that find no sink are dropped, not kept for a later one.
        if (!mSink)
            continue;
        if (p.mId == 1101)
            mSink->OnUserStatsReceived(p.mGameId, p.mResult);
        else if (p.mId == 1102)
            mSink->OnUserStatsStored(p.mGameId, p.mResult);
        else
            mSink->OnUserAchievementStored(p.mGameId, false, p.mName.c_str(), p.mCurrent, p.mMax);
    }
}

// A name missing from the table fails and leaves achieved unchanged. A test must therefore add a
// locked achievement as false for it to count as known.
bool FakeSteamApi::GetAchievement(const char* name, bool& achieved)
{
    mLog.push_back(std::string("GetAchievement ") + name);
    auto it = mAchievements.find(name);
    if (it == mAchievements.end())
        return false;
    achieved = it->second;
    return true;
}

// Creates the entry when the name is new, so an unknown achievement is accepted and GetAchievement
// finds it afterwards.
bool FakeSteamApi::SetAchievement(const char* name)
{
    mLog.push_back(std::string("SetAchievement ") + name);
    mAchievements[name] = true;
    return true;
}

bool FakeSteamApi::ClearAchievement(const char* name)
{
    mLog.push_back(std::string("ClearAchievement ") + name);
    mAchievements[name] = false;
    return true;
}

// Only logs and returns the scripted answer; the tables already hold the values set earlier.
bool FakeSteamApi::StoreStats()
{
    mLog.push_back("StoreStats");
    return mStoreAccepted;
}

bool FakeSteamApi::ResetAllStats(bool achievementsToo)
{
    mLog.push_back(achievementsToo ? "ResetAllStats 1" : "ResetAllStats 0");
    mIntStats.clear();
    mFloatStats.clear();
    // Achievements are set to false and not erased, so their names stay known and GetAchievement
    // still succeeds. Statistics are erased, so reading one fails until it is set again.
    if (achievementsToo)
        for (auto& a : mAchievements)
            a.second = false;
    return true;
}

bool FakeSteamApi::GetStatInt(const char* name, int32_t& value)
{
    auto it = mIntStats.find(name);
    if (it == mIntStats.end())
        return false;
    value = it->second;
    return true;
}

bool FakeSteamApi::GetStatFloat(const char* name, float& value)
{
    auto it = mFloatStats.find(name);
    if (it == mFloatStats.end())
        return false;
    value = it->second;
    return true;
}

bool FakeSteamApi::SetStatInt(const char* name, int32_t value)
{
    mIntStats[name] = value;
    return true;
}

bool FakeSteamApi::SetStatFloat(const char* name, float value)
{
    mFloatStats[name] = value;
    return true;
}

bool FakeSteamApi::SetRichPresence(const char* key, const char* value)
{
    mRichPresence[key] = value;
    return true;
}

void FakeSteamApi::QueueStatsReceived(uint64_t gameId, int32_t result)
{
    mPending.push_back({1101, gameId, result, std::string(), 0, 0});
}

void FakeSteamApi::QueueStatsStored(uint64_t gameId, int32_t result)
{
    mPending.push_back({1102, gameId, result, std::string(), 0, 0});
}

// The name is copied into the queue, so the caller's string need not live until delivery. The
// result is fixed to success because the delivered callback carries none.
void FakeSteamApi::QueueAchievementStored(uint64_t gameId, const char* name, uint32_t current, uint32_t max)
{
    mPending.push_back({1103, gameId, kSteamResultOk, name, current, max});
}

// ---- Galaxy ----

namespace
{
// Stored in Pending::mKind and decides what mValue means: the reason for eAuthFailure, 1 or 0 for
// success in the retrieved and stored events, and unused for the others.
enum PendingKind
{
    eAuthSuccess,
    eAuthFailure,
    eAuthLost,
    eStatsRetrieved,
    eStatsStored,
    eAchievementUnlocked,
};
} // namespace

// Delivers the queue even when mFailCalls is set; that flag changes only the return value.
// Listeners are looked up again for each event, so one removed by an earlier handler is not
// called.
bool FakeGalaxyApi::ProcessData()
{
    ++mProcessCalls;
    std::vector<Pending> pending;
    pending.swap(mPending);
    for (const Pending& p : pending)
    {
        switch (p.mKind)
        {
        case eAuthSuccess:
        case eAuthFailure:
        case eAuthLost:
            // Updated before the listener runs, so a handler that asks IsSignedIn or GetUserId
            // sees the new state. The state changes even when no listener is registered.
            mSignedIn = p.mKind == eAuthSuccess;
            // The cast relies on RegisterListener having been given an object of the class that
            // belongs to this type id; nothing checks it at run time.
            if (auto* l = static_cast<GalaxyAuthListener*>(GetListener(kGalaxyListenerAuth)))
            {
                if (p.mKind == eAuthSuccess)
                    l->OnAuthSuccess();
                else if (p.mKind == eAuthFailure)
                    l->OnAuthFailure(p.mValue);
                else
                    l->OnAuthLost();
            }
            break;
        case eStatsRetrieved:
            if (auto* l = static_cast<GalaxyStatsRetrieveListener*>(GetListener(kGalaxyListenerStatsRetrieve)))
            {
                if (p.mValue)
                    l->OnUserStatsAndAchievementsRetrieveSuccess(mUserId);
                else
                    l->OnUserStatsAndAchievementsRetrieveFailure(mUserId);
            }
            break;
        case eStatsStored:
            if (auto* l = static_cast<GalaxyStatsStoreListener*>(GetListener(kGalaxyListenerStatsStore)))
            {
                if (p.mValue)
                    l->OnUserStatsAndAchievementsStoreSuccess();
                else
                    l->OnUserStatsAndAchievementsStoreFailure();
            }
            break;
        default:
            if (auto* l = static_cast<GalaxyAchievementChangeListener*>(GetListener(kGalaxyListenerAchievementChange)))
                l->OnAchievementUnlocked(p.mName.c_str());
            break;
        }
    }
    return !mFailCalls;
}

// Holds one listener per type: a second registration replaces the first. The pointer is not owned
// and must stay valid until it is unregistered or replaced.
bool FakeGalaxyApi::RegisterListener(int32_t type, GalaxyListener* listener)
{
    mListeners[type] = listener;
    return true;
}

bool FakeGalaxyApi::UnregisterListener(int32_t type, GalaxyListener* listener)
{
    // Removes the entry only when it still belongs to this listener, so a late unregistration
    // cannot drop a newer one. The type is recorded below in either case.
    if (GetListener(type) == listener)
        mListeners.erase(type);
    mUnregisteredTypes.push_back(type);
    return true;
}

GalaxyListener* FakeGalaxyApi::GetListener(int32_t type) const
{
    auto it = mListeners.find(type);
    return it == mListeners.end() ? nullptr : it->second;
}

bool FakeGalaxyApi::RequestUserStatsAndAchievements(uint64_t userId)
{
    mLog.push_back("RequestUserStatsAndAchievements " + std::to_string(userId));
    return !mFailCalls;
}

// Differs from the Steam version: an unknown key writes false to achieved and still succeeds
// unless mFailCalls is set. The user id is ignored, as there is one table.
bool FakeGalaxyApi::GetAchievement(const char* key, bool& achieved, uint64_t)
{
    mLog.push_back(std::string("GetAchievement ") + key);
    auto it = mAchievements.find(key);
    achieved = it != mAchievements.end() && it->second;
    return !mFailCalls;
}

bool FakeGalaxyApi::SetAchievement(const char* key)
{
    mLog.push_back(std::string("SetAchievement ") + key);
    // The call is logged before the failure check, so a test can see an attempt that was refused,
    // while the table stays unchanged.
    if (mFailCalls)
        return false;
    mAchievements[key] = true;
    return true;
}

bool FakeGalaxyApi::StoreStatsAndAchievements()
{
    mLog.push_back("StoreStatsAndAchievements");
    return !mFailCalls;
}

bool FakeGalaxyApi::ResetStatsAndAchievements()
{
    mLog.push_back("ResetStatsAndAchievements");
    for (auto& a : mAchievements)
        a.second = false;
    return !mFailCalls;
}

bool FakeGalaxyApi::GetStatInt(const char* name, int32_t& value, uint64_t)
{
    auto it = mIntStats.find(name);
    // value is written only on success, so the caller's default survives both a scripted failure
    // and a missing statistic.
    if (mFailCalls || it == mIntStats.end())
        return false;
    value = it->second;
    return true;
}

bool FakeGalaxyApi::GetStatFloat(const char* name, float& value, uint64_t)
{
    auto it = mFloatStats.find(name);
    if (mFailCalls || it == mFloatStats.end())
        return false;
    value = it->second;
    return true;
}

bool FakeGalaxyApi::SetStatInt(const char* name, int32_t value)
{
    if (mFailCalls)
        return false;
    mIntStats[name] = value;
    return true;
}

bool FakeGalaxyApi::SetStatFloat(const char* name, float value)
{
    if (mFailCalls)
        return false;
    mFloatStats[name] = value;
    return true;
}

bool FakeGalaxyApi::SetRichPresence(const char* key, const char* value)
{
    if (mFailCalls)
        return false;
    mRichPresence[key] = value;
    return true;
}

void FakeGalaxyApi::QueueAuthSuccess()
{
    mPending.push_back({eAuthSuccess, 0, std::string()});
}
void FakeGalaxyApi::QueueAuthFailure(int32_t reason)
{
    mPending.push_back({eAuthFailure, reason, std::string()});
}
void FakeGalaxyApi::QueueAuthLost()
{
    mPending.push_back({eAuthLost, 0, std::string()});
}
void FakeGalaxyApi::QueueStatsRetrieved(bool ok)
{
    mPending.push_back({eStatsRetrieved, ok ? 1 : 0, std::string()});
}
void FakeGalaxyApi::QueueStatsStored(bool ok)
{
    mPending.push_back({eStatsStored, ok ? 1 : 0, std::string()});
}
// The name is copied into the queue and handed to the listener as a pointer that is valid only
// during the callback.
void FakeGalaxyApi::QueueAchievementUnlocked(const char* name)
{
    mPending.push_back({eAchievementUnlocked, 0, name});
}

} // namespace Host
