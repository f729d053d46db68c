#pragma once
// Holding script values beyond the call that handed them over: script functions as engine
// callables (LUAFunction, LUAPropertyKeyCallback), counted references to any script value
// (LuaReference), and script calls queued from any thread (QueuedScriptCall).
#include <cstdint>
#include <vector>

#include "core/FunctionBase.h"
#include "core/String.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"

struct lua_State;
class PropertySet;

// Calls a script function kept by registry reference; runs each call as a new script thread.
class LUAFunction : public FunctionBase
{
public:
    LUAFunction();
    // From the value at a stack index of the main state, or of a coroutine of it.
    explicit LUAFunction(int index);
    LUAFunction(lua_State* L, int index);
    // From a global function name (nil gives no function).
    explicit LUAFunction(const String& name);
    ~LUAFunction() override;

    bool IsEqual(const FunctionBase* other) const override;
    int32_t GetNumArguments() const override { return 1; }
    MetaClassDescription* GetArgumentDescription(int32_t index) const override;
    void Call(void* value, MetaClassDescription* description) override;

    // Takes a reference to the value at the index (a held one is overwritten, not released).
    virtual void SetFunction(lua_State* L, int index);
    virtual void SetFunctionName(const String& name);
    virtual void Release();

    int32_t GetReference() const { return mReference; }
    bool HasFunction() const { return mReference != -1; }

    // Releases every object's reference (script state shutdown).
    static void ReleaseAll();
    static int32_t GetLiveCount();

protected:
    bool SameFunction(const LUAFunction& other) const;

    LUAFunction* mpPrevFunction = nullptr;
    LUAFunction* mpNextFunction = nullptr;
    int32_t mReference = -1;

private:
    void Link();
};

// A script function bound to one property key of one set.
class LUAPropertyKeyCallback : public LUAFunction
{
public:
    LUAPropertyKeyCallback(lua_State* L, int index, const Symbol& key, MetaClassDescription* keyType);
    ~LUAPropertyKeyCallback() override;

    bool IsEqual(const FunctionBase* other) const override;
    MetaClassDescription* GetArgumentDescription(int32_t index) const override;
    void Call(void* value, MetaClassDescription* description) override;
    // Also removes this callback from its set, which deletes it: do not touch it afterwards.
    void Release() override;

    void BindPropertySet(PropertySet* pSet);
    PropertySet* GetPropertySet() const { return mpSet; }
    const Symbol& GetKey() const { return mKey; }

    // The set is cleared or destroyed: its callbacks let go of it.
    static void UnbindScriptKeyCallbacks(PropertySet* pSet);

private:
    void UnlinkBound();

    LUAPropertyKeyCallback* mpPrevBound = nullptr;
    LUAPropertyKeyCallback* mpNextBound = nullptr;
    bool mbBound = false;
    // Set while this callback takes itself off its set: it then equals itself only, so a
    // look-alike callback is never removed (and deleted) in its place.
    bool mbReleasing = false;
    Symbol mKey;
    MetaClassDescription* mpKeyType = nullptr;
    PropertySet* mpSet = nullptr;
};

void ReleaseAllLUAFunctions();

// A counted reference to any script value, kept in one shared reference table. Slot 0 is nil.
class LuaReference
{
public:
    LuaReference() = default;
    // The value at the index; nil gives no reference.
    LuaReference(lua_State* L, int index);
    // A function at the index, or the global function named by the text there (the global
    // stays pushed above the argument).
    static LuaReference FromFunctionOrName(lua_State* L, int index);
    LuaReference(const LuaReference& other);
    LuaReference& operator=(const LuaReference& other);
    ~LuaReference();

    void Reset();
    void Push(lua_State* L) const;
    bool IsNil(lua_State* L) const;
    bool HasValue() const { return mSlot != 0; }
    int32_t GetSlot() const { return mSlot; }

    static void CreateReferenceTable(lua_State* L);
    static void ReleaseReferenceTable(lua_State* L);
    static void ClearReferenceSlots();
    // Slot counts of every slot (index 0: free-list head), for diagnostics and tests.
    static const std::vector<int32_t>& GetSlotCounts();

private:
    static int32_t TakeSlot();
    static void AddRef(int32_t slot);
    static void DropRef(int32_t slot);

    int32_t mSlot = 0;
};

// A call of a global script function with copies of engine values, posted from any thread and
// run on the main thread in the next frame.
class QueuedScriptCall
{
public:
    explicit QueuedScriptCall(const String& name);
    ~QueuedScriptCall();
    QueuedScriptCall(const QueuedScriptCall&) = delete;
    QueuedScriptCall& operator=(const QueuedScriptCall&) = delete;

    // Copies the value; false when it could not be copied (no memory, no type).
    bool AddArgument(const void* value, MetaClassDescription* type);

    String mName;
    // Called as a plain protected call on the main state instead of in a new script thread, so
    // the function cannot wait.
    bool mbOnMainState = false;
    struct Argument
    {
        void* mpValue;
        MetaClassDescription* mpType;
    };
    std::vector<Argument> mArguments;
};

// Takes ownership of the call. Any thread.
void PostScriptCall(QueuedScriptCall* pCall);
void RunQueuedScriptCalls(lua_State* L);
void DiscardQueuedScriptCalls();
int32_t GetQueuedScriptCallCount();
