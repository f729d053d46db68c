#pragma once
#include <cstddef>
#include <cstdint>

#include "core/String.h"

struct lua_State;
class Blowfish;
class DataStream;
template <class T>
class Ptr;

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

// The script host: the one Lua state of the engine and everything that creates, loads into,
// runs in and reports from it. Process-wide; main thread only.
class ScriptManager
{
public:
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
    static lua_State* GetState() { return spState; }
    static bool HasState() { return spState != nullptr; }
    // The state of the script thread being resumed, else the main state.
    static lua_State* GetCurrentState() { return spRunningState ? spRunningState : spState; }
    static void SetRunningState(lua_State* state) { spRunningState = state; }
    static lua_State* GetRunningState() { return spRunningState; }
    static bool IsShuttingDown() { return sbShuttingDown; }

    static void SetPendingScript(const String& name, bool loaded);
    static const String& GetPendingScriptName() { return sPendingScriptName; }
    static const String& GetCurrentScriptName() { return sCurrentScriptName; }
    static void SetCurrentScriptName(const String& name) { sCurrentScriptName = name; }

    static void RegisterFunctionList(const ScriptFunctionList& list);

    // The library's allocation callback.
    static void* Allocate(void* userData, void* block, size_t oldSize, size_t newSize);
    // Engine-heap bytes held by the state outside the arena (header included).
    static int32_t GetHeapBytes() { return sHeapBytes; }
    static void ReleaseArena();

    static int GetKeyRef(int index) { return sKeyRefs[index]; }
    static int GetKeyRefX() { return sKeyRefs[1]; }
    static int GetKeyRefY() { return sKeyRefs[2]; }
    static int GetKeyRefZ() { return sKeyRefs[3]; }
    // Registry references to the agent set-up callbacks, in order.
    static const int32_t* GetAgentSetupCallbacks(int32_t& count)
    {
        count = sAgentSetupCallbackCount;
        return spAgentSetupCallbacks;
    }

    // Loading and running.
    static void SetFileOpener(ScriptFileOpener opener) { spFileOpener = opener; }
    static int LoadScriptFile(lua_State* L, const char* name);
    // The loader's work after the file is read: header check, deciphering, loading. The bytes
    // are deciphered in place.
    static int LoadScriptBytes(lua_State* L, const char* name, uint8_t* bytes, size_t size);
    static bool RunScriptFile(const String& name);
    static bool LoadText(lua_State* L, const char* text, size_t size);
    static bool PCall(lua_State* L, int argumentCount, int resultCount);
    static bool PCallAt(lua_State* L, int functionIndex);
    static int RefGlobal(const String& name);
    static int RefValueAt(lua_State* L, int index);
    static bool PushGlobalFunction(lua_State* L, const String& name, int& index);
    static void ReleaseReference(int ref);
    static bool IsGlobalFunction(const String& name);
    static void PCallGlobal(const String& name);
    static void PCallRefWithString(int ref, const String& text);

    // Enciphered scripts. size counts the whole buffer, header included.
    static bool EncipherScript(uint8_t* buffer, size_t size, const Blowfish& cipher);
    static bool DecipherScript(uint8_t* buffer, size_t size, const Blowfish& cipher);

    // Errors and reports.
    static void ReportError(const char* channel);
    static void ReportObjectError();
    static String GetScriptLocation() { return String(); }
    static String GetCurrentScriptLocation() { return String(); }
    static void PushRichError(lua_State* L, const String& message, const String& file, int line);
    static bool ReadRichError(lua_State* L, int index, String& message, String& file, int& line);
    static int RichErrorToString(lua_State* L);
    static String GetStackTrace(lua_State* L);
    [[noreturn]] static void ArgTypeError(lua_State* L, int argument, const char* expectedTypeName);

private:
    static void FreeBlock(void* block);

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
};
