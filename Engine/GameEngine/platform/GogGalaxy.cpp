/*
 * Runs the GOG Galaxy client behind one holder that the start-up creates and StopGalaxy destroys.
 * The first pump opens the client library, and if an instance exists it makes the achievement
 * manager and starts its sign-in; that pump and later ones step the manager. A step sends a due
 * store or sign-in request and then lets Galaxy process its data, whose results come back through
 * the listeners. A successful sign-in requests the statistics, and their arrival opens the calls
 * that need both. Without a holder or a client library the pump does nothing further.
 */
#include "platform/GogGalaxy.h"

#include <cstdlib>
#include <memory>

#include "Host/os/HostClock.h"
#include "core/Console.h"
#include "meta/Meta.h"

const char kGogClientId[] = "51953478926915412";
const char kGogClientSecret[] = "3e1d9fa309d22e8f841040c1c8541607a8a336e6e769d6fb7e6309518862ed84";

// A non-empty environment variable takes the place of the built-in value; one that is set but
// empty counts as unset.
const char* GetGogClientId()
{
    const char* value = std::getenv("KESTRUNE_GALAXY_CLIENT_ID");
    return value && *value ? value : kGogClientId;
}

const char* GetGogClientSecret()
{
    const char* value = std::getenv("KESTRUNE_GALAXY_CLIENT_SECRET");
    return value && *value ? value : kGogClientSecret;
}

namespace
{
struct GalaxyHolder
{
    // True from the moment an instance exists and mApi is held until StopGalaxy.
    bool mActive = false;
    // Set before the library is opened, so a failed start is not repeated on every pump; a new
    // holder may try again.
    bool mTried = false;
    bool mLoaded = false;
    // Owned here but used by the manager through a reference, so it must outlive the manager.
    std::unique_ptr<Host::GalaxyApi> mApi;
};

GalaxyHolder* sHolder = nullptr;
GogAchievementManager* sManager = nullptr;

String Replace(const String& text, char from, char to)
{
    String out(text);
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] == from)
            out[i] = to;
    return out;
}

double SecondsSince(int64_t then)
{
    const int64_t frequency = Host::PerformanceFrequency();
    // A frequency of zero gives 0 seconds instead of a division by zero.
    return frequency > 0 ? static_cast<double>(Host::PerformanceCounter() - then) / static_cast<double>(frequency) : 0.0;
}
} // namespace

// Adapters that forward Galaxy's callbacks to the manager's virtual methods. Each keeps a
// reference to the manager, so they are unregistered and deleted in its destructor.
class GogAchievementManager::Listeners
{
public:
    explicit Listeners(GogAchievementManager& m) : mStats(m), mStore(m), mAchievement(m), mAuth(m) {}

    struct Stats : Host::GalaxyStatsRetrieveListener
    {
        explicit Stats(GogAchievementManager& m) : mManager(m) {}
        void OnUserStatsAndAchievementsRetrieveSuccess(uint64_t) override { mManager.OnStatsRetrieved(); }
        void OnUserStatsAndAchievementsRetrieveFailure(uint64_t) override { mManager.OnStatsRetrieveFailed(); }
        GogAchievementManager& mManager;
    } mStats;
    struct Store : Host::GalaxyStatsStoreListener
    {
        explicit Store(GogAchievementManager& m) : mManager(m) {}
        void OnUserStatsAndAchievementsStoreSuccess() override { mManager.OnStatsStored(); }
        void OnUserStatsAndAchievementsStoreFailure() override { mManager.OnStatsStoreFailed(); }
        GogAchievementManager& mManager;
    } mStore;
    struct Achievement : Host::GalaxyAchievementChangeListener
    {
        explicit Achievement(GogAchievementManager& m) : mManager(m) {}
        void OnAchievementUnlocked(const char* name) override { mManager.OnAchievementStored(name); }
        GogAchievementManager& mManager;
    } mAchievement;
    struct Auth : Host::GalaxyAuthListener
    {
        explicit Auth(GogAchievementManager& m) : mManager(m) {}
        void OnAuthSuccess() override { mManager.OnAuthSucceeded(); }
        void OnAuthFailure(int32_t reason) override { mManager.OnAuthFailed(reason); }
        void OnAuthLost() override { mManager.OnAuthLost(); }
        GogAchievementManager& mManager;
    } mAuth;
};

GogAchievementManager::GogAchievementManager(Host::GalaxyApi& api) : mApi(api)
{
    mLastAuthEvent = Host::PerformanceCounter();
    // On the heap, because Galaxy is given the addresses of the four members and they must stay
    // put until they are unregistered.
    mpListeners = new Listeners(*this);
    mApi.RegisterListener(Host::kGalaxyListenerStatsRetrieve, &mpListeners->mStats);
    mApi.RegisterListener(Host::kGalaxyListenerStatsStore, &mpListeners->mStore);
    mApi.RegisterListener(Host::kGalaxyListenerAchievementChange, &mpListeners->mAchievement);
    mApi.RegisterListener(Host::kGalaxyListenerAuth, &mpListeners->mAuth);
}

// Unregisters before deleting, otherwise Galaxy would keep pointers to destroyed listeners. This
// needs mApi to be alive still.
GogAchievementManager::~GogAchievementManager()
{
    mApi.UnregisterListener(Host::kGalaxyListenerStatsRetrieve, &mpListeners->mStats);
    mApi.UnregisterListener(Host::kGalaxyListenerStatsStore, &mpListeners->mStore);
    mApi.UnregisterListener(Host::kGalaxyListenerAchievementChange, &mpListeners->mAchievement);
    mApi.UnregisterListener(Host::kGalaxyListenerAuth, &mpListeners->mAuth);
    delete mpListeners;
}

void GogAchievementManager::BeginSignIn()
{
    mbRetryPending = true;
    mbSignInRequested = false;
    mbSignedIn = false;
    mLastAuthEvent = Host::PerformanceCounter();
    // With no delay the next FrameStep requests the sign-in at once.
    mRetryDelay = 0.0f;
}

void GogAchievementManager::FrameStep()
{
    if (mbSignedIn && mbStorePending)
    {
        // A store that could not be started returns false and stays pending, so the next step
        // tries again.
        mbStorePending = !mApi.StoreStatsAndAchievements();
    }
    else if (mbRetryPending && !mbSignInRequested)
    {
        // Reached with no request in flight: mbSignInRequested blocks a second one until a success
        // or failure callback clears it.
        if (SecondsSince(mLastAuthEvent) >= static_cast<double>(mRetryDelay))
        {
            mApi.SignIn();
            mbSignInRequested = true;
        }
    }
    mApi.ProcessData();
}

void GogAchievementManager::OnAuthSucceeded()
{
    ConsolePrintf("GOG GALAXY: Authentication completed\n");
    mbRetryPending = false;
    mbSignInRequested = false;
    mbSignedIn = true;
    mRetryDelay = 1.0f;
    // Signed in is not yet ready: the unlock and statistics calls stay refused until this
    // request's answer has run Refresh once.
    mApi.RequestUserStatsAndAchievements(mApi.GetUserId());
}

void GogAchievementManager::OnAuthFailed(int32_t reason)
{
    ConsolePrintf("GOG GALAXY: Failed to authenticate because of %d\n", reason);
    if (reason == 0 || reason == 3)
    {
        mbRetryPending = true;
        // The wait doubles with each such failure: 0 counts as 1 and becomes 2 seconds, then 4,
        // then 8, with no upper limit. After a success it restarts from 1, which also gives 2.
        mRetryDelay = (mRetryDelay - 1.0f >= 0.0f ? mRetryDelay : 1.0f) * 2.0f;
    }
    else if (reason >= 1 && reason <= 5)
    {
        // These reasons end the retries; a reason outside 0 to 5 leaves the flag as it was.
        mbRetryPending = false;
    }
    // The delay is measured from the failure, not from the request.
    mLastAuthEvent = Host::PerformanceCounter();
    mbSignInRequested = false;
    mbSignedIn = false;
}

void GogAchievementManager::OnAuthLost()
{
    ConsolePrintf("GOG GALAXY: Lost authentication\n");
    mLastAuthEvent = Host::PerformanceCounter();
    mRetryDelay = 0.0f;
    mbRetryPending = true;
    // mbStatsRetrieved stays set, so the achievement table can still be read while the calls that
    // need a sign-in are refused.
    mbSignedIn = false;
}

// Reads the state of every known achievement again from Galaxy. It also runs after a failed store,
// so that the map shows what Galaxy holds.
void GogAchievementManager::Refresh()
{
    mbStatsRetrieved = true;
    const uint64_t user = mApi.GetUserId();
    for (auto& entry : mAchievements)
        mApi.GetAchievement(entry.second.mKey.c_str(), entry.second.mAchieved, user);
}

void GogAchievementManager::OnStatsRetrieved()
{
    ConsolePrintf("GOG GALAXY: Stats retrieved!\n");
    Refresh();
}

void GogAchievementManager::OnStatsRetrieveFailed()
{
    ConsolePrintf("GOG GALAXY: Stats retrieve failed!\n");
}

void GogAchievementManager::OnStatsStored()
{
    ConsolePrintf("GOG GALAXY: Stat stored!\n");
}

void GogAchievementManager::OnStatsStoreFailed()
{
    ConsolePrintf("GOG GALAXY: Stats store failed!\n");
    Refresh();
}

void GogAchievementManager::OnAchievementStored(const char* name)
{
    if (!name)
        return;
    ConsolePrintf("GOG GALAXY: Achievement %s stored\n", name);
    FindOrAddAchievement(String(name)).mAchieved = true;
}

// Returns a reference into the map, adding the entry on first use. The map keeps the name as
// given, while mKey has underscores for dots: "ch1.end" is asked from Galaxy as "ch1_end".
GogAchievement& GogAchievementManager::FindOrAddAchievement(const String& name)
{
    auto it = mAchievements.find(name);
    if (it != mAchievements.end())
        return it->second;
    GogAchievement& entry = mAchievements[name];
    entry.mKey = Replace(name, '.', '_');
    // Before the sign-in the entry starts as not achieved; Refresh fills in the state once the
    // statistics arrive.
    if (mbSignedIn)
        mApi.GetAchievement(entry.mKey.c_str(), entry.mAchieved, mApi.GetUserId());
    return entry;
}

bool GogAchievementManager::UnlockAchievement(const String& key)
{
    if (!Ready())
        return false;
    const bool ok = mApi.SetAchievement(key.c_str());
    // Setting an achievement does not send it: a later FrameStep does, so several unlocks in one
    // frame share a store. The flag is set whatever SetAchievement returned.
    mbStorePending = true;
    return ok;
}

bool GogAchievementManager::SetStatInt(const String& name, int32_t value)
{
    // The short circuit keeps Galaxy from being called before the statistics have arrived or while
    // signed out; the caller then gets false.
    return Ready() && mApi.SetStatInt(name.c_str(), value);
}

bool GogAchievementManager::SetStatFloat(const String& name, float value)
{
    return Ready() && mApi.SetStatFloat(name.c_str(), value);
}

bool GogAchievementManager::GetStatInt(const String& name, int32_t& value)
{
    return Ready() && mApi.GetStatInt(name.c_str(), value, mApi.GetUserId());
}

bool GogAchievementManager::GetStatFloat(const String& name, float& value)
{
    return Ready() && mApi.GetStatFloat(name.c_str(), value, mApi.GetUserId());
}

void GogAchievementManager::ResetStatsAndAchievements(bool achievementsToo)
{
    // Without achievementsToo nothing is reset, the statistics included.
    if (!Ready() || !achievementsToo)
        return;
    // A refused reset left Galaxy's achievements as they were, so the map keeps them too.
    if (!mApi.ResetStatsAndAchievements())
    {
        ConsolePrintf("error resetting stats\n");
        return;
    }
    for (auto& entry : mAchievements)
        entry.second.mAchieved = false;
}

std::vector<Steam::AchievementRow> GogAchievementManager::GetAchievementTable() const
{
    std::vector<Steam::AchievementRow> rows;
    // Empty until the first retrieval, since the states in the map would not yet come from Galaxy.
    if (!mbStatsRetrieved)
        return rows;
    for (const auto& entry : mAchievements)
        rows.push_back(Steam::AchievementRow{entry.second.mKey, Replace(entry.second.mKey, '_', '.'), entry.second.mAchieved});
    return rows;
}

void GogAchievementManager::SetRichPresence(const String&, const String& value)
{
    if (!Ready())
        return;
    // The caller's key is ignored: the value goes to the "status" entry whatever key was passed.
    if (!mApi.SetRichPresence("status", value.c_str()))
        ConsolePrintf("error SetRichPresenceContext\n");
}

uint64_t GogAchievementManager::GetGalaxyUserId()
{
    return mbSignedIn ? mApi.GetUserId() : 0;
}

META_DESCRIBE(GogAchievement)
{
    b.Name("GogAchievement");
    b.Member("mKey", &GogAchievement::mKey);
    b.Member("mAchieved", &GogAchievement::mAchieved);
}

void GalaxyCreateHolder()
{
    if (!sHolder)
        sHolder = new GalaxyHolder();
}

bool HasGalaxyHolder()
{
    return sHolder != nullptr;
}

void GalaxyStartupAndPump()
{
    if (!sHolder)
        return;
    if (!sHolder->mTried)
    {
        sHolder->mTried = true;
        std::unique_ptr<Host::GalaxyApi> api = Host::OpenGalaxyApi();
        // Galaxy has no client library for this platform; said once, as the pump tries once.
        if (!api)
            ConsoleLogf(1, "Platform", "GOG GALAXY: no client library; GOG Galaxy stays inactive\n");
        if (api)
        {
            sHolder->mLoaded = true;
            // A failed Init drops the instance, and HasInstance below decides whether to go on. If
            // it says no, the library object is released at the end of this block.
            if (!api->Init(GetGogClientId(), GetGogClientSecret(), true))
                api->ResetInstance();
            if (api->HasInstance())
            {
                sHolder->mApi = std::move(api);
                sHolder->mActive = true;
                sManager = new GogAchievementManager(*sHolder->mApi);
                sManager->BeginSignIn();
            }
        }
    }
    // Also runs in the call that created the manager, so the first sign-in request goes out in
    // that same pump.
    if (sHolder->mActive && sManager)
        sManager->FrameStep();
}

void StopGalaxy()
{
    if (!sHolder)
        return;
    // The global is cleared first, so GetGogAchievementManager returns null while the manager is
    // destroyed. The manager must go before mApi, because its destructor unregisters the listeners
    // there.
    GogAchievementManager* manager = sManager;
    sManager = nullptr;
    delete manager;
    if (sHolder->mActive)
    {
        sHolder->mApi.reset();
        sHolder->mActive = false;
    }
    delete sHolder;
    sHolder = nullptr;
}

bool IsGalaxyActive()
{
    return sHolder && sHolder->mActive;
}

GogAchievementManager* GetGogAchievementManager()
{
    return sManager;
}
