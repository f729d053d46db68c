// Script functions that run more script, name values and types, define script enumerations
// and draw from the engine's shared random generator.
#include <cstdlib>
#include <ctime>

#include "animation/AnimationMixer.h"
#include "core/Color.h"
#include "core/Console.h"
#include "core/XorShift128.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiState.h"
#include "script_api/ScriptExec.h"

using namespace ScriptArgs;

namespace {

int DoLoad(lua_State* L)
{
    // The name is copied out before lua_settop clears the arguments. A value that is neither
    // string nor number becomes an empty name.
    String name = IsScriptString(L, 1) || lua_isnumber(L, 1) ? Str(L, 1) : String();
    lua_settop(L, 0);
    ScriptManager::RunScriptFile(name);
    return 0;
}

int LoadScript(lua_State* L)
{
    String name = IsScriptString(L, 1) || lua_isnumber(L, 1) ? Str(L, 1) : String();
    lua_settop(L, 0);
    // Unlike DoLoad, this runs nothing itself; it only leaves the name with the script manager as
    // the pending script.
    ScriptManager::SetPendingScript(name, false);
    return 0;
}

int DoString(lua_State* L)
{
    // Read as a String: the chunk ends at its first zero byte.
    const String source = IsScriptString(L, 1) || lua_isnumber(L, 1) ? Str(L, 1) : String();
    lua_settop(L, 0);
    // As a thread of its own: a text that waits yields there, and failures are reported as any
    // script thread's.
    const DCArray<String> results = ScriptManager::RunText(source);
    lua_settop(L, 0);
    // Lua guarantees a C function only a limited number of free slots, and the text may return
    // more values than that. If the stack cannot grow, the caller gets no results.
    if (!lua_checkstack(L, results.GetSize() + 1))
        return 0;
    for (int32_t i = 0; i < results.GetSize(); ++i)
        PushString(L, results[i]);
    return results.GetSize();
}

int ScriptEnumSetValues(lua_State* L)
{
    String name = Str(L, 1);
    std::vector<String> values;
    for (int i = 2; i <= lua_gettop(L); ++i)
        values.push_back(Str(L, i));
    lua_settop(L, 0);
    ScriptExec::DefineScriptEnum(name, values);
    return 0;
}

// Plain tables and non-table values are named from their Lua type, script objects from the object
// itself. Called without an argument it gets past the first three branches, and if no object is
// found it reports an error and answers an empty name.
int TypeName(lua_State* L)
{
    String name;
    int type = lua_type(L, 1);
    if (type == LUA_TTABLE && !ScriptManager::IsScriptObjectTable(L, 1))
        name = "table";
    else if (type == LUA_TLIGHTUSERDATA)
        name = "lightuserdata"; // the library names both kinds of userdata alike
    else if (type != LUA_TTABLE && type != LUA_TNONE)
        name = lua_typename(L, type);
    else if (Ptr<ScriptObject> object = ScriptManager::ToScriptObject(L, 1))
        name = object->GetTypeText();
    else if (type == LUA_TNONE)
        ScriptManager::ReportError("ScriptError");
    lua_settop(L, 0);
    PushString(L, name);
    return 1;
}

int IsScriptObject(lua_State* L)
{
    bool is = lua_istable(L, 1) && ScriptManager::IsScriptObjectTable(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, is);
    return 1;
}

int ColorFn(lua_State* L)
{
    Color color{Number(L, 1), Number(L, 2), Number(L, 3), lua_gettop(L) >= 4 ? Number(L, 4) : 1.0f};
    lua_settop(L, 0);
    ScriptManager::PushColor(L, color);
    return 1;
}

int RandomSeed(lua_State* L)
{
    uint32_t seed = static_cast<uint32_t>(static_cast<uint64_t>(Int64(L, 1)));
    lua_settop(L, 0);
    // A zero seed would set all four words of the generator to zero, a state that xorshift never
    // leaves. The cast keeps the low 32 bits, so 4294967296 also arrives here as 0 and is replaced
    // by the time.
    if (seed == 0)
        seed = static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)));
    ScriptExec::SeedRandom(seed);
    return 0;
}

int RandomInt(lua_State* L)
{
    int32_t a = Int(L, 1);
    int32_t b = Int(L, 2);
    lua_settop(L, 0);
    PushInt(L, ScriptExec::RandomInt(a, b));
    return 1;
}

int RandomFloat(lua_State* L)
{
    float a = Number(L, 1);
    float b = Number(L, 2);
    lua_settop(L, 0);
    PushNumber(L, ScriptExec::RandomFloat(a, b));
    return 1;
}

const ScriptFunctionRegistration kExecFunctions[] = {
    {"DoLoad", DoLoad},
    {"LoadScript", LoadScript},
    {"DoString", DoString},
    {"ScriptEnumSetValues", ScriptEnumSetValues},
    {"TypeName", TypeName},
    {"IsScriptObject", IsScriptObject},
    {"Color", ColorFn},
    {"RandomSeed", RandomSeed},
    {"RandomInt", RandomInt},
    {"RandomFloat", RandomFloat},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiExecList, nullptr, kExecFunctions);

namespace ScriptExec
{
MetaClassDescription* DefineScriptEnum(const String& name, const std::vector<String>& values)
{
    String typeName = String("ScriptEnum:") + name;
    // Normalized before the lookup, so that the search and the new description use the same
    // spelling.
    Meta::NormalizeTypeName(typeName);
    if (MetaClassDescription* pExisting = MetaClassDescription::FindByCrc(Symbol(typeName).GetCRC()))
        return pExisting;
    MetaClassDescription* pString = GetMetaClassDescription<String>();
    MetaClassDescription* pDesc = Meta::CreateRuntimeDescription(typeName.c_str(), 0x860C, sizeof(String));
    if (!pDesc)
        return nullptr;
    MetaBuilderBase builder(pDesc);
    builder.Lifecycle(&MetaLifecycle<String>::kTable);
    MetaMemberRef member = builder.MemberAt("mCurValue", 0, pString, 0x480);
    // Runs from the last value to the first: "a", "b", "c" are added as c, b, a. Counting i down
    // to 1 and indexing with i - 1 keeps the unsigned index from wrapping, and an empty list adds
    // nothing.
    for (size_t i = values.size(); i > 0; --i)
        member.Enum(pDesc->CopyText(values[i - 1].c_str()), 0, 0x400);
    RegisterScriptEnumOperations(pDesc);
    // Comes last, after the member, its values and the operations have been set up on the
    // description.
    pDesc->Register();
    return pDesc;
}

// The products wrap modulo 2^32. Seed 3 gives x = 3, y = 9, z = 27, w = 81. Callers must pass a
// nonzero seed, as the script function RandomSeed sees to.
void SeedRandom(uint32_t seed)
{
    XorShift128& random = ScriptApiState::SharedRandom();
    random.x = seed;
    random.y = seed * seed;
    random.z = seed * random.y;
    random.w = seed * random.z;
    std::srand(seed);
}

int32_t RandomInt(int32_t a, int32_t b)
{
    if (a > b)
    {
        int32_t t = a;
        a = b;
        b = t;
    }
    uint32_t w = ScriptApiState::SharedRandom().Next();
    // Unsigned arithmetic avoids signed overflow on wide ranges. For -2..3 the span is 6, and w =
    // 20 gives offset 2 and result 0. The full int32_t range wraps the span to 0, where w is used
    // as it is, since w % 0 is undefined.
    uint32_t span = static_cast<uint32_t>(b) - static_cast<uint32_t>(a) + 1u;
    uint32_t offset = span == 0 ? w : w % span;
    return static_cast<int32_t>(static_cast<uint32_t>(a) + offset);
}

float RandomFloat(float a, float b)
{
    uint32_t w = ScriptApiState::SharedRandom().Next();
    // t lies in 0 <= t < 1, but the final rounding to float can still yield b: for 0..1 the
    // largest w gives 1.0. The ends need no swap; from 5 to 1, t = 0.5 gives 3.
    long double t = static_cast<long double>(w) * (1.0L / 4294967296.0L);
    return static_cast<float>(static_cast<long double>(a) + t * (static_cast<long double>(b) - a));
}
} // namespace ScriptExec
