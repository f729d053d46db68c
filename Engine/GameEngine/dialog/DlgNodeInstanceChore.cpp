/*
 * Plays the chores of chore nodes and exchange nodes. The first update of a real run counts the
 * node, creates a playback controller and starts a chore on it; later updates poll that controller
 * until it reports done or the crossfade time is reached. The shared player class holds the
 * controller and handles pause, resume, stop and crossfade, while the exchange kind adds a
 * generated chore for when its own does not load. Engine functions are reached through the
 * pointers of DlgChoreServices, and each pointer is tested before use because it may be unset.
 */
#include "dialog/DlgNodeInstanceChore.h"

#include <limits>
#include <vector>

#include "animation/PlaybackController.h"
#include "core/Console.h"
#include "dialog/DlgChoreServices.h"
#include "dialog/DlgManager.h"
#include "dialog/DlgNodeKinds.h"
#include "resources/HandleObjectInfo.h"
#include "scene/Scene.h"

namespace
{
constexpr float kChoreFadeIn = 0.25f;
constexpr uint32_t kChoreFlagFadeIn = 0x2;
constexpr uint32_t kControllerStoppedByDialog = 0x100000;
constexpr uint32_t kControllerGeneratedChore = 0x400000;

// An empty handle or an unset load service counts as a chore that does not load, so callers need
// just this one test.
bool DlgNodeInstanceChoreChoreLoads(const Handle<Chore>& chore)
{
    const auto load = GetDlgChoreServices().mpLoadChore;
    return !chore.IsEmpty() && load && load(chore);
}

void SetChoreInstanceID(int32_t id)
{
    if (DlgManager* pManager = DlgManager::GetManager())
        pManager->mChoreInstanceID = id;
}
} // namespace

// ---- Chore player ----

DlgNodeInstanceChorePlayer::DlgNodeInstanceChorePlayer(const Ptr<DlgContext>& parent, const Handle<Dlg>& dlg,
                                                       const WeakPtr<DlgNode>& node)
    : DlgNodeInstance(parent, dlg, node)
{
}

// The chore keeps playing under the chore system when its node instance goes.
DlgNodeInstanceChorePlayer::~DlgNodeInstanceChorePlayer() = default;

void DlgNodeInstanceChorePlayer::Pause()
{
    if (mpController)
        mpController->Pause();
}

// Acts only on a paused controller, so a resume without a pause does not call Play on one that is
// running or finished.
void DlgNodeInstanceChorePlayer::Resume()
{
    if (mpController && (mpController->mFlags & PlaybackController::eFlagPaused))
        mpController->Play();
}

// Stops and kills a controller only while it is unfinished, but drops the reference either way, so
// a second call returns at once.
void DlgNodeInstanceChorePlayer::OnStop()
{
    if (!mpController)
        return;
    if (!(mpController->mFlags & PlaybackController::eFlagDone))
    {
        mpController->Stop();
        mpController->Kill();
    }
    mpController = nullptr;
}

// Publishes this context's id on the dialog manager while start runs, so code called from there
// can tell which node instance the chore belongs to; -1 afterwards keeps later chores from being
// tied to it. The controller and its scene are in place before start, which receives the
// controller.
template <class Start>
void DlgNodeInstanceChorePlayer::MakeController(Start&& start)
{
    SetChoreInstanceID(GetID());
    mpController = new PlaybackController();
    if (Ptr<Scene> bottom = Scene::GetBottomScene())
        mpController->SetScene(bottom.Get());
    start(mpController.Get());
    SetChoreInstanceID(-1);
}

void DlgNodeInstanceChorePlayer::ReadCrossfadeTime()
{
    Handle<Chore> chore = GetChoreHandle();
    const auto read = GetDlgChoreServices().mpGetCrossfadeKeys;
    if (!DlgNodeInstanceChoreChoreLoads(chore) || !read)
        return;
    std::vector<float> keys;
    read(chore, keys);
    // The last key in the list wins, whatever its value: keys 1.5 and 4.0 leave 4.0. An empty list
    // leaves the member as it was.
    for (float time : keys)
        mCrossfadeTime = time;
}

// Ends the node before its chore ends, so the dialog can move on while the chore fades out. A
// crossfade time of 0 or less means there is none, or that it has been handled.
void DlgNodeInstanceChorePlayer::CheckCrossfade()
{
    if (mCrossfadeTime <= 0.0f || !mpController)
        return;
    const float now = mpController->mTime;
    if (now < mCrossfadeTime)
        return;
    // Cleared so that the fade and the raised priority are applied only once.
    mCrossfadeTime = 0.0f;
    mStatus = eDlgNodeInstance_Done;
    mpController->SetPriority(mpController->mPriority + 1);
    // Fades over what is left of the chore: at length 10 and time 8.1 the fade takes 1.9. The
    // controller is kept, so a later OnStop can still end it.
    mpController->FadeOut(mpController->mLength - now, 0);
}

// ---- Chore node ----

void DlgNodeInstanceChore::Accept(Ptr<DlgContextVisitor> visitor)
{
    if (visitor)
        visitor->VisitChore(Ptr<DlgNodeInstance>(this));
}

Handle<Chore> DlgNodeInstanceChore::GetChoreHandle()
{
    auto* pNode = dynamic_cast<DlgNodeChore*>(GetNode());
    // A node that is gone or of another kind fails the cast and gives an empty handle, which
    // counts as not loading.
    return pNode ? pNode->mChore : Handle<Chore>();
}

int32_t DlgNodeInstanceChore::Update()
{
    if (BeginUpdateFull())
        return mStatus;
    DlgNode* pNode = GetNode();
    // Asked for on every update of a real run, not only the first. Evaluation runs leave here
    // without playing anything.
    if (GetKind() == eKind_Run)
        RequestPreload();
    else if (EndsEvaluation())
        return mStatus;
    if (mStatus == eDlgNodeInstance_NotStarted)
    {
        // Counted before the chore is looked at, so a node whose chore cannot load still counts as
        // executed.
        if (pNode)
            CountExecution(pNode->GetID());
        // Set early as the answer for the return below; it becomes running only once a chore has
        // been started.
        mStatus = eDlgNodeInstance_Done;
        auto* pChoreNode = dynamic_cast<DlgNodeChore*>(pNode);
        Handle<Chore> chore = GetChoreHandle();
        const DlgChoreServices& services = GetDlgChoreServices();
        if (!pChoreNode || !DlgNodeInstanceChoreChoreLoads(chore))
            return mStatus;
        const uint32_t choreFlags = services.mpGetChoreFlags ? services.mpGetChoreFlags(chore) : 0;
        // The chore's own flag chooses between a fade-in over 0.25 and a plain start.
        const float fadeIn = (choreFlags & kChoreFlagFadeIn) ? kChoreFadeIn : 0.0f;
        const int32_t priority = pChoreNode->mPriority;
        MakeController([&](PlaybackController* pController) {
            if (services.mpCreateChoreInstance)
                services.mpCreateChoreInstance(chore, priority, nullptr, pController);
        });
        mpController->SetLooping(pChoreNode->mLooping);
        if (fadeIn > 0.0f)
            mpController->FadeIn(fadeIn, 0);
        else
            mpController->Play();
        ReadCrossfadeTime();
        return mStatus = eDlgNodeInstance_Running;
    }
    if (mStatus == eDlgNodeInstance_Running)
    {
        // Checked before the done flag. The crossfade may set the status to done here, and OnStop
        // then runs only if the controller has finished as well.
        CheckCrossfade();
        if (mpController && (mpController->mFlags & PlaybackController::eFlagDone))
        {
            OnStop();
            mStatus = eDlgNodeInstance_Done;
        }
    }
    return mStatus;
}

// ---- Exchange node ----

const Symbol& DlgNodeInstanceExchange::GeneratedChoreName()
{
    // Attaching and releasing must use the same name, so both take it from here.
    static const Symbol kName("Exchange-generated chore");
    return kName;
}

void DlgNodeInstanceExchange::Accept(Ptr<DlgContextVisitor> visitor)
{
    if (visitor)
        visitor->VisitExchange(Ptr<DlgNodeInstance>(this));
}

Handle<Chore> DlgNodeInstanceExchange::GetChoreHandle()
{
    auto* pNode = dynamic_cast<DlgNodeExchange*>(GetNode());
    return pNode ? pNode->mhChore : Handle<Chore>();
}

Handle<Chore> DlgNodeInstanceExchange::MakeGeneratedChore()
{
    auto* pNode = dynamic_cast<DlgNodeExchange*>(GetNode());
    if (!pNode)
        return Handle<Chore>();
    std::vector<int32_t> lines;
    // The line ids only decide whether a chore is made; they are not passed on. An exchange
    // without line entries gets none.
    if (pNode->GetEntryIDs(DlgNodeExchange::Entry::eLine, lines) < 1 || lines.empty())
        return Handle<Chore>();
    const auto make = GetDlgChoreServices().mpMakeGeneratedChore;
    return make ? make() : Handle<Chore>();
}

int32_t DlgNodeInstanceExchange::Update()
{
    if (BeginUpdateFull())
        return mStatus;
    DlgNode* pNode = GetNode();
    if (GetKind() == eKind_Run)
        RequestPreload();
    else if (EndsEvaluation())
        return mStatus;
    if (mStatus == eDlgNodeInstance_NotStarted)
    {
        if (pNode)
            CountExecution(pNode->GetID());
        mStatus = eDlgNodeInstance_Done;
        auto* pExchange = dynamic_cast<DlgNodeExchange*>(pNode);
        if (!pExchange)
            return mStatus;
        const DlgChoreServices& services = GetDlgChoreServices();
        Handle<Chore> chore = pExchange->mhChore;
        if (DlgNodeInstanceChoreChoreLoads(chore))
        {
            // Truncated toward zero: 40.7 plays at 40. A stored value past the integer range takes
            // the range's end and a NaN plays at 0, where converting them is undefined.
            const float stored = pExchange->mPriority;
            int32_t priority = 0;
            // The largest 32-bit integer has no exact float, so the test uses 2147483648, the next
            // float up; the largest float below it, 2147483520, still converts. The last test of
            // the chain is false only for a NaN, which keeps 0.
            if (stored >= 2147483648.0f)
                priority = std::numeric_limits<int32_t>::max();
            else if (stored <= -2147483648.0f)
                priority = std::numeric_limits<int32_t>::min();
            else if (stored == stored)
                priority = int32_t(stored);
            MakeController([&](PlaybackController* pController) {
                if (services.mpCreateChoreInstance)
                    services.mpCreateChoreInstance(chore, priority, &DlgNodeExchange::GetChoreAgentRemap(), pController);
            });
        }
        else
        {
            // Reached only when the node's own chore does not load. A generated chore plays at
            // priority 9900 and without the agent remap that a stored one gets.
            Handle<Chore> generated = MakeGeneratedChore();
            if (DlgNodeInstanceChoreChoreLoads(generated))
            {
                MakeController([&](PlaybackController* pController) {
                    // Set before the chore is attached and its instance created, so both calls
                    // receive a controller already marked as generated.
                    pController->mFlags |= kControllerGeneratedChore;
                    if (services.mpAttachChore)
                        services.mpAttachChore(pController, generated, GeneratedChoreName());
                    if (services.mpCreateChoreInstance)
                        services.mpCreateChoreInstance(generated, 9900, nullptr, pController);
                    // The dialog's resource name, as messages name resources.
                    const HandleObjectInfo* pInfo = GetDlgHandle().GetHandleObjectInfo();
                    const String dlgName = pInfo ? pInfo->GetNameText() : String();
                    ConsoleLogf(0, "Dlg System", "Exchange-generated chore: %s %s\n", dlgName.c_str(),
                                pExchange->mName.AsDecimalString().c_str());
                });
            }
        }
        // Still null when neither chore could be loaded; the node then ends as done in this same
        // update.
        if (mpController)
        {
            mpController->SetLooping(false);
            mpController->Play();
            // Reads the keys of the node's own chore, so a generated chore gets no crossfade time
            // and runs until its controller is done.
            ReadCrossfadeTime();
            mStatus = eDlgNodeInstance_Running;
        }
        return mStatus;
    }
    if (mStatus == eDlgNodeInstance_Running)
    {
        CheckCrossfade();
        if (mpController && (mpController->mFlags & PlaybackController::eFlagDone))
        {
            OnStop();
            mStatus = eDlgNodeInstance_Done;
        }
    }
    return mStatus;
}

void DlgNodeInstanceExchange::OnStop()
{
    if (!mpController)
        return;
    if (!(mpController->mFlags & PlaybackController::eFlagDone))
    {
        // Marked before Stop and Kill, so code reacting to them can tell a stop by the dialog from
        // a chore that ran out.
        mpController->mFlags |= kControllerStoppedByDialog;
        mpController->Stop();
        mpController->Kill();
    }
    // Runs for finished controllers too, and before the reference is dropped, because the service
    // needs the controller to find what was attached under the name.
    if (const auto release = GetDlgChoreServices().mpReleaseAttachedChore)
        release(mpController.Get(), GeneratedChoreName());
    mpController = nullptr;
}
