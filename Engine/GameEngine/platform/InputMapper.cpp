/*
 * Names input codes, queues input events and delivers them to the active input mappers. QueueEvent
 * adds to one process-wide queue, and UpdateAll, run once per frame on the main thread, gathers
 * device input, takes in newly activated mappers, adds rollover events and offers every queued
 * event to each active mapper. A mapper compares code and type with its mappings and calls script
 * handlers or a global script function, then native callbacks. Handlers may edit mappings, switch
 * mappers or queue events during delivery, and the loops here are built to allow that.
 */
#include "platform/InputMapper.h"

#include <cstring>
#include <new>

#include "core/Seams.h"
#include "core/CallbackList.h"
#include "core/FunctionBase.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "platform/Cursor.h"
#include "platform/GameWindow.h"
#include "platform/PlatformInput.h"

// ---- input code names ----

namespace
{
struct CodeName
{
    int32_t mCode;
    const char* mName;
};

// Codes that lie outside the contiguous ranges handled in GetInputCodeBaseName. The search is
// linear and the first match wins, so a code should stand here once.
constexpr CodeName kCodeNames[] = {
    {0, "None"}, {8, "Backspace"}, {9, "Tab"}, {12, "Clear"}, {13, "Return"}, {16, "Shift"}, {17, "Control"},
    {18, "Alt"}, {19, "Pause"}, {20, "Caps Lock"}, {27, "Escape"}, {32, "Space Bar"}, {33, "Page Up"},
    {34, "Page Down"}, {35, "End"}, {36, "Home"}, {37, "Left"}, {38, "Up"}, {39, "Right"}, {40, "Down"},
    {42, "Print Screen"}, {44, "Snapshot"}, {45, "Insert"}, {46, "Delete"}, {47, "Delp"},
    {91, "Left Windows"}, {92, "Right Windows"}, {93, "Application"},
    {106, "NumberPad *"}, {107, "NumberPad +"}, {109, "NumberPad -"}, {110, "NumberPad ."}, {111, "NumberPad /"},
    {144, "Num Lock"}, {145, "Scroll Lock"}, {146, "Android Back"},
    {160, "Left Shift"}, {161, "Right Shift"}, {162, "Left Control"}, {163, "Right Control"}, {164, "Left Menu"},
    {165, "Right Menu"}, {186, "Colon"}, {187, "Equals"}, {188, "Comma"}, {189, "Minus"}, {190, "Period"},
    {191, "Slash"}, {192, "Tilde"}, {219, "Left Bracket"}, {220, "Backslash"}, {221, "Right Bracket"},
    {222, "Quote"}, {256, "Enter"},
    {524, "D-Pad Up"}, {525, "D-Pad Down"}, {526, "D-Pad Right"}, {527, "D-Pad Left"},
    {768, "Abstract Confirm"}, {769, "Abstract Cancel"}, {770, "Mouse Middle Button"}, {771, "Mouse X Button"},
    {772, "Mouse Double Left Button"}, {784, "Mouse Move"}, {800, "Mouse Rollover"}, {801, "Mouse Wheel Up"},
    {802, "Mouse Wheel Down"}, {816, "Mouse Left Button"}, {817, "Mouse Right Button"},
    {1024, "Left stick move"}, {1025, "Right stick move"}, {1026, "Trigger move"},
    {1280, "Gesture 2-Touch Single Tap"}, {1281, "Gesture 2-Touch Double Tap"},
    {1296, "Gesture 1-Touch Swipe Left"}, {1297, "Gesture 1-Touch Swipe Up"}, {1298, "Gesture 1-Touch Swipe Right"},
    {1299, "Gesture 1-Touch Swipe Down"}, {1300, "Gesture 2-Touches Swipe Left"},
    {1301, "Gesture 2-Touches Swipe Up"}, {1302, "Gesture 2-Touches Swipe Right"},
    {1303, "Gesture 2-Touches Swipe Down"}, {1304, "2-Touches Down"}, {1305, "3-Touches Down"},
};

// This and the four name arrays after it are indexed by code minus the start of a range, so their
// order and length must match the bounds tested in GetInputCodeBaseName.
constexpr const char* kDigitNames[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
constexpr const char* kLetterNames[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                        "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
constexpr const char* kNumberPadNames[] = {"NumberPad 0", "NumberPad 1", "NumberPad 2", "NumberPad 3",
                                           "NumberPad 4", "NumberPad 5", "NumberPad 6", "NumberPad 7",
                                           "NumberPad 8", "NumberPad 9"};
constexpr const char* kFunctionNames[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
constexpr const char* kButtonNames[] = {"Button 0", "Button 1", "Button 2", "Button 3", "Button 4", "Button 5",
                                        "Button 6", "Button 7", "Button 8", "Button 9", "Button 10", "Button 11"};
constexpr const char kUnknownName[] = " - UNKNOWN - ";
} // namespace

// Tries the contiguous ranges first, then the table. Code 98 lies in 96 to 105 and gives entry 2,
// "NumberPad 2". The result is a static string and is not null, even for an unknown code.
const char* GetInputCodeBaseName(int32_t code)
{
    if (code >= 48 && code <= 57)
        return kDigitNames[code - 48];
    if (code >= 65 && code <= 90)
        return kLetterNames[code - 65];
    if (code >= 96 && code <= 105)
        return kNumberPadNames[code - 96];
    if (code >= 112 && code <= 123)
        return kFunctionNames[code - 112];
    if (code >= 512 && code <= 523)
        return kButtonNames[code - 512];
    for (const CodeName& entry : kCodeNames)
        if (entry.mCode == code)
            return entry.mName;
    return kUnknownName;
}

// Appends the platform's own names for the code in parentheses, separated by commas. Without a
// platform mapper, or with no platform codes for it, the base name stands alone.
String GetInputCodeName(int32_t code)
{
    String name(GetInputCodeBaseName(code));
    PlatformInputMapper* platform = GetPlatformInputMapper();
    if (!platform)
        return name;
    const DArray<int> codes = platform->GetPlatformCodes(code);
    if (codes.GetSize() == 0)
        return name;
    name += " (";
    for (int32_t i = 0; i < codes.GetSize(); ++i)
    {
        if (i > 0)
            name += ", ";
        name += GetPlatformInputCodeName(codes[i]).c_str();
    }
    name += ")";
    return name;
}

// ---- seams ----

namespace
{
// Null until a host is set; events then reach native callbacks but no script.
InputScriptHost* sScriptHost = nullptr;
InputAgentNameFunction sAgentName = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sInputMapperSeams("InputMapper", {
    SEAM_VARIABLE("SetInputAgentNameFunction", sAgentName),
});
} // namespace

void SetInputScriptHost(InputScriptHost* host)
{
    sScriptHost = host;
}

InputScriptHost* GetInputScriptHost()
{
    return sScriptHost;
}

void SetInputAgentNameFunction(InputAgentNameFunction function)
{
    sAgentName = function;
}

String GetInputAgentName(WeakPointerID* agent)
{
    // An empty string stands for no agent as well as for no name function.
    return agent && sAgentName ? sAgentName(agent) : String();
}

// ---- mapper lists and the queue ----

struct InputMapper::List
{
    int32_t mCount = 0;
    InputMapper* mpHead = nullptr;
    InputMapper* mpTail = nullptr;
    // The mapper a dispatch walk goes to next; moved on when that one leaves the list.
    InputMapper* mpWalkNext = nullptr;

    // Membership is read from the mapper's own back pointer, which works because a mapper has one
    // pair of links and so can be in one list at a time.
    bool Contains(const InputMapper* mapper) const { return mapper->mpList == this; }

    // Overwrites the links without looking at them, so the mapper must already be out of any list.
    void Append(InputMapper* mapper)
    {
        mapper->mpPrev = mpTail;
        mapper->mpNext = nullptr;
        if (mpTail)
            mpTail->mpNext = mapper;
        else
            mpHead = mapper;
        mpTail = mapper;
        mapper->mpList = this;
        ++mCount;
    }

    // Does nothing for a mapper that is in another list or none, so callers may remove from both
    // lists without asking which one holds it.
    void Remove(InputMapper* mapper)
    {
        if (mapper->mpList != this)
            return;
        // Must come before the links are cleared below, or a dispatch walk in progress would lose
        // its place.
        if (mpWalkNext == mapper)
            mpWalkNext = mapper->mpNext;
        if (mapper->mpPrev)
            mapper->mpPrev->mpNext = mapper->mpNext;
        else
            mpHead = mapper->mpNext;
        if (mapper->mpNext)
            mapper->mpNext->mpPrev = mapper->mpPrev;
        else
            mpTail = mapper->mpPrev;
        mapper->mpPrev = nullptr;
        mapper->mpNext = nullptr;
        mapper->mpList = nullptr;
        --mCount;
    }

    // Walks from the head; a negative index or one past the end gives null.
    InputMapper* At(int32_t index) const
    {
        InputMapper* m = mpHead;
        for (int32_t i = 0; m && i < index; ++i)
            m = m->mpNext;
        return index >= 0 ? m : nullptr;
    }
};

namespace
{
struct InputState
{
    // Mappers that receive events, in the order in which they were taken in.
    InputMapper::List mActive;
    // Mappers switched on since the last UpdateAll. They wait here, so one activated by a handler
    // gets no event of the pass in progress.
    InputMapper::List mPending;
    // The agent under the pointer at the last check. Held weakly, so it does not keep the agent
    // alive.
    WeakPtr<WeakPointerID> mRolloverAgent;
    DCArray<InputMapper::RawEvent> mQueue;
    bool mInputOn = false;
};

InputState& InputMapperState()
{
    static InputState* sState = new InputState(); // main-thread state that lives to the process end
    return *sState;
}

void DestroyQueuedEvents()
{
    DCArray<InputMapper::RawEvent>& queue = InputMapperState().mQueue;
    // The storage stays for the next frame, so steady input causes no allocation.
    for (int32_t i = 0; i < queue.mSize; ++i)
        queue.mpStorage[i].~RawEvent();
    // The destroyed slots must stop counting as elements, or they would be destroyed a second
    // time.
    queue.mSize = 0;
}

// Cuts a function name at a parenthesis: the first or the last one.
String CutAtParenthesis(const String& name, bool last)
{
    const char* text = name.c_str();
    // For "Run(a)(b)" the first parenthesis leaves "Run" and the last leaves "Run(a)".
    const char* at = last ? std::strrchr(text, '(') : std::strchr(text, '(');
    if (!at)
        return name;
    return String(text, at);
}

// Puts the agent's name in place of the first marker: "On<AGENT>Use" with an agent named "Big
// Door" becomes "OnBig_DoorUse". Without a marker or an agent the name comes back unchanged,
// blanks included.
String ReplaceAgentMarker(const String& name, WeakPointerID* agent)
{
    static constexpr char kMarker[] = "<AGENT>";
    const char* text = name.c_str();
    const char* at = std::strstr(text, kMarker);
    if (!at || !agent)
        return name;
    String result(text, at);
    result += GetInputAgentName(agent).c_str();
    // sizeof counts the terminating zero, so one less skips exactly the marker.
    result += at + sizeof(kMarker) - 1;
    // Script names have no blanks: the agent's and the rest of the name's become underscores.
    String cleaned;
    for (size_t i = 0; i < result.size(); ++i)
        cleaned += result[i] == ' ' ? '_' : result[i];
    return cleaned;
}

void ReleaseScriptReference(int32_t reference)
{
    // 0 means not resolved, and -1 is likewise not a callable reference: HandleEvent skips it too.
    if (reference != 0 && reference != -1 && sScriptHost)
        sScriptHost->ReleaseReference(reference);
}

// Cursor 0's position relative to the window resolution.
void CursorZeroNormalised(float& x, float& y)
{
    const Vector2 p = GetCursorNormalisedPosition(0);
    x = p.x;
    y = p.y;
}
} // namespace

// ---- EventMapping ----

InputMapper::EventMapping::EventMapping(const EventMapping& other)
    : mInputCode(other.mInputCode), mEvent(other.mEvent), mScriptFunction(other.mScriptFunction),
      mControllerIndexOverride(other.mControllerIndexOverride)
{
}

// Copies what describes the mapping but not the resolved reference or the callback list. Each
// mapping owns those two alone, and sharing them would release them twice. The copy looks its
// function up again when it is next needed.
InputMapper::EventMapping& InputMapper::EventMapping::operator=(const EventMapping& other)
{
    if (this == &other)
        return *this;
    ReleaseResolvedFunction();
    delete mpCallbacks;
    mpCallbacks = nullptr;
    mInputCode = other.mInputCode;
    mEvent = other.mEvent;
    mScriptFunction = other.mScriptFunction;
    mControllerIndexOverride = other.mControllerIndexOverride;
    return *this;
}

// Takes over the reference and the callback list. The source is emptied so that its destructor has
// nothing left to release.
InputMapper::EventMapping::EventMapping(EventMapping&& other) noexcept
    : mInputCode(other.mInputCode), mEvent(other.mEvent), mScriptFunction(other.mScriptFunction),
      mControllerIndexOverride(other.mControllerIndexOverride), mResolvedFunction(other.mResolvedFunction),
      mpCallbacks(other.mpCallbacks)
{
    other.mResolvedFunction = 0;
    other.mpCallbacks = nullptr;
}

InputMapper::EventMapping& InputMapper::EventMapping::operator=(EventMapping&& other) noexcept
{
    if (this == &other)
        return *this;
    // The target's own reference and callbacks go first, since the assignments below overwrite the
    // only pointers to them.
    ReleaseResolvedFunction();
    delete mpCallbacks;
    mInputCode = other.mInputCode;
    mEvent = other.mEvent;
    mScriptFunction = other.mScriptFunction;
    mControllerIndexOverride = other.mControllerIndexOverride;
    mResolvedFunction = other.mResolvedFunction;
    mpCallbacks = other.mpCallbacks;
    other.mResolvedFunction = 0;
    other.mpCallbacks = nullptr;
    return *this;
}

InputMapper::EventMapping::~EventMapping()
{
    ReleaseResolvedFunction();
    delete mpCallbacks;
}

void InputMapper::EventMapping::ReleaseResolvedFunction()
{
    ReleaseScriptReference(mResolvedFunction);
    // Back to 0, so that a second release does nothing and HandleEvent resolves the name anew.
    mResolvedFunction = 0;
}

int32_t InputMapper::EventMapping::GetCallbackCount() const
{
    return mpCallbacks ? mpCallbacks->Count() : 0;
}

// ---- InputMapper ----

InputMapper::InputMapper(const InputMapper& other) : mName(other.mName), mMappedEvents(other.mMappedEvents)
{
}

// Takes over the name and the mappings alone. Active state, list membership, handlers and owner
// belong to this object and stay as they are.
InputMapper& InputMapper::operator=(const InputMapper& other)
{
    if (this != &other)
    {
        mName = other.mName;
        mMappedEvents = other.mMappedEvents;
    }
    return *this;
}

InputMapper::~InputMapper()
{
    // Takes the mapper out of its list, moves a running dispatch walk past it and gives back the
    // owner's lock, so it must run while mpOwner is still set.
    SetActive(false);
    // A mapper that was never active may still hold handlers given to it directly.
    DropHandlers(true);
    mpOwner = nullptr;
}

void InputMapper::ReleaseAllResolvedFunctions()
{
    for (EventMapping& mapping : mMappedEvents)
        mapping.ReleaseResolvedFunction();
}

// With release false the references are forgotten without telling the script host, for the time
// when the script state may be gone.
void InputMapper::DropHandlers(bool release)
{
    if (release)
        for (int reference : mHandlers)
            ReleaseScriptReference(reference);
    mHandlers.clear();
}

void InputMapper::SetActive(bool active)
{
    // A repeated call must stop here: the owner's lock count goes up once per activation and down
    // once per deactivation, and has to stay balanced.
    if (mbActive == active)
        return;
    // Done in both directions, so a mapper switched on again looks its functions up by name and
    // does not call one from an earlier activation.
    ReleaseAllResolvedFunctions();
    mbActive = active;
    InputState& s = InputMapperState();
    if (active)
    {
        // The lock keeps the owning resource from being unloaded while a list points at the
        // mapper.
        if (mpOwner)
            mpOwner->AdjustLockCount(1);
        s.mActive.Remove(this);
        // mbActive is already true while the mapper waits here; UpdateAll moves it to the active
        // list.
        if (!s.mPending.Contains(this))
            s.mPending.Append(this);
    }
    else
    {
        // Switching off also gives up the handlers, so they must be added again after a later
        // SetActive(true).
        DropHandlers(true);
        if (mpOwner)
            mpOwner->AdjustLockCount(-1);
        s.mActive.Remove(this);
        s.mPending.Remove(this);
    }
}

// Takes over the reference, which is released when the handler is removed or dropped. The first
// handler switches the mapper on; adding one that is already present leaves the set unchanged.
void InputMapper::AddHandler(int32_t reference)
{
    mHandlers.insert(reference);
    if (mHandlers.size() == 1)
        SetActive(true);
}

// A reference that is not in the set is ignored and not released. Removing the last handler
// switches the mapper off.
void InputMapper::RemoveHandler(int32_t reference)
{
    auto it = mHandlers.find(reference);
    if (it == mHandlers.end())
        return;
    mHandlers.erase(it);
    ReleaseScriptReference(reference);
    if (mHandlers.empty())
        SetActive(false);
}

void InputMapper::AddEvent(int32_t inputCode, int32_t eventType, const String& scriptFunction, int32_t controllerOverride)
{
    EventMapping mapping;
    mapping.mInputCode = inputCode;
    mapping.mEvent = eventType;
    mapping.mScriptFunction = scriptFunction;
    mapping.mControllerIndexOverride = controllerOverride;
    // The name is stored as given; the cut at a parenthesis is made by the SetScriptFunction
    // methods.
    mMappedEvents.Add(mapping);
}

// Takes ownership of the function whether or not the mapping could be added.
void InputMapper::AddEvent(int32_t inputCode, int32_t eventType, FunctionBase* function, int32_t controllerOverride)
{
    const int32_t before = mMappedEvents.GetSize();
    AddEvent(inputCode, eventType, String(), controllerOverride);
    // An unchanged size means that Add failed, so no mapping is there to own the function.
    if (mMappedEvents.GetSize() == before)
    {
        delete function;
        return;
    }
    // The new mapping is the last one, and its index equals the size before the add.
    AddEventCallback(before, function);
}

void InputMapper::DeleteEvent(int32_t index)
{
    const int32_t size = mMappedEvents.GetSize();
    if (index < 0 || index >= size)
        return;
    EventMapping* storage = mMappedEvents.GetData();
    // Later mappings move down with their references and callbacks.
    for (int32_t i = index; i < size - 1; ++i)
        storage[i] = static_cast<EventMapping&&>(storage[i + 1]);
    // After the moves this slot owns nothing; when the last mapping itself is deleted, its
    // reference and callbacks are released here. Deleting index 1 of 4 moves 2 to 1 and 3 to 2,
    // then destroys slot 3.
    storage[size - 1].~EventMapping();
    mMappedEvents.mSize = size - 1;
}

// Destroying each mapping releases its reference and callbacks; the storage is kept for later
// additions.
void InputMapper::ClearEvents()
{
    EventMapping* storage = mMappedEvents.GetData();
    for (int32_t i = 0; i < mMappedEvents.GetSize(); ++i)
        storage[i].~EventMapping();
    mMappedEvents.mSize = 0;
}

// Null for an index out of range. The setters below rely on this as their range check, so a bad
// index makes them do nothing.
const InputMapper::EventMapping* InputMapper::GetEvent(int32_t index) const
{
    if (index < 0 || index >= mMappedEvents.GetSize())
        return nullptr;
    return &mMappedEvents[index];
}

void InputMapper::SetInputCode(int32_t index, int32_t code)
{
    if (EventMapping* m = const_cast<EventMapping*>(GetEvent(index)))
        m->mInputCode = code;
}

void InputMapper::SetEventType(int32_t index, int32_t type)
{
    if (EventMapping* m = const_cast<EventMapping*>(GetEvent(index)))
        m->mEvent = type;
}

void InputMapper::SetControllerIndexOverride(int32_t index, int32_t value)
{
    if (EventMapping* m = const_cast<EventMapping*>(GetEvent(index)))
        m->mControllerIndexOverride = value;
}

// Cuts at the last parenthesis, so "Open(1)" is stored as "Open". The old reference belongs to the
// old name and is released.
void InputMapper::SetScriptFunction(int32_t index, const String& name)
{
    EventMapping* m = const_cast<EventMapping*>(GetEvent(index));
    if (!m)
        return;
    m->ReleaseResolvedFunction();
    m->mScriptFunction = CutAtParenthesis(name, true);
}

// Takes over resolvedReference, which spares the lookup by name; for a bad index it is released
// here so that it does not leak.
void InputMapper::SetScriptFunction(int32_t index, const String& name, int32_t resolvedReference)
{
    EventMapping* m = const_cast<EventMapping*>(GetEvent(index));
    if (!m)
    {
        ReleaseScriptReference(resolvedReference);
        return;
    }
    // Must come before the new reference is stored, or that one would be released instead.
    m->ReleaseResolvedFunction();
    m->mScriptFunction = CutAtParenthesis(name, true);
    m->mResolvedFunction = resolvedReference;
}

void InputMapper::SetCallback(int32_t index, const String& name)
{
    // Cutting at the first parenthesis leaves none for SetScriptFunction to cut: "Run(a)(b)"
    // becomes "Run", where a direct call would store "Run(a)".
    SetScriptFunction(index, CutAtParenthesis(name, false));
}

// Takes ownership of the function in every case. The list is made on the first callback, and when
// that or the add fails, the function is deleted.
void InputMapper::AddEventCallback(int32_t index, FunctionBase* function)
{
    EventMapping* m = const_cast<EventMapping*>(GetEvent(index));
    if (!m || !function)
    {
        delete function;
        return;
    }
    if (!m->mpCallbacks)
        m->mpCallbacks = new (std::nothrow) CallbackList();
    if (!m->mpCallbacks || !m->mpCallbacks->Add(function))
        delete function;
}

// Runs the mappings that match the event's code and type, in order. With handlers present, the
// script name is called as a method on each of them; without handlers it names a global function.
// Native callbacks follow in both cases.
void InputMapper::HandleEvent(const RawEvent& event)
{
    if (!mbActive)
        return;
    // An empty filter lets the event through to every active mapper.
    if (event.mIMAPFilter.GetSize() > 0)
    {
        bool listed = false;
        for (int32_t i = 0; i < event.mIMAPFilter.GetSize(); ++i)
            listed = listed || event.mIMAPFilter[i] == this;
        if (!listed)
            return;
    }
    // Handlers cannot unload the mapper while it delivers.
    HandleObjectInfo* const owner = mpOwner;
    // Works on a local copy of the pointer, so the unlock at the end reaches the same object as
    // this lock.
    if (owner)
        owner->AdjustLockCount(1);
    // Null when the event had no agent or when the agent has gone since it was queued.
    WeakPointerID* const agent = event.mAgent.Get();
    for (int32_t i = 0; i < mMappedEvents.GetSize(); ++i)
    {
        // Read through the index each time: a handler may edit the mappings.
        if (mMappedEvents[i].mInputCode != event.mKey || mMappedEvents[i].mEvent != event.mType)
            continue;
        const String name = ReplaceAgentMarker(mMappedEvents[i].mScriptFunction, agent);
        // A name made from the event's agent names another function for every agent: it is
        // resolved per event, never cached in the mapping.
        const bool perAgent = agent && std::strstr(mMappedEvents[i].mScriptFunction.c_str(), "<AGENT>");
        int32_t agentFunction = 0;
        // With handlers no global function is needed. A cached reference is kept until the name
        // changes or the mapper is switched; while it is 0, the lookup is repeated at each
        // matching event.
        if (mHandlers.empty() && sScriptHost)
        {
            if (perAgent)
                agentFunction = sScriptHost->RefGlobal(name);
            else if (mMappedEvents[i].mResolvedFunction == 0)
                mMappedEvents[i].mResolvedFunction = sScriptHost->RefGlobal(name);
        }
        InputScriptEvent scriptEvent;
        scriptEvent.mCode = mMappedEvents[i].mInputCode;
        scriptEvent.mType = mMappedEvents[i].mEvent;
        scriptEvent.mX = event.mX;
        scriptEvent.mY = event.mY;
        // An override of -1 means none: with override 2 an event from controller 0 is reported as
        // 2, with -1 as 0.
        scriptEvent.mController =
            mMappedEvents[i].mControllerIndexOverride != -1 ? mMappedEvents[i].mControllerIndexOverride : event.mController;
        scriptEvent.mpAgent = agent;
        scriptEvent.mAgentName = GetInputAgentName(agent);
        if (sScriptHost)
        {
            if (!mHandlers.empty())
            {
                // A copy: a handler may add or remove handlers.
                const Set<int> handlers = mHandlers;
                for (int reference : handlers)
                    if (reference != -1)
                        sScriptHost->CallHandlerMethod(reference, name, scriptEvent);
            }
            else if (const int32_t function = perAgent ? agentFunction : mMappedEvents[i].mResolvedFunction)
            {
                sScriptHost->CallFunction(function, scriptEvent);
            }
        }
        // Gives back the reference made for this one event. It is 0 when the cached function or
        // handlers were used, and the release ignores that.
        ReleaseScriptReference(agentFunction);
        // The script may have shortened the mappings, so the index is checked again before it is
        // used.
        if (i < mMappedEvents.GetSize() && mMappedEvents[i].mpCallbacks)
            mMappedEvents[i].mpCallbacks->Call(const_cast<RawEvent*>(&event), GetMetaClassDescription<RawEvent>());
        // A handler that switched this mapper off also ends its remaining mappings for this event.
        if (!mbActive)
            break;
    }
    if (owner)
        owner->AdjustLockCount(-1);
}

// ---- process-wide ----

void InputMapper::QueueEvent(int32_t code, int32_t type, float x, float y, WeakPointerID* agent, int32_t controller,
                             InputMapper* filter)
{
    // Platform codes are handed on for translation and do not enter the queue here themselves.
    if (code & eInputCode_PlatformBit)
    {
        FeedPlatformEvent(code, type, x, y, agent, controller, filter);
        return;
    }
    InputState& s = InputMapperState();
    // With input off the event is dropped, not kept for later.
    if (!s.mInputOn)
        return;
    RawEvent event;
    event.mKey = code;
    event.mType = type;
    event.mX = x;
    event.mY = y;
    event.mController = controller;
    if (agent)
        event.mAgent = agent;
    // Limits delivery to this one mapper; see the check at the start of HandleEvent.
    if (filter)
        event.mIMAPFilter.Add(filter);
    s.mQueue.Add(event);
}

// Devices are read first, so what they queue is delivered in the same call. The pending mappers
// and the rollover check come before the dispatch for the same reason.
void InputMapper::UpdateAll()
{
    PollGameController();
    QueueRawMouseMoves();
    UpdateCursorsFromDevices();
    InputState& s = InputMapperState();
    if (!s.mInputOn)
    {
        // Events queued before input was switched off must not turn up when it is switched on
        // again.
        DestroyQueuedEvents();
        return;
    }
    GameWindow* window = GameWindow::Get();
    // Newly active mappers learn what the pointer is over.
    while (InputMapper* mapper = s.mPending.mpHead)
    {
        // Out of one list before into the other, since both use the same links.
        s.mPending.Remove(mapper);
        s.mActive.Append(mapper);
        if (window && s.mRolloverAgent)
        {
            float x, y;
            CursorZeroNormalised(x, y);
            // Filtered to the new mapper, because the others were told when the pointer reached
            // the agent. If the pointer has moved on since, the check below sends the release and
            // the next press.
            QueueEvent(eInputCode_MouseRollover, eInputEvent_Press, x, y, s.mRolloverAgent.Get(), -1, mapper);
        }
    }
    if (window)
    {
        const PixelPoint cursor = GetCursorPosition(0);
        float x, y;
        CursorZeroNormalised(x, y);
        WeakPointerID* picked = GameWindow::PickAgentAtScreenPos(cursor.x, cursor.y, 1);
        if (picked && picked != s.mRolloverAgent.Get())
        {
            // The release for the old agent is queued before the press for the new one, so mappers
            // see them in that order. An agent that no longer exists gets no release.
            if (WeakPointerID* old = s.mRolloverAgent.Get())
                QueueEvent(eInputCode_MouseRollover, eInputEvent_Release, x, y, old, -1);
            s.mRolloverAgent = picked;
            QueueEvent(eInputCode_MouseRollover, eInputEvent_Press, x, y, picked, -1);
        }
        else if (!picked && s.mRolloverAgent)
        {
            // Nothing is under the pointer now: the old agent gets its release before it is
            // forgotten.
            QueueEvent(eInputCode_MouseRollover, eInputEvent_Release, x, y, s.mRolloverAgent.Get(), -1);
            s.mRolloverAgent.Clear();
        }
    }
    // The size is read again after every event: handlers may queue more for this pass.
    for (int32_t i = 0; i < s.mQueue.GetSize(); ++i)
    {
        // A copy stays valid while handlers grow the queue.
        const RawEvent event = s.mQueue[i];
        // A mapper a handler takes off the list (its own or another) leaves the walk without
        // ending it: the mappers behind it still get the event.
        InputMapper* mapper = s.mActive.mpHead;
        while (mapper)
        {
            // Noted before the call, because leaving the list clears the mapper's own link. With
            // A, B and C active, if A's handler switches B off, Remove moves this from B to C and
            // the event goes on there.
            s.mActive.mpWalkNext = mapper->mpNext;
            mapper->HandleEvent(event);
            mapper = s.mActive.mpWalkNext;
        }
        s.mActive.mpWalkNext = nullptr;
    }
    DestroyQueuedEvents();
}

// Ends because SetActive(false) takes the head off the list each time. Mappers still pending are
// not touched.
void InputMapper::DeactivateAll()
{
    while (InputMapper* mapper = InputMapperState().mActive.mpHead)
        mapper->SetActive(false);
}

// The mappers stay active and in their lists; without handlers their events go to the global
// script functions.
void InputMapper::ReleaseAllHandlers()
{
    InputState& s = InputMapperState();
    for (InputMapper::List* list : {&s.mActive, &s.mPending})
        for (InputMapper* m = list->mpHead; m; m = m->mpNext)
            m->DropHandlers(true);
}

void InputMapper::ShutdownAll()
{
    InputState& s = InputMapperState();
    for (InputMapper::List* list : {&s.mActive, &s.mPending})
        while (InputMapper* m = list->mpHead)
        {
            // The script state may already be gone: the references are not released.
            m->DropHandlers(false);
            // The handler set is already empty here, so the release inside SetActive finds no
            // handler to act on.
            m->SetActive(false);
        }
    s.mRolloverAgent.Clear();
}

void InputMapper::SetInputEnabled(bool enabled)
{
    InputMapperState().mInputOn = enabled;
}

bool InputMapper::IsInputEnabled()
{
    return InputMapperState().mInputOn;
}

// Counts the events since the last UpdateAll or ClearQueue; during a dispatch, those already
// delivered are included.
int32_t InputMapper::GetQueuedEventCount()
{
    return InputMapperState().mQueue.GetSize();
}

const InputMapper::RawEvent* InputMapper::GetQueuedEvent(int32_t index)
{
    DCArray<RawEvent>& queue = InputMapperState().mQueue;
    // The pointer leads into the queue's storage, so it should not be kept across a call that
    // queues or clears events.
    return index >= 0 && index < queue.GetSize() ? &queue[index] : nullptr;
}

void InputMapper::ClearQueue()
{
    DestroyQueuedEvents();
}

int32_t InputMapper::GetActiveCount()
{
    return InputMapperState().mActive.mCount;
}

InputMapper* InputMapper::GetActive(int32_t index)
{
    return InputMapperState().mActive.At(index);
}

int32_t InputMapper::GetPendingCount()
{
    return InputMapperState().mPending.mCount;
}

InputMapper* InputMapper::GetPending(int32_t index)
{
    return InputMapperState().mPending.At(index);
}

// Null when the pointer was over no agent at the last check, or when that agent has gone.
WeakPointerID* InputMapper::GetRolloverAgent()
{
    return InputMapperState().mRolloverAgent.Get();
}

void InputMapper::ResetForTests()
{
    ShutdownAll();
    DestroyQueuedEvents();
    InputMapperState().mInputOn = false;
}

// ---- description ----

int32_t InputMapper::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                             void* pUserData)
{
    // Without a default operation nothing can be read or written, which counts as a failure; any
    // result other than success is reported as a failure too.
    MetaOperation fn = Meta::GetDefaultOperation(eMetaOpSerialize);
    if (!fn)
        return eMetaOp_Fail;
    return fn(pObj, pDesc, pMember, pUserData) == eMetaOp_Succeed ? eMetaOp_Succeed : eMetaOp_Fail;
}

int32_t InputMapper::MetaOperation_AfterLoad(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The user data carries the name, which replaces the one in the object; without it the present
    // name stays.
    if (pObj && pUserData)
        static_cast<InputMapper*>(pObj)->mName = *static_cast<const String*>(pUserData);
    return eMetaOp_Succeed;
}

int32_t InputMapper::MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                    void* pUserData)
{
    int32_t result = eMetaOp_Succeed;
    if (MetaOperation fn = Meta::GetDefaultOperation(eMetaOpRegisterEmbedded))
        result = fn(pObj, pDesc, pMember, pUserData);
    // The owner is set whatever the default operation returned. SetActive and HandleEvent use it
    // to lock the resource.
    if (pObj)
        static_cast<InputMapper*>(pObj)->mpOwner = static_cast<HandleObjectInfo*>(pUserData);
    return result;
}

int32_t InputMapper::MetaOperation_Operation16(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

// The resolved reference and the callback list are run-time state and are not described, so
// operations that go by these members pass them by.
META_DESCRIBE(InputMapper::EventMapping)
{
    b.Name("InputMapper::EventMapping");
    b.Member("mInputCode", &InputMapper::EventMapping::mInputCode);
    b.Member("mEvent", &InputMapper::EventMapping::mEvent);
    b.Member("mScriptFunction", &InputMapper::EventMapping::mScriptFunction);
    b.Member("mControllerIndexOverride", &InputMapper::EventMapping::mControllerIndexOverride);
}

// Handlers, owner and active state are left out for the same reason: they belong to the running
// object.
META_DESCRIBE(InputMapper)
{
    b.Name("InputMapper");
    b.Extension("imap");
    b.Member("mName", &InputMapper::mName);
    b.Member("mMappedEvents", &InputMapper::mMappedEvents);
    b.Operation(eMetaOpSerialize, &InputMapper::MetaOperation_Serialize);
    b.Operation(eMetaOp22, &InputMapper::MetaOperation_AfterLoad);
    b.Operation(eMetaOpRegisterEmbedded, &InputMapper::MetaOperation_RegisterEmbedded);
    b.Operation(eMetaOp16, &InputMapper::MetaOperation_Operation16);
}
