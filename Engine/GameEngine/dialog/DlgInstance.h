#pragma once
// One running dialog: walks the node graph one node instance at a time along mNext links,
// serves jump and stop requests and falls back to pending return points when a chain ends.
#include <cstdint>
#include <deque>
#include <vector>

#include "dialog/DlgNodeInstance.h"
#include "scene/ObjOwner.h"

class DlgInstance : public DlgContext, public ObjOwner
{
public:
    enum : int32_t
    {
        eState_Finished = 1,
        eState_Waiting = 2,
        eState_Made = 3,
        eState_StoppedAfterNode = 4,
    };
    // Permission bits of ProcessRequest.
    enum : uint32_t
    {
        ePermit_Jump = 0x1,
        ePermit_Stop = 0x2,
        ePermit_EndOfChain = 0x4,
    };

    DlgInstance(const Ptr<DlgContext>& request, const Handle<Dlg>& dlg, const DlgObjID& startNode);
    DlgInstance(const Ptr<DlgContext>& request, const Handle<Dlg>& dlg, Symbol startNodeName);
    ~DlgInstance() override;

    void Accept(Ptr<DlgContextVisitor> visitor) override;

    // Makes the first node instance; call once the instance is held by a Ptr.
    void Start();
    // Runs node instances until one waits or the run ends: 1 finished, 2 waiting, 4 stopped
    // after a node.
    int32_t Update();
    bool ProcessRequest(uint32_t permissions);
    bool CanProcessRequest(uint32_t permissions);
    Ptr<DlgInstance> GetInnermostInstance();
    void StopAfterNodeCompletes(bool stop, bool secondFlag);
    void StopCurrentNode();
    void PauseCurrentNode();
    void ResumeCurrentNode();
    void ClearCurrentNode() { SetCurrent(nullptr); }
    void StopNow();
    void PerformJump(const Handle<Dlg>& dlg, const DlgObjID& node,
                     const DCArray<DlgStructs::DlgObjIDAndDlg>* pPendingAfterJump);

    int32_t GetState() const { return mState; }
    const Ptr<DlgNodeInstance>& GetCurrentNodeInstance() const { return mCurrent; }
    CallbackList& GetFinishCallbacks() { return mFinishCallbacks; }
    std::deque<DlgStructs::DlgObjIDAndDlg>& GetPendingNodes() { return mPending; }
    bool IsStopAfterNode() const { return mbStopAfterNode; }

    // Runaway guard: the number of node steps one Update may take (node count + 1 of the
    // dialogs it runs in) is exceeded; the run was ended.
    bool WasCutOff() const { return mbCutOff; }

    // The condition state count at which the choice selection pass last found nothing to take
    // among choices that wait on input only; 0: look again.
    uint64_t mChoiceSelectionEpoch = 0;

private:
    // The node of a jump or return point: a node id, or a child id standing for the chain its
    // link heads.
    static DlgNode* ResolveTarget(Dlg& dlg, const DlgObjID& id);
    void SetCurrent(DlgNodeInstance* pInstance);
    bool MakeNodeInstance(DlgNode* pNode, const Handle<Dlg>& dlg);
    void PopPending();
    void AdvanceToNext();
    int32_t StopAfterNode();
    void Finish();
    bool TakeStep();
    void AddStepsFor(const Handle<Dlg>& dlg);

    Ptr<DlgNodeInstance> mCurrent;
    WeakPtr<DlgNode> mStartNode;
    std::deque<DlgStructs::DlgObjIDAndDlg> mPending;
    bool mbStopAfterNode = false;
    bool mbSecondFlag = false;
    int32_t mState = eState_Made;
    CallbackList mFinishCallbacks;
    // Steps of the current Update; the limit is worked out only when a second step is taken.
    int32_t mStepsUsed = 0;
    int32_t mStepLimit = -1;
    int32_t mExtraSteps = 0;
    bool mbCutOff = false;
    int32_t mUpdateDepth = 0;
    std::vector<Ptr<DlgNodeInstance>> mRetired;
};
