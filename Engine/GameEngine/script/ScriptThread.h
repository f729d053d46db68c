#pragma once
// Script threads: coroutines of the main script state, each owned by a ScriptThread record that
// remembers why it is suspended. The script manager resumes them once per frame on the main
// thread; some waits end inside an engine callback instead. No locks: main thread only.
#include <cstdint>
#include <vector>

#include "core/String.h"
#include "core/WeakPtr.h"
#include "script/ScriptReferences.h"

struct lua_State;

// Something a thread can wait on; done once its work has finished.
class ScriptSleepHandler
{
public:
    ScriptSleepHandler() = default;
    ScriptSleepHandler(const ScriptSleepHandler&) = delete;
    ScriptSleepHandler& operator=(const ScriptSleepHandler&) = delete;
    virtual ~ScriptSleepHandler() = default;
    // Once per frame while not done.
    virtual void Update() {}
    // The waiting thread was killed first; the handler stays alive until it is done.
    virtual void Cancel() {}
    // The values the thread's resume hands back to the script.
    virtual void PushResults(lua_State*) {}

    bool mbDone = false;
};

// Holds the top values of a stack until the thread may take them; done from the start.
class ScriptSleepHandlerValues : public ScriptSleepHandler
{
public:
    ScriptSleepHandlerValues(lua_State* L, int count);
    void PushResults(lua_State* L) override;

private:
    std::vector<LuaReference> mValues;
};

class ScriptThread : public WeakPointerID
{
public:
    enum : uint32_t
    {
        eThreadPaused = 0x2,
        eThreadStopped = 0x4,
        eThreadWaiting = 0x10,
        eThreadSleeping = 0x20,
        eThreadWaitController = 0x40,
        eThreadWaitDialog = 0x80,
        eThreadWaitHandler = 0x100,
        eThreadWaitNextFrame = 0x200,
        eThreadWaitCallbacks = 0x400,
        eThreadNoSleep = 0x1000,
        eWaitMask = 0x7F0,
        eHoldMask = 0x7F6,
    };

    // Makes the coroutine, the thread object and the registry entries in one protected call;
    // null (and nothing left behind) when that fails.
    static ScriptThread* Create(lua_State* L);
    ~ScriptThread() override;
    ScriptThread(const ScriptThread&) = delete;
    ScriptThread& operator=(const ScriptThread&) = delete;

    // Sets stopped and ends every wait; the record goes at the next per-frame pass.
    void Kill();
    void Pause();
    void Wake();
    bool IsStopped() const { return (mFlags & eThreadStopped) != 0; }
    bool IsRunnable() const { return (mFlags & eHoldMask) == 0; }

    // Waits; the calling script function yields after setting one up.
    void SleepFor(float seconds);
    void WaitForNextFrame();
    void WaitForCallbacks();
    void SetWaiting();
    // Takes ownership of the handler.
    void SetSleepHandler(ScriptSleepHandler* pHandler);
    // A playback controller (an object of the animation area, reached through the engine
    // hooks). False when nothing was set up.
    bool WaitOnController(void* pController);
    // Dialog instances by id: legacy and node-graph. False when no live instance has the id.
    bool WaitOnDialog(int32_t id);
    bool WaitOnDlg(int32_t id);
    void OnControllerDone();
    void OnDialogDone();
    void OnDlgDone();
    // Ends a SetWaiting wait with the top count values of the state.
    void ResumeWithValues(lua_State* L, int count);

    // One pass of the per-frame update for this thread.
    void Update(lua_State* L);
    String GetStatusText() const;
    void PushObject(lua_State* L) const;
    lua_State* GetCoroutine() const { return mpCoroutine; }
    uint32_t GetFlags() const { return mFlags; }
    void SetFlag(uint32_t flag, bool on) { mFlags = on ? (mFlags | flag) : (mFlags & ~flag); }
    int32_t GetPauseCount() const { return mPauseCount; }
    float GetSleepSeconds() const { return mSleepSeconds; }
    void* GetController() const { return mpController; }
    ScriptSleepHandler* GetSleepHandler() const { return mpSleepHandler; }
    ScriptThread* GetNextThread() const { return mpNext; }
    // The first thread of the list (in order of creation).
    static ScriptThread* GetFirstThread();

private:
    friend struct ScriptThreadList;
    explicit ScriptThread(lua_State* coroutine);
    void ResumeNow(lua_State* L, int argumentCount);
    void EndWait(uint32_t waitFlag);
    void ReleaseController();

    ScriptThread* mpPrev = nullptr;
    ScriptThread* mpNext = nullptr;
    lua_State* mpCoroutine = nullptr;
    uint32_t mFlags = 0;
    int32_t mPauseCount = 0;
    void* mpController = nullptr;
    float mSleepSeconds = 0.0f;
    // The frame a sleep began in: that frame's step was time before the sleep.
    int32_t mSleepFrame = 0;
    int32_t mDlgId = -1;
    int32_t mDialogId = -1;
    ScriptSleepHandler* mpSleepHandler = nullptr;
    int32_t mWaitFrame = 0;
    int32_t mWaitCallbackPass = 0;
};

ScriptThread* GetCurrentScriptThread(lua_State* L);
ScriptThread* ToScriptThread(lua_State* L, int index);
// Whether the value is a thread object (live or stopped).
bool IsScriptThreadTable(lua_State* L, int index);
// True for a record that exists now.
bool IsLiveScriptThread(const ScriptThread* pThread);
void UpdateScriptThreads(lua_State* L);
// Kills every thread and destroys the stopped ones; with no state only the records go.
void KillAllScriptThreads(lua_State* L);
int32_t GetNumExecutingScriptThreads();
int32_t GetScriptThreadCount();
int32_t GetOrphanSleepHandlerCount();
void SetCurrentThreadSleepHandler(lua_State* L, ScriptSleepHandler* pHandler);
void WaitOnControllerCurrentThread(lua_State* L, void* pController);
void WaitOnDialogCurrentThread(lua_State* L, int32_t id);
void WaitOnDlgCurrentThread(lua_State* L, int32_t id);

// The thread table (metatable of thread objects), made and dropped with the script state.
void CreateScriptThreadTable(lua_State* L);
void ReleaseScriptThreadTable(lua_State* L);
