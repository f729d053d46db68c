#pragma once
// The engine-side record behind the script table that stands for an engine object. One record
// per (object address, type): a member at offset 0 of another object is a different object to
// scripts. Main thread only, except the reference count that engine code may share.
#include <atomic>
#include <cstdint>

#include "core/MemoryPool.h"
#include "core/WeakPtr.h"
#include "meta/MetaFwd.h"
#include "resources/Handle.h"

struct lua_State;
struct ContainerIterator;
class MetaClassDescription;
class PropertySet;

class ScriptObject : public WeakPointerID
{
public:
    ENGINE_POOLED_CLASS(ScriptObject);

    enum : uint32_t
    {
        eFlag_Released = 0x1,     // its table was handed to the collector
        eFlag_Finalised = 0x2,    // the collector finalised its table
        eFlag_InLiveList = 0x200,
        eFlag_InReleasedList = 0x800,
    };

    ScriptObject();
    ~ScriptObject() override;
    ScriptObject(const ScriptObject&) = delete;
    ScriptObject& operator=(const ScriptObject&) = delete;

    // Lets go of the old object (script unlock, off the address map) and takes the new one.
    void SetObject(void* pObject, MetaClassDescription* pType);
    void* GetObject() const { return mpObject; }
    MetaClassDescription* GetType() const { return mpType; }
    uint32_t GetFlags() const { return mFlags; }
    bool IsReleased() const { return (mFlags & eFlag_Released) != 0; }
    int32_t GetTableRef() const { return mTableRef; }

    // Makes the table (dropping an old one) and answers its registry reference.
    int32_t CreateTable();
    // Pushes the table, making it first; a type flagged 0x800 is handed to the collector at
    // once unless keep is set. Answers the new stack top.
    int32_t PushTable(lua_State* L, bool keep = false);
    // Hands the table to the collector: the record then lives until the collector finalises
    // the table (or the state closes).
    void Release(lua_State* L, bool tableOnStack);
    bool HasTable() const;
    void DropTable(bool clearField);

    // "Handle<T>" for a handle object, else the type name; empty without a type.
    String GetTypeText() const;
    // True for the record of a resource handle (its object is a HandleObjectInfo).
    bool IsHandleObject() const;
    // The handle record of a handle object, else null.
    HandleObjectInfo* GetHandleObjectInfo() const;

    // Keeps a property set loaded while a script uses a container that lives in it.
    void SetOwnerLock(const HandleBase& hOwner);

    std::atomic<int32_t> mRefCount{0};

private:
    friend class ScriptManager;
    friend struct ScriptObjectLists;
    void MoveToRightList();
    // CreateTable on the given state; with leaveOnStack the table is also left on its stack.
    int32_t CreateTable(lua_State* L, bool leaveOnStack);
    void Unlink();

    ScriptObject* mpPrev = nullptr;
    ScriptObject* mpNext = nullptr;
    // The next record entered under the same address (another type).
    ScriptObject* mpNextAtAddress = nullptr;
    uint32_t mFlags = 0;
    int32_t mTableRef = -1;
    void* mpObject = nullptr;
    MetaClassDescription* mpType = nullptr;
    HandleLock<PropertySet> mhOwnerLock;
    // Entered among the records whose object may lie inside a stored value.
    bool mbInValues = false;
};

// Reaching 0 deletes nothing: records end only by the engine or the collector.
void PtrAdjustRefCount(ScriptObject* pObject, int delta);
// Drops the registry slots kept for records' tables; run when the state closes.
void ForgetScriptObjectTableRefs();
// True for a record that exists now.
bool IsKnownScriptObject(const ScriptObject* pObject);

// A script's walk over a container whose iteration state holds an element (a node), standing
// at pAt (null: at its end). When that element ends, the walk's state is freed and left empty,
// so the walk is at its end. Forget it before the iterator record goes.
void WatchContainerIterator(ContainerIterator* pIt, const void* pAt);
void ForgetContainerIterator(ContainerIterator* pIt);

// Lists of script objects do not own them: the pointer type has no lifecycle.
META_DESCRIBED(ScriptObject*);

// Start-up registration of the script area's described types.
void RegisterScriptGameTypes();
