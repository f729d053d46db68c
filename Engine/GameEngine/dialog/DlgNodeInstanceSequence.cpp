/*
 * Plays a sequence node's elements one per activation, in order or shuffled, and a parallel node's
 * elements side by side. For the sequence, mElemInstances is the current cycle in playing order
 * and mCurElemIndex the element due next; SelectNextChild hands out that element, spends one of
 * its uses and moves on when it cannot play again. Position, remaining uses and the finished flag
 * go into the dialog state, from which Init resumes. The parallel node pairs each element visible
 * at Init with its own executor and is Done when none of them holds a run.
 */
#include "dialog/DlgNodeInstanceSequence.h"

#include <algorithm>

#include "core/XorShift128.h"
#include "dialog/DlgNodeKinds.h"
#include "meta/Meta.h"

namespace
{
// Indexed by the eKey_ values in RegisterStateKeys, so the order here has to follow that
// enumeration.
const char* const kKeyTexts[] = {nullptr, "complete cycles", "cur elem index", nullptr, "finished",
                                 "final shuffle", "elem data", "elem uses in cycle"};

using ElemDataArray = DCArray<DlgNodeInstanceSequence::ElemInstanceData>;

// Null for a null node, an unknown id or a child of another type, so callers need just one test.
DlgNodeSequence::Element* FindElement(DlgNodeSequence* pNode, const DlgObjID& id)
{
    return pNode ? dynamic_cast<DlgNodeSequence::Element*>(pNode->mElements.FindChild(id)) : nullptr;
}
} // namespace

// ---- Sequence ----

DlgNodeInstanceSequence::ElemInstance::ElemInstance(const Ptr<DlgContext>& parent, const WeakPtr<DlgNode>& node,
                                                    const DlgObjID& elem, int32_t uses)
    : DlgChildInstance(parent, Handle<Dlg>(), node, elem), mElemID(elem), miCurNumUsesRemaining(uses)
{
}

// Turns the authored repeat setting into a use counter: -1 means without limit, 0 means it cannot
// play, and a value v from eOne to eSix gives v - 1 uses.
int32_t DlgNodeInstanceSequence::UsesOf(int32_t repeat)
{
    if (repeat == DlgNodeSequence::Element::eIndefinitely)
        return -1;
    if (repeat >= DlgNodeSequence::Element::eOne && repeat <= DlgNodeSequence::Element::eSix)
        return repeat - 1;
    // Outside the known counts (eMaxPlusOne and beyond): never plays.
    return 0;
}

DlgNodeSequence* DlgNodeInstanceSequence::GetSequence() const
{
    return dynamic_cast<DlgNodeSequence*>(GetNode());
}

void DlgNodeInstanceSequence::Accept(Ptr<DlgContextVisitor> visitor)
{
    if (visitor)
        visitor->VisitSequence(Ptr<DlgNodeInstance>(this));
}

void DlgNodeInstanceSequence::RegisterStateKeys()
{
    DlgNodeSequence* pNode = GetSequence();
    if (!pNode)
        return;
    // The keys are stored on the node, and saving, loading and HasSavedState all ask the node for
    // them, so Init registers them before it touches the state.
    for (int32_t id : {eKey_CompleteCycles, eKey_CurElemIndex, eKey_Finished, eKey_FinalShuffle, eKey_ElemData,
                       eKey_ElemUsesInCycle})
        pNode->SetStatePropKey(pNode->GetID(), id, kKeyTexts[id]);
}

void DlgNodeInstanceSequence::Init()
{
    DlgNodeInstance::Init();
    mStatus = eDlgNodeInstance_NotStarted;
    mCurElemIndex = 0;
    mbFinished = false;
    mCompleteCycles = 0;
    mElemUsesInCycle = 0;
    mFinalShuffleElemID = DlgObjID();
    RegisterStateKeys();
    // Saved progress takes the place of the defaults set above; without any, a first cycle is
    // built and saved at once.
    if (HasSavedState())
        LoadState();
    else
    {
        BuildCycle();
        mElemUsesInCycle = 0;
        SaveState();
    }
    DlgObjID start;
    DlgObjID child;
    // A trial choice moves the position off an element that cannot play now, or finishes the
    // sequence if none can. IsVisible therefore has a current finished flag before the first
    // update. The evaluate mode spends no use.
    SelectNextChild(start, eKind_Evaluate, child, false, false, nullptr);
    SaveState();
}

Ptr<DlgNodeInstanceSequence::ElemInstance> DlgNodeInstanceSequence::MakeElem(const DlgObjID& id, int32_t uses)
{
    Ptr<ElemInstance> elem(new ElemInstance(Ptr<DlgContext>(this), mNode, id, uses));
    elem->InitStateKeys();
    return elem;
}

Ptr<DlgChildInstance> DlgNodeInstanceSequence::CreateChildInstance(const DlgObjID& child)
{
    DlgNodeSequence* pNode = GetSequence();
    if (!pNode)
        return nullptr;
    DlgNodeSequence::Element* pElement = FindElement(pNode, child);
    // An id the node does not know gets an instance with 0 uses, which CanPlay refuses.
    return Ptr<DlgChildInstance>(MakeElem(child, pElement ? UsesOf(pElement->mRepeat) : 0).Get());
}

// Lays out a new cycle with full use counts: elements placed first, then the middle ones, then
// those placed last. Only the middle group is shuffled; the outer two keep authored order. With A
// first, B and C in the middle and D last, a shuffle gives A B C D or A C B D.
void DlgNodeInstanceSequence::BuildCycle()
{
    mElemInstances.clear();
    DlgNodeSequence* pNode = GetSequence();
    if (!pNode)
        return;
    std::vector<Ptr<ElemInstance>> first;
    std::vector<Ptr<ElemInstance>> middle;
    std::vector<Ptr<ElemInstance>> last;
    for (int32_t i = 0; i < pNode->mElements.GetChildCount(); ++i)
    {
        auto* pElement = dynamic_cast<DlgNodeSequence::Element*>(pNode->mElements.GetChild(i));
        if (!pElement)
            continue;
        Ptr<ElemInstance> elem = MakeElem(pElement->GetID(), UsesOf(pElement->mRepeat));
        if (pElement->mPlayPosition == DlgNodeSequence::Element::eFirst)
            first.push_back(elem);
        else if (pElement->mPlayPosition == DlgNodeSequence::Element::eLast)
            last.push_back(elem);
        else
            middle.push_back(elem);
    }
    mElemInstances = first;
    if (pNode->mPlaybackMode == DlgNodeSequence::eSequential)
        mElemInstances.insert(mElemInstances.end(), middle.begin(), middle.end());
    else if (pNode->mPlaybackMode == DlgNodeSequence::eShuffle)
    {
        // The first-pick guard needs another candidate: elements sharing the final id (a damaged
        // file) would otherwise be drawn for ever.
        bool guard = middle.size() > 1 && !mFinalShuffleElemID.IsNull() &&
                     std::any_of(middle.begin(), middle.end(),
                                 [this](const Ptr<ElemInstance>& e) { return e->mElemID != mFinalShuffleElemID; });
        bool shuffled = false;
        while (!middle.empty())
        {
            const uint32_t r = XorShift128::Shared().Next();
            const size_t index = size_t(r % uint32_t(middle.size()));
            // Only the first draw is restricted, so the element that closed the previous shuffle
            // does not open this one. If C closed it, B and C can only come out as B C. A rejected
            // draw is repeated.
            if (guard && middle[index]->mElemID == mFinalShuffleElemID)
                continue;
            guard = false;
            mElemInstances.push_back(middle[index]);
            middle.erase(middle.begin() + std::ptrdiff_t(index));
            shuffled = true;
        }
        // Read before the last-placed elements are appended; afterwards back() could name one of
        // those, and the guard would compare against an element that is never shuffled.
        if (shuffled)
            mFinalShuffleElemID = mElemInstances.back()->mElemID;
    }
    mElemInstances.insert(mElemInstances.end(), last.begin(), last.end());
    // Unlimited uses on the closing element keep the cycle from running out while that element
    // stays visible. LoadState makes an exception for this -1.
    if (pNode->mLifetimeMode == DlgNodeSequence::eSingleSequenceRepeatFinal && !mElemInstances.empty())
        mElemInstances.back()->miCurNumUsesRemaining = -1;
    mCurElemIndex = 0;
}

// Null once the sequence is finished or the index lies outside the cycle, as it does for an empty
// list.
DlgNodeInstanceSequence::ElemInstance* DlgNodeInstanceSequence::CurrentElement() const
{
    if (mbFinished || mCurElemIndex < 0 || size_t(mCurElemIndex) >= mElemInstances.size())
        return nullptr;
    return mElemInstances[size_t(mCurElemIndex)].Get();
}

bool DlgNodeInstanceSequence::CanPlay(ElemInstance* pElem)
{
    if (!pElem)
        return false;
    // Looked up by id on each call, so an instance whose element is no longer in the node cannot
    // play.
    DlgNodeSequence::Element* pElement = FindElement(GetSequence(), pElem->mElemID);
    if (!pElement)
        return false;
    if (!pElem->IsVisible(pElement, Ptr<DlgContext>(pElem)))
        return false;
    // 0 means used up and -1 unlimited, hence the two tests.
    return pElem->miCurNumUsesRemaining >= 1 || pElem->miCurNumUsesRemaining == -1;
}

// Moves to the next element that can play, building new cycles as needed. Callers must already
// have found the current element unplayable, because it is skipped without another test.
bool DlgNodeInstanceSequence::Advance()
{
    DlgNodeSequence* pNode = GetSequence();
    if (!pNode || pNode->mElements.GetChildCount() == 0)
        return false;
    // Without a current element a new cycle is built and its first element tried. If that one
    // cannot play, the increment below passes over it, so it is not tested twice in a row.
    if (!CurrentElement())
    {
        BuildCycle();
        mElemUsesInCycle = 0;
        SaveState();
        ElemInstance* pCurrent = CurrentElement();
        if (!pCurrent)
            return false;
        if (CanPlay(pCurrent))
            return true;
    }
    int32_t builds = 0;
    ++mCurElemIndex;
    for (;;)
    {
        while (mCurElemIndex >= 0 && size_t(mCurElemIndex) < mElemInstances.size())
        {
            if (CanPlay(mElemInstances[size_t(mCurElemIndex)].Get()))
                return true;
            ++mCurElemIndex;
        }
        // A cycle in which nothing played, for instance because its elements were all hidden, is
        // not counted as complete.
        if (mElemUsesInCycle > 0)
            ++mCompleteCycles;
        if (pNode->mLifetimeMode == DlgNodeSequence::eSingleSequence)
        {
            // From here on CurrentElement gives null, SelectNextChild returns nothing and
            // IsVisible answers false. The flag is not saved here; SelectNextChild does that after
            // the call.
            mbFinished = true;
            mCurElemIndex = 0;
            return false;
        }
        BuildCycle();
        mElemUsesInCycle = 0;
        SaveState();
        // Limits the search when nothing can play. With three hidden elements the old cycle runs
        // out, the first rebuild is tested in full, and the second ends the search; without the
        // limit the loop would never return.
        if (++builds >= 2)
            return false;
    }
}

void DlgNodeInstanceSequence::ConsumeUse(ElemInstance& elem, bool commit)
{
    if (elem.miCurNumUsesRemaining == 0)
        return;
    if (elem.miCurNumUsesRemaining >= 1)
    {
        // Two uses go 2, 1, 0, and the element is marked as died off only when the last one is
        // spent. An unlimited -1 skips this block and never falls.
        --elem.miCurNumUsesRemaining;
        if (elem.miCurNumUsesRemaining == 0 && commit)
            elem.MarkDiedOff(FindElement(GetSequence(), elem.mElemID), Ptr<DlgContext>(&elem));
    }
    // Unlimited elements count here too; Advance reads the number to decide whether the cycle was
    // completed.
    ++mElemUsesInCycle;
}

DlgObjID DlgNodeInstanceSequence::SelectNextChild(DlgObjID& start, int32_t mode, DlgObjID& child, bool runVisitors,
                                                  bool commit, Handle<Dlg>* pDlg)
{
    start = DlgObjID();
    child = DlgObjID();
    if (mbFinished)
        return start;
    if (pDlg)
        *pDlg = GetDlgHandle();
    // One test of the element picks it: its visibility conditions may run scripts, and a second
    // test could answer otherwise. An advance that gave up after a second cycle build plays nothing.
    bool playable = CanPlay(CurrentElement());
    // Even a plain evaluation may move the position past unplayable elements, so the new position
    // is saved here whatever the mode.
    if (!playable)
    {
        playable = Advance();
        SaveState();
    }
    ElemInstance* pCurrent = playable ? CurrentElement() : nullptr;
    if (pCurrent)
    {
        if (DlgNodeSequence::Element* pElement = FindElement(GetSequence(), pCurrent->mElemID))
        {
            if (runVisitors)
                pCurrent->NotifyVisitors();
            start = pElement->mLink.GetID();
            child = pCurrent->mElemID;
        }
    }
    // Only these modes spend a use; an evaluation can ask again and again and gets the same
    // element while its conditions hold.
    if (mode == eKind_Run || mode == eKind_EvaluateAndCount)
    {
        if (pCurrent)
        {
            // Advance may rebuild the cycle and drop the list's reference to this element; the
            // extra one keeps it alive to the end of the block.
            Ptr<ElemInstance> keep(pCurrent);
            ConsumeUse(*pCurrent, commit);
            // An element with uses left stays current, so A with two uses followed by B with one
            // plays A, A, B. Otherwise the position moves on now, and the saved state already
            // points at the next play. The start and child ids were copied out earlier and are not
            // affected.
            if (!CanPlay(CurrentElement()))
                Advance();
        }
        SaveState();
    }
    return start;
}

int32_t DlgNodeInstanceSequence::Update()
{
    if (BeginUpdateFull())
        return mStatus;
    return UpdateOrganizer(*this);
}

bool DlgNodeInstanceSequence::IsVisible(DlgStatePropKeyOwner* pKeys, Ptr<DlgContext> context)
{
    const bool visible = DlgNodeInstance::IsVisible(pKeys, context);
    // A finished sequence is hidden even when its own conditions pass.
    return visible && !mbFinished;
}

Ptr<DlgNodeInstance> DlgNodeInstanceSequence::GetActiveNodeInstance()
{
    Ptr<DlgInstance> only = GetOnlyInstance();
    const Ptr<DlgNodeInstance>& current = only ? only->GetCurrentNodeInstance() : Ptr<DlgNodeInstance>();
    return current ? current->GetActiveNodeInstance() : nullptr;
}

void DlgNodeInstanceSequence::Stop()
{
    mExecutor.StopAll();
    OnStop();
}

Ptr<DlgInstance> DlgNodeInstanceSequence::GetChildDlgInstance()
{
    return GetOnlyInstance();
}

bool DlgNodeInstanceSequence::HasNextChild(DlgObjID& out)
{
    DlgObjID start;
    // Spends no use, but can move and save the position when the current element cannot play.
    SelectNextChild(start, eKind_Evaluate, out, false, false, nullptr);
    return !start.IsNull();
}

void DlgNodeInstanceSequence::SaveState()
{
    DlgNodeSequence* pNode = GetSequence();
    PropertySet* pState = GetDialogState();
    if (!pNode || !pState)
        return;
    pState->SetKeyValue(pNode->GetStatePropKey(eKey_CompleteCycles), mCompleteCycles);
    pState->SetKeyValue(pNode->GetStatePropKey(eKey_CurElemIndex), mCurElemIndex);
    pState->SetKeyValue(pNode->GetStatePropKey(eKey_Finished), mbFinished);
    pState->SetKeyValue(pNode->GetStatePropKey(eKey_FinalShuffle), mFinalShuffleElemID);
    pState->SetKeyValue(pNode->GetStatePropKey(eKey_ElemUsesInCycle), mElemUsesInCycle);
    // Records are written in cycle order, so a shuffled order survives a reload instead of being
    // drawn again.
    ElemDataArray data;
    for (const Ptr<ElemInstance>& elem : mElemInstances)
    {
        ElemInstanceData record;
        record.mElemID = elem->mElemID;
        record.miCurNumUsesRemaining = elem->miCurNumUsesRemaining;
        data.Add(record);
    }
    pState->SetKeyValue(pNode->GetStatePropKey(eKey_ElemData), data);
}

bool DlgNodeInstanceSequence::HasSavedState()
{
    DlgNodeSequence* pNode = GetSequence();
    PropertySet* pState = GetDialogState();
    // The cycle count stands for the whole set, since SaveState writes the keys together.
    return pNode && pState && pState->HasKey(pNode->GetStatePropKey(eKey_CompleteCycles), true);
}

void DlgNodeInstanceSequence::LoadState()
{
    DlgNodeSequence* pNode = GetSequence();
    PropertySet* pState = GetDialogState();
    if (!pNode || !pState)
        return;
    pState->GetKeyValue(pNode->GetStatePropKey(eKey_CompleteCycles), mCompleteCycles, true);
    pState->GetKeyValue(pNode->GetStatePropKey(eKey_CurElemIndex), mCurElemIndex, true);
    pState->GetKeyValue(pNode->GetStatePropKey(eKey_Finished), mbFinished, true);
    pState->GetKeyValue(pNode->GetStatePropKey(eKey_FinalShuffle), mFinalShuffleElemID, true);
    pState->GetKeyValue(pNode->GetStatePropKey(eKey_ElemUsesInCycle), mElemUsesInCycle, true);
    mElemInstances.clear();
    const ElemDataArray* pData = pState->GetKeyValuePointer<ElemDataArray>(pNode->GetStatePropKey(eKey_ElemData), true);
    // With no element records the list stays empty; unless the sequence is finished, the next
    // SelectNextChild finds no current element and has Advance build a cycle.
    if (!pData)
        return;
    for (const ElemInstanceData& record : *pData)
        mElemInstances.push_back(MakeElem(record.mElemID, record.miCurNumUsesRemaining));
    // Saved records are kept only if they still fit the node. A different number of elements, an
    // unknown id, or unlimited uses on an element no longer authored that way leads to a new
    // cycle.
    bool rebuild = int32_t(mElemInstances.size()) != pNode->mElements.GetChildCount();
    for (size_t i = 0; i < mElemInstances.size() && !rebuild; ++i)
    {
        const ElemInstance& elem = *mElemInstances[i];
        DlgNodeSequence::Element* pElement = FindElement(pNode, elem.mElemID);
        // The one case where -1 is right without an indefinite repeat: BuildCycle gave it to the
        // closing element.
        const bool repeatsFinal = pNode->mLifetimeMode == DlgNodeSequence::eSingleSequenceRepeatFinal &&
                                  i + 1 == mElemInstances.size();
        if (!pElement || (elem.miCurNumUsesRemaining == -1 &&
                          pElement->mRepeat != DlgNodeSequence::Element::eIndefinitely && !repeatsFinal))
            rebuild = true;
    }
    if (rebuild)
    {
        // Only the position, the uses and the order start afresh; the loaded count of complete
        // cycles and the finished flag stay.
        BuildCycle();
        mElemUsesInCycle = 0;
        SaveState();
    }
}

// Restarts the cycle with full uses. Neither mCompleteCycles nor mbFinished is reset, so a
// finished sequence stays finished.
void DlgNodeInstanceSequence::ResetElements()
{
    mElemInstances.clear();
    BuildCycle();
    mElemUsesInCycle = 0;
    SaveState();
}

// ---- Parallel ----

DlgNodeInstanceParallel::ElemInstance::ElemInstance(const Ptr<DlgContext>& parent, const WeakPtr<DlgNode>& node,
                                                    const DlgObjID& elem)
    : DlgChildInstance(parent, Handle<Dlg>(), node, elem), mElemID(elem)
{
}

DlgNodeInstanceParallel::~DlgNodeInstanceParallel()
{
    // Executors first: their runs hold the element instances as parents.
    mElemExecutors.clear();
    mElemInstances.clear();
}

void DlgNodeInstanceParallel::Accept(Ptr<DlgContextVisitor> visitor)
{
    if (visitor)
        visitor->VisitParallel(Ptr<DlgNodeInstance>(this));
}

Ptr<DlgChildInstance> DlgNodeInstanceParallel::CreateChildInstance(const DlgObjID& child)
{
    if (!GetNode())
        return nullptr;
    Ptr<DlgChildInstance> instance(new ElemInstance(Ptr<DlgContext>(this), mNode, child));
    instance->InitStateKeys();
    return instance;
}

void DlgNodeInstanceParallel::Init()
{
    DlgNodeInstance::Init();
    mStatus = eDlgNodeInstance_NotStarted;
    // The same order as in the destructor, for the same reason.
    mElemExecutors.clear();
    mElemInstances.clear();
    auto* pNode = dynamic_cast<DlgNodeParallel*>(GetNode());
    if (!pNode)
        return;
    for (int32_t i = 0; i < pNode->mPElements.GetChildCount(); ++i)
    {
        DlgChild* pElement = pNode->mPElements.GetChild(i);
        if (!pElement)
            continue;
        Ptr<DlgChildInstance> made = CreateChildInstance(pElement->GetID());
        auto* pElem = dynamic_cast<ElemInstance*>(made.Get());
        // Visibility is decided here once: an element hidden now gets no executor and stays out,
        // even if its conditions change during the run.
        if (!pElem || !pElem->GetChild() || !pElem->IsVisible(pElement, Ptr<DlgContext>(pElem)))
            continue;
        // Both lists grow together, so index i names an element and its executor; Update relies on
        // that.
        mElemInstances.emplace_back(pElem);
        mElemExecutors.push_back(std::make_unique<DlgExecutor>());
    }
}

int32_t DlgNodeInstanceParallel::Update()
{
    if (BeginUpdateFull())
        return mStatus;
    const size_t n = mElemInstances.size();
    if (mStatus == eDlgNodeInstance_NotStarted)
    {
        DlgNode* pNode = GetNode();
        if (pNode && (GetKind() == eKind_Run || GetKind() == eKind_EvaluateAndCount))
            CountExecution(pNode->GetID());
        for (size_t i = 0; i < n; ++i)
        {
            DlgChild* pElement = mElemInstances[i]->GetChild();
            if (pElement)
                mElemExecutors[i]->StartInstance(Ptr<DlgContext>(mElemInstances[i].Get()), pElement->mLink.GetID(), true);
        }
        // The first update only starts the chains and reports Running even with no elements; an
        // empty parallel is Done on the second update.
        return mStatus = eDlgNodeInstance_Running;
    }
    if (n == 0)
        return mStatus = eDlgNodeInstance_Done;
    int32_t running = 0;
    for (size_t i = 0; i < n; ++i)
    {
        mElemExecutors[i]->Update();
        // The node waits for the slowest element: Done comes only when the sum over the executors
        // is zero.
        running += mElemExecutors[i]->GetInstanceCount();
    }
    if (running == 0)
        mStatus = eDlgNodeInstance_Done;
    return mStatus;
}

void DlgNodeInstanceParallel::Stop()
{
    for (const std::unique_ptr<DlgExecutor>& executor : mElemExecutors)
        executor->StopAll();
    OnStop();
}

Ptr<DlgInstance> DlgNodeInstanceParallel::GetChildDlgInstance()
{
    // Only the first element's executor is consulted, so chains running in the others are not
    // reported here.
    if (mElemExecutors.empty() || mElemExecutors.front()->GetInstanceCount() != 1)
        return nullptr;
    const std::vector<Ptr<DlgInstance>>& instances = mElemExecutors.front()->GetRunningInstances();
    return instances.empty() ? nullptr : instances.front();
}

bool DlgNodeInstanceParallel::IsDownstreamVisible()
{
    DlgNode* pNode = GetNode();
    if (!pNode)
        return false;
    DlgDownstreamVisibilityConditions& downstream = pNode->mVisCond.mDownstreamVisCond;
    Dlg* pDlg = GetDlg();
    // One budget for the whole test, as the base's next-child and after-the-node searches share it.
    int32_t budget = downstream.mMaxNumNodeEvals;
    // A hit does not end the loop, so later elements still draw on the budget.
    bool visible = false;
    for (const Ptr<ElemInstance>& elem : mElemInstances)
    {
        DlgChild* pElement = elem->GetChild();
        DlgNode* pFirst = pElement && pDlg ? pDlg->FindNode(pElement->mLink.GetID()) : nullptr;
        // Searched from the element's first node on, as the base searches from its next child's.
        if (pFirst && downstream.Evaluate(Ptr<DlgContext>(this), budget, pNode, pElement))
            visible = true;
    }
    // The search after the node, selected by the null child, runs only when no element led to
    // something visible, and with whatever budget the elements left.
    return visible || downstream.Evaluate(Ptr<DlgContext>(this), budget, pNode, nullptr);
}

// ---- Descriptions ----

META_DESCRIBE(DlgNodeInstanceSequence::ElemInstanceData)
{
    b.Name("DlgNodeInstanceSequence::ElemInstanceData");
    // These two members are all LoadState needs to make an element instance again; the rest comes
    // from the node.
    b.Member("mElemID", &DlgNodeInstanceSequence::ElemInstanceData::mElemID);
    b.Member("miCurNumUsesRemaining", &DlgNodeInstanceSequence::ElemInstanceData::miCurNumUsesRemaining);
}

META_DESCRIBE(DlgNodeInstanceParallel::ElemInstanceData)
{
    b.Name("DlgNodeInstanceParallel::ElemInstanceData");
    b.Member("mElemID", &DlgNodeInstanceParallel::ElemInstanceData::mElemID);
}
