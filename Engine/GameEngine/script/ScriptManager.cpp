/*
 * Runs the game's Lua state from creation to close, together with the memory, loading, calling and
 * error paths around it. Initialize closes a previous state, creates one whose blocks come from
 * Allocate, replaces part of the standard library, registers the engine's function lists and can
 * run the preference scripts. A script file is opened through the installed opener, deciphered in
 * place, checked when it is a compiled chunk and handed to the library; RunScriptFile then calls
 * it under protection and logs a failure. Native code holds script functions as registry
 * references, which belong to the state that made them. Shutdown therefore detaches and releases
 * its dependents in a fixed order before the state closes.
 */
#include "script/ScriptManager.h"
#include "resources/PropertySet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Console.h"
#include "core/Heap.h"
#include "core/Seams.h"
#include "core/Thread.h"
#include "core/Ptr.h"
#include "core/XorShift128.h"
#include "lua.hpp"
#include "meta/ContainerInterface.h"
#include "script/JobCallbackQueues.h"
#include "script/ScriptHeap.h"
#include "script/ScriptInputHost.h"
#include "script/ScriptObject.h"
#include "script/ScriptReferences.h"
#include "script/ScriptThread.h"
#include "streams/Blowfish.h"
#include "streams/DataStream.h"

lua_State* ScriptManager::spState = nullptr;
// Null outside a script call as far as start and shutdown go: both reset it. ReportObjectError
// counts an error only while it is set.
lua_State* ScriptManager::spRunningState = nullptr;
// Counts engine heap blocks alone, each at its HeapCharge. Arena blocks keep their own total in
// gScriptHeap.
int32_t ScriptManager::sHeapBytes = 0;
// Registry references of the kKeyNames strings, by the same index. -1 means unset, and luaL_unref
// ignores negative references.
int ScriptManager::sKeyRefs[ScriptManager::kKeyRefCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                            -1, -1, -1, -1, -1, -1, -1, -1, -1};
// Growable array of registry references, owned here: the entries are released while the state is
// open, the array itself at the end of Shutdown.
int32_t* ScriptManager::spAgentSetupCallbacks = nullptr;
int32_t ScriptManager::sAgentSetupCallbackCount = 0;
int32_t ScriptManager::sAgentSetupCallbackCapacity = 0;
String ScriptManager::sCurrentScriptName;
String ScriptManager::sPendingScriptName;
// Becomes the script global "loaded" at the next Initialize, which then clears it, so one request
// affects one start.
bool ScriptManager::sbPendingScriptLoaded = false;
bool ScriptManager::sbShuttingDown = false;
ScriptFileOpener ScriptManager::spFileOpener = nullptr;
// The slot of this file, for the list of seams start-up fills.
static const Seams::Table sScriptFileSeams("ScriptManager", {
    SEAM_VARIABLE("SetFileOpener", ScriptManager::GetFileOpener()),
});

namespace {

// Added to a block's size both when it is charged and when it is freed, so sHeapBytes returns to
// its earlier value.
constexpr size_t kHeapHeaderBytes = 16;
constexpr const char* kRichErrorMetaTable = "__krg_RichError";

// The order is a contract with sKeyRefs: Initialize stores the reference of entry i at index i, so
// a name moved here must move in the index constants too.
const char* const kKeyNames[ScriptManager::kKeyRefCount] = {
    "__ScriptObject", "x", "y", "z", "w", "r", "g", "b", "a",
    "code", "type", "controller", "agent", "agentName", "yaw", "pitch", "min", "max"};

// Run in order by Initialize after the library and engine functions are in place. krDoSystemFile
// looks dofile up when it is called, so it reaches the replacement, ScriptDoFile.
const char* const kBuiltInTexts[] = {
    "_krbCollectGlobals = true",
    "function krSetErrorOnGlobalCreation() _krbCollectGlobals = false end",
    "function krAgttemptToWriteReadOnlyTable(t, k, v) Print(\"Attemp to write read only value\") end",
    "function krDoSystemFile(file) _krbCollectGlobals = true dofile(file) end",
    "math.log10 = function(x) return math.log(x, 10) end",
};

// Shared by math.random and by native callers of GetScriptRandom, so a draw through one shifts the
// sequence the other sees.
XorShift128 sRandom; // the scripts' generator

// Reads the size from the block itself, so it has to be called while the block is still allocated.
size_t HeapCharge(const void* block)
{
    return Heap::GetBlockSize(block) + kHeapHeaderBytes;
}

// Reached on an error outside a protected call. Returning from here lets the library go on to
// abort the process.
int OnPanic(lua_State*)
{
    // The console's level and category are set per message, so nothing is left to reset.
    return 0;
}

// The format must contain exactly one %s. The message stays on top of the stack, where a caller of
// the loading functions expects the error value.
void PushFileError(lua_State* L, const char* format, const char* name)
{
    lua_pushfstring(L, format, name);
}

// Borrows its bytes: the buffer has to stay alive until lua_load returns.
struct ChunkReader
{
    const char* mpData;
    size_t mSize;
    bool mbDone;
};

// Hands over the whole buffer on the first call and reports the end on the second, since lua_load
// keeps asking until it gets null or size 0. An empty buffer ends at once.
const char* ReadWholeChunk(lua_State*, void* data, size_t* size)
{
    ChunkReader* reader = static_cast<ChunkReader*>(data);
    if (reader->mbDone || reader->mSize == 0)
    {
        *size = 0;
        return nullptr;
    }
    reader->mbDone = true;
    *size = reader->mSize;
    return reader->mpData;
}

// Enciphers or deciphers bytes 4 onward over whole 8-byte blocks; the tail stays plain.
bool TransformPayload(uint8_t* buffer, size_t size, const Blowfish& cipher, bool encipher)
{
    if (size < 4)
        return false;
    // With size 30, (30 - 4) / 8 gives 3 blocks, so bytes 4 to 27 are transformed and bytes 28 and
    // 29 stay as they are.
    const size_t blocks = ((size - 4) / 8) * 8;
    // The cipher takes a 32-bit length, so large payloads go through in pieces. The piece size is
    // a multiple of 8, which keeps the cuts on block boundaries.
    for (size_t offset = 0; offset < blocks; offset += 0x40000000)
    {
        const uint32_t length = uint32_t(std::min<size_t>(blocks - offset, 0x40000000));
        if (encipher)
            cipher.Encrypt(buffer + 4 + offset, length);
        else
            cipher.Decrypt(buffer + 4 + offset, length);
    }
    return true;
}

// Sets the shared cipher up on first use. The result can be null, which LoadScriptBytes turns into
// a file error.
const Blowfish* GetEngineCipher()
{
    Blowfish* cipher = Blowfish::GetShared();
    if (cipher && !cipher->IsReady())
        Blowfish::InitializeShared();
    return cipher;
}

// Replaced standard functions.

int ScriptDoFile(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    // Drops extra arguments so that the name is at 1 and the chunk lands at 2.
    lua_settop(L, 1);
    if (ScriptManager::LoadScriptFile(L, name) != LUA_OK)
        return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    // The results replace the chunk from index 2 on, so a file returning three values leaves a top
    // of 4 and 4 - 1 = 3 is returned.
    return lua_gettop(L) - 1;
}

// Takes the environment as argument 2, where the standard function expects a mode. A failed load
// returns nil and the message instead of raising.
int ScriptLoadFile(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    // Counted before the load, because the chunk or message it pushes would raise the top as well.
    const bool hasEnvironment = lua_gettop(L) >= 2;
    if (ScriptManager::LoadScriptFile(L, name) != LUA_OK)
    {
        lua_pushnil(L);
        // Moves nil below the message already on the stack, giving the order nil, message.
        lua_insert(L, -2);
        return 2;
    }
    if (hasEnvironment)
    {
        lua_pushvalue(L, 2);
        // A main chunk's first upvalue is its _ENV. When there is no such upvalue the call leaves
        // the value on the stack, so it is popped to put the chunk back on top for the return.
        if (!lua_setupvalue(L, -2, 1))
            lua_pop(L, 1);
    }
    return 1;
}

// The searcher behind require. It returns the loaded chunk for require to call; a failed load
// raises straight away rather than returning text for require to collect.
int ScriptSearchScript(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    if (ScriptManager::LoadScriptFile(L, name) != LUA_OK)
        return lua_error(L);
    return 1;
}

int ScriptPrint(lua_State*)
{
    return 0;
}

// Stands in for the global error function but does not raise: the script carries on after the
// call. It counts one ScriptError report per string argument, so error("a", 2) counts one, and the
// text itself is not logged.
int ScriptErrorReport(lua_State* L)
{
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i)
    {
        if (lua_type(L, i) == LUA_TSTRING)
            ScriptManager::ReportError("ScriptError");
    }
    lua_settop(L, 0);
    return 0;
}

int ScriptTraceback(lua_State* L)
{
    lua_pushstring(L, "");
    return 1;
}

// The library's debug.gethook (upvalue 1), except that the watch the report lines keep over a
// call (ScriptReports.cpp) reads as no hook: it is the engine's, not one the game set.
int ScriptGetHook(lua_State* L)
{
    // As in the library function, an optional first argument names the thread to ask about;
    // without it the calling thread is meant.
    lua_State* thread = lua_type(L, 1) == LUA_TTHREAD ? lua_tothread(L, 1) : L;
    if (ScriptManager::HasReportHook(thread))
    {
        // Three results, matching the hook, mask and count that debug.gethook returns.
        lua_pushnil(L);
        lua_pushliteral(L, "");
        lua_pushinteger(L, 0);
        return 3;
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    // Puts the library function below the original arguments, so the call passes them on unchanged
    // and the stack afterwards holds just its results.
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// A call that raises draws nothing: the sequence after it is the one a seed promised.
int ScriptRandom(lua_State* L)
{
    switch (lua_gettop(L))
    {
    case 0:
    {
        // The draw lies in 0 to 2^32 - 1, and dividing by 2^32 maps it to the range from 0 up to
        // but not including 1 in double precision.
        const uint32_t next = sRandom.Next();
        // A value that rounds up to 1 in the script number type stays below 1.
        lua_Number value = lua_Number(double(next) * (1.0 / 4294967296.0));
        // In single precision, 4294967295 / 2^32 rounds to exactly 1; nextafter then gives the
        // largest value below it.
        if (value >= lua_Number(1))
            value = std::nextafter(lua_Number(1), lua_Number(0));
        lua_pushnumber(L, value);
        return 1;
    }
    case 1:
    {
        const lua_Integer m = luaL_checkinteger(L, 1);
        luaL_argcheck(L, m > 0, 1, "interval is empty");
        const uint32_t next = sRandom.Next();
        // Maps the draw to 1..m: with m = 6 and a draw of 20, 20 % 6 + 1 gives 3.
        lua_pushnumber(L, lua_Number(next % uint32_t(m) + 1u));
        return 1;
    }
    case 2:
    {
        const lua_Integer l = luaL_checkinteger(L, 1);
        const lua_Integer u = luaL_checkinteger(L, 2);
        luaL_argcheck(L, l <= u, 2, "interval is empty");
        const uint32_t next = sRandom.Next();
        // Unsigned arithmetic lets the bounds have different signs: -3 to 3 gives a span of 7. The
        // full 32-bit range wraps to 0, and then the raw draw serves as the offset, which also
        // avoids a division by zero.
        const uint32_t span = uint32_t(u) - uint32_t(l) + 1u;
        const uint32_t offset = span ? next % span : next;
        // Added in 64 bits so that a large offset cannot overflow: l = -3 with offset 5 gives 2.
        lua_pushnumber(L, lua_Number(int64_t(l) + int64_t(offset)));
        return 1;
    }
    default:
        return luaL_error(L, "wrong number of arguments");
    }
}

int ScriptRandomSeed(lua_State* L)
{
    const uint32_t n = uint32_t(luaL_checkunsigned(L, 1));
    // Seed 0 restores the default-constructed generator, the same state sRandom has at process
    // start.
    if (n != 0)
        sRandom.Seed(n, 0, 0, 0);
    else
        sRandom = XorShift128();
    return 0;
}

// Replaces one function in a global library table. A missing table is skipped, and the stack is
// left as it was in either case.
void SetField(lua_State* L, const char* table, const char* name, lua_CFunction function)
{
    lua_getglobal(L, table);
    if (lua_istable(L, -1))
    {
        lua_pushcfunction(L, function);
        lua_setfield(L, -2, name);
    }
    lua_pop(L, 1);
}

void AliasField(lua_State* L, const char* table, const char* to, const char* from)
{
    lua_getglobal(L, table);
    if (lua_istable(L, -1))
    {
        lua_getfield(L, -1, from);
        lua_setfield(L, -2, to);
    }
    lua_pop(L, 1);
}

// Runs after luaL_openlibs, whose tables it edits, and before the engine's function lists, which
// can therefore override what is set here.
void InstallStandardChanges(lua_State* L)
{
    // Aliases of older library versions.
    AliasField(L, "string", "gfind", "gmatch");
    AliasField(L, "math", "mod", "fmod");
    lua_getglobal(L, "table");
    lua_getfield(L, -1, "unpack");
    lua_setglobal(L, "unpack");
    lua_pop(L, 1);
    // The library's load accepts a string as well as a reader function, so it can serve under the
    // older name.
    lua_getglobal(L, "load");
    lua_setglobal(L, "loadstring");

    // Module search: only the script loader, by the exact name.
    lua_getglobal(L, "package");
    if (lua_istable(L, -1))
    {
        lua_getfield(L, -1, "searchers");
        if (lua_istable(L, -1))
        {
            // Empties the searcher list up to its first nil entry. The value read is popped before
            // the write, so the list is at -2 once nil is pushed.
            for (int i = 1;; ++i)
            {
                lua_rawgeti(L, -1, i);
                const bool present = !lua_isnil(L, -1);
                lua_pop(L, 1);
                if (!present)
                    break;
                lua_pushnil(L);
                lua_rawseti(L, -2, i);
            }
            lua_pushcfunction(L, ScriptSearchScript);
            lua_rawseti(L, -2, 1);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);

    lua_register(L, "dofile", ScriptDoFile);
    lua_register(L, "loadfile", ScriptLoadFile);
    lua_register(L, "print", ScriptPrint);
    lua_register(L, "error", ScriptErrorReport);
    SetField(L, "debug", "traceback", ScriptTraceback);
    lua_getglobal(L, "debug");
    if (lua_istable(L, -1))
    {
        // Captures the library's own gethook as upvalue 1 before the field is overwritten;
        // ScriptGetHook forwards to it.
        lua_getfield(L, -1, "gethook");
        lua_pushcclosure(L, ScriptGetHook, 1);
        lua_setfield(L, -2, "gethook");
    }
    lua_pop(L, 1);
    SetField(L, "math", "random", ScriptRandom);
    SetField(L, "math", "randomseed", ScriptRandomSeed);
}

bool EnsureRichErrorMetaTable(lua_State* L)
{
    // Pushes the metatable whether it is new or already registered, and returns true just for a
    // new one. The field is thus filled once, while the pop is needed both times.
    if (luaL_newmetatable(L, kRichErrorMetaTable))
    {
        lua_pushcfunction(L, ScriptManager::RichErrorToString);
        lua_setfield(L, -2, "__tostring");
    }
    lua_pop(L, 1);
    return true;
}

// Returns an empty String for a value that is neither string nor number. The library converts a
// number to a string in place, so callers that must keep the stack value check its type first.
String StackText(lua_State* L, int index)
{
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return text ? String(text, length) : String();
}

} // namespace

// Memory.

namespace {
// The library's loader of compiled chunks trusts their counts: it sizes vectors from them before
// finding the chunk truncated (a 40-byte chunk had it fill a gigabyte of constants), a chunk naming
// more upvalues than it has writes past (or through a null) vector, and nested functions recurse
// without a bound. A chunk is walked first, as the loader reads it (after its 18-byte header,
// which the loader checks itself), and refused unless every count fits the bytes left, the names
// fit the upvalues, every constant has a known type and functions nest at most kMaxNesting deep.
class CompiledChunkCheck
{
public:
    // Keeps mAt <= mSize from Run onward. The size test in Run comes first because the subtraction
    // mSize - mAt would wrap for a buffer shorter than the header.
    CompiledChunkCheck(const uint8_t* pData, size_t size) : mpData(pData), mSize(size), mAt(kHeaderSize) {}
    bool Run() { return mSize >= kHeaderSize && Function(0); }

private:
    static constexpr size_t kHeaderSize = 18;
    static constexpr int kMaxNesting = 200;
    static constexpr size_t kInstructionSize = 4; // the header the loader checks says so

    // Compares with the bytes left instead of adding to mAt, since a huge length read from the
    // chunk could make the sum wrap. With 100 bytes and mAt at 90, 10 is accepted and 11 refused.
    bool Take(size_t bytes)
    {
        if (bytes > mSize - mAt)
            return false;
        mAt += bytes;
        return true;
    }
    // Copies the value because the chunk gives no alignment for it. A negative value fails the
    // check, so callers can convert a count to an unsigned type.
    bool Int(int& value)
    {
        if (sizeof(int) > mSize - mAt)
            return false;
        std::memcpy(&value, mpData + mAt, sizeof(int));
        mAt += sizeof(int);
        return value >= 0;
    }
    // A count of entries of at least `each` bytes that the bytes left can hold.
    bool Count(int& value, size_t each) { return Int(value) && uint64_t(value) * each <= mSize - mAt; }
    // A string is stored as a size_t length followed by that many bytes, in the layout of the
    // running build.
    bool Text()
    {
        size_t length = 0;
        if (sizeof(size_t) > mSize - mAt)
            return false;
        std::memcpy(&length, mpData + mAt, sizeof(size_t));
        mAt += sizeof(size_t);
        return Take(length);
    }
    // Walks one function in the order it is dumped: header, instructions, constants, nested
    // functions, upvalues, source name, line table, locals, upvalue names. Each count is checked
    // before the entries behind it are visited, which bounds the loops by the chunk's size.
    bool Function(int depth)
    {
        int n = 0;
        int upvalues = 0;
        // The fixed part is two line numbers and three single bytes. The short-circuit order
        // matters: n holds the instruction count first and the constant count by the end of this
        // condition.
        if (depth > kMaxNesting || !Take(2 * sizeof(int) + 3) || !Count(n, kInstructionSize) ||
            !Take(size_t(n) * kInstructionSize) || !Count(n, 1))
            return false;
        for (int i = 0; i < n; ++i)
        {
            if (!Take(1))
                return false;
            // The type byte decides how many bytes follow: nil has none, a boolean one, a number a
            // lua_Number and a string its length and text.
            switch (mpData[mAt - 1])
            {
            case LUA_TNIL: break;
            case LUA_TBOOLEAN:
                if (!Take(1))
                    return false;
                break;
            case LUA_TNUMBER:
                if (!Take(sizeof(lua_Number)))
                    return false;
                break;
            case LUA_TSTRING:
                if (!Text())
                    return false;
                break;
            default: return false;
            }
        }
        if (!Count(n, 1))
            return false;
        // Recursion follows the nesting, so the depth test at the top of the function also bounds
        // this walk's own use of the native stack.
        for (int i = 0; i < n; ++i)
            if (!Function(depth + 1))
                return false;
        // Upvalues take two bytes apiece. Their count is kept in its own variable because the
        // names at the end are compared with it after n has been reused.
        if (!Count(upvalues, 2) || !Take(size_t(upvalues) * 2) || !Text() || !Count(n, sizeof(int)) ||
            !Take(size_t(n) * sizeof(int)) || !Count(n, 1))
            return false;
        for (int i = 0; i < n; ++i)
            if (!Text() || !Take(2 * sizeof(int)))
                return false;
        // Fewer names than upvalues is accepted, which covers chunks with their debug data
        // stripped; more is refused.
        if (!Count(n, 1) || n > upvalues)
            return false;
        for (int i = 0; i < n; ++i)
            if (!Text())
                return false;
        return true;
    }

    const uint8_t* mpData;
    size_t mSize;
    size_t mAt;
};
} // namespace

// Routes a block back by its address, so callers need not know which heap it came from. Null is
// ignored.
void ScriptManager::FreeBlock(void* block)
{
    if (!block)
        return;
    if (gScriptHeap.Contains(block))
    {
        gScriptHeap.Free(block);
        return;
    }
    // The charge is taken off before the release, as it is read from the block.
    sHeapBytes -= int32_t(HeapCharge(block));
    Heap::Free(block);
}

// The library's allocator callback, covering new, resized and freed blocks. Sizes below
// kSmallBlockLimit are tried in the arena first and the engine heap takes the rest, so a block can
// change heaps when it is resized.
void* ScriptManager::Allocate(void*, void* block, size_t oldSize, size_t newSize)
{
    // oldSize is compared only for an existing block: for a new one the library passes a tag for
    // the kind of object there, not a size.
    if (block && oldSize == newSize)
        return block;
    if (newSize == 0)
    {
        FreeBlock(block);
        return nullptr;
    }
    // A damaged compiled chunk can ask for any size; no script needs a block this large.
    if (newSize >= kMaxBlockSize)
        return block && newSize < oldSize ? block : nullptr;
    const bool inArena = block && gScriptHeap.Contains(block);
    // Serves new small blocks and arena blocks that stay small. A refusal leaves the old block
    // intact, so control can go on to the engine heap and copy from it.
    if ((!block || inArena) && newSize < kSmallBlockLimit)
    {
        if (void* result = gScriptHeap.Reallocate(block, newSize))
            return result;
    }
    void* fresh = nullptr;
    // An engine heap block that has shrunk below the limit moves into the arena when there is
    // room.
    if (block && !inArena && newSize < kSmallBlockLimit)
        fresh = gScriptHeap.Allocate(newSize);
    if (!fresh)
    {
        // Default alignment: the library keeps pointers and numbers in its blocks.
        fresh = Heap::Allocate(newSize);
        if (fresh)
            sHeapBytes += int32_t(HeapCharge(fresh));
    }
    if (!fresh)
    {
        // The library takes a shrink for granted; the old block is large enough.
        if (block && newSize < oldSize)
            return block;
        return nullptr;
    }
    if (block)
    {
        // Copies the shorter of the two sizes, so growing does not read past the old block and
        // shrinking does not write past the new one. The old block is freed after the copy.
        std::memcpy(fresh, block, std::min(oldSize, newSize));
        FreeBlock(block);
    }
    return fresh;
}

// Does nothing while a state is open, because the state's own blocks may lie in the arena.
void ScriptManager::ReleaseArena()
{
    if (!spState)
        gScriptHeap.Release();
}

// Lifecycle.

void ScriptManager::SetPendingScript(const String& name, bool loaded)
{
    sPendingScriptName = name;
    sbPendingScriptLoaded = loaded;
    sbPendingIsBoot = false;
}

void ScriptManager::SetPendingBootScript(const String& name)
{
    // Has to come before the flag is set, since SetPendingScript clears it.
    SetPendingScript(name, false);
    sbPendingIsBoot = true;
}

// Needs an open state. Functions meant for a table are skipped when no global table of that name
// exists; the table is looked up afresh for each entry.
void ScriptManager::RegisterFunctionList(const ScriptFunctionList& list)
{
    lua_State* L = spState;
    if (!L)
        return;
    for (size_t i = 0; i < list.mCount; ++i)
    {
        const ScriptFunctionRegistration& entry = list.mpFunctions[i];
        if (list.mpTableName)
        {
            lua_getglobal(L, list.mpTableName);
            if (lua_istable(L, -1))
            {
                // Noted only once the table is known to exist, so skipped functions are not
                // recorded.
                NoteRegisteredFunction(entry);
                lua_pushcfunction(L, entry.mpFunction);
                lua_setfield(L, -2, entry.mpName);
            }
            lua_pop(L, 1);
        }
        else
        {
            NoteRegisteredFunction(entry);
            lua_register(L, entry.mpName, entry.mpFunction);
        }
    }
}

namespace {
constexpr int kMaxAddedSets = 16;
// Not cleared by Shutdown, so the added sets are registered again with the next state.
ScriptFunctionListSet sAddedSets[kMaxAddedSets];
int sAddedSetCount = 0;
} // namespace

// Takes effect at the next Initialize; a state already running gets nothing from it. Two sets
// count as the same when their mpLists pointers match, and the repeat is ignored.
void ScriptManager::AddFunctionLists(const ScriptFunctionListSet& set)
{
    for (int i = 0; i < sAddedSetCount; ++i)
    {
        if (sAddedSets[i].mpLists == set.mpLists)
            return;
    }
    if (sAddedSetCount < kMaxAddedSets)
        sAddedSets[sAddedSetCount++] = set;
    else
        ConsoleLogf(0, "ScriptError", "Too many script function list sets\n");
}

void ScriptManager::ClearAddedFunctionLists()
{
    sAddedSetCount = 0;
}

// Visits the engine's own lists first and the added sets after them, in the order they were added.
// During Initialize a later function of the same name in the same place replaces the earlier one.
void ScriptManager::ForEachFunctionList(void (*fn)(const ScriptFunctionList& list, void* context), void* context)
{
    const ScriptFunctionListSet own = GetScriptFunctionLists();
    for (size_t i = 0; i < own.mCount; ++i)
        fn(*own.mpLists[i], context);
    for (int s = 0; s < sAddedSetCount; ++s)
    {
        for (size_t i = 0; i < sAddedSets[s].mCount; ++i)
            fn(*sAddedSets[s].mpLists[i], context);
    }
}

namespace {
constexpr int kMaxShutdownHooks = 16;
struct ShutdownHook
{
    void (*mpHook)();
    ScriptManager::ShutdownHookTime mWhen;
};
ShutdownHook sShutdownHooks[kMaxShutdownHooks] = {};
int sShutdownHookCount = 0;

// Runs the hooks of one phase in the order they were added. Shutdown calls this twice, once per
// phase.
void RunShutdownHooks(ScriptManager::ShutdownHookTime when)
{
    for (int i = 0; i < sShutdownHookCount; ++i)
        if (sShutdownHooks[i].mWhen == when)
            sShutdownHooks[i].mpHook();
}
} // namespace

// The pair of hook and time identifies an entry, so one function may be added for both phases.
// Null hooks and those beyond kMaxShutdownHooks are not recorded.
void ScriptManager::AddShutdownHook(void (*hook)(), ShutdownHookTime when)
{
    for (int i = 0; i < sShutdownHookCount; ++i)
    {
        if (sShutdownHooks[i].mpHook == hook && sShutdownHooks[i].mWhen == when)
            return;
    }
    if (hook && sShutdownHookCount < kMaxShutdownHooks)
        sShutdownHooks[sShutdownHookCount++] = {hook, when};
}

// Builds the state in dependency order: arena, state, libraries, engine functions, reference
// tables, built-in texts, input host and hooks, then the preference scripts. If the state cannot
// be created, spState stays null.
void ScriptManager::Initialize(bool runSystemFile, bool runEngineScript)
{
    Shutdown();
    // Before lua_newstate, which already draws its first blocks through Allocate. An arena kept
    // from an earlier state is used again.
    gScriptHeap.Initialize();

    lua_State* L = lua_newstate(&ScriptManager::Allocate, nullptr);
    if (!L)
    {
        ConsoleLogf(0, "ScriptError", "The script state could not be created\n");
        return;
    }
    // Set before the function lists are registered, because RegisterFunctionList reads the state
    // from here and not from an argument.
    spState = L;
    gScriptHeap.SetHeldByState(true);
    // A pause of 100 starts a new collection cycle as soon as the last one ends; a step multiplier
    // of 400 makes the collector work at about four times the speed of allocation.
    lua_gc(L, LUA_GCSETPAUSE, 100);
    lua_gc(L, LUA_GCSETSTEPMUL, 400);
    lua_atpanic(L, OnPanic);
    luaL_openlibs(L);

    InstallStandardChanges(L);

    ForEachFunctionList([](const ScriptFunctionList& list, void*) { RegisterFunctionList(list); }, nullptr);

    for (int i = 0; i < kKeyRefCount; ++i)
    {
        lua_pushstring(L, kKeyNames[i]);
        // luaL_ref pops the string and keeps it in the registry, so it stays alive for the state's
        // lifetime.
        sKeyRefs[i] = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    LuaReference::CreateReferenceTable(L);

    // A text that fails to load or run leaves its message on the stack; lua_settop(L, 0) further
    // down clears such leftovers.
    for (const char* text : kBuiltInTexts)
    {
        if (luaL_loadstring(L, text) == LUA_OK)
            lua_pcall(L, 0, 0, 0);
    }

    CreateMetaTables(L);
    CreateScriptThreadTable(L);
    InstallScriptInputHost();
    // A stored value or a container's element that ends takes the script objects inside it
    // along. The hooks tell this thread from loader threads, so this one is the main thread from
    // now on at the latest.
    ThreadContext::InitializeMainThread();
    PropertyValue::SetEndingHook(&ScriptManager::OnValueEnding);
    ContainerInterface::SetElementsEndingHook(&ScriptManager::OnElementsEnding);

    lua_settop(L, 0);

    lua_pushboolean(L, sbPendingScriptLoaded);
    lua_setglobal(L, "loaded");
    sbPendingScriptLoaded = false;
    lua_pushboolean(L, 0);
    lua_setglobal(L, "sceneOpenedFromTool");
    spRunningState = nullptr;

    // A named file that nowhere exists runs nothing: no failure, and the global-creation flag the
    // runners set is left as it is.
    auto exists = [](const String& name) { return spFileOpener && spFileOpener(name.c_str()); };
    if (runEngineScript)
    {
        const String name = ReadPreference("Engine Script");
        if (!name.empty() && exists(name))
            RunScriptFile(name);
    }
    // Tests spState again because script code may have run since it was set.
    if (runSystemFile && spState)
    {
        const String name = ReadPreference("LUA System File");
        if (!name.empty() && exists(name))
        {
            // Goes through the script function so that _krbCollectGlobals is true before the file
            // runs. An error from the file is dropped without a log line.
            lua_getglobal(L, "krDoSystemFile");
            lua_pushlstring(L, name.data(), name.size());
            if (lua_pcall(L, 1, 0, 0) != LUA_OK)
                lua_pop(L, 1);
        }
    }
}

// Works with or without an open state, and Initialize calls it first. Users of the state go first:
// queued calls, input handlers, functions, script objects and threads. References are released
// while the registry still exists, then the state closes and the native leftovers are cleared.
void ScriptManager::Shutdown()
{
    sbShuttingDown = true;
    DiscardQueuedScriptCalls();
    RunShutdownHooks(eShutdownHook_Detach);
    // Needs the open state and the installed input host, so it precedes ShutdownScriptInput, which
    // deactivates what remains from the native side.
    if (spState)
        RunText(String("InputMapperDeactivateAll()"));
    ShutdownScriptInput();
    ReleaseAllLUAFunctions();
    RunShutdownHooks(eShutdownHook_Release);
    // Controllers only the state's objects or threads kept end with them, before the next
    // state's scripts could find them.
    void (*deleteUnreferenced)() = GetEngineHooks().DeleteUnreferencedControllers;
    // Made once here with the state open and again after it has closed, with the other argument.
    // Unreferenced controllers are deleted after both passes and after the threads are killed, as
    // each step can drop the last reference to one.
    DeleteAllScriptObjects(false);
    if (deleteUnreferenced)
        deleteUnreferenced();
    KillAllScriptThreads(spState);
    if (deleteUnreferenced)
        deleteUnreferenced();
    if (lua_State* L = spState)
    {
        ReleaseScriptThreadTable(L);
        ReleaseMetaTables(L);
        for (int& ref : sKeyRefs)
        {
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
            ref = -1;
        }
        for (int32_t i = 0; i < sAgentSetupCallbackCount; ++i)
            luaL_unref(L, LUA_REGISTRYINDEX, spAgentSetupCallbacks[i]);
        sAgentSetupCallbackCount = 0;
        LuaReference::ReleaseReferenceTable(L);
        // Frees the state's blocks through Allocate, so the arena must still exist. spState is
        // cleared afterwards, which keeps it valid for finalizers that run during the close.
        lua_close(L);
        ForgetScriptObjectTableRefs();
        spState = nullptr;
        // Lifts the hold but keeps the arena; ReleaseArena or the heap's destructor gives it back,
        // and a following Initialize reuses it.
        gScriptHeap.SetHeldByState(false);
    }
    // The calls with a null state run even if no state was open.
    ReleaseMetaTables(nullptr);
    ReleaseScriptThreadTable(nullptr);
    LuaReference::ReleaseReferenceTable(nullptr);
    spRunningState = nullptr;
    KillAllScriptThreads(nullptr);
    DeleteAllScriptObjects(true);
    if (deleteUnreferenced)
        deleteUnreferenced();
    ForgetHandleNames();
    Heap::Free(spAgentSetupCallbacks);
    spAgentSetupCallbacks = nullptr;
    sAgentSetupCallbackCount = 0;
    sAgentSetupCallbackCapacity = 0;
    spRunningState = nullptr;
    sbShuttingDown = false;
}

// Loading and running.

bool ScriptManager::EncipherScript(uint8_t* buffer, size_t size, const Blowfish& cipher)
{
    // Turns a plain buffer into the stored form in place. The library's signature becomes
    // kCompiledHeader and four zero bytes become kTextHeader, so text needs four bytes reserved in
    // front. A buffer that already has either header keeps it and still has its payload
    // enciphered; other beginnings are refused.
    if (!buffer || size < 4)
        return false;
    static const uint8_t kZero[4] = {0, 0, 0, 0};
    if (std::memcmp(buffer, kLuaSignature, 4) == 0)
        std::memcpy(buffer, kCompiledHeader, 4);
    else if (std::memcmp(buffer, kZero, 4) == 0)
        std::memcpy(buffer, kTextHeader, 4);
    else if (std::memcmp(buffer, kTextHeader, 4) != 0 && std::memcmp(buffer, kCompiledHeader, 4) != 0)
        return false;
    return TransformPayload(buffer, size, cipher, true);
}

bool ScriptManager::DecipherScript(uint8_t* buffer, size_t size, const Blowfish& cipher)
{
    if (!buffer || size < 4)
        return false;
    const bool compiled = std::memcmp(buffer, kCompiledHeader, 4) == 0;
    if (!compiled && std::memcmp(buffer, kTextHeader, 4) != 0)
        return false;
    // The header bytes lie outside the payload. A compiled chunk gets the library's signature back
    // and is loadable from byte 0; text keeps its header, which LoadScriptBytes skips.
    TransformPayload(buffer, size, cipher, false);
    if (compiled)
        std::memcpy(buffer, kLuaSignature, 4);
    return true;
}

// Deciphers the caller's buffer in place and leaves one value on the stack: the chunk on LUA_OK,
// otherwise the error. A syntax error is turned into a rich error where its line can be read from
// the message.
int ScriptManager::LoadScriptBytes(lua_State* L, const char* name, uint8_t* bytes, size_t size)
{
    const bool compiled = size >= 4 && std::memcmp(bytes, kCompiledHeader, 4) == 0;
    const bool text = size >= 4 && std::memcmp(bytes, kTextHeader, 4) == 0;
    if (!compiled && !text)
    {
        PushFileError(L, "Unencrypted: %s", name);
        return kStatusFileError;
    }
    const Blowfish* cipher = GetEngineCipher();
    if (!cipher)
    {
        PushFileError(L, "Couldn't read file: %s", name);
        return kStatusFileError;
    }
    DecipherScript(bytes, size, *cipher);

    ChunkReader reader{compiled ? reinterpret_cast<const char*>(bytes) : reinterpret_cast<const char*>(bytes + 4),
                       compiled ? size : size - 4, false};
    // The leading "@" tells the library that the chunk name is a file name, which it then shows in
    // messages without the mark.
    std::string chunkName = std::string("@") + name;
    // Decided by the first payload byte and not by the header, because lua_load in mode "bt"
    // chooses the same way. A compiled chunk behind a text header is therefore checked too.
    const bool binary = reader.mSize > 0 && reader.mpData[0] == LUA_SIGNATURE[0];
    if (binary && !CompiledChunkCheck(reinterpret_cast<const uint8_t*>(reader.mpData), reader.mSize).Run())
    {
        lua_pushfstring(L, "%s: bad binary format (damaged chunk)", chunkName.c_str() + 1);
        return LUA_ERRSYNTAX;
    }
    const int status = lua_load(L, ReadWholeChunk, &reader, chunkName.c_str(), "bt");
    if (status != LUA_ERRSYNTAX)
        return status;

    const char* message = lua_tostring(L, -1);
    if (!message)
        return status;
    // The library's own short form of the name, which starts its message: up to 120 characters
    // with the "@" the name alone, past that "..." and its last 116 (the library's LUA_IDSIZE).
    const size_t shortLength = size_t(LUA_IDSIZE);
    const std::string shortSource = chunkName.size() <= shortLength
                                        ? chunkName.substr(1)
                                        : "..." + chunkName.substr(chunkName.size() - (shortLength - 4));
    const std::string prefix = shortSource + ":";
    // A message that does not start with the chunk's own name stays on the stack as a plain
    // string.
    if (std::strncmp(message, prefix.c_str(), prefix.size()) != 0)
        return status;
    const char* rest = message + prefix.size();
    const char* separator = std::strstr(rest, ": ");
    if (!separator)
        return status;
    int line = 0;
    for (const char* p = rest; *p >= '0' && *p <= '9'; ++p)
        line = line * 10 + (*p - '0');
    // Copied before the pop: message, rest and separator point into the library's string, which
    // may be collected once it leaves the stack.
    const String text_(separator + 2);
    lua_pop(L, 1);
    PushRichError(L, text_, String(chunkName.c_str()), line);
    return status;
}

// Leaves the chunk or an error value on the stack, like LoadScriptBytes. Failures to open, size,
// allocate or read share the status kStatusFileError.
int ScriptManager::LoadScriptFile(lua_State* L, const char* name)
{
    Ptr<DataStream> stream = spFileOpener ? spFileOpener(name) : Ptr<DataStream>();
    if (!stream)
    {
        PushFileError(L, "Couldn't read file: %s", name);
        return kStatusFileError;
    }
    DataStreamInfo info;
    stream->GetInfo(info, kDataStreamInfo_Size);
    // Checked before the buffer is taken: a stream may claim any size.
    if (info.mSize >= kMaxScriptFileSize)
    {
        PushFileError(L, "Couldn't read file: %s", name);
        return kStatusFileError;
    }
    const size_t size = size_t(info.mSize);
    if (JobCallbackQueues* queues = JobCallbackQueues::Get())
        queues->RunCallbacks(0);
    // An empty file asks for one byte, so that null can only mean a failed allocation. Having no
    // header, it is then rejected by LoadScriptBytes.
    uint8_t* buffer = static_cast<uint8_t*>(Heap::Allocate(size ? size : 1));
    if (!buffer)
    {
        PushFileError(L, "Couldn't read file: %s", name);
        return kStatusFileError;
    }
    DataStreamOp op;
    op.mpBuffer = buffer;
    op.mSize = uint32_t(size);
    op.mOffset = 0;
    // A short read counts as a failure; otherwise the unread end of the buffer would be deciphered
    // as script.
    if (size != 0 && (!stream->Read(op) || op.mCompleted != size))
    {
        Heap::Free(buffer);
        PushFileError(L, "Couldn't read file: %s", name);
        return kStatusFileError;
    }
    const int status = LoadScriptBytes(L, name, buffer, size);
    Heap::Free(buffer);
    return status;
}

// pLoaded separates a file that could not be loaded from one that loaded and then failed while
// running; both return false. The stack top is restored in either case.
bool ScriptManager::RunScriptFile(const String& name, bool* pLoaded)
{
    if (pLoaded)
        *pLoaded = false;
    lua_State* L = spState;
    if (!L)
        return false;
    const int top = lua_gettop(L);
    bool result = false;
    const bool loaded = LoadScriptFile(L, name.c_str()) == LUA_OK;
    if (pLoaded)
        *pLoaded = loaded;
    if (!loaded)
    {
        LogScriptFailure(L, -1, "Script not loaded");
        lua_pop(L, 1);
    }
    else if (lua_pcall(L, 0, 0, 0) != LUA_OK)
    {
        LogScriptFailure(L, -1, "Script failed");
        lua_pop(L, 1);
    }
    else
        result = true;

    if (result)
    {
        // Records whatever the global holds after a successful run. If it is nil, luaL_ref returns
        // LUA_REFNIL and that value is stored.
        lua_getglobal(L, "OnSetupAgent");
        AddAgentSetupCallback(luaL_ref(L, LUA_REGISTRYINDEX));
        sCurrentScriptName = name;
    }

    // Called after failures as well as successes, so _krbCollectGlobals is off again whatever the
    // file did.
    lua_getglobal(L, "krSetErrorOnGlobalCreation");
    if (lua_pcall(L, 0, 0, 0) != LUA_OK)
        lua_pop(L, 1);
    lua_settop(L, top);
    return result;
}

namespace {
// The fix-up steps run as script code: both are pattern rewrites of the text.
const char kFixupChunk[] = R"LUA(
local function krFixupLua51Script(text)
  if string.find(text, "--FIXUP 5.1", 1, true) or not string.find(text, "%f[%w_]arg%f[%W_]") then
    return text, false
  end
  local inserted = 0
  local heads = {
    "%f[%w]function%s+[_%w.:]+%s*%([%s_%w,.]*%.%.%.%s*%)",
    "%f[%w]function%s*%([%s_%w,.]*%.%.%.%s*%)",
    "%f[%w]function%s+[_%w.:]+%s*%([%s_%w,.]*%.%.%.%s*%-%-%[%[[^]]*%]%]%s*%)",
  }
  for _, head in ipairs(heads) do
    local n
    text, n = string.gsub(text, head, "%0 local arg={n=select(\"#\",...),...}")
    inserted = inserted + n
  end
  if inserted > 0 then
    text = "--FIXUP 5.1; Please refactor code in this file not to use the arg parameter for var-arg functions\n" .. text
  end
  return text, inserted > 0
end
local function krFixupScript(text)
  local fixed, loops = string.gsub(text, "%f[%w]for ([ %w,_]+) in +([%w_.]+) +do%f[%W]", "for %1 in pairs( %2 ) do")
  local changed
  fixed, changed = krFixupLua51Script(fixed)
  if loops > 0 or changed then return fixed end
  return false
end
return krFixupScript
)LUA";
} // namespace

// Returns true with the rewritten text on top of the stack. False means that nothing needed
// changing or that a step failed, and the stack is then as before. "for k, v in t do" becomes "for
// k, v in pairs( t ) do".
bool ScriptManager::FixupScriptText(lua_State* L, const String& text)
{
    if (!L)
        return false;
    const int top = lua_gettop(L);
    if (luaL_loadbuffer(L, kFixupChunk, sizeof(kFixupChunk) - 1, "=fixup") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
    {
        lua_settop(L, top);
        return false;
    }
    lua_pushlstring(L, text.data(), text.size());
    if (lua_pcall(L, 1, 1, 0) != LUA_OK || lua_type(L, -1) != LUA_TSTRING)
    {
        lua_settop(L, top);
        return false;
    }
    return true;
}

// Without the preference key the running state is left alone. With it the state is rebuilt and the
// engine script runs, even if the name turns out empty; a named project script comes after that.
void ScriptManager::RunProjectScript()
{
    PropertySet* pPrefs = spPreferenceSource ? spPreferenceSource() : nullptr;
    const Symbol key("Project Script");
    if (!pPrefs || !pPrefs->HasKey(key, true))
        return;
    String name;
    pPrefs->GetKeyValue<String>(key, name, true);
    Initialize(false, true);
    if (!name.empty())
        RunScriptFile(name);
}

// Takes over the reference: it is stored until Shutdown, or released here when the array cannot
// grow.
bool ScriptManager::AddAgentSetupCallback(int32_t ref)
{
    if (sAgentSetupCallbackCount == sAgentSetupCallbackCapacity)
    {
        // Adds at least 8 entries and otherwise doubles, so the capacity goes 0, 8, 16, 32.
        const int32_t capacity = sAgentSetupCallbackCapacity + std::max<int32_t>(sAgentSetupCallbackCapacity, 8);
        int32_t* grown = static_cast<int32_t*>(Heap::Allocate(sizeof(int32_t) * size_t(capacity)));
        if (!grown)
        {
            if (spState && ref >= 0)
                luaL_unref(spState, LUA_REGISTRYINDEX, ref);
            return false;
        }
        if (sAgentSetupCallbackCount)
            std::memcpy(grown, spAgentSetupCallbacks, sizeof(int32_t) * size_t(sAgentSetupCallbackCount));
        Heap::Free(spAgentSetupCallbacks);
        spAgentSetupCallbacks = grown;
        sAgentSetupCallbackCapacity = capacity;
    }
    spAgentSetupCallbacks[sAgentSetupCallbackCount++] = ref;
    return true;
}

bool ScriptManager::LoadText(lua_State* L, const char* text, size_t size)
{
    if (!L || !text)
        return false;
    // The text doubles as the chunk name, so it must be zero-terminated although its size is
    // given.
    if (luaL_loadbuffer(L, text, size, text) != LUA_OK)
    {
        LogScriptFailure(L, -1, "Script text not loaded");
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// The function and its arguments are consumed either way. A failure is logged and its message
// popped, so nothing of the call remains on the stack.
bool ScriptManager::PCall(lua_State* L, int argumentCount, int resultCount)
{
    if (lua_pcall(L, argumentCount, resultCount, 0) != LUA_OK)
    {
        LogScriptFailure(L, -1, "Script call failed");
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// Treats everything above the function as its arguments: a function at 3 with the top at 5 gets
// two. The results take the function's place.
bool ScriptManager::PCallAt(lua_State* L, int functionIndex)
{
    const int function = lua_absindex(L, functionIndex);
    return PCall(L, lua_gettop(L) - function, LUA_MULTRET);
}

// The same calling form as PCallAt, but a failure is not logged; the caller learns of it from the
// return value alone.
bool ScriptManager::CallProtected(lua_State* L, int functionIndex)
{
    const int function = lua_absindex(L, functionIndex);
    if (lua_pcall(L, lua_gettop(L) - function, LUA_MULTRET, 0) != LUA_OK)
    {
        lua_pop(L, 1);
        return false;
    }
    return true;
}

// Returns 0 for a missing state, name or global. The caller owns the reference and gives it back
// through ReleaseReference.
int ScriptManager::RefGlobal(const String& name)
{
    lua_State* L = spState;
    if (!L || name.empty())
        return 0;
    lua_pushglobaltable(L);
    lua_pushlstring(L, name.data(), name.size());
    // A raw read, so a metatable on the globals is not consulted for a missing name.
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 1);
        return 0;
    }
    // Counted as a report, yet the value is still referenced, so a callable table can be used as a
    // handler.
    if (!lua_isfunction(L, -1))
        ReportError("ScriptOutput");
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

int ScriptManager::RefValueAt(lua_State* L, int index)
{
    if (!L)
        return 0;
    // A string names a global function and is looked up in spState. The exact type test keeps
    // numbers from being taken as names.
    if (lua_type(L, index) == LUA_TSTRING)
        return RefGlobal(StackText(L, index));
    if (lua_isnil(L, index) || lua_isnone(L, index))
        return 0;
    if (!lua_isfunction(L, index))
        ReportError("ScriptOutput");
    // luaL_ref pops what it stores, so a copy is pushed and the caller's value stays where it is.
    lua_pushvalue(L, index);
    return luaL_ref(L, LUA_REGISTRYINDEX);
}

// Leaves the value on the stack even when it returns false, so the caller must pop it, as
// PCallGlobal does.
bool ScriptManager::PushGlobalFunction(lua_State* L, const String& name, int& index)
{
    lua_pushglobaltable(L);
    lua_pushlstring(L, name.data(), name.size());
    lua_rawget(L, -2);
    lua_remove(L, -2);
    index = lua_gettop(L);
    if (!lua_isfunction(L, -1))
    {
        ReportError("ScriptError");
        return false;
    }
    return true;
}

void ScriptManager::ReleaseReference(int ref)
{
    // Without a state there is nothing to release: the registry went away with it.
    if (spState)
        luaL_unref(spState, LUA_REGISTRYINDEX, ref);
}

bool ScriptManager::IsGlobalFunction(const String& name)
{
    lua_State* L = spState;
    if (!L || name.empty())
        return false;
    lua_pushglobaltable(L);
    lua_pushlstring(L, name.data(), name.size());
    lua_rawget(L, -2);
    const bool result = lua_isfunction(L, -1);
    lua_pop(L, 2);
    return result;
}

void ScriptManager::PCallGlobal(const String& name)
{
    lua_State* L = spState;
    if (!L)
        return;
    int index = 0;
    if (!PushGlobalFunction(L, name, index))
    {
        lua_pop(L, 1);
        return;
    }
    PCallAt(L, index);
}

void ScriptManager::PCallRefWithString(int ref, const String& text)
{
    lua_State* L = spState;
    if (!L)
        return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    lua_pushlstring(L, text.data(), text.size());
    PCall(L, 1, 0);
}

// Errors and reports.

namespace {
// Plain counts per channel, raised by ReportError and read by GetReportCount. Names other than
// these two are not counted and read as 0.
int32_t sScriptErrorReports = 0;
int32_t sScriptOutputReports = 0;
} // namespace

int32_t ScriptManager::GetReportCount(const char* channel)
{
    if (channel && std::strcmp(channel, "ScriptError") == 0)
        return sScriptErrorReports;
    if (channel && std::strcmp(channel, "ScriptOutput") == 0)
        return sScriptOutputReports;
    return 0;
}

void ScriptManager::ReportError(const char* channel)
{
    if (channel && std::strcmp(channel, "ScriptError") == 0)
        ++sScriptErrorReports;
    else if (channel && std::strcmp(channel, "ScriptOutput") == 0)
        ++sScriptOutputReports;
}

void ScriptManager::LogScriptFailure(lua_State* L, int index, const char* what, bool withCallers)
{
    if (!L)
        return;
    String message;
    String file;
    int line = 0;
    if (ReadRichError(L, index, message, file, line))
    {
        const char* shown = file.c_str();
        if (*shown == '@' || *shown == '=')
            ++shown;
        ConsoleLogf(0, "ScriptError", "%s: %s:%d: %s\n", what, shown, line, message.c_str());
        return;
    }
    // Strings and numbers have a text to show; for other values the type name is logged instead.
    const char* text = lua_type(L, index) == LUA_TSTRING || lua_type(L, index) == LUA_TNUMBER ? lua_tostring(L, index) : nullptr;
    const String callers = withCallers ? GetScriptCallers(L) : String();
    if (callers.empty())
        ConsoleLogf(0, "ScriptError", "%s: %s\n", what, text ? text : luaL_typename(L, index));
    else
        ConsoleLogf(0, "ScriptError", "%s: %s (called from %s)\n", what, text ? text : luaL_typename(L, index),
                    callers.c_str());
}

void ScriptManager::ReportObjectError()
{
    if (spRunningState)
        ReportError("ScriptError");
}

// Pushes a table with message, file and line under a metatable of its own, which is how
// ReadRichError recognises it and how tostring finds its text.
void ScriptManager::PushRichError(lua_State* L, const String& message, const String& file, int line)
{
    EnsureRichErrorMetaTable(L);
    lua_createtable(L, 0, 3);
    luaL_setmetatable(L, kRichErrorMetaTable);
    lua_pushlstring(L, message.data(), message.size());
    lua_setfield(L, -2, "message");
    lua_pushlstring(L, file.data(), file.size());
    lua_setfield(L, -2, "file");
    lua_pushinteger(L, line);
    lua_setfield(L, -2, "line");
}

bool ScriptManager::ReadRichError(lua_State* L, int index, String& message, String& file, int& line)
{
    // Made absolute because the pushes below would shift a relative index.
    index = lua_absindex(L, index);
    EnsureRichErrorMetaTable(L);
    if (!lua_istable(L, index) || !lua_getmetatable(L, index))
        return false;
    luaL_getmetatable(L, kRichErrorMetaTable);
    // Compares the metatables by identity, so a script table with the same field names does not
    // pass as a rich error.
    const bool match = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    if (!match)
        return false;
    lua_getfield(L, index, "message");
    // Scripts can overwrite the fields, so a value of the wrong type reads as empty text, or as 0
    // for the line.
    message = lua_type(L, -1) == LUA_TSTRING ? StackText(L, -1) : String();
    lua_getfield(L, index, "file");
    file = lua_type(L, -1) == LUA_TSTRING ? StackText(L, -1) : String();
    lua_getfield(L, index, "line");
    line = lua_isnumber(L, -1) ? int(lua_tointeger(L, -1)) : 0;
    lua_pop(L, 3);
    return true;
}

int ScriptManager::RichErrorToString(lua_State* L)
{
    String message, file;
    int line = 0;
    ReadRichError(L, 1, message, file, line);
    lua_pushfstring(L, "%s:%d: %s", file.c_str(), line, message.c_str());
    return 1;
}

// Lists the active calls from level 0, the running function, outward. A script function at level 1
// might read "   1 a.lua:12: in function "Foo"".
String ScriptManager::GetStackTrace(lua_State* L)
{
    std::string result = "stack trace:\n";
    lua_Debug ar;
    for (int level = 0; lua_getstack(L, level, &ar); ++level)
    {
        if (!lua_getinfo(L, "Snlt", &ar))
            break;
        char line[512];
        int used = std::snprintf(line, sizeof(line), " %3d %s:", level, ar.short_src);
        // snprintf returns the length it wanted to write, which can exceed the buffer, or a
        // negative value on error. The clamp limits it to the 511 characters that can be there.
        std::string text(line, size_t(std::clamp(used, 0, int(sizeof(line)) - 1)));
        // C functions have no current line; the library reports -1 for them.
        if (ar.currentline > 0)
            text += std::to_string(ar.currentline) + ":";
        text += " in ";
        if (ar.namewhat && *ar.namewhat)
            text += std::string("function \"") + (ar.name ? ar.name : "?") + "\"";
        else if (ar.what && *ar.what == 'm')
            text += "main chunk";
        else if (ar.what && *ar.what == 'C')
            text += "c function";
        else
            text += std::string("function <") + ar.short_src + ":" + std::to_string(ar.linedefined) + ">";
        text += "\n";
        result += text;
    }
    return String(result.c_str());
}

void ScriptManager::ArgTypeError(lua_State* L, int argument, const char* expectedTypeName)
{
    // The formatted message stays on the Lua stack, which keeps its text alive while luaL_argerror
    // builds the final error. It reads like "table expected, got nil".
    const char* message = lua_pushfstring(L, "%s expected, got %s", expectedTypeName, luaL_typename(L, argument));
    luaL_argerror(L, argument, message);
    // luaL_argerror raises; this is never reached.
    std::abort();
}

XorShift128& ScriptManager::GetScriptRandom()
{
    return sRandom;
}
