#pragma once
#include <cstddef>
#include <cstdint>

#include "core/String.h"

#include "core/Ptr.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"

struct lua_State;
class Blowfish;
class DataStream;
class FunctionBase;
class HandleBase;
class HandleObjectInfo;
class MetaClassDescription;
class PropertySet;
class ResourceAddress;
class ScriptObject;
class ScriptThread;
class WeakPointerID;
template <class T>
class DCArray;
struct Vector2;
struct Vector3;
struct Quaternion;
struct Color;
template <class T>
struct TRange;
template <class T>
class Handle;
void PtrAdjustRefCount(ScriptObject* pObject, int delta);

using ScriptNativeFunction = int (*)(lua_State*);

// One script-callable engine function.
struct ScriptFunctionRegistration
{
    const char* mpName;
    ScriptNativeFunction mpFunction;
};

// The functions of one binding file. A table name puts them into that global table (which must
// exist), none makes them globals. The lists are plain constant arrays gathered in one place
// (ScriptFunctionLists.cpp), so nothing depends on static objects registering themselves.
struct ScriptFunctionList
{
    const char* mpTableName;
    const ScriptFunctionRegistration* mpFunctions;
    size_t mCount;
};

// Every list the state registers, in registration order.
struct ScriptFunctionListSet
{
    const ScriptFunctionList* const* mpLists;
    size_t mCount;
};
ScriptFunctionListSet GetScriptFunctionLists();

// Opens a script file by name for the loader; null when no place holds it.
using ScriptFileOpener = Ptr<DataStream> (*)(const char* name);

// What the script host needs of the areas above it (agents, scenes, animation, containers).
// Each area installs its routines when it starts; a routine left null means "not there":
// the conversion that needs it answers its empty result.
struct ScriptEngineHooks
{
    // Agents: the agent named so (address or null), the record of its property set, and the
    // record of its scene's handle.
    void* (*FindAgent)(const Symbol& name) = nullptr;
    HandleObjectInfo* (*GetAgentProps)(void* pAgent) = nullptr;
    HandleObjectInfo* (*GetAgentScene)(void* pAgent) = nullptr;
    // The agent a weak-pointer target is (input events carry agents so), or null.
    void* (*AgentFromWeakPointer)(WeakPointerID* pObject) = nullptr;
    // AnimOrChore: its chore and animation handle records (null when empty), and setting one.
    void (*GetAnimOrChore)(const void* pValue, HandleObjectInfo** ppChore, HandleObjectInfo** ppAnimation) = nullptr;
    bool (*SetAnimOrChore)(void* pValue, HandleObjectInfo* pInfo) = nullptr;
    // Puts a script value (and key) into a container; position -1 appends. Without it the
    // container tables cannot insert.
    bool (*ContainerPut)(lua_State* L, void* pContainer, int keyIndex, int valueIndex, int position) = nullptr;
    // Playback controllers a script thread waits on: counted references, the end-callback list
    // (Add hands the callback over to the list; Remove deletes the first equal entry), the
    // controller's name, and the name of its scene when that scene's time scale is 0 (else null).
    void (*ControllerAdjustRef)(void* pController, int delta) = nullptr;
    void (*ControllerAddEndCallback)(void* pController, FunctionBase* pCallback) = nullptr;
    void (*ControllerRemoveEndCallback)(void* pController, const FunctionBase* pProbe) = nullptr;
    uint64_t (*ControllerName)(void* pController) = nullptr;
    const char* (*ControllerStoppedScene)(void* pController) = nullptr;
    // Deletes every playback controller nothing references any more (the state's shutdown
    // calls it once its objects and threads have let go of theirs).
    void (*DeleteUnreferencedControllers)() = nullptr;
    // Dialog instances by id, legacy and node-graph: Add answers false (keeping nothing) when no
    // live instance has the id.
    bool (*DialogAddEndCallback)(int32_t id, FunctionBase* pCallback) = nullptr;
    void (*DialogRemoveEndCallback)(int32_t id, const FunctionBase* pProbe) = nullptr;
    bool (*DlgAddEndCallback)(int32_t id, FunctionBase* pCallback) = nullptr;
    void (*DlgRemoveEndCallback)(int32_t id, const FunctionBase* pProbe) = nullptr;
    // Whether a scene is open or asked to open: a game with one can still run script later.
    bool (*AnySceneOpenOrPending)() = nullptr;
};

// The script host: the one Lua state of the engine and everything that creates, loads into,
// runs in and reports from it. Process-wide; main thread only.
class XorShift128;
struct DlgObjID;

class ScriptManager
{
public:
    // Indices of the pre-interned key strings (GetKeyRef).
    enum KeyIndex : int
    {
        eKey_ScriptObject = 0,
        eKey_x, eKey_y, eKey_z, eKey_w, eKey_r, eKey_g, eKey_b, eKey_a,
        eKey_code, eKey_type, eKey_controller, eKey_agent, eKey_agentName,
        eKey_yaw, eKey_pitch, eKey_min, eKey_max,
    };
    // The metatables every state has, in creation order.
    enum MetaTableIndex : int
    {
        eMeta_Vector3 = 0,
        eMeta_ScriptObject,
        eMeta_PropertySet,
        eMeta_Agent,
        eMeta_Container,
        eMeta_ContainerIterator,
        eMeta_Symbol,
        eMeta_GarbageCollectedScriptObject,
        eMetaCount,
    };
    static const char* const kMetaTableNames[eMetaCount];

    // Loader statuses besides the library's own.
    static constexpr int kStatusFileError = 7;
    // Enciphered script headers.
    static constexpr uint8_t kTextHeader[4] = {0x1B, 0x4C, 0x45, 0x6F};
    static constexpr uint8_t kCompiledHeader[4] = {0x1B, 0x4C, 0x45, 0x6E};
    static constexpr uint8_t kLuaSignature[4] = {0x1B, 0x4C, 0x75, 0x61};
    // Script files of this size or more are refused before anything is allocated.
    static constexpr uint64_t kMaxScriptFileSize = 0xFFFFFFFFull;
    // Blocks under this size go to the script arena.
    static constexpr size_t kSmallBlockLimit = 4096;
    static constexpr int kKeyRefCount = 18;
    // Requests of this size or more are refused (the library raises its memory error).
    static constexpr size_t kMaxBlockSize = size_t(1) << 30;

    // (Re)creates the state; a live state is shut down first.
    static void Initialize(bool runSystemFile, bool runEngineScript);
    // Tears the state down; safe without one.
    static void Shutdown();
    // The scripts' own generator: math.random draws from it, math.randomseed and the script
    // function RandomSeed reseed it. The engine's general generator is XorShift128::Shared.
    static XorShift128& GetScriptRandom();
    static lua_State* GetState() { return spState; }
    static bool HasState() { return spState != nullptr; }
    // The state of the script thread being resumed, else the main state.
    static lua_State* GetCurrentState() { return spRunningState ? spRunningState : spState; }
    static void SetRunningState(lua_State* state) { spRunningState = state; }
    static lua_State* GetRunningState() { return spRunningState; }
    static bool IsShuttingDown() { return sbShuttingDown; }

    static void SetPendingScript(const String& name, bool loaded);
    // The boot script, pending like any script but known as the game's first.
    static void SetPendingBootScript(const String& name);
    static const String& GetPendingScriptName() { return sPendingScriptName; }
    static const String& GetCurrentScriptName() { return sCurrentScriptName; }
    static void SetCurrentScriptName(const String& name) { sCurrentScriptName = name; }

    static void RegisterFunctionList(const ScriptFunctionList& list);
    // Function lists of the areas above the script area (they cannot be named from here: link
    // order). Registered after this area's lists, in the order added; adding a set twice
    // changes nothing. Takes effect at the next Initialize.
    static void AddFunctionLists(const ScriptFunctionListSet& set);
    static void ClearAddedFunctionLists();
    // Calls fn for every list a state registers, in registration order.
    static void ForEachFunctionList(void (*fn)(const ScriptFunctionList& list, void* context), void* context);

    // The library's allocation callback.
    static void* Allocate(void* userData, void* block, size_t oldSize, size_t newSize);
    // Engine-heap bytes held by the state outside the arena (header included).
    static int32_t GetHeapBytes() { return sHeapBytes; }
    static void ReleaseArena();

    static int GetKeyRef(int index) { return sKeyRefs[index]; }
    static int GetKeyRefX() { return sKeyRefs[1]; }
    static int GetKeyRefY() { return sKeyRefs[2]; }
    static int GetKeyRefZ() { return sKeyRefs[3]; }
    // Appends a registry reference (-1: no function) to the agent set-up callbacks; capacity
    // doubles, the first time to 8. False (the reference released) when memory runs out.
    static bool AddAgentSetupCallback(int32_t ref);
    // Registry references to the agent set-up callbacks, in order.
    static const int32_t* GetAgentSetupCallbacks(int32_t& count)
    {
        count = sAgentSetupCallbackCount;
        return spAgentSetupCallbacks;
    }

    // Loading and running.
    static void SetFileOpener(ScriptFileOpener opener) { spFileOpener = opener; }
    static ScriptFileOpener GetFileOpener() { return spFileOpener; }
    static int LoadScriptFile(lua_State* L, const char* name);
    // The loader's work after the file is read: header check, deciphering, loading. The bytes
    // are deciphered in place.
    static int LoadScriptBytes(lua_State* L, const char* name, uint8_t* bytes, size_t size);
    // pLoaded (when given) tells a file that did not load from one that failed while it ran.
    static bool RunScriptFile(const String& name, bool* pLoaded = nullptr);
    // With the preference "Project Script" present: a fresh state (no system file, with the
    // engine script) that runs the named file when the name is not empty.
    static void RunProjectScript();
    // Rewrites the text of an older script for this runtime (generic "for ... in t do" loops,
    // the implicit "arg" of variadic functions). True with the new text pushed on L; false,
    // with L as it was, when nothing needed changing. The loader does not call it by itself.
    static bool FixupScriptText(lua_State* L, const String& text);
    static bool LoadText(lua_State* L, const char* text, size_t size);
    static bool PCall(lua_State* L, int argumentCount, int resultCount);
    static bool PCallAt(lua_State* L, int functionIndex);
    // Calls the function at the index with the values above it, keeping every result. An error
    // pops its object and reports nothing: false.
    static bool CallProtected(lua_State* L, int functionIndex);
    static int RefGlobal(const String& name);
    static int RefValueAt(lua_State* L, int index);
    static bool PushGlobalFunction(lua_State* L, const String& name, int& index);
    static void ReleaseReference(int ref);
    static bool IsGlobalFunction(const String& name);
    static void PCallGlobal(const String& name);
    static void PCallRefWithString(int ref, const String& text);

    // Calls the function at the index with every value above it, as a new script thread (the
    // values leave the stack); no results are kept.
    static void CallFunction(lua_State* L, int functionIndex);
    static ScriptThread* StartThread(lua_State* L, int functionIndex, int resultCount);
    // Moves argumentCount values (and the function below them when withFunction) to the thread's
    // coroutine and resumes it; resultCount values (-1: all) come back on L.
    static void ResumeThread(lua_State* L, ScriptThread* pThread, int argumentCount, int resultCount, bool withFunction);
    static DCArray<String> RunText(const String& text);
    static ScriptThread* RunTextAsThread(const String& text);
    static void CallGlobal(const String& name);
    static void CallRef(int ref);
    static void CallRefWithString(int ref, const String& text);
    static void CallRefWithStrings(int ref, const String& text1, const String& text2);
    // Input events (made by the input mappers): the handler function, or the named method of a
    // handler table, runs as a new script thread with an event table.
    struct InputEvent
    {
        int32_t mCode = 0;
        int32_t mType = 0;
        float mX = 0.0f;
        float mY = 0.0f;
        int32_t mController = 0;
        void* mpAgent = nullptr; // the agent object, or null
        String mAgentName;
    };
    static void PushInputEvent(lua_State* L, const InputEvent& event);
    static void CallInputHandler(int functionReference, const InputEvent& event);
    static void CallInputHandlerMethod(int tableReference, const String& functionName, const InputEvent& event);

    // ---- per-frame update and the collector ----
    static int Update();
    static void CollectGarbage(int mode);
    static bool HasMemoryPressure();
    static bool IsCollectorStopped() { return sbCollectorStopped; }
    // Time of the collector's pacing: a tick counter and its seconds per tick. Tests inject one.
    using TickSource = int64_t (*)();
    static void SetCollectorClock(TickSource ticks, double secondsPerTick);
    // The frame's time step and number as the threads see them (default: the frame clock).
    using FrameStepSource = float (*)();
    using FrameNumberSource = int32_t (*)();
    static void SetFrameSources(FrameStepSource step, FrameNumberSource number);
    static float GetFrameStep();
    static int32_t GetFrameNumber();
    // Slices run so far (tools and tests).
    static int32_t GetCollectorSliceCount() { return sCollectorSlices; }
    // Where the state reads "Engine Script" and "LUA System File" (the user preferences).
    using PreferenceSource = PropertySet* (*)();
    static void SetPreferenceSource(PreferenceSource source) { spPreferenceSource = source; }
    // A String preference, empty when missing or when no source is set.
    static String ReadPreference(const char* key);
    // When Shutdown runs a hook of another area. Detach: after the queued calls are dropped and
    // before the input mappers are deactivated (subtitles end there, which may run script
    // callbacks). Release: once the input mappers' handlers and every script function object's
    // reference are let go (other references of the state and the callback lists go there).
    enum ShutdownHookTime : int
    {
        eShutdownHook_Detach = 0,
        eShutdownHook_Release,
    };
    // Added once each.
    static void AddShutdownHook(void (*hook)(), ShutdownHookTime when = eShutdownHook_Release);
    // Whether the frame calls the global "EnginePostUpdate" after its update.
    static void SetDoPostUpdateScriptCall(bool on) { sbDoPostUpdateScriptCall = on; }
    static bool GetDoPostUpdateScriptCall() { return sbDoPostUpdateScriptCall; }
    // Asked before the pending script runs: submit the event-log stores.
    static void SetBeforePendingScriptHook(void (*hook)()) { spBeforePendingScript = hook; }
    // Told when a pending script (the boot script, a save's script, a later one) did not load
    // (loaded false) or failed while running; boot is true for the boot script.
    using PendingScriptFailed = void (*)(const String& name, bool loaded, bool boot);
    static void SetPendingScriptFailedHook(PendingScriptFailed hook) { spPendingScriptFailed = hook; }

    // Enciphered scripts. size counts the whole buffer, header included.
    static bool EncipherScript(uint8_t* buffer, size_t size, const Blowfish& cipher);
    static bool DecipherScript(uint8_t* buffer, size_t size, const Blowfish& cipher);

    // Errors and reports.
    // Counts one report on the channel and writes nothing: the reports that carry no text.
    static void ReportError(const char* channel);
    // One report with its text: a console line on the channel, "file:line: text", where the
    // script stands now, with up to three calling lines after it when the script runs nested
    // ("(called from file:line, ...)"). A failing script function writes its line so.
    static void ReportLine(const char* channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A reader met a value of the wrong kind at index; expected names what it takes. The reader
    // then reads the value as its neutral one (0, the empty text, the default vector) and the
    // function carries on. When the value is an argument of the registered function running
    // now, one "ScriptError" line names the function, the argument's place, the kind expected and
    // the kind given (true returned); anything else (nil or nothing, a metamethod's operand)
    // counts one report, unless countOtherwise is false (the caller writes a line of its own).
    static bool WrongArgument(lua_State* L, int index, const char* expected, bool countOtherwise = true);
    // Remembers a registered function's name for the lines above.
    static void NoteRegisteredFunction(const ScriptFunctionRegistration& entry);
    // Whether L's debug hook is the one that watches a registered call that wrote a line (set
    // only while such a call may still run); debug.gethook answers for it as for no hook.
    static bool HasReportHook(lua_State* L);
    // Writes a failed script's error value (at index) to the console with its file, line and
    // message, so a run's output shows what went wrong; the value stays where it is. With
    // withCallers the calling lines still on L's stack follow (a thread that failed keeps them).
    static void LogScriptFailure(lua_State* L, int index, const char* what, bool withCallers = false);
    // Reports made so far on each channel (for tools and tests).
    static int32_t GetReportCount(const char* channel);
    static void ReportObjectError();
    // "file:line" of the script line that runs now (inside a script function: the line that
    // called it); empty outside script code.
    static String GetScriptLocation();
    static String GetCurrentScriptLocation();
    // The calling lines of L's innermost script line, "file:line, file:line", at most three.
    static String GetScriptCallers(lua_State* L);
    static void PushRichError(lua_State* L, const String& message, const String& file, int line);
    static bool ReadRichError(lua_State* L, int index, String& message, String& file, int& line);
    static int RichErrorToString(lua_State* L);
    static String GetStackTrace(lua_State* L);
    [[noreturn]] static void ArgTypeError(lua_State* L, int argument, const char* expectedTypeName);

    // ---- values: engine -> script ----
    // Pushes exactly one value; object receives the script object made or found, if any.
    static void PushValue(Ptr<ScriptObject>& object, lua_State* L, const void* value, MetaClassDescription* type);
    static void PushValue(lua_State* L, const void* value, MetaClassDescription* type);
    // The handle object's table, nil for none. Answers the new top (0 for none).
    static int PushHandleObject(lua_State* L, HandleObjectInfo* pInfo);
    static int PushHandleTable(lua_State* L, const HandleBase& handle);
    static int PushVector3(lua_State* L, const Vector3& value);
    static int PushVector2(lua_State* L, const Vector2& value);
    static int PushQuaternion(lua_State* L, const Quaternion& value);
    static int PushColor(lua_State* L, const Color& value);
    // Polar values travel as their three members (distance, heading, elevation).
    static int PushPolar(lua_State* L, float r, float yaw, float pitch);
    static int PushRange(lua_State* L, const TRange<float>& value);
    static int PushSymbol(lua_State* L, const Symbol& value);
    // "dlg_id: " and the id's value in unsigned decimal.
    static int PushDlgObjID(lua_State* L, uint64_t id);
    static int PushDlgObjID(lua_State* L, const DlgObjID& id);
    // Table fields through the pre-interned keys (never new strings). Missing numbers read 0.
    static void SetKeyNumber(lua_State* L, int tableIndex, int key, float value);
    static float GetKeyNumber(lua_State* L, int tableIndex, int key);
    static void PushKey(lua_State* L, int key);

    // ---- values: script -> engine ----
    // Converts into an already constructed destination; false leaves it as it was.
    static bool ToValue(lua_State* L, int index, void* destination, MetaClassDescription* type);
    static bool IsString(lua_State* L, int index);
    // Null for a value that is neither string nor number.
    static const char* ToString(lua_State* L, int index);
    static String ToStringAny(lua_State* L, int index);
    static bool IsNil(lua_State* L, int index);
    static bool IsSymbol(lua_State* L, int index);
    static Symbol ToSymbol(lua_State* L, int index);
    // A reference to a dialog node or child: a text starting "dlg_id: " sets the id (every
    // "dlg_id: " removed, then unsigned decimal digits), other non-empty text (a number as its
    // text) that is no GUID text sets the name, as does a Symbol; anything else sets neither.
    static void ToDlgObjIDOrName(lua_State* L, int index, DlgObjID& id, Symbol& name);
    // Exactly 38 characters, "{" first, "}" last and "-" at 9, 14, 19 and 24.
    static bool IsGUIDText(const char* text, size_t length);
    static bool IsVector3(lua_State* L, int index);
    // A string or {x,y,z} table is converted and its slot replaced by a Vector3 userdata.
    static Vector3* CheckVector3(lua_State* L, int index);
    static Vector3* ToVector3(lua_State* L, int index, Vector3& out);
    static bool ToVector2(lua_State* L, int index, Vector2& out);
    static bool ToQuaternion(lua_State* L, int index, Quaternion& out);
    // A key's tangent mode from its script number, one less than the stored mode (0 stepped,
    // 1 knot, 2 smooth, 3 flat); anything else reports a script error and gives 0 (unknown).
    static int32_t ToTangentMode(lua_State* L, int index);
    static bool ToColor(lua_State* L, int index, Color& out);
    static bool ToPolar(lua_State* L, int index, float& r, float& yaw, float& pitch);
    static bool ToRange(lua_State* L, int index, TRange<float>& out);
    static int ToEnum1To4(lua_State* L, int index);
    static HandleBase ToHandle(lua_State* L, int index);
    // A handle of one resource type: a name (the type's extension appended when it has none)
    // or a Symbol is found or made in the object cache; a script object gives its handle only
    // when the resource is of that type (otherwise a "ScriptError" note and the empty handle).
    template <class T>
    static Handle<T> ToHandle(lua_State* L, int index)
    {
        return Handle<T>(ToHandleOfType(L, index, GetMetaClassDescription<T>()));
    }
    static HandleBase ToHandleOfType(lua_State* L, int index, MetaClassDescription* type);
    // Empties the memory of names already read as handles (ToHandleOfType).
    static void ForgetHandleNames();
    static void GetHandle(HandleBase& out, const ResourceAddress& address, MetaClassDescription* type);
    static HandleBase ToSceneHandle(lua_State* L, int index);
    static HandleBase ToSceneHandleByName(lua_State* L, int index);
    // The scene object (loaded when pending), or null.
    static void* ToSceneObject(lua_State* L, int index);
    // The agent object, or null.
    static void* ToAgentObject(lua_State* L, int index);
    static Handle<PropertySet> ToPropertySetHandle(lua_State* L, int index);
    // An input mapper's handle: a name (or number) gets ".imap" when it has no extension and is
    // found or made, as a symbol is; a handle script object of a mapper is taken as it is.
    static HandleBase ToInputMapperHandle(lua_State* L, int index);

    // ---- script objects ----
    static Ptr<ScriptObject> ToScriptObject(lua_State* L, int index, bool quiet = false);
    // The same, naming what the caller takes (an agent, a scene...) in a wrong-kind line.
    static Ptr<ScriptObject> ToScriptObject(lua_State* L, int index, bool quiet, const char* expected);
    static bool IsScriptObjectTable(lua_State* L, int index);
    static Ptr<ScriptObject> FindScriptObject(const void* address, MetaClassDescription* type);
    static Ptr<ScriptObject> GetOrCreateScriptObject(void* address, MetaClassDescription* type);
    static Ptr<ScriptObject> GetHandleScriptObject(HandleObjectInfo* pInfo);
    static Ptr<ScriptObject> GetAgentScriptObject(void* pAgent);
    // The owner of an object tells the host that the object is gone: every record of that
    // address is deleted and its table loses "__ScriptObject".
    static void OnObjectDestroyed(const void* address);
    // The engine lets go of an object it keeps (a deleted resource's record): every record of
    // that address lets go of it and keeps its table, which then stands for nothing.
    static void OnObjectReleased(const void* address);
    // A stored value is about to end (destroyed, or replaced by a value of another type): every
    // record whose object lies inside it lets go of it as for a destroyed object (a released
    // record keeps its table for the collector). Script objects that stood for the value, or for
    // a member of it, then reach nothing.
    static void OnValueEnding(void* pValue, MetaClassDescription* pType);
    // A container's elements in [pBegin, pBegin + bytes) are about to end or move: the records
    // inside let go as for a stored value that ends.
    static void OnElementsEnding(const void* pBegin, size_t bytes);
    // Records in the live and released lists.
    static int32_t GetLiveScriptObjectCount();
    static int32_t GetReleasedScriptObjectCount();
    static void DeleteAllScriptObjects(bool released);
    // The description of the agent and scene types (by name), null until they exist.
    static MetaClassDescription* GetAgentType();
    static MetaClassDescription* GetSceneType();
    static void SetUseAgentMetatables(bool on) { sbUseAgentMetatables = on; }
    static bool GetUseAgentMetatables() { return sbUseAgentMetatables; }
    static void SetEngineHooks(const ScriptEngineHooks& hooks);
    static const ScriptEngineHooks& GetEngineHooks();
    // Writes a script value into a property key (which must exist in the set or its parents).
    static bool SetPropertyFromScript(lua_State* L, PropertySet* pSet, const Symbol& key, int valueIndex);
    // Pushes a property value (parents searched); false with nil pushed when the key is missing.
    static bool PushPropertyValue(lua_State* L, PropertySet* pSet, const Symbol& key, bool report);
    static int GetMetaTableRef(int index) { return sMetaRefs[index]; }
    // The identity of the "Vector3" metatable of the live state (fast type tests).
    static const void* GetVector3MetaTable() { return spVector3MetaTable; }

private:
    static void FreeBlock(void* block);
    static void CreateMetaTables(lua_State* L);
    static void ReleaseMetaTables(lua_State* L);

    static lua_State* spState;
    static lua_State* spRunningState;
    static int32_t sHeapBytes;
    static int sKeyRefs[kKeyRefCount];
    static int32_t* spAgentSetupCallbacks;
    static int32_t sAgentSetupCallbackCount;
    static int32_t sAgentSetupCallbackCapacity;
    static String sCurrentScriptName;
    static String sPendingScriptName;
    static bool sbPendingScriptLoaded;
    static bool sbShuttingDown;
    static ScriptFileOpener spFileOpener;
    static int sMetaRefs[eMetaCount];
    static const void* spVector3MetaTable;
    static const void* spSymbolMetaTable;
    static bool sbUseAgentMetatables;
    static bool sbCollectorStopped;
    static bool sbDoPostUpdateScriptCall;
    static int64_t sLastCollection;
    static int32_t sCollectorSlices;
    static PreferenceSource spPreferenceSource;
    static void (*spBeforePendingScript)();
    static PendingScriptFailed spPendingScriptFailed;
    static bool sbPendingIsBoot;
};
