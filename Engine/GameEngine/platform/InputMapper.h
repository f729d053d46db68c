#pragma once
#include <cstdint>

#include "core/String.h"
#include "core/WeakPtr.h"
#include "meta/DArray.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"
#include "meta/Set.h"

class CallbackList;
class FunctionBase;
class HandleObjectInfo;
class InputMapper;

// Input codes the engine names; 0..255 are keyboard keys numbered as virtual keys.
enum eInputCode : int32_t
{
    eInputCode_None = 0,
    eInputCode_Enter = 256,
    eInputCode_Button0 = 512,
    eInputCode_Button11 = 523,
    eInputCode_DPadUp = 524,
    eInputCode_DPadDown = 525,
    eInputCode_DPadRight = 526,
    eInputCode_DPadLeft = 527,
    eInputCode_AbstractConfirm = 768,
    eInputCode_AbstractCancel = 769,
    eInputCode_MouseMiddleButton = 770,
    eInputCode_MouseXButton = 771,
    eInputCode_MouseDoubleLeftButton = 772,
    eInputCode_MouseMove = 784,
    eInputCode_MouseRollover = 800,
    eInputCode_MouseWheelUp = 801,
    eInputCode_MouseWheelDown = 802,
    eInputCode_MouseLeftButton = 816,
    eInputCode_MouseRightButton = 817,
    eInputCode_LeftStickMove = 1024,
    eInputCode_RightStickMove = 1025,
    eInputCode_TriggerMove = 1026,
    // Set on device-specific codes that the platform input mapper turns into input codes.
    eInputCode_PlatformBit = 0x1000,
};

// Event types: press, start or move; release or end.
enum eInputEventType : int32_t
{
    eInputEvent_Press = 0,
    eInputEvent_Release = 1,
};

// The code's name; " - UNKNOWN - " for a code without one. Followed, when platform codes map to
// it, by their names in parentheses.
String GetInputCodeName(int32_t code);
// The name alone, without the platform names.
const char* GetInputCodeBaseName(int32_t code);

// What an input mapper needs of the script runtime, which sits above this layer and installs
// an implementation. Without one, no script function is resolved or called.
struct InputScriptEvent
{
    int32_t mCode = 0;
    int32_t mType = 0;
    float mX = 0.0f;
    float mY = 0.0f;
    int32_t mController = -1;
    // The agent under the pointer (an agent is a WeakPointerID) or null.
    WeakPointerID* mpAgent = nullptr;
    String mAgentName;
};

class InputScriptHost
{
public:
    virtual ~InputScriptHost() = default;
    // A registry reference to the global function of that name; 0 when there is none.
    virtual int32_t RefGlobal(const String& name) = 0;
    virtual void ReleaseReference(int32_t reference) = 0;
    // Each call runs in a script thread of its own; an error ends only that call.
    virtual void CallFunction(int32_t functionReference, const InputScriptEvent& event) = 0;
    // handler[name](handler, event)
    virtual void CallHandlerMethod(int32_t handlerReference, const String& name, const InputScriptEvent& event) = 0;
};
void SetInputScriptHost(InputScriptHost* host);
InputScriptHost* GetInputScriptHost();

// The name of an agent, for "<AGENT>" and the event's "agentName"; installed by the scene layer.
using InputAgentNameFunction = String (*)(WeakPointerID* agent);
void SetInputAgentNameFunction(InputAgentNameFunction function);
String GetInputAgentName(WeakPointerID* agent);

// A list of script functions bound to input events; a resource of kind "imap". While active it
// sees every queued input event, after the mappers activated before it.
class InputMapper
{
public:
    struct EventMapping
    {
        int32_t mInputCode = 0;
        int32_t mEvent = 0;
        String mScriptFunction;
        int32_t mControllerIndexOverride = -1;
        // Run-time only: registry reference of the resolved global function (0: none) and the
        // engine functions called with each matching event.
        int32_t mResolvedFunction = 0;
        CallbackList* mpCallbacks = nullptr;

        EventMapping() = default;
        // Copies carry the described fields only: a reference or a callback list has one owner.
        EventMapping(const EventMapping& other);
        EventMapping& operator=(const EventMapping& other);
        EventMapping(EventMapping&& other) noexcept;
        EventMapping& operator=(EventMapping&& other) noexcept;
        ~EventMapping();

        void ReleaseResolvedFunction();
        int32_t GetCallbackCount() const;
    };

    // One queued input event.
    struct RawEvent
    {
        int32_t mKey = 0;
        int32_t mType = 0;
        float mX = 0.0f;
        float mY = 0.0f;
        int32_t mController = -1;
        // When not empty, only these mappers receive the event.
        DArray<InputMapper*> mIMAPFilter;
        WeakPtr<WeakPointerID> mAgent;
    };

    InputMapper() = default;
    // A copy has the described members only: no list place, handlers or resolved functions.
    InputMapper(const InputMapper& other);
    InputMapper& operator=(const InputMapper& other);
    ~InputMapper();

    void SetActive(bool active);
    bool IsActive() const { return mbActive; }
    void AddHandler(int32_t reference);
    void RemoveHandler(int32_t reference);
    const Set<int>& GetHandlers() const { return mHandlers; }

    void AddEvent(int32_t inputCode, int32_t eventType, const String& scriptFunction, int32_t controllerOverride = -1);
    // Takes ownership of the function.
    void AddEvent(int32_t inputCode, int32_t eventType, FunctionBase* function, int32_t controllerOverride = -1);
    // An index outside the mappings is ignored by every indexed operation.
    void DeleteEvent(int32_t index);
    void ClearEvents();
    void SetInputCode(int32_t index, int32_t code);
    void SetEventType(int32_t index, int32_t type);
    void SetControllerIndexOverride(int32_t index, int32_t value);
    // Cuts the name at its last "(".
    void SetScriptFunction(int32_t index, const String& name);
    void SetScriptFunction(int32_t index, const String& name, int32_t resolvedReference);
    // The script API's form: cuts at the first "(".
    void SetCallback(int32_t index, const String& name);
    void AddEventCallback(int32_t index, FunctionBase* function);
    int32_t GetEventCount() const { return mMappedEvents.GetSize(); }
    const EventMapping* GetEvent(int32_t index) const;

    void HandleEvent(const RawEvent& event);

    HandleObjectInfo* GetOwner() const { return mpOwner; }
    void SetOwner(HandleObjectInfo* owner) { mpOwner = owner; }

    // Process-wide.
    static void QueueEvent(int32_t code, int32_t type, float x, float y, WeakPointerID* agent, int32_t controller,
                           InputMapper* filter = nullptr);
    static void UpdateAll();
    static void DeactivateAll();
    static void ReleaseAllHandlers();
    static void ShutdownAll();
    static void SetInputEnabled(bool enabled);
    static bool IsInputEnabled();
    static int32_t GetQueuedEventCount();
    static const RawEvent* GetQueuedEvent(int32_t index);
    static void ClearQueue();
    // Delivery order.
    static int32_t GetActiveCount();
    static InputMapper* GetActive(int32_t index);
    static int32_t GetPendingCount();
    static InputMapper* GetPending(int32_t index);
    static WeakPointerID* GetRolloverAgent();
    // Back to the state at process start (tests).
    static void ResetForTests();

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_AfterLoad(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Operation16(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    String mName;
    DCArray<EventMapping> mMappedEvents;

    struct List;

private:
    void ReleaseAllResolvedFunctions();
    void DropHandlers(bool release);

    InputMapper* mpPrev = nullptr;
    InputMapper* mpNext = nullptr;
    List* mpList = nullptr;
    Set<int> mHandlers;
    bool mbActive = false;
    HandleObjectInfo* mpOwner = nullptr;

    friend struct List;
};

META_DESCRIBED(InputMapper);
META_DESCRIBED(InputMapper::EventMapping);
META_DESCRIBED(InputMapper::RawEvent);
// The element of event filter lists: a plain pointer, described without lifecycle or members.
META_DESCRIBED(InputMapper*);

// Requests the input descriptions that data names by symbol (platform/InputMapperDescriptions.cpp).
void RegisterInputMapperTypes();
