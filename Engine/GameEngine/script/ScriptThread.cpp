/*
 * Keeps a C++ record for each script thread and decides when its coroutine runs again. The record,
 * its Lua object and the coroutine are tied through the registry, so one can be found from
 * another, and a set of live addresses guards against stale pointers. Waits are flag bits: some
 * are ended by the per-frame pass, which tests frame numbers, sleep time or handlers, others by
 * engine callbacks that resume the thread at once. Killing marks a record stopped and undoes its
 * waits; it is destroyed afterwards. The thread table must exist before a thread can be created.
 */
#include "script/ScriptThread.h"

#include <cstdio>
#include <list>
#include <unordered_set>

#include "core/Console.h"
#include "lua.hpp"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"

struct ScriptThreadList
{
    ScriptThread* mpHead = nullptr;
    ScriptThread* mpTail = nullptr;
    int32_t mCount = 0;
    // Holds the same records as the linked list. It lets a pointer be tested by address alone,
    // without reading memory that may be freed.
    std::unordered_set<const ScriptThread*> mLive;
    // Sleep handlers whose thread has let go of them before their work was done. The list owns
    // them until mbDone is set.
    std::list<ScriptSleepHandler*> mOrphans;

    static ScriptThreadList& Get()
    {
        // Allocated once and not deleted, so it can still be used while static objects are being
        // destroyed.
        static ScriptThreadList* sList = new ScriptThreadList();
        return *sList;
    }

    void Append(ScriptThread* p)
    {
        p->mpPrev = mpTail;
        p->mpNext = nullptr;
        if (mpTail)
            mpTail->mpNext = p;
        else
            mpHead = p;
        mpTail = p;
        ++mCount;
        mLive.insert(p);
    }

    void Remove(ScriptThread* p)
    {
        // A second removal, or one of a record that was not appended, does nothing. Both happen:
        // DestroyThread removes before the destructor does, and a failed Create deletes a record
        // that was not listed.
        if (!mLive.count(p))
            return;
        if (p->mpPrev)
            p->mpPrev->mpNext = p->mpNext;
        else
            mpHead = p->mpNext;
        if (p->mpNext)
            p->mpNext->mpPrev = p->mpPrev;
        else
            mpTail = p->mpPrev;
        p->mpPrev = p->mpNext = nullptr;
        --mCount;
        mLive.erase(p);
    }
};

namespace {

// Registry reference to the metatable shared by the thread objects. LUA_NOREF means there is none,
// and Create then refuses.
int sThreadTableRef = LUA_NOREF;
// The metatable's address, used only for comparing, to recognise a thread object.
const void* spThreadTable = nullptr;

// The callback a waiting thread leaves on a controller or dialog instance.
class ThreadWaitCallback : public FunctionBase
{
public:
    enum Kind
    {
        eController,
        eDialog,
        eDlg,
    };
    ThreadWaitCallback(ScriptThread* pThread, Kind kind) : mpThread(pThread), mKind(kind) {}

    // Two callbacks are equal when thread and kind match. So a probe built on the stack can stand
    // for the heap callback handed over when the wait began.
    bool IsEqual(const FunctionBase* other) const override
    {
        const ThreadWaitCallback* o = dynamic_cast<const ThreadWaitCallback*>(other);
        return o && o->mpThread == mpThread && o->mKind == mKind;
    }
    void* GetTarget() const override { return mpThread; }
    int32_t GetNumArguments() const override { return 1; }
    void Call() override { Fire(); }
    void Call(void*, MetaClassDescription*) override { Fire(); }

private:
    void Fire()
    {
        // The thread may be gone if its owner missed the removal; never touch a dead record.
        ScriptThread* pThread = mpThread;
        if (!IsLiveScriptThread(pThread))
            return;
        switch (mKind)
        {
        case eController:
            pThread->OnControllerDone();
            break;
        case eDialog:
            pThread->OnDialogDone();
            break;
        case eDlg:
            pThread->OnDlgDone();
            break;
        }
    }

    ScriptThread* mpThread;
    Kind mKind;
};

struct CreateContext
{
    ScriptThread* mpRecord;
};

int CreateThreadBody(lua_State* L)
{
    // Runs under lua_pcall, because making the coroutine, the table or the registry entries can
    // raise an out-of-memory error.
    CreateContext* context = static_cast<CreateContext*>(lua_touserdata(L, 1));
    lua_State* co = lua_newthread(L);
    (void)co;
    // The thread object is a table with the coroutine in slot 1 and the record's address in slot
    // 2.
    lua_createtable(L, 2, 0);
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, 1);
    lua_rawgeti(L, LUA_REGISTRYINDEX, sThreadTableRef);
    lua_setmetatable(L, -2);
    lua_pushlightuserdata(L, context->mpRecord);
    lua_rawseti(L, -2, 2);
    // registry[record] = thread object
    lua_pushlightuserdata(L, context->mpRecord);
    // This entry keeps the object, and through slot 1 the coroutine, from being collected while
    // nothing else refers to them.
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    // registry[coroutine] = record
    lua_pushvalue(L, -2);
    // The reverse entry, by which GetCurrentScriptThread gets from a running coroutine to its
    // record.
    lua_pushlightuserdata(L, context->mpRecord);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

int RunCreateThread(lua_State* L)
{
    // The coroutine is made first in the body; it is read back from the thread object.
    return CreateThreadBody(L);
}

void DestroyThread(lua_State* L, ScriptThread* pThread)
{
    // Taken off the list first, so the address already counts as dead while the Lua side is
    // undone.
    ScriptThreadList::Get().Remove(pThread);
    if (L)
    {
        lua_checkstack(L, 4);
        lua_pushlightuserdata(L, pThread);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_istable(L, -1))
        {
            // The object stays on the stack after its registry entry is erased, so the coroutine
            // can still be read from slot 1 as the key of the second entry.
            lua_pushlightuserdata(L, pThread);
            lua_pushnil(L);
            lua_rawset(L, LUA_REGISTRYINDEX);
            lua_rawgeti(L, -1, 1);
            if (lua_isthread(L, -1))
            {
                lua_pushnil(L);
                lua_rawset(L, LUA_REGISTRYINDEX);
            }
            else
                lua_pop(L, 1);
            // A script may still hold the object. With slot 2 empty, ToScriptThread gives null for
            // it and not the freed address.
            lua_pushnil(L);
            lua_rawseti(L, -2, 2);
        }
        lua_pop(L, 1);
    }
    delete pThread;
}

lua_State* MainState()
{
    return ScriptManager::GetState();
}

} // namespace

// ---- sleep handlers ----

ScriptSleepHandlerValues::ScriptSleepHandlerValues(lua_State* L, int count)
{
    // The values are there from the start, so the handler is done at once and the thread takes
    // them at its next unpaused Update.
    mbDone = true;
    if (!L || count <= 0)
        return;
    const int top = lua_gettop(L);
    if (count > top)
        count = top;
    mValues.reserve(size_t(count));
    // Goes from the lowest value up to keep their order: with the top at 5 and a count of 2, slots
    // 4 and 5 are stored and then popped.
    for (int i = top - count + 1; i <= top; ++i)
        mValues.emplace_back(L, i);
    lua_pop(L, count);
}

void ScriptSleepHandlerValues::PushResults(lua_State* L)
{
    // The values were taken from a stack that held them, but the one they go back to may be fuller.
    if (!lua_checkstack(L, int(mValues.size()) + 1))
    {
        // Nothing is pushed in this case. ScriptThread::Update measures the stack before and
        // after, so it passes no arguments to the coroutine.
        ConsoleLogf(0, "ScriptError",
                    "A waiting script thread's %d values do not fit on the script stack: it resumes without them\n",
                    int(mValues.size()));
        return;
    }
    for (const LuaReference& value : mValues)
        value.Push(L);
}

// ---- thread table ----

void CreateScriptThreadTable(lua_State* L)
{
    lua_newtable(L);
    // The address is read before luaL_ref, which pops the table.
    spThreadTable = lua_topointer(L, -1);
    sThreadTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

void ReleaseScriptThreadTable(lua_State* L)
{
    if (L && sThreadTableRef != LUA_NOREF)
        luaL_unref(L, LUA_REGISTRYINDEX, sThreadTableRef);
    // Reset even when L is null, so Create and IsScriptThreadTable stop accepting a table of a
    // state that is gone.
    sThreadTableRef = LUA_NOREF;
    spThreadTable = nullptr;
}

// ---- records ----

ScriptThread::ScriptThread(lua_State* coroutine) : mpCoroutine(coroutine)
{
}

ScriptThread::~ScriptThread()
{
    ReleaseController();
    ScriptThreadList::Get().Remove(this);
}

ScriptThread* ScriptThread::Create(lua_State* L)
{
    if (!L || sThreadTableRef == LUA_NOREF)
        return nullptr;
    // The record is made before its coroutine, because its address is the registry key the body
    // needs. The coroutine is filled in after success.
    ScriptThread* pRecord = new ScriptThread(nullptr);
    CreateContext context{pRecord};
    const int top = lua_gettop(L);
    lua_pushcfunction(L, RunCreateThread);
    lua_pushlightuserdata(L, &context);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK)
    {
        lua_settop(L, top);
        // Undo what the body may have registered before it failed.
        lua_pushlightuserdata(L, pRecord);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_istable(L, -1))
        {
            // The coroutine is read from the object before the record's entry is erased, since
            // that entry is the way to it. Setting nil for a key that was not registered yet does
            // no harm.
            lua_rawgeti(L, -1, 1);
            if (lua_isthread(L, -1))
            {
                lua_pushnil(L);
                lua_rawset(L, LUA_REGISTRYINDEX);
            }
            else
                lua_pop(L, 1);
        }
        lua_pop(L, 1);
        lua_pushlightuserdata(L, pRecord);
        lua_pushnil(L);
        lua_rawset(L, LUA_REGISTRYINDEX);
        delete pRecord;
        return nullptr;
    }
    lua_settop(L, top);
    lua_pushlightuserdata(L, pRecord);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_rawgeti(L, -1, 1);
    // The pointer stays valid after the pop because the registry still holds the object that holds
    // the coroutine.
    pRecord->mpCoroutine = lua_tothread(L, -1);
    lua_pop(L, 2);
    // Listed last, so a pass or a count does not see a record without a coroutine.
    ScriptThreadList::Get().Append(pRecord);
    return pRecord;
}

void ScriptThread::ReleaseController()
{
    if (!mpController)
        return;
    void* pController = mpController;
    // Cleared before the hook runs, so a call that comes back here finds no controller and the
    // reference is dropped once.
    mpController = nullptr;
    const ScriptEngineHooks& hooks = ScriptManager::GetEngineHooks();
    if (hooks.ControllerAdjustRef)
        hooks.ControllerAdjustRef(pController, -1);
}

void ScriptThread::Kill()
{
    const uint32_t old = mFlags;
    // Set before any hook is called. If a callback fires during the removals below, EndWait sees
    // the stopped flag and does not resume the thread.
    mFlags |= eThreadStopped;
    const ScriptEngineHooks& hooks = ScriptManager::GetEngineHooks();
    if ((old & eThreadWaitController) && mpController)
    {
        // The probe lives on the stack for the length of this call and serves only for comparing.
        ThreadWaitCallback probe(this, ThreadWaitCallback::eController);
        if (hooks.ControllerRemoveEndCallback)
            hooks.ControllerRemoveEndCallback(mpController, &probe);
        ReleaseController();
    }
    if (mFlags & eThreadWaitHandler)
    {
        if (mpSleepHandler)
        {
            if (mpSleepHandler->mbDone)
                delete mpSleepHandler;
            else
            {
                // An unfinished handler is cancelled but not deleted; the pass keeps updating it
                // until it reports done, then frees it.
                mpSleepHandler->Cancel();
                ScriptThreadList::Get().mOrphans.push_back(mpSleepHandler);
            }
        }
        mpSleepHandler = nullptr;
    }
    if (mFlags & eThreadWaitDialog)
    {
        if (mDialogId != -1)
        {
            ThreadWaitCallback probe(this, ThreadWaitCallback::eDialog);
            if (hooks.DialogRemoveEndCallback)
                hooks.DialogRemoveEndCallback(mDialogId, &probe);
            mDialogId = -1;
        }
        if (mDlgId != -1)
        {
            ThreadWaitCallback probe(this, ThreadWaitCallback::eDlg);
            if (hooks.DlgRemoveEndCallback)
                hooks.DlgRemoveEndCallback(mDlgId, &probe);
            mDlgId = -1;
        }
    }
    if (mFlags & eThreadSleeping)
    {
        mSleepSeconds = 0.0f;
        mSleepFrame = 0;
    }
    if (mFlags & eThreadWaitNextFrame)
        mWaitFrame = 0;
    if (mFlags & eThreadWaitCallbacks)
        mWaitCallbackPass = 0;
    // With the wait bits gone, nothing is left for the pass or a callback to end. The record
    // itself stays until DestroyThread.
    mFlags &= ~uint32_t(eWaitMask);
}

void ScriptThread::Pause()
{
    // Pauses are counted, and the flag goes up with the first one.
    if (mPauseCount == 0)
        mFlags |= eThreadPaused;
    ++mPauseCount;
}

void ScriptThread::Wake()
{
    // Only the step from 1 to 0 lifts the pause. After two Pause calls the first Wake finds 2 and
    // returns; the second finds 1 and goes on.
    const int32_t before = mPauseCount--;
    if (before != 1)
        return;
    mFlags &= ~uint32_t(eThreadPaused);
    // The stopped flag is not asked: a killed thread that is woken runs on to its next yield
    // (it is still destroyed at the next pass).
    if (!(mFlags & eWaitMask))
    {
        // With no wait left the thread runs inside this call, before Wake returns. If a wait is
        // left, the thread stays suspended until that wait ends.
        ScriptManager::CollectGarbage(0);
        ResumeNow(MainState(), 0);
    }
}

void ScriptThread::ResumeNow(lua_State* L, int argumentCount)
{
    if (!L)
        return;
    ScriptManager::ResumeThread(L, this, argumentCount, 0, false);
}

void ScriptThread::SleepFor(float seconds)
{
    mSleepSeconds = seconds;
    // The frame is kept so that Update does not charge the sleep with the step of the frame it
    // began in.
    mSleepFrame = ScriptManager::GetFrameNumber();
    mFlags |= eThreadSleeping;
}

void ScriptThread::WaitForNextFrame()
{
    mWaitFrame = ScriptManager::GetFrameNumber();
    mFlags |= eThreadWaitNextFrame;
}

void ScriptThread::WaitForCallbacks()
{
    // Update compares this with the current count and ends the wait when another deferred pass has
    // been counted.
    mWaitCallbackPass = PropertySet::GetDeferredPassCount();
    mFlags |= eThreadWaitCallbacks;
}

void ScriptThread::SetWaiting()
{
    // No branch of Update ends this wait; ResumeWithValues does, or Kill.
    mFlags |= eThreadWaiting;
}

void ScriptThread::SetSleepHandler(ScriptSleepHandler* pHandler)
{
    // The thread owns its handler, so a replaced one is deleted; setting the same one again must
    // not free it.
    if (mpSleepHandler && mpSleepHandler != pHandler)
        delete mpSleepHandler;
    mpSleepHandler = pHandler;
    if (pHandler)
        mFlags |= eThreadWaitHandler;
    else
        mFlags &= ~uint32_t(eThreadWaitHandler);
}

bool ScriptThread::WaitOnController(void* pController)
{
    const ScriptEngineHooks& hooks = ScriptManager::GetEngineHooks();
    if (!pController || !hooks.ControllerAddEndCallback)
        return false;
    if (hooks.ControllerStoppedScene)
    {
        // Only reported: the wait is still set up, in case the scene's time runs again.
        if (const char* scene = hooks.ControllerStoppedScene(pController))
            ConsoleLogf(0, nullptr, "Waiting on controller %llu in scene %s, whose time scale is 0\n",
                        static_cast<unsigned long long>(hooks.ControllerName ? hooks.ControllerName(pController) : 0),
                        scene);
    }
    mFlags |= eThreadWaitController;
    if (mpController != pController)
    {
        // Waiting again on the same controller takes no second reference. For a new one, its
        // reference is taken before the old one is released.
        if (hooks.ControllerAdjustRef)
            hooks.ControllerAdjustRef(pController, 1);
        ReleaseController();
        mpController = pController;
    }
    hooks.ControllerAddEndCallback(pController, new ThreadWaitCallback(this, ThreadWaitCallback::eController));
    return true;
}

namespace {
// Hands a new end callback of that kind to the dialog system; false (nothing kept) when the
// id is none, the system is absent or it refuses the id.
template <class AddEndCallback>
bool AddDialogEndCallback(ScriptThread* pThread, AddEndCallback add, int32_t id, ThreadWaitCallback::Kind kind)
{
    if (id == -1 || !add)
        return false;
    ThreadWaitCallback* pCallback = new ThreadWaitCallback(pThread, kind);
    if (!add(id, pCallback))
    {
        // A refused callback still belongs to this function, so it is freed here.
        delete pCallback;
        return false;
    }
    return true;
}
} // namespace

bool ScriptThread::WaitOnDialog(int32_t id)
{
    if (!AddDialogEndCallback(this, ScriptManager::GetEngineHooks().DialogAddEndCallback, id,
                              ThreadWaitCallback::eDialog))
        return false;
    // Set only once the callback is accepted; otherwise the thread would wait for an end that is
    // not reported. Both dialog kinds share this flag but keep separate ids.
    mFlags |= eThreadWaitDialog;
    mDialogId = id;
    return true;
}

bool ScriptThread::WaitOnDlg(int32_t id)
{
    if (!AddDialogEndCallback(this, ScriptManager::GetEngineHooks().DlgAddEndCallback, id, ThreadWaitCallback::eDlg))
        return false;
    mFlags |= eThreadWaitDialog;
    mDlgId = id;
    return true;
}

void ScriptThread::OnControllerDone()
{
    const ScriptEngineHooks& hooks = ScriptManager::GetEngineHooks();
    if (mpController)
    {
        ThreadWaitCallback probe(this, ThreadWaitCallback::eController);
        if (hooks.ControllerRemoveEndCallback)
            hooks.ControllerRemoveEndCallback(mpController, &probe);
        // Let go before EndWait, since the resumed script may at once wait on another controller
        // and fill mpController again.
        ReleaseController();
    }
    EndWait(eThreadWaitController);
}

// A wait that ends by its callback resumes the thread at once unless it is paused.
void ScriptThread::EndWait(uint32_t waitFlag)
{
    // If the thread is paused, clearing the flag is all that happens here, and the Wake that lifts
    // the pause resumes it.
    mFlags &= ~waitFlag;
    if (!(mFlags & (eThreadPaused | eThreadStopped)))
    {
        ScriptManager::CollectGarbage(0);
        ResumeNow(MainState(), 0);
    }
}

namespace
{
// Takes the thread's end callback off a finished dialog of either kind (id -1: none).
void RemoveEndCallback(ScriptThread* pThread, int32_t& id, ThreadWaitCallback::Kind kind,
                       void (*remove)(int32_t id, const FunctionBase* pProbe))
{
    if (id == -1)
        return;
    ThreadWaitCallback probe(pThread, kind);
    if (remove)
        remove(id, &probe);
    // id refers to the thread's own field. It is reset before EndWait because the resumed script
    // may store a new id there.
    id = -1;
}
} // namespace

void ScriptThread::OnDialogDone()
{
    RemoveEndCallback(this, mDialogId, ThreadWaitCallback::eDialog, ScriptManager::GetEngineHooks().DialogRemoveEndCallback);
    EndWait(eThreadWaitDialog);
}

void ScriptThread::OnDlgDone()
{
    RemoveEndCallback(this, mDlgId, ThreadWaitCallback::eDlg, ScriptManager::GetEngineHooks().DlgRemoveEndCallback);
    EndWait(eThreadWaitDialog);
}

void ScriptThread::ResumeWithValues(lua_State* L, int count)
{
    mFlags &= ~uint32_t(eThreadWaiting);
    if (!L)
        return;
    // The count is held between 0 and what is on the stack, so the resume does not move values
    // that are not there.
    if (count < 0)
        count = 0;
    if (count > lua_gettop(L))
        count = lua_gettop(L);
    // As for a wake, the stopped flag is not asked.
    if (mFlags & eThreadPaused)
    {
        // A paused thread can't take the values now, so they are stored in a handler that is
        // already done. After the pause is lifted, the next Update pushes them as the results of
        // the script's yield.
        if (count > 0)
            SetSleepHandler(new ScriptSleepHandlerValues(L, count));
        return;
    }
    ScriptManager::CollectGarbage(0);
    ResumeNow(L, count);
}

void ScriptThread::Update(lua_State* L)
{
    int arguments = 0;
    // One wait is handled per pass, the handler before the others. When its flag is cleared, the
    // thread can be resumed further down in the same pass.
    if (mFlags & eThreadWaitHandler)
    {
        ScriptSleepHandler* pHandler = mpSleepHandler;
        // The handler's work goes on while the thread is paused; only the delivery of its results
        // waits.
        if (pHandler && !pHandler->mbDone)
            pHandler->Update();
        if (!(mFlags & eThreadPaused) && (!pHandler || pHandler->mbDone))
        {
            if (pHandler)
            {
                const int top = lua_gettop(L);
                pHandler->PushResults(L);
                // Measured and not assumed, because PushResults may push nothing.
                arguments = lua_gettop(L) - top;
                delete pHandler;
            }
            mpSleepHandler = nullptr;
            mFlags &= ~uint32_t(eThreadWaitHandler);
        }
    }
    else if (mFlags & eThreadSleeping)
    {
        // The step of the frame the sleep began in had passed before the call: a sleep begun
        // before this frame's pass, or by a thread the pass started, counts from the next frame,
        // as one begun by a thread the pass resumed does.
        if (ScriptManager::GetFrameNumber() != mSleepFrame)
            mSleepSeconds -= ScriptManager::GetFrameStep();
        // A sleep of 0.05 s begun in frame 10 with steps of 0.02 s has 0.03 left in frame 11, 0.01
        // in frame 12, and ends in frame 13.
        if (mSleepSeconds <= 0.0f)
        {
            mSleepSeconds = 0.0f;
            mFlags &= ~uint32_t(eThreadSleeping);
        }
    }
    else if (mFlags & eThreadWaitNextFrame)
    {
        if (ScriptManager::GetFrameNumber() != mWaitFrame)
        {
            mWaitFrame = 0;
            mFlags &= ~uint32_t(eThreadWaitNextFrame);
        }
    }
    else if (mFlags & eThreadWaitCallbacks)
    {
        if (PropertySet::GetDeferredPassCount() != mWaitCallbackPass)
        {
            mWaitCallbackPass = 0;
            mFlags &= ~uint32_t(eThreadWaitCallbacks);
        }
    }
    // A thread with no flags set, such as one that simply yielded, is not held and so runs once in
    // each pass.
    if (mFlags & eHoldMask)
    {
        // Values pushed for a resume that does not happen are removed, so the caller's stack stays
        // level.
        lua_pop(L, arguments);
        return;
    }
    ScriptManager::CollectGarbage(0);
    ResumeNow(L, arguments);
}

String ScriptThread::GetStatusText() const
{
    if (IsStopped())
        return String("stopped");
    String text;
    // The first matching wait gives the text, and a pause is added after it: a sleep of 1.5 s
    // paused twice reads "sleeping for 1.500000 seconds, paused (2)".
    if (mFlags & eWaitMask)
    {
        char buffer[96];
        if (mFlags & eThreadWaitController)
        {
            const ScriptEngineHooks& hooks = ScriptManager::GetEngineHooks();
            const uint64_t name = mpController && hooks.ControllerName ? hooks.ControllerName(mpController) : 0;
            std::snprintf(buffer, sizeof(buffer), "waiting on controller \"%llu\"", static_cast<unsigned long long>(name));
            text = buffer;
        }
        else if (mFlags & eThreadWaitDialog)
            text.assign("waiting on dialog");
        else if (mFlags & eThreadSleeping)
        {
            std::snprintf(buffer, sizeof(buffer), "sleeping for %f seconds", double(mSleepSeconds));
            text = buffer;
        }
        else if (mFlags & eThreadWaitHandler)
            text.assign("waiting on handler");
        else if (mFlags & eThreadWaiting)
            text.assign("waiting");
        else if (mFlags & eThreadWaitNextFrame)
            text.assign("waiting for next frame");
        else if (mFlags & eThreadWaitCallbacks)
            text.assign("waiting for callbacks");
        else
            text.assign("waiting on unknown condition");
    }
    if (mFlags & eThreadPaused)
    {
        if (!text.empty())
            text += ", ";
        char buffer[48];
        std::snprintf(buffer, sizeof(buffer), "paused (%d)", mPauseCount);
        text += buffer;
    }
    if (text.empty())
    {
        // With neither a wait nor a pause the coroutine's own status decides; a missing coroutine
        // reads as "error".
        const int status = mpCoroutine ? lua_status(mpCoroutine) : LUA_ERRRUN;
        if (status == LUA_YIELD)
            text = "yielded";
        else if (status == LUA_OK)
            text = "running";
        else
            text = "error";
    }
    return text;
}

void ScriptThread::PushObject(lua_State* L) const
{
    // Gives the one object made by Create, so repeated calls push the same table and scripts can
    // compare threads.
    lua_pushlightuserdata(L, const_cast<ScriptThread*>(this));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// ---- lookups and the per-frame pass ----

ScriptThread* ScriptThread::GetFirstThread()
{
    return ScriptThreadList::Get().mpHead;
}

bool IsLiveScriptThread(const ScriptThread* pThread)
{
    return pThread && ScriptThreadList::Get().mLive.count(pThread) != 0;
}

ScriptThread* GetCurrentScriptThread(lua_State* L)
{
    if (!L || L == ScriptManager::GetState())
        return nullptr;
    lua_pushthread(L);
    lua_rawget(L, LUA_REGISTRYINDEX);
    // A coroutine that a script made itself has no registry entry. The lookup then gives nil,
    // which becomes a null pointer and so no thread.
    ScriptThread* p = static_cast<ScriptThread*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return IsLiveScriptThread(p) ? p : nullptr;
}

bool IsScriptThreadTable(lua_State* L, int index)
{
    // lua_getmetatable pushes nothing when there is no metatable, so this return leaves the stack
    // as it was.
    if (!spThreadTable || !lua_istable(L, index) || !lua_getmetatable(L, index))
        return false;
    const bool isThread = lua_topointer(L, -1) == spThreadTable;
    lua_pop(L, 1);
    return isThread;
}

ScriptThread* ToScriptThread(lua_State* L, int index)
{
    if (!IsScriptThreadTable(L, index))
        return nullptr;
    lua_rawgeti(L, index, 2);
    // Slot 2 can be empty or changed by a script, so its type is checked here and the address is
    // looked up in the live set below.
    ScriptThread* p = lua_islightuserdata(L, -1) ? static_cast<ScriptThread*>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return IsLiveScriptThread(p) ? p : nullptr;
}

void UpdateScriptThreads(lua_State* L)
{
    ScriptThreadList& list = ScriptThreadList::Get();
    if (L)
    {
        // With A and B listed, a thread C started by A is reached in this same pass, because B's
        // next is C by then. One started by B, the last, is first visited in the next pass.
        ScriptThread* p = list.mpHead;
        while (p)
        {
            // Taken before handling: the thread may be destroyed, and new ones go to the tail.
            ScriptThread* next = p->GetNextThread();
            p->Update(L);
            // A resume may have destroyed threads further on (shutdown from a script).
            if (next && !IsLiveScriptThread(next))
                next = nullptr;
            // The record is looked up before IsStopped reads it, since its own resume may have
            // destroyed it.
            if (IsLiveScriptThread(p) && p->IsStopped())
                DestroyThread(L, p);
            p = next;
        }
    }
    // Outside the state check, so unfinished work is followed up even when there is no Lua state.
    for (auto it = list.mOrphans.begin(); it != list.mOrphans.end();)
    {
        ScriptSleepHandler* pHandler = *it;
        pHandler->Update();
        if (pHandler->mbDone)
        {
            delete pHandler;
            it = list.mOrphans.erase(it);
        }
        else
            ++it;
    }
}

void KillAllScriptThreads(lua_State* L)
{
    ScriptThreadList& list = ScriptThreadList::Get();
    ScriptThread* p = list.mpHead;
    while (p)
    {
        // Read before DestroyThread frees the record that holds the link.
        ScriptThread* next = p->GetNextThread();
        p->Kill();
        if (p->IsStopped())
            DestroyThread(L, p);
        p = next;
    }
}

int32_t GetNumExecutingScriptThreads()
{
    int32_t count = 0;
    for (ScriptThread* p = ScriptThreadList::Get().mpHead; p; p = p->GetNextThread())
    {
        // Killed threads stay listed until a pass destroys them, so they are skipped: with three
        // records and one killed this gives 2, while GetScriptThreadCount gives 3.
        if (!p->IsStopped())
            ++count;
    }
    return count;
}

int32_t GetScriptThreadCount()
{
    return ScriptThreadList::Get().mCount;
}

int32_t GetOrphanSleepHandlerCount()
{
    return int32_t(ScriptThreadList::Get().mOrphans.size());
}

void SetCurrentThreadSleepHandler(lua_State* L, ScriptSleepHandler* pHandler)
{
    // The handler is taken over in each case. Without a script thread there is nothing to resume,
    // so its results are dropped.
    if (ScriptThread* p = GetCurrentScriptThread(L))
        p->SetSleepHandler(pHandler);
    else if (pHandler && pHandler->mbDone)
        delete pHandler;
    else if (pHandler)
    {
        // Work may still write into it: keep it until it is done.
        pHandler->Cancel();
        ScriptThreadList::Get().mOrphans.push_back(pHandler);
    }
}

void WaitOnControllerCurrentThread(lua_State* L, void* pController)
{
    // Outside a script thread the call has no effect. If the wait is refused, no flag is set, and
    // a thread that yields anyway is not held by it in the next pass.
    if (ScriptThread* p = GetCurrentScriptThread(L))
        p->WaitOnController(pController);
}

void WaitOnDialogCurrentThread(lua_State* L, int32_t id)
{
    if (ScriptThread* p = GetCurrentScriptThread(L))
        p->WaitOnDialog(id);
}

void WaitOnDlgCurrentThread(lua_State* L, int32_t id)
{
    if (ScriptThread* p = GetCurrentScriptThread(L))
        p->WaitOnDlg(id);
}
