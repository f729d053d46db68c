/*
 * Steps the simple node kinds through one status, from not started through running to done, and
 * ties node types to the instance classes made for them. An Update opens with a base-class begin
 * step, then counts the node on its first pass and does the node's work. Some kinds finish in that
 * same update, the exit node stays running behind a stop request, and the script node can wait for
 * a Lua thread. InstallDlgRuntimeClasses fills the factory tables; its closing loop relies on the
 * special child factories being in place already.
 */
#include "dialog/DlgNodeInstanceKinds.h"

#include "dialog/DlgChoices.h"
#include "dialog/DlgConditions.h"
#include "dialog/DlgNodeInstanceChore.h"
#include "dialog/DlgNodeInstanceOrganizer.h"
#include "dialog/DlgNodeInstanceSequence.h"
#include "dialog/DlgNodeInstanceWait.h"
#include "dialog/DlgNodeKinds.h"
#include "lua.hpp"
#include "script/Rule.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"

namespace
{
// The count of the node's first update (modes 1 and 3).
void CountFirst(DlgNodeInstance& instance, int32_t state)
{
    // Callers pass the status as it was before they change it. With Running or Done nothing is
    // counted, so repeated updates of one instance add a single execution.
    if (state == eDlgNodeInstance_NotStarted)
    {
        if (DlgNode* pNode = instance.GetNode())
            instance.CountExecution(pNode->GetID());
    }
}

// Notes, Text, Marker and StoryBoard (and Start before its preload): done on the first update.
int32_t CompleteAtOnce(DlgNodeInstance& instance, int32_t state, bool preload)
{
    // A plain evaluation still gets Done back, so the walk can go past the node, but it leaves no
    // count and no preload request behind.
    if (instance.GetKind() != DlgContext::eKind_Evaluate)
    {
        CountFirst(instance, state);
        // The preload is narrower than the count: EvaluateAndCount counts the node yet requests
        // nothing.
        if (preload && state == eDlgNodeInstance_NotStarted && instance.GetKind() == DlgContext::eKind_Run)
            instance.RequestPreload();
    }
    return eDlgNodeInstance_Done;
}

// Default maker for child instances. The DlgChild itself is not used, only its id, and the state
// keys are set up before the instance is handed out.
DlgChildInstance* MakeChildInstance(DlgContext* pParent, const Handle<Dlg>& hDlg, const WeakPtr<DlgNode>& node,
                                    const DlgObjID& childID, DlgChild&)
{
    auto* pInstance = new DlgChildInstance(Ptr<DlgContext>(pParent), hDlg, node, childID);
    pInstance->InitStateKeys();
    return pInstance;
}
// Same steps as MakeChildInstance, but with the conditional's case class; it is registered for
// child type 104.
DlgChildInstance* MakeCaseInstance(DlgContext* pParent, const Handle<Dlg>& hDlg, const WeakPtr<DlgNode>& node,
                                   const DlgObjID& childID, DlgChild&)
{
    auto* pInstance = new DlgConditionalCaseInstance(Ptr<DlgContext>(pParent), hDlg, node, childID);
    pInstance->InitStateKeys();
    return pInstance;
}
} // namespace

// One body for the nine kinds below: the visitor is called through the slot that matches the
// concrete class, and a null visitor is simply skipped.
#define DLG_ACCEPT(Kind, Slot)                                                                                        \
    void Kind::Accept(Ptr<DlgContextVisitor> visitor)                                                                 \
    {                                                                                                                 \
        if (visitor)                                                                                                  \
            visitor->Slot(Ptr<DlgNodeInstance>(this));                                                                \
    }
DLG_ACCEPT(DlgNodeInstanceCancelChoices, VisitCancelChoices)
DLG_ACCEPT(DlgNodeInstanceExit, VisitExit)
DLG_ACCEPT(DlgNodeInstanceLogic, VisitLogic)
DLG_ACCEPT(DlgNodeInstanceNotes, VisitNotes)
DLG_ACCEPT(DlgNodeInstanceStart, VisitStart)
DLG_ACCEPT(DlgNodeInstanceText, VisitText)
DLG_ACCEPT(DlgNodeInstanceMarker, VisitMarker)
DLG_ACCEPT(DlgNodeInstanceStoryBoard, VisitStoryBoard)
DLG_ACCEPT(DlgNodeInstanceScript, VisitScript)
#undef DLG_ACCEPT

// Kinds that finish in the step they start in.
#define DLG_UPDATE_AT_ONCE(Class, isStart)                                                        \
    int32_t Class::Update()                                                                        \
    {                                                                                              \
        BeginUpdateShort();                                                                        \
        mStatus = CompleteAtOnce(*this, mStatus, isStart);                                         \
        return mStatus;                                                                            \
    }
DLG_UPDATE_AT_ONCE(DlgNodeInstanceNotes, false)
DLG_UPDATE_AT_ONCE(DlgNodeInstanceText, false)
DLG_UPDATE_AT_ONCE(DlgNodeInstanceMarker, false)
DLG_UPDATE_AT_ONCE(DlgNodeInstanceStoryBoard, false)
DLG_UPDATE_AT_ONCE(DlgNodeInstanceStart, true)
#undef DLG_UPDATE_AT_ONCE

int32_t DlgNodeInstanceCancelChoices::Update()
{
    if (BeginUpdateFull())
        return mStatus;
    // Leaving here comes before the count and before ClearChoices, so an update that ends at this
    // test has neither side effect.
    if (EndsEvaluation())
        return mStatus;
    // An instance that is already past its first step returns its status unchanged, so the choices
    // are cleared at most once per start.
    if (mStatus != eDlgNodeInstance_NotStarted)
        return mStatus;
    CountFirst(*this, mStatus);
    // The cast gives null when the node is gone or of another type; the instance then still
    // completes, without clearing anything.
    if (dynamic_cast<DlgNodeCancelChoices*>(GetNode()))
        ClearChoices();
    return mStatus = eDlgNodeInstance_Done;
}

int32_t DlgNodeInstanceLogic::Update()
{
    if (BeginUpdateFull())
        return mStatus;
    if (EndsEvaluation())
        return mStatus;
    if (mStatus != eDlgNodeInstance_NotStarted)
        return mStatus;
    CountFirst(*this, mStatus);
    // Done is set before the rule runs. If an action led back into this Update, the status test
    // above would stop the rule from running a second time.
    mStatus = eDlgNodeInstance_Done;
    if (auto* pLogic = dynamic_cast<DlgNodeLogic*>(GetNode()))
    {
        // Exactly one of the two action lists runs, depending on a single test of the conditions.
        if (pLogic->mRule.TestConditions())
            pLogic->mRule.PerformActions();
        else
            pLogic->mRule.PerformElse();
    }
    return mStatus;
}

int32_t DlgNodeInstanceExit::Update()
{
    BeginUpdateShort();
    // Unlike the kinds that finish at once, an exit reports Running to a plain evaluation, so the
    // walk does not pass beyond it. Nothing is counted or requested.
    if (GetKind() == eKind_Evaluate)
        return mStatus = eDlgNodeInstance_Running;
    // The counting evaluation records the exit as executed but must not stop anything, so it
    // returns before the request is posted.
    if (GetKind() == eKind_EvaluateAndCount)
    {
        CountFirst(*this, mStatus);
        return mStatus = eDlgNodeInstance_Done;
    }
    if (mStatus != eDlgNodeInstance_NotStarted)
        return mStatus;
    CountFirst(*this, mStatus);
    // The node does not finish by itself: it stays Running and leaves the end of the run to the
    // request. Later updates return at the status test above, so the request is posted once.
    PostRequest(eDlgRequest_Stop, 1000);
    return mStatus = eDlgNodeInstance_Running;
}

// ---- Script node ----

void DlgNodeInstanceScript::StartScript(const String& text)
{
    // Without a Lua state no thread is made. Update takes the empty mScriptThread for a finished
    // script, so even a blocking node does not hang.
    lua_State* L = ScriptManager::GetState();
    if (!L)
        return;
    const int top = lua_gettop(L);
    // This only compiles the text, which also serves as the chunk name. On failure Lua leaves an
    // error message on the stack; lua_settop drops it and no thread starts.
    if (luaL_loadbuffer(L, text.data(), text.size(), text.c_str()) != LUA_OK)
    {
        lua_settop(L, top);
        return;
    }
    // Absolute indices are taken here and below because later pushes would shift relative ones.
    const int chunk = lua_gettop(L);
    // The chunk's first up-value is its environment: give it a table whose `self` is the run's
    // user table and whose other names fall through to the old environment.
    if (lua_getupvalue(L, chunk, 1))
    {
        const int env = lua_gettop(L);
        lua_newtable(L);
        const int table = lua_gettop(L);
        GetScriptTable().Push(L);
        // `self` has to be stored before the metatable is attached. Afterwards lua_setfield would
        // follow __newindex and write `self` into the shared environment, where other scripts
        // would see it.
        lua_setfield(L, table, "self");
        lua_newtable(L);
        lua_pushvalue(L, env);
        lua_setfield(L, -2, "__index");
        // Assignments to other new names go to the old environment, so globals a script sets
        // outlive it. Only `self` stays private to this chunk.
        lua_pushvalue(L, env);
        lua_setfield(L, -2, "__newindex");
        lua_setmetatable(L, table);
        lua_pushvalue(L, table);
        lua_setupvalue(L, chunk, 1);
        // Drops the environment and the table, so the chunk is on top again, just as when it has
        // no up-value and this block is skipped.
        lua_settop(L, chunk);
    }
    // The thread is held weakly: this handle does not keep it alive, and Update reads a vanished
    // thread as a finished one.
    mScriptThread = ScriptManager::StartThread(L, chunk, 0);
    lua_settop(L, top);
}

int32_t DlgNodeInstanceScript::Update()
{
    if (BeginUpdateFull())
        return mStatus;
    if (EndsEvaluation())
        return mStatus;
    if (mStatus == eDlgNodeInstance_NotStarted)
    {
        CountFirst(*this, mStatus);
        auto* pNode = dynamic_cast<DlgNodeScript*>(GetNode());
        if (!mScriptThread.Get() && pNode && !pNode->mScriptText.empty())
        {
            // Text marked for instance retirement is handed to the post-exit calls instead of
            // being started. No thread exists then, so a blocking node of this sort is Done in the
            // same update.
            if (pNode->mbExecuteOnInstanceRetire)
                AddPostExitScript(pNode->mScriptText);
            else
                StartScript(pNode->mScriptText);
        }
        // A node that does not block is Done at once while its thread runs on independently.
        mStatus = pNode && pNode->mbBlocking ? eDlgNodeInstance_Running : eDlgNodeInstance_Done;
    }
    // Deliberately not an else branch: a script that has already stopped when StartScript returns
    // ends the node in this update rather than the next.
    if (mStatus == eDlgNodeInstance_Running)
    {
        ScriptThread* pThread = mScriptThread.Get();
        if (!pThread || pThread->IsStopped())
        {
            mStatus = eDlgNodeInstance_Done;
            mScriptThread.Clear();
        }
    }
    return mStatus;
}

// ---- Installation ----

void InstallDlgRuntimeClasses()
{
    RegisterDlgConditionClasses();
    FillDlgNodeTypeBits();
    SetDlgNodeInstanceFactory(eDlgNode_CancelChoices, &MakeDlgNodeInstance<DlgNodeInstanceCancelChoices>);
    SetDlgNodeInstanceFactory(eDlgNode_Exit, &MakeDlgNodeInstance<DlgNodeInstanceExit>);
    SetDlgNodeInstanceFactory(eDlgNode_Logic, &MakeDlgNodeInstance<DlgNodeInstanceLogic>);
    SetDlgNodeInstanceFactory(eDlgNode_Notes, &MakeDlgNodeInstance<DlgNodeInstanceNotes>);
    SetDlgNodeInstanceFactory(eDlgNode_Start, &MakeDlgNodeInstance<DlgNodeInstanceStart>);
    SetDlgNodeInstanceFactory(eDlgNode_Text, &MakeDlgNodeInstance<DlgNodeInstanceText>);
    SetDlgNodeInstanceFactory(eDlgNode_Marker, &MakeDlgNodeInstance<DlgNodeInstanceMarker>);
    SetDlgNodeInstanceFactory(eDlgNode_StoryBoard, &MakeDlgNodeInstance<DlgNodeInstanceStoryBoard>);
    SetDlgNodeInstanceFactory(eDlgNode_Script, &MakeDlgNodeInstance<DlgNodeInstanceScript>);
    SetDlgNodeInstanceFactory(eDlgNode_Conditional, &MakeDlgNodeInstance<DlgNodeInstanceConditional>);
    SetDlgNodeInstanceFactory(eDlgNode_Jump, &MakeDlgNodeInstance<DlgNodeInstanceJump>);
    // Has to be in place before the loop at the end, which then finds type 104 taken and keeps the
    // case maker.
    SetDlgChildInstanceFactory(104, &MakeCaseInstance);
    InstallDlgChoicesRuntime();
    SetDlgNodeInstanceFactory(eDlgNode_Chore, &MakeDlgNodeInstance<DlgNodeInstanceChore>);
    SetDlgNodeInstanceFactory(eDlgNode_Exchange, &MakeDlgNodeInstance<DlgNodeInstanceExchange>);
    SetDlgNodeInstanceFactory(eDlgNode_Sequence, &MakeDlgNodeInstance<DlgNodeInstanceSequence>);
    SetDlgNodeInstanceFactory(eDlgNode_Parallel, &MakeDlgNodeInstance<DlgNodeInstanceParallel>);
    SetDlgNodeInstanceFactory(eDlgNode_Wait, &MakeDlgNodeInstance<DlgNodeInstanceWait>);
    SetDlgNodeInstanceFactory(eDlgNode_Idle, &MakeDlgNodeInstance<DlgNodeInstanceIdle>);
    for (int32_t childType : {100, 101, 102, 103, 104, 106})
    {
        // Only gaps are filled, so a factory registered earlier wins over the default. Type 105 is
        // not in the list and gets no default here.
        if (!GetDlgChildInstanceFactory(childType))
            SetDlgChildInstanceFactory(childType, &MakeChildInstance);
    }
}
