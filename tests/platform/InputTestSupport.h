/*
 * Supplies the doubles and the setup that input tests share: a script host that logs calls, a
 * picker with fixed squares, and a fixture that swaps in a headless window backend. Tests feed
 * events to that backend, call Pump to carry them into the engine, and read the result through
 * Queued. The input and window state is process-wide, so the fixture resets it both before it
 * starts and when it ends.
 */
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Host/window/HeadlessWindowBackend.h"
#include "Host/window/WindowBackendFactory.h"
#include "core/WeakPtr.h"
#include "platform/Cursor.h"
#include "platform/GameLoop.h"
#include "platform/GameWindow.h"
#include "platform/GameWindow_PC.h"
#include "platform/InputMapper.h"
#include "platform/PlatformInput.h"
#include "platform/TextEntry.h"

// A script runtime that records what the input mappers ask of it.
struct RecordingScriptHost : InputScriptHost
{
    struct Call
    {
        std::string mWhat; // "function" or "method"
        int32_t mReference = 0;
        std::string mName;
        InputScriptEvent mEvent;
    };
    std::vector<std::string> mGlobals; // index + 1 is the reference
    std::vector<int32_t> mReleased;
    std::vector<Call> mCalls;
    std::vector<std::string> mLookups;
    // Runs inside each call, after it was recorded.
    std::function<void(const Call&)> mOnCall;

    // Logs each name, found or not, then returns 100 plus its index: with mGlobals {"a", "b"}, "b"
    // gives 101. An unknown name gives 0, which no entry can have.
    int32_t RefGlobal(const String& name) override
    {
        mLookups.push_back(name.c_str());
        for (size_t i = 0; i < mGlobals.size(); ++i)
            if (mGlobals[i] == name.c_str())
                return static_cast<int32_t>(100 + i);
        return 0;
    }
    void ReleaseReference(int32_t reference) override { mReleased.push_back(reference); }
    void CallFunction(int32_t reference, const InputScriptEvent& event) override
    {
        // Turns the reference back into its index, so it must be one that RefGlobal returned for a
        // name still in mGlobals.
        Record({"function", reference, mGlobals[static_cast<size_t>(reference - 100)], event});
    }
    void CallHandlerMethod(int32_t handler, const String& name, const InputScriptEvent& event) override
    {
        Record({"method", handler, name.c_str(), event});
    }
    void Record(const Call& call)
    {
        mCalls.push_back(call);
        // Passes the caller's object, not the element in mCalls, so a callback that causes further
        // calls keeps a valid argument when the vector grows.
        if (mOnCall)
            mOnCall(call);
    }
};

// An agent stand-in: agents travel as weak-pointer identities.
struct TestAgent : WeakPointerID
{
    explicit TestAgent(std::string name) : mName(std::move(name)) {}
    std::string mName;
};

inline String TestAgentName(WeakPointerID* agent)
{
    // The cast is unchecked: it holds only for a non-null TestAgent.
    return String(static_cast<TestAgent*>(agent)->mName);
}

// Picks the agent whose square (x, y, x + 10, y + 10) holds the point.
struct SquarePicker : GameWindowPicker
{
    struct Entry
    {
        TestAgent* mAgent;
        int32_t mX, mY;
    };
    std::vector<Entry> mEntries;
    int32_t mPicks = 0;

    // Upper edges are exclusive: a square at (20, 30) holds (29, 39) but not (30, 39). Where
    // squares overlap, the earlier entry wins.
    WeakPointerID* PickAgent(int32_t x, int32_t y, int32_t, const void*) override
    {
        ++mPicks;
        for (const Entry& e : mEntries)
            if (x >= e.mX && x < e.mX + 10 && y >= e.mY && y < e.mY + 10)
                return e.mAgent;
        return nullptr;
    }
    WeakPointerID* PickAgentAtLogical(float, float, const void*) override { return nullptr; }
    // Goes through PickAgent, so it raises mPicks too, and an agent under an earlier entry's
    // square is not hit there.
    bool HitTest(WeakPointerID* agent, int32_t x, int32_t y) override { return PickAgent(x, y, 1, nullptr) == agent; }
    bool HitTestLogical(WeakPointerID*, float, float) override { return false; }
};

// Every process-wide input and window state back to the start, on a fresh headless backend.
class InputWindowFixture
{
public:
    InputWindowFixture()
    {
        Reset();
        auto backend = std::make_unique<Host::HeadlessWindowBackend>();
        mBackend = backend.get();
        mPrevious = Host::ReplaceWindowBackend(std::move(backend));
    }
    // The window was built on *mBackend, so it is deleted while that backend is still installed.
    ~InputWindowFixture()
    {
        delete mWindow;
        Reset();
        Host::ReplaceWindowBackend(std::move(mPrevious));
    }

    static void Reset()
    {
        InputMapper::ResetForTests();
        ResetPlatformInputForTests();
        DestroyAllCursors();
        GameWindow::ResetForTests();
        ResetTextBoxForTests();
        SetInputScriptHost(nullptr);
        SetInputAgentNameFunction(nullptr);
        SetApplicationActive(false);
        Application::ResetForTests();
    }

    // The game window, shown and active, with cursor 0 and the platform input mapper.
    GameWindow_WTL& OpenWindow()
    {
        mWindow = new GameWindow_WTL(*mBackend);
        mWindow->Show(Host::SW_SHOWNORMAL);
        EnsureFirstCursor();
        CreatePlatformInputMapper();
        Pump();
        return *mWindow;
    }

    void Pump()
    {
        GameWindowMessageSource source;
        source.PumpMessages();
    }

    // Leaves the events in the queue; position and controller must be read from InputMapper
    // itself.
    std::vector<std::pair<int32_t, int32_t>> Queued() const
    {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int32_t i = 0; i < InputMapper::GetQueuedEventCount(); ++i)
            out.emplace_back(InputMapper::GetQueuedEvent(i)->mKey, InputMapper::GetQueuedEvent(i)->mType);
        return out;
    }

    Host::HeadlessWindowBackend* mBackend = nullptr;
    GameWindow_WTL* mWindow = nullptr;
    std::unique_ptr<Host::WindowBackend> mPrevious;
};
