/*
 * Tracks the subtitle lines on show and tells script callbacks when lines and sequences of lines
 * begin and end. Each subtitle sits in one global list and follows a playback controller, reached
 * only through a table of service functions. Update compares the controller's contribution with
 * the last one seen: rising above zero shows the line, falling back to zero ends it. Detach ends a
 * line early, when its controller finishes, it is given another line, or it is destroyed.
 * Suppressed lines stay silent, and sequence callbacks fire only around the whole group of active
 * sequences.
 */
#include "scene/Subtitle.h"

#include "core/Seams.h"
#include <climits>

#include "core/FunctionBase.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "scene/Agent.h"
#include "scene/Scene.h"
#include "script/ScriptManager.h"

// The line handles are typed by the language area (SetLineHandleTypes); until then they are
// plain handles.
META_DESCRIBE(Subtitle)
{
    b.Name("Subtitle");
    // The controller is described as a generic counted pointer by offset; its count is really kept
    // through the services table.
    b.MemberAt("mpController", MetaMemberOffset(&Subtitle::mpController), GetMetaClassDescription<Ptr<PtrBase>>());
    b.Member("mhLanguageResource", &Subtitle::mhLanguageResource);
    b.Member("mhLanguageRes", &Subtitle::mhLanguageRes);
}

// The list holds every live subtitle, shown or not, in order of construction. Lookups rely on that
// order when several subtitles match.
Subtitle* Subtitle::spFirst = nullptr;
Subtitle* Subtitle::spLast = nullptr;
int32_t Subtitle::sCount = 0;
// Ids are positive and start at 1.
int32_t Subtitle::sNextSubtitleId = 1;

namespace
{
// A slot stays null until it is filled, so each use tests its slot first and falls back to a
// neutral result.
Subtitle::Services sSubtitleServices;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sSubtitleServicesSeams("Subtitle::Services", {
    SEAM_MEMBER(sSubtitleServices, mpAdjustControllerRef),
    SEAM_MEMBER(sSubtitleServices, mpGetContribution),
    SEAM_MEMBER(sSubtitleServices, mpGetTime),
    SEAM_MEMBER(sSubtitleServices, mpGetElapsedTime),
    SEAM_MEMBER(sSubtitleServices, mpGetLength),
    SEAM_MEMBER(sSubtitleServices, mpSetTime),
    SEAM_MEMBER(sSubtitleServices, mpGetParent),
    SEAM_MEMBER(sSubtitleServices, mpGetFlags),
    SEAM_MEMBER(sSubtitleServices, mpSetFlags),
    SEAM_MEMBER(sSubtitleServices, mpAddCompletionCallback),
    SEAM_MEMBER(sSubtitleServices, mpRemoveCompletionCallback),
    SEAM_MEMBER(sSubtitleServices, mpGetDialogInstance),
    SEAM_MEMBER(sSubtitleServices, mpHasScene),
    SEAM_MEMBER(sSubtitleServices, mpSetScene),
    SEAM_MEMBER(sSubtitleServices, mpBindTextObject),
    SEAM_MEMBER(sSubtitleServices, mpGetSourceFlags),
    SEAM_MEMBER(sSubtitleServices, mpSourceHasText),
    SEAM_MEMBER(sSubtitleServices, mpGetSourceId),
    SEAM_MEMBER(sSubtitleServices, mpDialogShowsSubtitles),
});

struct CallbackLists
{
    CallbackList mCreate;
    CallbackList mDestroy;
    CallbackList mBegin;
    CallbackList mEnd;
};

// The static is local so that the lists are built on first use, whatever order the program's other
// statics are set up in.
CallbackLists& Callbacks()
{
    static CallbackLists sLists;
    return sLists;
}

// A set, so two subtitles that open a sequence of the same name leave one entry, and the first
// close removes it.
std::set<String>& ActiveSequences()
{
    static std::set<String> sActiveSubtitleSequences;
    return sActiveSubtitleSequences;
}

// The lists receive the address of this function's own copy of the id, which is valid only during
// the call.
void CallWithId(CallbackList& list, int32_t id)
{
    list.Call(&id, GetMetaClassDescription<int32_t>());
}

// A missing controller or service reads as 0, which the rest of the code takes as "not showing".
// The three helpers below fall back to zero likewise.
float Contribution(PlaybackController* pController)
{
    return pController && sSubtitleServices.mpGetContribution ? sSubtitleServices.mpGetContribution(pController) : 0.0f;
}

float ControllerTime(PlaybackController* pController)
{
    return pController && sSubtitleServices.mpGetTime ? sSubtitleServices.mpGetTime(pController) : 0.0f;
}

float ControllerLength(PlaybackController* pController)
{
    return pController && sSubtitleServices.mpGetLength ? sSubtitleServices.mpGetLength(pController) : 0.0f;
}

uint32_t ControllerFlags(PlaybackController* pController)
{
    return pController && sSubtitleServices.mpGetFlags ? sSubtitleServices.mpGetFlags(pController) : 0u;
}

// Follows the parents to the top; bounded, so that a parent cycle cannot hang the frame.
PlaybackController* RootOf(PlaybackController* pController)
{
    if (!pController || !sSubtitleServices.mpGetParent)
        return pController;
    PlaybackController* pRoot = pController;
    for (int32_t depth = 0; depth < 1024; ++depth)
    {
        PlaybackController* pParent = sSubtitleServices.mpGetParent(pRoot);
        // A cycle that returns to the start ends one step before it: with A under B, B under C and
        // C under A, the root of A is C. The depth limit deals with a cycle that does not include
        // the start.
        if (!pParent || pParent == pController)
            break;
        pRoot = pParent;
    }
    return pRoot;
}

// A handle without a record has nothing to lock and is skipped.
void Lock(HandleBase& handle, int32_t delta)
{
    if (HandleObjectInfo* pInfo = handle.GetHandleObjectInfo())
        pInfo->AdjustLockCount(delta);
}
} // namespace

// Copies into the existing table, so the slot addresses given to the list of seams stay valid.
void Subtitle::SetServices(const Services& services)
{
    sSubtitleServices = services;
}

const Subtitle::Services& Subtitle::GetServices()
{
    return sSubtitleServices;
}

// Skips ids still in use. With 5 and 6 live and 5 next, it returns 7 and leaves 8 as the next to
// try; after INT_MAX the numbering starts again at 1.
int32_t Subtitle::NextId()
{
    int32_t id = sNextSubtitleId > 0 ? sNextSubtitleId : 1;
    // At most one pass over the live subtitles' ids: each skip moves past one of them.
    for (int32_t tries = 0; tries <= sCount && FindById(id); ++tries)
        id = id == INT_MAX ? 1 : id + 1;
    sNextSubtitleId = id == INT_MAX ? 1 : id + 1;
    return id;
}

// Appending keeps a copy behind its source, so that FindById gives the source for an id they
// share.
void Subtitle::LinkLast()
{
    mpPrevSubtitle = spLast;
    if (spLast)
        spLast->mpNextSubtitle = this;
    else
        spFirst = this;
    spLast = this;
    ++sCount;
}

Subtitle::Subtitle()
{
    // The id is chosen before linking, so the search in NextId meets only the other subtitles.
    mID = NextId();
    LinkLast();
}

// The copy keeps the source's id instead of taking a new one, so callbacks for either carry the
// same number.
Subtitle::Subtitle(const Subtitle& other)
    : Periodic(), mpDisplayAgent(other.mpDisplayAgent), mhLanguageResource(other.mhLanguageResource),
      mhLanguageRes(other.mhLanguageRes), mID(other.mID), mDialogInstanceID(other.mDialogInstanceID),
      mbAdvanceToEnd(other.mbAdvanceToEnd), mSequenceName(other.mSequenceName), mFlags(other.mFlags),
      mLastContribution(other.mLastContribution)
{
    // The copy needs its own controller reference, because its Detach will give one back.
    if (other.mpController)
    {
        mpController = other.mpController;
        if (sSubtitleServices.mpAdjustControllerRef)
            sSubtitleServices.mpAdjustControllerRef(mpController, 1);
    }
    // Each subtitle holds one lock per line handle; the destructor releases the copy's locks apart
    // from the source's.
    Lock(mhLanguageResource, 1);
    Lock(mhLanguageRes, 1);
    LinkLast();
}

// Changes the shared description in place, so it affects all subtitles. A null type leaves that
// handle's description as it is.
void Subtitle::SetLineHandleTypes(MetaClassDescription* pResourceLock, MetaClassDescription* pResLock)
{
    MetaClassDescription* pDescription = GetMetaClassDescription<Subtitle>();
    if (MetaMemberDescription* pMember = pDescription->GetMemberDescription("mhLanguageResource"); pMember && pResourceLock)
        pMember->mpMemberDesc = pResourceLock;
    if (MetaMemberDescription* pMember = pDescription->GetMemberDescription("mhLanguageRes"); pMember && pResLock)
        pMember->mpMemberDesc = pResLock;
}

Subtitle::~Subtitle()
{
    // Must come before the unlinking and the clearing of the handles: the end callback fires only
    // if FindById still finds this subtitle and its source still has text.
    Detach();
    (mpPrevSubtitle ? mpPrevSubtitle->mpNextSubtitle : spFirst) = mpNextSubtitle;
    (mpNextSubtitle ? mpNextSubtitle->mpPrevSubtitle : spLast) = mpPrevSubtitle;
    --sCount;
    // The locks go before the handles are cleared, since a cleared handle no longer leads to the
    // record that was locked.
    Lock(mhLanguageResource, -1);
    Lock(mhLanguageRes, -1);
    mhLanguageResource.Clear();
    mhLanguageRes.Clear();
    mpDisplayAgent = nullptr;
}

void Subtitle::DisplayCommon(PlaybackController* pController)
{
    // The old line is ended in full before the new controller is taken, so its end is told under
    // the old source.
    if (mpController)
        Detach();
    if (!pController)
        return;
    mpController = pController;
    if (sSubtitleServices.mpAdjustControllerRef)
        sSubtitleServices.mpAdjustControllerRef(pController, 1);
    // When the controller completes, this callback detaches the subtitle. Detach removes it again
    // if the line ends sooner.
    if (sSubtitleServices.mpAddCompletionCallback)
        sSubtitleServices.mpAddCompletionCallback(pController, MakeMethodCallback(this, &Subtitle::OnControllerDone));
    int32_t dialogInstance = -1;
    // A failed query may have written to the variable, so it is set back to -1, which stands for
    // no dialog instance.
    if (!sSubtitleServices.mpGetDialogInstance || !sSubtitleServices.mpGetDialogInstance(pController, dialogInstance))
        dialogInstance = -1;
    mDialogInstanceID = dialogInstance;
}

// Only one of the two line handles is in use at a time. Each old lock is released before its
// handle changes, so that it comes off the record it was put on.
void Subtitle::SetSource(HandleBase& keep, HandleBase& drop, const HandleBase& source)
{
    Lock(drop, -1);
    drop.Clear();
    Lock(keep, -1);
    keep = source;
    Lock(keep, 1);
}

// DisplayCommon has to come first: its Detach asks whether the outgoing line has text and is
// suppressed, and reads the old handles for that.
void Subtitle::DisplayLanguageResource(PlaybackController* pController, const HandleBase& languageResource)
{
    DisplayCommon(pController);
    SetSource(mhLanguageResource, mhLanguageRes, languageResource);
}

void Subtitle::DisplayLanguageRes(PlaybackController* pController, const HandleBase& languageRes)
{
    DisplayCommon(pController);
    SetSource(mhLanguageRes, mhLanguageResource, languageRes);
}

void Subtitle::Detach()
{
    // The text object is released first, while the controller is still set.
    BindDisplayAgent(nullptr);
    if (PlaybackController* pController = mpController)
    {
        if (sSubtitleServices.mpRemoveCompletionCallback)
        {
            // A temporary that names the same object and method as the callback added in
            // DisplayCommon, used to pick out the one to remove.
            MethodOptimizedImpl<Subtitle, void (Subtitle::*)()> probe(this, &Subtitle::OnControllerDone);
            sSubtitleServices.mpRemoveCompletionCallback(pController, &probe);
        }
        // Cleared before the reference is given back, so that anything the release sets off finds
        // this subtitle already detached.
        mpController = nullptr;
        if (sSubtitleServices.mpAdjustControllerRef)
            sSubtitleServices.mpAdjustControllerRef(pController, -1);
    }
    // A last contribution above zero means the line was seen to start but not yet to end, so its
    // end is still owed. A line that never showed ends silently.
    if (mLastContribution > 0.0f)
    {
        // A copy shares its source's id: only the first subtitle of an id tells its end.
        if (HasText() && FindById(mID) == this)
            FireDestroy(mID);
        mLastContribution = 0.0f;
    }
    // Update may have closed the sequence already when the contribution fell; its name is then
    // usually gone from the set and nothing more is told.
    if ((mFlags & kClosesSequence) && ActiveSequences().count(mSequenceName))
        EndSequence(mID);
}

void Subtitle::OnControllerDone()
{
    Detach();
}

// Binding null releases the current agent. Binding the same agent again returns at once and leaves
// its text object alone.
void Subtitle::BindDisplayAgent(const Ptr<Agent>& agent)
{
    if (agent == mpDisplayAgent)
        return;
    if (mpDisplayAgent)
    {
        if (sSubtitleServices.mpBindTextObject)
            sSubtitleServices.mpBindTextObject(mpDisplayAgent.Get(), nullptr);
        mpDisplayAgent = nullptr;
    }
    mpDisplayAgent = agent;
    if (!agent)
        return;
    // A controller that already has a scene keeps it; only one without takes the agent's.
    if (mpController && sSubtitleServices.mpHasScene && !sSubtitleServices.mpHasScene(mpController) && sSubtitleServices.mpSetScene)
        sSubtitleServices.mpSetScene(mpController, agent->GetScene());
    if (sSubtitleServices.mpBindTextObject)
        sSubtitleServices.mpBindTextObject(agent.Get(), mpController);
}

void Subtitle::Update()
{
    if (PlaybackController* pController = mpController)
    {
        // Only crossings of zero matter: going from 0 to 0.4 starts the line, 0.4 to 0.9 tells
        // nothing, and 0.9 to 0 ends it.
        const float current = Contribution(pController);
        const int32_t id = mID;
        if (mLastContribution <= 0.0f && current > 0.0f)
        {
            // Recorded before the callbacks run, so that a Detach made from inside one knows the
            // line has started and tells its end. The sequence opens before its line is announced.
            mLastContribution = current;
            if (mFlags & kOpensSequence)
                BeginSequence(id);
            if (HasText())
                FireCreate(id);
        }
        else if (mLastContribution > 0.0f && current <= 0.0f)
        {
            // Recorded first here too, so that a Detach from inside a callback does not tell the
            // end a second time. The line ends before its sequence closes, the reverse of the
            // start.
            mLastContribution = current;
            if (HasText())
                FireDestroy(id);
            if (mFlags & kClosesSequence)
                EndSequence(id);
        }
        // The callbacks may have detached this subtitle (its contribution is then 0).
        if (mpController == pController)
            mLastContribution = current;
    }
    if (mbAdvanceToEnd && mpController)
    {
        PlaybackController* pRoot = RootOf(mpController);
        // The root is moved by the line's remaining time, not to the line's own end time, as the
        // two clocks can differ. A line at 3 of 5 seconds has 2 left, so a root at 10 goes to 12.
        const float remaining = ControllerLength(mpController) - ControllerTime(mpController);
        if (sSubtitleServices.mpSetTime)
            sSubtitleServices.mpSetTime(pRoot, ControllerTime(pRoot) + remaining);
        if (sSubtitleServices.mpSetFlags)
        {
            // Flags are read again for the second call. When the controller is its own root, that
            // read already includes the first flag and both are kept.
            sSubtitleServices.mpSetFlags(pRoot, ControllerFlags(pRoot) | kRootSkippedFlag);
            sSubtitleServices.mpSetFlags(mpController, ControllerFlags(mpController) | kSkippedFlag);
        }
        // One request makes one jump; without this the root would be moved again on later updates.
        mbAdvanceToEnd = false;
    }
}

bool Subtitle::IsSuppressed() const
{
    uint32_t flags = 0;
    // The language resource wins if it is set; the bool tells the services which kind of handle
    // they are given.
    const bool resource = !mhLanguageResource.IsEmpty();
    const HandleBase& source = resource ? mhLanguageResource : mhLanguageRes;
    // With no source, or no flags to be had for it, the line counts as not suppressed.
    if (source.IsEmpty() || !sSubtitleServices.mpGetSourceFlags || !sSubtitleServices.mpGetSourceFlags(source, resource, flags))
        return false;
    bool suppressed = (flags & kTextSuppressed) != 0;
    // Hidden text stays hidden unless the root controller carries the flag to ignore that. The
    // suppressed flag tested above has no such exception.
    if (!(ControllerFlags(RootOf(mpController)) & kIgnoreHiddenTextFlag))
        suppressed = suppressed || (flags & kTextHiddenUnlessForced) != 0;
    if (!suppressed && resource && sSubtitleServices.mpDialogShowsSubtitles)
    {
        // Only language resources ask the dialog, and a dialog that gives no answer leaves the
        // line shown.
        bool shows = true;
        if (sSubtitleServices.mpDialogShowsSubtitles(mDialogInstanceID, shows))
            suppressed = !shows;
    }
    return suppressed;
}

// Without a source or the service the answer is false, and create and destroy callbacks are then
// not sent.
bool Subtitle::HasText() const
{
    const bool resource = !mhLanguageResource.IsEmpty();
    const HandleBase& source = resource ? mhLanguageResource : mhLanguageRes;
    if (source.IsEmpty() || !sSubtitleServices.mpSourceHasText)
        return false;
    return sSubtitleServices.mpSourceHasText(source, resource);
}

void Subtitle::ClearAll()
{
    for (Subtitle* p = spFirst; p;)
    {
        // The next pointer is read first because Detach runs callbacks, and one of them could
        // delete this subtitle. Detaching itself leaves a subtitle in the list.
        Subtitle* pNext = p->mpNextSubtitle;
        p->Detach();
        p = pNext;
    }
}

// False means no id could be had, and the output should then not be used.
bool Subtitle::GetRecordId(uint32_t& id) const
{
    if (!sSubtitleServices.mpGetSourceId)
        return false;
    if (!mhLanguageResource.IsEmpty())
        return sSubtitleServices.mpGetSourceId(mhLanguageResource, true, id);
    return !mhLanguageRes.IsEmpty() && sSubtitleServices.mpGetSourceId(mhLanguageRes, false, id);
}

// Only lines contributing right now count; if several show the same record, the one linked first
// is returned.
Subtitle* Subtitle::FindActiveForLanguageResource(uint32_t id)
{
    for (Subtitle* p = spFirst; p; p = p->mpNextSubtitle)
    {
        uint32_t shown = 0;
        if (p->mpController && Contribution(p->mpController) > 0.0f && p->GetRecordId(shown) && shown == id)
            return p;
    }
    return nullptr;
}

Subtitle* Subtitle::FindById(int32_t id)
{
    for (Subtitle* p = spFirst; p; p = p->mpNextSubtitle)
        if (p->mID == id)
            return p;
    return nullptr;
}

// A line shown outside a dialog carries -1, so asking for -1 can find such a line.
Subtitle* Subtitle::FindActiveByDialogInstance(int32_t dialogInstanceId)
{
    for (Subtitle* p = spFirst; p; p = p->mpNextSubtitle)
        if (p->mDialogInstanceID == dialogInstanceId && p->mpController && Contribution(p->mpController) > 0.0f)
            return p;
    return nullptr;
}

// Picks the active line closest to its end: with 2.0 and 0.5 seconds left, the second. On a tie
// the earlier one in the list stays. The jump itself waits for that line's next Update.
void Subtitle::AdvanceActiveSubtitles()
{
    Subtitle* pBest = nullptr;
    float bestRemaining = 0.0f;
    for (Subtitle* p = spFirst; p; p = p->mpNextSubtitle)
    {
        // Written as a negated "greater than" so that a contribution that is not a number is
        // skipped as well.
        if (!p->mpController || !(Contribution(p->mpController) > 0.0f))
            continue;
        const float remaining = ControllerLength(p->mpController) - ControllerTime(p->mpController);
        if (!pBest || remaining < bestRemaining)
        {
            pBest = p;
            bestRemaining = remaining;
        }
    }
    if (pBest)
        pBest->mbAdvanceToEnd = true;
}

// Forgets the names without telling the end callbacks.
void Subtitle::ClearActiveSequences()
{
    ActiveSequences().clear();
}

const std::set<String>& Subtitle::GetActiveSequences()
{
    return ActiveSequences();
}

// Only a subtitle that is found and suppressed keeps the callbacks silent; an id with no live
// subtitle is still announced.
void Subtitle::FireCreate(int32_t id)
{
    Subtitle* p = FindById(id);
    if (p && p->IsSuppressed())
        return;
    CallWithId(Callbacks().mCreate, id);
}

void Subtitle::FireDestroy(int32_t id)
{
    Subtitle* p = FindById(id);
    if (p && p->IsSuppressed())
        return;
    CallWithId(Callbacks().mDestroy, id);
}

void Subtitle::BeginSequence(int32_t id)
{
    Subtitle* p = FindById(id);
    const bool suppressed = p && p->IsSuppressed();
    // Decided before the insertion, which would make the set non-empty. If A opens and then B
    // while A is active, only A fires the begin callbacks.
    const bool fire = !Callbacks().mBegin.IsEmpty() && !suppressed && ActiveSequences().empty();
    if (!suppressed && p)
        ActiveSequences().insert(p->mSequenceName);
    if (fire)
        CallWithId(Callbacks().mBegin, id);
}

void Subtitle::EndSequence(int32_t id)
{
    // A sequence whose opening was suppressed never entered the set, so closing it finds nothing
    // and tells nothing.
    Subtitle* p = FindById(id);
    if (!p || p->IsSuppressed())
        return;
    std::set<String>& active = ActiveSequences();
    auto found = active.find(p->mSequenceName);
    if (found == active.end())
        return;
    // Removed before the callbacks, so they see the set already empty. With A and B open, closing
    // A is silent and closing B tells the end.
    active.erase(found);
    if (active.empty())
        CallWithId(Callbacks().mEnd, id);
}

// This and the next three getters return the live lists, so a callback added through them is
// called from the next event on.
CallbackList& Subtitle::GetCreateCallbacks()
{
    return Callbacks().mCreate;
}

CallbackList& Subtitle::GetDestroyCallbacks()
{
    return Callbacks().mDestroy;
}

CallbackList& Subtitle::GetBeginSequenceCallbacks()
{
    return Callbacks().mBegin;
}

CallbackList& Subtitle::GetEndSequenceCallbacks()
{
    return Callbacks().mEnd;
}

void Subtitle::OnScriptShutdown()
{
    // The lines end while the lists are still filled, so scripts hear of it; the other order would
    // lose those calls.
    ClearAll();
    ClearCallbackLists();
}

void Subtitle::ClearCallbackLists()
{
    Callbacks().mCreate.Clear();
    Callbacks().mDestroy.Clear();
    Callbacks().mBegin.Clear();
    Callbacks().mEnd.Clear();
}

void Subtitle::Install()
{
    // Asked for only so that the description is built at this point; the result is not used.
    GetMetaClassDescription<Subtitle>();
    // The lines end (telling their callbacks) before the state lets go of its input handlers
    // and references; the callback lists go with those.
    ScriptManager::AddShutdownHook(&Subtitle::ClearAll, ScriptManager::eShutdownHook_Detach);
    // Registered for a later phase than ClearAll, matching the order in OnScriptShutdown.
    ScriptManager::AddShutdownHook(&Subtitle::ClearCallbackLists, ScriptManager::eShutdownHook_Release);
}
