// Engine values <-> script values: the pushers and readers, the Vector3 and Symbol userdata
// with their metamethods, and the metatables of script-object tables.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/Seams.h"
#include "core/Color.h"
#include "core/Console.h"
#include "core/Heap.h"
#include "core/Quaternion.h"
#include "core/StringUtil.h"
#include "core/TRange.h"
#include "core/Vector.h"
#include "lua.hpp"
#include "meta/ContainerInterface.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "meta/SmallEngineTypes.h"
#include "meta/ValueTypes.h"
#include "platform/EngineLife.h"
#include "platform/InputMapper.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script/ScriptObject.h"

// CreateMetaTables uses one index to pick the name here, the method list and the slot of
// sMetaRefs, so these orders must agree with the eMeta_ constants. The names are also the registry
// keys under which luaL_newmetatable files the tables.
const char* const ScriptManager::kMetaTableNames[ScriptManager::eMetaCount] = {
    "Vector3",
    "ScriptObjectMetaTable",
    "PropertySetMetaTable",
    "AgentMetaTable",
    "ContainerMetaTable",
    "ContainerIteratorMetaTable",
    "SymbolMetaTable",
    "GarbageCollectedScriptObjectMetaTable",
};

// Registry references of the metatables, with -1 for none. A new kind needs its own -1 here: an
// initialiser left out would be 0, which ReleaseMetaTables takes for a real reference and hands to
// luaL_unref.
int ScriptManager::sMetaRefs[ScriptManager::eMetaCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
// The addresses of two metatables, kept so that a type test is one pointer comparison without a
// registry read. They stay valid because the references in sMetaRefs keep the tables from being
// collected, and ReleaseMetaTables clears both together.
const void* ScriptManager::spVector3MetaTable = nullptr;
const void* ScriptManager::spSymbolMetaTable = nullptr;
bool ScriptManager::sbUseAgentMetatables = false;

namespace {

ScriptEngineHooks sHooks;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sScriptEngineHooksSeams("ScriptEngineHooks", {
    SEAM_MEMBER(sHooks, FindAgent),
    SEAM_MEMBER(sHooks, GetAgentProps),
    SEAM_MEMBER(sHooks, GetAgentScene),
    SEAM_MEMBER(sHooks, AgentFromWeakPointer),
    SEAM_MEMBER(sHooks, GetAnimOrChore),
    SEAM_MEMBER(sHooks, SetAnimOrChore),
    SEAM_MEMBER(sHooks, ContainerPut),
    SEAM_MEMBER(sHooks, ControllerAdjustRef),
    SEAM_MEMBER(sHooks, ControllerAddEndCallback),
    SEAM_MEMBER(sHooks, ControllerRemoveEndCallback),
    SEAM_MEMBER(sHooks, ControllerName),
    SEAM_MEMBER(sHooks, ControllerStoppedScene),
    SEAM_MEMBER(sHooks, DeleteUnreferencedControllers),
    SEAM_MEMBER(sHooks, DialogAddEndCallback),
    SEAM_MEMBER(sHooks, DialogRemoveEndCallback),
    SEAM_MEMBER(sHooks, DlgAddEndCallback),
    SEAM_MEMBER(sHooks, DlgRemoveEndCallback),
});

// Cached descriptions of types that live above this layer, found by name once they exist. The
// names are plain type names (nothing to normalise): until the type exists each push asks again,
// so the miss is a symbol lookup, not a name made and normalised.
MetaClassDescription* FindTypeOnce(MetaClassDescription*& cache, const Symbol& name)
{
    if (!cache)
        cache = MetaClassDescription::FindBySymbol(name);
    return cache;
}

MetaClassDescription* sAgentType = nullptr;
MetaClassDescription* sSceneType = nullptr;
MetaClassDescription* sPolarType = nullptr;
MetaClassDescription* sAnimOrChoreType = nullptr;
MetaClassDescription* sPlaybackControllerType = nullptr;
MetaClassDescription* sLanguageResProxyType = nullptr;

MetaClassDescription* PolarType()
{
    static const Symbol sName("Polar");
    return FindTypeOnce(sPolarType, sName);
}
MetaClassDescription* AnimOrChoreType()
{
    static const Symbol sName("AnimOrChore");
    return FindTypeOnce(sAnimOrChoreType, sName);
}
MetaClassDescription* PlaybackControllerType()
{
    static const Symbol sName("PlaybackController");
    return FindTypeOnce(sPlaybackControllerType, sName);
}
MetaClassDescription* LanguageResProxyType()
{
    static const Symbol sName("LanguageResProxy");
    return FindTypeOnce(sLanguageResProxyType, sName);
}

float ToFloat(lua_Number n)
{
    return static_cast<float>(n);
}

// Truncation toward zero; out-of-range and NaN values do not reach undefined conversions.
int32_t ToInt32(lua_Number n)
{
    // NaN is the one value unequal to itself, so the first test catches it. A double holds both
    // 32-bit limits exactly, which makes the comparisons precise. For example 2.9 gives 2, -2.9
    // gives -2, and 3000000000 gives 2147483647.
    const double d = static_cast<double>(n);
    if (!(d == d))
        return 0;
    if (d >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

// Tells userdata kinds apart by the identity of their metatable. Light userdata has another type
// code and is refused. A null meta, as before the metatables are made, matches nothing. When
// lua_getmetatable finds no table it pushes nothing, so the early return leaves the stack
// balanced.
bool HasMetaTable(lua_State* L, int index, const void* meta)
{
    if (!meta || lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index))
        return false;
    const bool result = lua_topointer(L, -1) == meta;
    lua_pop(L, 1);
    return result;
}

String StackString(lua_State* L, int index)
{
    // The explicit length keeps zero bytes inside a script string. On a number lua_tolstring
    // rewrites the stack slot as text, so callers that must leave an argument alone pass a pushed
    // copy. Values other than strings and numbers give an empty text.
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return text ? String(text, length) : String();
}

// A name without an extension gets one.
String WithExtension(const String& name, const char* extension)
{
    // A dot counts as an extension only behind the last separator. In "ui.old/menu" the dot is at
    // 2 and the slash at 6, so with "scene" the result is "ui.old/menu.scene", while "menu.prop"
    // comes back unchanged.
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.find_last_of('.');
    if (dot != String::npos && (slash == String::npos || dot > slash))
        return name;
    String result(name);
    result += ".";
    result += extension;
    return result;
}

// Reads a member of a type whose C++ declaration is not available at this layer: the offset comes
// from the type's description by member name. When the type or member is unknown, out keeps the
// value the caller gave it, which is why callers set a default first.
bool ReadFloatMember(const void* object, MetaClassDescription* type, const char* name, float& out)
{
    MetaMemberDescription* member = type ? type->GetMemberDescription(name) : nullptr;
    if (!member)
        return false;
    std::memcpy(&out, static_cast<const char*>(object) + member->mOffset, sizeof(float));
    return true;
}

bool WriteFloatMember(void* object, MetaClassDescription* type, const char* name, float value)
{
    MetaMemberDescription* member = type ? type->GetMemberDescription(name) : nullptr;
    if (!member)
        return false;
    std::memcpy(static_cast<char*>(object) + member->mOffset, &value, sizeof(float));
    return true;
}

// Finishes a pending load before asking for the object, so a call can do loading work. The result
// can still be null, and the callers allow for that.
void* LoadedObject(HandleObjectInfo* pInfo)
{
    if (!pInfo)
        return nullptr;
    pInfo->EnsureIsLoadedIfPending();
    return pInfo->GetObjectPointer();
}

// The type is compared before loading. That makes the cast valid and keeps a handle of some other
// resource type from being loaded just to be turned down.
PropertySet* HandlePropertySet(HandleObjectInfo* pInfo)
{
    if (!pInfo || pInfo->GetType() != GetMetaClassDescription<PropertySet>())
        return nullptr;
    return static_cast<PropertySet*>(LoadedObject(pInfo));
}

// ---- Vector3 ----

// A vector's or a rotation's text: each comma-separated piece starts with a number as atof reads
// them. The reading itself takes any text (a word reads as 0); a text whose pieces do not start
// with a number is said on the console as a value of the wrong kind.
bool IsStdNumbersText(const char* text)
{
    // Each round tests the start of one piece, moves to the next comma, and the loop's increment
    // steps past it. "1,2,3" passes and "1,x,3" fails at the second piece. The number of pieces is
    // not checked, so "1" alone passes too.
    for (const char* p = text;; ++p)
    {
        if (!StartsWithStdNumber(p))
            return false;
        p = std::strchr(p, ',');
        if (!p)
            return true;
    }
}

// Turns a stack slot into a Vector3 in place: a string or table there is replaced by a new
// userdata, which the slot then keeps alive for the returned pointer. The script's own table is
// not altered. The index is made absolute first because the pushes below would shift a relative
// one. Other kinds of value give null.
Vector3* CheckVector3Impl(lua_State* L, int index, bool report)
{
    index = lua_absindex(L, index);
    if (ScriptManager::IsVector3(L, index))
        return static_cast<Vector3*>(lua_touserdata(L, index));
    Vector3 value;
    const int type = lua_type(L, index);
    if (type == LUA_TSTRING)
    {
        // Any text reads (a word reads as 0); one that is no numbers is said on the console.
        if (report && !IsStdNumbersText(lua_tostring(L, index)))
            ScriptManager::WrongArgument(L, index, "Vector3");
        Meta::FromString(&value, GetMetaClassDescription<Vector3>(), StackString(L, index));
    }
    else if (type == LUA_TTABLE)
    {
        // Fields that are missing or no numbers read as 0, so {x=1} becomes (1, 0, 0).
        value.x = ScriptManager::GetKeyNumber(L, index, ScriptManager::eKey_x);
        value.y = ScriptManager::GetKeyNumber(L, index, ScriptManager::eKey_y);
        value.z = ScriptManager::GetKeyNumber(L, index, ScriptManager::eKey_z);
    }
    else
    {
        if (report)
            ScriptManager::WrongArgument(L, index, "Vector3");
        return nullptr;
    }
    ScriptManager::PushVector3(L, value);
    lua_replace(L, index);
    return static_cast<Vector3*>(lua_touserdata(L, index));
}

// Reads an operand of the arithmetic metamethods. The conversion is told not to report, as
// ArgTypeError speaks for it. The callers dereference the result without a test and so depend on
// ArgTypeError not returning to them.
Vector3* OperandVector3(lua_State* L, int index)
{
    Vector3* v = CheckVector3Impl(L, index, false);
    if (!v)
        ScriptManager::ArgTypeError(L, index, "Vector3");
    return v;
}

int Vector3Index(lua_State* L)
{
    const Vector3* v = static_cast<const Vector3*>(lua_touserdata(L, 1));
    size_t length = 0;
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
    // The length test comes with the range test, so a key such as "xy" gives nil instead of being
    // read by its first letter. The range 'x' to 'z' holds exactly the three component names.
    if (!v || !key || length != 1 || key[0] < 'x' || key[0] > 'z')
    {
        lua_pushnil(L);
        return 1;
    }
    lua_pushnumber(L, lua_Number(key[0] == 'x' ? v->x : key[0] == 'y' ? v->y : v->z));
    return 1;
}

// Assignments to keys other than x, y and z are dropped without a message. The value goes through
// lua_tonumber, so the text "2" stores 2 and a value that is no number stores 0.
int Vector3NewIndex(lua_State* L)
{
    Vector3* v = static_cast<Vector3*>(lua_touserdata(L, 1));
    size_t length = 0;
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &length) : nullptr;
    if (!v || !key || length != 1 || key[0] < 'x' || key[0] > 'z')
        return 0;
    const float value = ToFloat(lua_tonumber(L, 3));
    (key[0] == 'x' ? v->x : key[0] == 'y' ? v->y : v->z) = value;
    return 0;
}

// The common case of the arithmetic metamethods: both operands already Vector3 userdata. The
// result takes the first operand's metatable, which is the Vector3 one.
const Vector3* FastVector3(lua_State* L, int index)
{
    // Checks the metatable as well as the pointer, since another kind of userdata would also give
    // a non-null address. The pointer refers to memory owned by Lua and is good while the operand
    // stays on the stack.
    void* p = lua_touserdata(L, index);
    if (!p || !lua_getmetatable(L, index))
        return nullptr;
    const bool ok = lua_topointer(L, -1) == ScriptManager::GetVector3MetaTable();
    lua_pop(L, 1);
    return ok ? static_cast<const Vector3*>(p) : nullptr;
}

int PushFastVector3(lua_State* L, float x, float y, float z)
{
    Vector3* r = static_cast<Vector3*>(lua_newuserdata(L, sizeof(Vector3)));
    r->x = x;
    r->y = y;
    r->z = z;
    lua_getmetatable(L, 1);
    lua_setmetatable(L, -2);
    return 1;
}

int Vector3Add(lua_State* L)
{
    const Vector3* fa = FastVector3(L, 1);
    const Vector3* fb = fa ? FastVector3(L, 2) : nullptr;
    if (fb)
        return PushFastVector3(L, fa->x + fb->x, fa->y + fb->y, fa->z + fb->z);
    // The slow path lets a string or table stand in for a vector. With v as (1, 2, 3), v + {x=1}
    // gives (2, 2, 3), the missing fields counting as 0.
    const Vector3 a = *OperandVector3(L, 1);
    const Vector3 b = *OperandVector3(L, 2);
    ScriptManager::PushVector3(L, Vector3(a.x + b.x, a.y + b.y, a.z + b.z));
    return 1;
}

int Vector3Sub(lua_State* L)
{
    const Vector3* fa = FastVector3(L, 1);
    const Vector3* fb = fa ? FastVector3(L, 2) : nullptr;
    if (fb)
        return PushFastVector3(L, fa->x - fb->x, fa->y - fb->y, fa->z - fb->z);
    const Vector3 a = *OperandVector3(L, 1);
    const Vector3 b = *OperandVector3(L, 2);
    ScriptManager::PushVector3(L, Vector3(a.x - b.x, a.y - b.y, a.z - b.z));
    return 1;
}

// A number on either side scales the vector, and two vectors give their dot product as a plain
// number: (1, 2, 3) * (4, 5, 6) is 4 + 10 + 18 = 32. The tests look at the actual type, so the
// text "2" is read as a vector, not as a scale.
int Vector3Mul(lua_State* L)
{
    const bool aNumber = lua_type(L, 1) == LUA_TNUMBER;
    const bool bNumber = lua_type(L, 2) == LUA_TNUMBER;
    if (aNumber && !bNumber)
    {
        const float s = ToFloat(lua_tonumber(L, 1));
        const Vector3 v = *OperandVector3(L, 2);
        ScriptManager::PushVector3(L, Vector3(v.x * s, v.y * s, v.z * s));
        return 1;
    }
    if (bNumber && !aNumber)
    {
        const Vector3 v = *OperandVector3(L, 1);
        const float s = ToFloat(lua_tonumber(L, 2));
        ScriptManager::PushVector3(L, Vector3(v.x * s, v.y * s, v.z * s));
        return 1;
    }
    // Reached with a number in slot 1 only when slot 2 holds a number as well, because the mixed
    // cases have returned above. There is then no vector to work on.
    if (aNumber)
        ScriptManager::ArgTypeError(L, 1, "Vector3");
    const Vector3 a = *OperandVector3(L, 1);
    const Vector3 b = *OperandVector3(L, 2);
    lua_pushnumber(L, lua_Number(a.x * b.x + a.y * b.y + a.z * b.z));
    return 1;
}

int Vector3Unm(lua_State* L)
{
    const Vector3 v = *OperandVector3(L, 1);
    ScriptManager::PushVector3(L, Vector3(-v.x, -v.y, -v.z));
    return 1;
}

int Vector3Eq(lua_State* L)
{
    if (!ScriptManager::IsVector3(L, 1) || !ScriptManager::IsVector3(L, 2))
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    const Vector3& a = *static_cast<const Vector3*>(lua_touserdata(L, 1));
    const Vector3& b = *static_cast<const Vector3*>(lua_touserdata(L, 2));
    // Compares the squared distance with 1e-8, so vectors less than 0.0001 apart are equal. A
    // difference of 0.00005 in x gives 2.5e-9 and passes; 0.001 gives 1e-6 and fails. Equality is
    // therefore not transitive, and a NaN component makes it false.
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    lua_pushboolean(L, dx * dx + dy * dy + dz * dz < 1e-8f);
    return 1;
}

int Vector3ToString(lua_State* L)
{
    String text;
    if (ScriptManager::IsVector3(L, 1))
        Meta::ToString(lua_touserdata(L, 1), GetMetaClassDescription<Vector3>(), text);
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// ---- Symbol ----

int SymbolEq(lua_State* L)
{
    // Lua calls __eq only for two values of the same basic type, so comparing a symbol with a
    // string in a script is false without coming here. Scripts must compare symbol with symbol.
    const Symbol a = ScriptManager::ToSymbol(L, 1);
    const Symbol b = ScriptManager::ToSymbol(L, 2);
    lua_pushboolean(L, a == b);
    return 1;
}

int SymbolConcat(lua_State* L)
{
    // The right operand must really be a string: luaL_checktype raises a script error for a number
    // or for a symbol on the right. The left symbol is copied before the text is appended, so the
    // script's original value does not change.
    luaL_checktype(L, 2, LUA_TSTRING);
    Symbol symbol = ScriptManager::ToSymbol(L, 1);
    symbol.Append(lua_tostring(L, 2));
    ScriptManager::PushSymbol(L, symbol);
    return 1;
}

int SymbolToString(lua_State* L)
{
    const Symbol symbol = ScriptManager::IsSymbol(L, 1) ? *static_cast<const Symbol*>(lua_touserdata(L, 1)) : Symbol();
    lua_pushfstring(L, "symbol: \"%s\"", symbol.AsDecimalString().c_str());
    return 1;
}

// ---- script-object tables ----

int ScriptObjectToString(lua_State* L)
{
    // Builds the text from the object's name. The type's own naming operation is tried first, then
    // the default one; if neither exists, the call fails or the name is empty, a fixed text stands
    // in. A table whose engine object is gone, or that never had one, gets the second fixed text.
    Ptr<ScriptObject> object = lua_istable(L, 1) ? ScriptManager::ToScriptObject(L, 1, true) : nullptr;
    String name;
    if (object && object->GetObject())
    {
        MetaClassDescription* type = object->GetType();
        MetaOperation op = type ? type->GetOperation(eMetaOpGetObjectName) : nullptr;
        if (!op)
            op = Meta::GetDefaultOperation(eMetaOpGetObjectName);
        if (!op || op(object->GetObject(), type, nullptr, &name) != eMetaOp_Succeed || name.empty())
            name.assign("R3 Object");
    }
    else
        name.assign("unknown script object");
    lua_pushfstring(L, "\"%s\"", name.c_str());
    return 1;
}

// Gives the handle record behind a script-object table, or null when the value is no table, has no
// script object, or the object is not reached through a handle. The property-set metamethods build
// on this.
HandleObjectInfo* TableHandleInfo(lua_State* L, int index)
{
    if (!lua_istable(L, index))
        return nullptr;
    Ptr<ScriptObject> object = ScriptManager::ToScriptObject(L, index, true);
    return object ? object->GetHandleObjectInfo() : nullptr;
}

// An empty key ends the call before HandlePropertySet, which may load the resource. Returning no
// values reads as nil in a script expression. The last argument of PushPropertyValue asks for a
// report when the key is missing.
int PropertySetIndex(lua_State* L)
{
    HandleObjectInfo* pInfo = TableHandleInfo(L, 1);
    if (!pInfo)
        return 0;
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    if (key.IsEmpty())
        return 0;
    PropertySet* pSet = HandlePropertySet(pInfo);
    if (!pSet)
    {
        lua_pushnil(L);
        return 1;
    }
    ScriptManager::PushPropertyValue(L, pSet, key, true);
    return 1;
}

int PropertySetNewIndex(lua_State* L)
{
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    if (key.IsEmpty())
        return 0;
    // SetPropertyFromScript takes the value from slot 3, where Lua puts it for __newindex. It
    // changes keys that the set or its parents already have; an assignment to an unknown key does
    // not create one.
    if (PropertySet* pSet = HandlePropertySet(TableHandleInfo(L, 1)))
        ScriptManager::SetPropertyFromScript(L, pSet, key, 3);
    return 0;
}

PropertySet* AgentPropertySet(void* pAgent)
{
    const ScriptEngineHooks& hooks = ScriptManager::GetEngineHooks();
    if (!pAgent || !hooks.GetAgentProps)
        return nullptr;
    return HandlePropertySet(hooks.GetAgentProps(pAgent));
}

// Looks a field up in a fixed order: a raw field of the table, then the special name "mProps",
// then a property of the agent. The raw read is needed because an ordinary one would call this
// metamethod again.
int AgentIndex(lua_State* L)
{
    if (!lua_istable(L, 1))
        return 0;
    lua_pushvalue(L, 2);
    lua_rawget(L, 1);
    if (!lua_isnil(L, -1))
        return 1;
    lua_pop(L, 1);
    void* pAgent = ScriptManager::ToAgentObject(L, 1);
    if (!pAgent)
    {
        lua_pushnil(L);
        return 1;
    }
    // The first read stores the property-set table in the agent's table, so later reads end at the
    // raw lookup above. The key and a copy of the value go on the stack for lua_rawset, which pops
    // both and leaves the value as the result. If nil was pushed, nothing is kept and the next
    // read asks again.
    if (lua_type(L, 2) == LUA_TSTRING && std::strcmp(lua_tostring(L, 2), "mProps") == 0)
    {
        const ScriptEngineHooks& hooks = ScriptManager::GetEngineHooks();
        ScriptManager::PushHandleObject(L, hooks.GetAgentProps ? hooks.GetAgentProps(pAgent) : nullptr);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, -2);
        lua_rawset(L, 1);
        return 1;
    }
    const Symbol key = ScriptManager::ToSymbol(L, 2);
    PropertySet* pSet = AgentPropertySet(pAgent);
    // Asking HasKey first makes an unknown name a quiet nil, so scripts can probe an agent for
    // fields without console output.
    if (key.IsEmpty() || !pSet || !pSet->HasKey(key, true))
    {
        lua_pushnil(L);
        return 1;
    }
    ScriptManager::PushPropertyValue(L, pSet, key, false);
    return 1;
}

// Decides where an assignment to an agent lands. A name the agent's properties have goes to the
// property, and other new names become raw fields of the table. An existing raw field is
// overwritten directly and so hides a property of the same name.
int AgentNewIndex(lua_State* L)
{
    if (!lua_istable(L, 1))
        return 0;
    lua_pushvalue(L, 2);
    lua_rawget(L, 1);
    const bool exists = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!exists)
    {
        // Read from a copy: a number key converted in place would be stored as its text.
        Symbol key;
        if (ScriptManager::IsString(L, 2) || ScriptManager::IsSymbol(L, 2))
        {
            lua_pushvalue(L, 2);
            key = ScriptManager::ToSymbol(L, -1);
            lua_pop(L, 1);
        }
        PropertySet* pSet = key.IsEmpty() ? nullptr : AgentPropertySet(ScriptManager::ToAgentObject(L, 1));
        if (pSet && pSet->HasKey(key, true))
        {
            // The function returns even when the conversion fails. Falling through would store a
            // raw field, and AgentIndex would from then on find that instead of the property.
            ScriptManager::SetPropertyFromScript(L, pSet, key, 3);
            return 0;
        }
    }
    // Trims the stack to table, key and value, which is the order lua_rawset pops. It also
    // supplies nil for a value that was not passed. The raw write avoids calling this metamethod
    // again.
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 0;
}

// Separates two failures for its callers: isContainerTable stays false for a value that is no
// container, and is true with a null result for a container whose object is gone. ContainerSize
// returns no value in the first case and nil in the second.
ContainerInterface* TableContainer(lua_State* L, int index, bool& isContainerTable)
{
    isContainerTable = false;
    if (!lua_istable(L, index))
        return nullptr;
    Ptr<ScriptObject> object = ScriptManager::ToScriptObject(L, index, true);
    MetaClassDescription* pInterface = GetMetaClassDescription<ContainerInterface>();
    MetaClassDescription* pType = object ? object->GetType() : nullptr;
    if (!pType || (pType != pInterface && !pType->HasFlag(TypeFlag_Container)))
        return nullptr;
    isContainerTable = true;
    if (!object->GetObject())
        return nullptr;
    // An object stored under the interface type already has the right address. For a concrete
    // container type the interface may lie at an offset inside the object, so CastToBase has to
    // adjust the pointer.
    if (pType == pInterface)
        return static_cast<ContainerInterface*>(object->GetObject());
    return static_cast<ContainerInterface*>(pType->CastToBase(object->GetObject(), pInterface));
}

int ContainerSize(lua_State* L)
{
    bool isTable = false;
    ContainerInterface* c = TableContainer(L, 1, isTable);
    if (!isTable)
        return 0;
    if (!c)
        lua_pushnil(L);
    else
        lua_pushinteger(L, c->GetSize());
    return 1;
}

int ContainerInsert(lua_State* L)
{
    bool isTable = false;
    ContainerInterface* c = TableContainer(L, 1, isTable);
    const ScriptEngineHooks& hooks = ScriptManager::GetEngineHooks();
    if (!c || !hooks.ContainerPut)
    {
        lua_pushnil(L);
        return 1;
    }
    // The old count is both the test for growth and the position read afterwards: with 3 elements
    // before and 4 after, element 3 is returned. When the count did not rise, the script gets nil.
    const int32_t before = c->GetSize();
    if (c->IsKeyed())
        hooks.ContainerPut(L, c, 2, 3, -1);
    else
        hooks.ContainerPut(L, c, 0, 2, -1);
    if (c->GetSize() > before)
        ScriptManager::PushValue(L, c->GetElement(before), c->GetElementMetaClassDescription());
    else
        lua_pushnil(L);
    return 1;
}

// A walk that holds an element stands at the one it gives next; it is watched there.
void WatchNext(ContainerInterface* c, ContainerIterator& it)
{
    if (ContainerInterface::IteratorHoldsPosition(it))
        return;
    WatchContainerIterator(&it, c->IteratorAtEnd(it) ? nullptr : c->IteratorGetElement(it));
}

// One step of a script's for loop, working on the two upvalues set up by ContainerIteratorMake:
// the container's table and the iterator. Returning no values ends the loop. A keyed container
// gives key and element, others just the element.
int ContainerStep(lua_State* L)
{
    bool isTable = false;
    ContainerInterface* c = TableContainer(L, lua_upvalueindex(1), isTable);
    ContainerIterator** ppIt = static_cast<ContainerIterator**>(lua_touserdata(L, lua_upvalueindex(2)));
    if (!c || !ppIt || !*ppIt || c->IteratorAtEnd(**ppIt))
        return 0;
    ContainerIterator& it = **ppIt;
    const bool keyed = c->IsKeyed();
    if (keyed)
    {
        void* key = c->IteratorGetKey(it);
        if (key)
            ScriptManager::PushValue(L, key, c->GetKeyMetaClassDescription());
        else
            lua_pushnil(L);
    }
    ScriptManager::PushValue(L, c->IteratorGetElement(it), c->GetElementMetaClassDescription());
    // The iterator moves on before control returns to the loop body. It then stands at the
    // following element while script code runs, and WatchNext renews the watch for that place.
    c->IteratorNext(it);
    WatchNext(c, it);
    return keyed ? 2 : 1;
}

// Undoes what ContainerIteratorMake and the walk set up. The watch is dropped first, so that no
// watched address outlives the iterator, then the state goes through its own deleter, then the
// iterator itself. The cleared slot makes a repeated call do nothing.
int ContainerIteratorGc(lua_State* L)
{
    ContainerIterator** ppIt = static_cast<ContainerIterator**>(lua_touserdata(L, 1));
    if (ppIt && *ppIt)
    {
        ForgetContainerIterator(*ppIt);
        if ((*ppIt)->mpDeleter)
            (*ppIt)->mpDeleter((*ppIt)->mpState);
        delete *ppIt;
        *ppIt = nullptr;
    }
    return 0;
}

int ContainerIteratorMake(lua_State* L)
{
    bool isTable = false;
    ContainerInterface* c = TableContainer(L, 1, isTable);
    if (!c)
        return 0;
    // The slot is set to null and given its metatable before the iterator is allocated. From then
    // on the collector can reclaim the userdata at whatever point it runs, and __gc finds either
    // null or a complete iterator.
    ContainerIterator** ppIt = static_cast<ContainerIterator**>(lua_newuserdata(L, sizeof(ContainerIterator*)));
    *ppIt = nullptr;
    lua_rawgeti(L, LUA_REGISTRYINDEX, ScriptManager::GetMetaTableRef(ScriptManager::eMeta_ContainerIterator));
    lua_setmetatable(L, -2);
    *ppIt = new ContainerIterator();
    c->IteratorBegin(**ppIt);
    WatchNext(c, **ppIt);
    // The table copy is moved under the iterator because lua_pushcclosure numbers upvalues from
    // the bottom: the container's table becomes 1 and the iterator 2. As upvalues both stay alive
    // for as long as the script holds the step function.
    lua_pushvalue(L, 1);
    lua_insert(L, -2);
    lua_pushcclosure(L, ContainerStep, 2);
    return 1;
}

// The three method names are tested first, so a container key with one of those names cannot be
// read this way. After that a text key is searched for in containers keyed by String, and what is
// left is treated as a position.
int ContainerIndex(lua_State* L)
{
    if (lua_type(L, 2) == LUA_TSTRING)
    {
        const char* key = lua_tostring(L, 2);
        if (std::strcmp(key, "size") == 0)
        {
            lua_pushcfunction(L, ContainerSize);
            return 1;
        }
        if (std::strcmp(key, "insert") == 0)
        {
            lua_pushcfunction(L, ContainerInsert);
            return 1;
        }
        if (std::strcmp(key, "iterator") == 0)
        {
            lua_pushcfunction(L, ContainerIteratorMake);
            return 1;
        }
    }
    bool isTable = false;
    ContainerInterface* c = TableContainer(L, 1, isTable);
    if (!c)
    {
        lua_pushnil(L);
        return 1;
    }
    const int32_t size = c->GetSize();
    if (lua_type(L, 2) == LUA_TSTRING && c->IsKeyed() &&
        c->GetKeyMetaClassDescription() == GetMetaClassDescription<String>())
    {
        const String key = StackString(L, 2);
        if (!key.empty())
        {
            // Compares the keys one after another, so the cost grows with the size of the
            // container. A key that is not found gives nil here and does not go on to the reading
            // by position.
            for (int32_t i = 0; i < size; ++i)
            {
                const String* k = static_cast<const String*>(c->GetKey(i));
                if (k && *k == key)
                {
                    ScriptManager::PushValue(L, c->GetElement(i), c->GetElementMetaClassDescription());
                    return 1;
                }
            }
            lua_pushnil(L);
            return 1;
        }
    }
    // The library's conversion: a text that reads as a number counts as one, anything else as 0.
    const lua_Number n = lua_tonumber(L, 2);
    // Positions count from 0, unlike Lua's own arrays: with 3 elements, 0 to 2 are valid and 3
    // gives nil. Fractions are cut, so 1.7 reads element 1, and the text "2" reads element 2.
    const int32_t index = ToInt32(n);
    if (index < 0 || index >= size)
    {
        lua_pushnil(L);
        return 1;
    }
    ScriptManager::PushValue(L, c->GetElement(index), c->GetElementMetaClassDescription());
    return 1;
}

// Serves as __newindex of containers. Since it stores nothing, an assignment of a new field leaves
// both the table and the container as they were; scripts add elements through insert.
int IgnoreAssignment(lua_State*)
{
    return 0;
}

int GarbageCollectedObjectGc(lua_State* L)
{
    ScriptObject** pSlot = static_cast<ScriptObject**>(lua_touserdata(L, 1));
    if (!pSlot || !*pSlot)
        return 0;
    // The slot is emptied before the object goes, so a second call stops at the test above.
    // IsKnownScriptObject is asked first, and an address it does not know is not deleted.
    ScriptObject* p = *pSlot;
    *pSlot = nullptr;
    if (IsKnownScriptObject(p))
    {
        p->mRefCount.load();
        delete p;
    }
    return 0;
}

// Wraps luaL_tolstring as a Lua function so that ToStringAny can run it under lua_pcall. A value's
// __tostring may be script code and may raise an error.
int ToStringThunk(lua_State* L)
{
    luaL_tolstring(L, 1, nullptr);
    return 1;
}

} // namespace

// ---- metatables ----

void ScriptManager::CreateMetaTables(lua_State* L)
{
    struct Method
    {
        const char* mpName;
        lua_CFunction mpFunction;
    };
    const Method vector3[] = {{"__index", Vector3Index}, {"__newindex", Vector3NewIndex}, {"__add", Vector3Add},
                              {"__sub", Vector3Sub},     {"__mul", Vector3Mul},           {"__unm", Vector3Unm},
                              {"__eq", Vector3Eq},       {"__tostring", Vector3ToString}, {nullptr, nullptr}};
    const Method scriptObject[] = {{"__tostring", ScriptObjectToString}, {nullptr, nullptr}};
    const Method propertySet[] = {{"__index", PropertySetIndex},
                                  {"__newindex", PropertySetNewIndex},
                                  {"__tostring", ScriptObjectToString},
                                  {nullptr, nullptr}};
    const Method agent[] = {
        {"__index", AgentIndex}, {"__newindex", AgentNewIndex}, {"__tostring", ScriptObjectToString}, {nullptr, nullptr}};
    const Method container[] = {{"__index", ContainerIndex},
                                {"__newindex", IgnoreAssignment},
                                {"__tostring", ScriptObjectToString},
                                {nullptr, nullptr}};
    const Method iterator[] = {{"__gc", ContainerIteratorGc}, {nullptr, nullptr}};
    const Method symbol[] = {
        {"__eq", SymbolEq}, {"__concat", SymbolConcat}, {"__tostring", SymbolToString}, {nullptr, nullptr}};
    const Method collected[] = {{"__gc", GarbageCollectedObjectGc}, {nullptr, nullptr}};
    const Method* const methods[eMetaCount] = {vector3, scriptObject, propertySet, agent,
                                               container, iterator, symbol, collected};
    // Leaves the stack as it found it in each round, because luaL_ref pops the table. The two
    // addresses must be taken before that, while the table is still on top. The method lists end
    // at the pair with a null name, so a list without it would be read past its end.
    for (int i = 0; i < eMetaCount; ++i)
    {
        luaL_newmetatable(L, kMetaTableNames[i]);
        for (const Method* m = methods[i]; m->mpName; ++m)
        {
            lua_pushcfunction(L, m->mpFunction);
            lua_setfield(L, -2, m->mpName);
        }
        if (i == eMeta_Vector3)
            spVector3MetaTable = lua_topointer(L, -1);
        else if (i == eMeta_Symbol)
            spSymbolMetaTable = lua_topointer(L, -1);
        sMetaRefs[i] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
}

// With a null state the references are just forgotten, as there is no registry to return them to.
// Once the two addresses are null, IsVector3 and IsSymbol answer false until the metatables are
// made again.
void ScriptManager::ReleaseMetaTables(lua_State* L)
{
    for (int& ref : sMetaRefs)
    {
        if (L && ref >= 0)
            luaL_unref(L, LUA_REGISTRYINDEX, ref);
        ref = -1;
    }
    spVector3MetaTable = nullptr;
    spSymbolMetaTable = nullptr;
}

// Replaces the whole table, so slots left null in the argument become null here too. The callers
// in this file test a slot before calling it and treat a missing one as no result.
void ScriptManager::SetEngineHooks(const ScriptEngineHooks& hooks)
{
    sHooks = hooks;
}

const ScriptEngineHooks& ScriptManager::GetEngineHooks()
{
    return sHooks;
}

MetaClassDescription* ScriptManager::GetAgentType()
{
    // The result is null until a type of that name exists, and callers have to test for it.
    // FindTypeOnce stores a hit alone, so an early call does not spoil later ones.
    static const Symbol sName("Agent");
    return FindTypeOnce(sAgentType, sName);
}

MetaClassDescription* ScriptManager::GetSceneType()
{
    static const Symbol sName("Scene");
    return FindTypeOnce(sSceneType, sName);
}

// ---- keyed fields ----

void ScriptManager::PushKey(lua_State* L, int key)
{
    // Fetches the key from the registry by reference rather than making it from C text at each
    // use. The reads and writes of vector, colour and range fields go through here.
    lua_rawgeti(L, LUA_REGISTRYINDEX, sKeyRefs[key]);
}

void ScriptManager::SetKeyNumber(lua_State* L, int tableIndex, int key, float value)
{
    // The index has to be absolute before the pushes. A caller's -1 means the table now, but after
    // the key and the number are pushed it would mean the number.
    tableIndex = lua_absindex(L, tableIndex);
    PushKey(L, key);
    lua_pushnumber(L, lua_Number(value));
    lua_rawset(L, tableIndex);
}

float ScriptManager::GetKeyNumber(lua_State* L, int tableIndex, int key)
{
    tableIndex = lua_absindex(L, tableIndex);
    PushKey(L, key);
    lua_rawget(L, tableIndex);
    // Only a real number counts: a missing field, or x="5" given as text, reads as 0. The raw read
    // keeps metamethods of the table out of it.
    const float value = lua_type(L, -1) == LUA_TNUMBER ? ToFloat(lua_tonumber(L, -1)) : 0.0f;
    lua_pop(L, 1);
    return value;
}

// ---- pushers ----

int ScriptManager::PushVector3(lua_State* L, const Vector3& value)
{
    // The script gets its own copy, so changing it does not touch the engine's vector. The return
    // value of this pusher is the stack position of what it pushed.
    Vector3* v = static_cast<Vector3*>(lua_newuserdata(L, sizeof(Vector3)));
    *v = value;
    lua_rawgeti(L, LUA_REGISTRYINDEX, sMetaRefs[eMeta_Vector3]);
    lua_setmetatable(L, -2);
    return lua_gettop(L);
}

// Gives a plain table of x and y without a metatable, so unlike a Vector3 it has no arithmetic in
// scripts. Later changes to the table do not reach the engine value.
int ScriptManager::PushVector2(lua_State* L, const Vector2& value)
{
    lua_createtable(L, 0, 2);
    SetKeyNumber(L, -1, eKey_x, value.x);
    SetKeyNumber(L, -1, eKey_y, value.y);
    return lua_gettop(L);
}

int ScriptManager::PushQuaternion(lua_State* L, const Quaternion& value)
{
    lua_createtable(L, 0, 4);
    SetKeyNumber(L, -1, eKey_x, value.x);
    SetKeyNumber(L, -1, eKey_y, value.y);
    SetKeyNumber(L, -1, eKey_z, value.z);
    SetKeyNumber(L, -1, eKey_w, value.w);
    return lua_gettop(L);
}

int ScriptManager::PushColor(lua_State* L, const Color& value)
{
    lua_createtable(L, 0, 4);
    SetKeyNumber(L, -1, eKey_r, value.r);
    SetKeyNumber(L, -1, eKey_g, value.g);
    SetKeyNumber(L, -1, eKey_b, value.b);
    SetKeyNumber(L, -1, eKey_a, value.a);
    return lua_gettop(L);
}

int ScriptManager::PushPolar(lua_State* L, float r, float yaw, float pitch)
{
    lua_createtable(L, 0, 3);
    SetKeyNumber(L, -1, eKey_r, r);
    SetKeyNumber(L, -1, eKey_yaw, yaw);
    SetKeyNumber(L, -1, eKey_pitch, pitch);
    return lua_gettop(L);
}

int ScriptManager::PushRange(lua_State* L, const TRange<float>& value)
{
    lua_createtable(L, 0, 2);
    SetKeyNumber(L, -1, eKey_min, value.min);
    SetKeyNumber(L, -1, eKey_max, value.max);
    return lua_gettop(L);
}

int ScriptManager::PushSymbol(lua_State* L, const Symbol& value)
{
    // The symbol lives in memory owned by Lua, and its metatable has no __gc entry. No destructor
    // will run for it, so Symbol must stay a type that needs none.
    Symbol* s = static_cast<Symbol*>(lua_newuserdata(L, sizeof(Symbol)));
    *s = value;
    lua_rawgeti(L, LUA_REGISTRYINDEX, sMetaRefs[eMeta_Symbol]);
    lua_setmetatable(L, -2);
    return lua_gettop(L);
}

int ScriptManager::PushDlgObjID(lua_State* L, uint64_t id)
{
    // "dlg_id: " and the decimal digits, written by hand: this runs for every node a dialog
    // function hands to a script.
    char text[32] = "dlg_id: ";
    constexpr size_t kPrefix = 8;
    char digits[20];
    size_t count = 0;
    // Digits come out lowest first and are copied back in reverse: 305 is collected as 5, 0, 3 and
    // written as "dlg_id: 305", 11 characters. The do loop gives a single 0 for id 0. A 64-bit
    // number has at most 20 digits, so 8 + 20 fits in the 32 bytes.
    do
    {
        digits[count++] = char('0' + id % 10);
        id /= 10;
    } while (id != 0);
    for (size_t i = 0; i < count; ++i)
        text[kPrefix + i] = digits[count - 1 - i];
    lua_pushlstring(L, text, kPrefix + count);
    return lua_gettop(L);
}

int ScriptManager::PushDlgObjID(lua_State* L, const DlgObjID& id)
{
    return PushDlgObjID(L, id.mID.GetCRC());
}

// On failure nil is still pushed, so the caller finds one value on the stack either way. The
// result 0 tells C++ code that it is not an object's table.
int ScriptManager::PushHandleObject(lua_State* L, HandleObjectInfo* pInfo)
{
    if (!pInfo)
    {
        lua_pushnil(L);
        return 0;
    }
    Ptr<ScriptObject> object = GetHandleScriptObject(pInfo);
    if (!object)
    {
        lua_pushnil(L);
        return 0;
    }
    return object->PushTable(L);
}

int ScriptManager::PushHandleTable(lua_State* L, const HandleBase& handle)
{
    return PushHandleObject(L, handle.GetHandleObjectInfo());
}

void ScriptManager::PushValue(lua_State* L, const void* value, MetaClassDescription* type)
{
    Ptr<ScriptObject> ignored;
    PushValue(ignored, L, value, type);
}

// Chooses the script form from the type. Simple values such as numbers, texts and vectors are
// copied; resources, containers and unlisted types become tables that refer to the engine's
// object. The object parameter receives the script object where there is one and is otherwise
// null; PushPropertyValue needs it for containers.
void ScriptManager::PushValue(Ptr<ScriptObject>& object, lua_State* L, const void* value, MetaClassDescription* type)
{
    object = nullptr;
    if (!type || !value)
    {
        lua_pushnil(L);
        return;
    }
    void* pValue = const_cast<void*>(value);
    // Controllers first: every chore, animation and sound a script starts hands one back.
    if (type == PlaybackControllerType())
    {
        object = GetOrCreateScriptObject(pValue, type);
        if (object)
            object->PushTable(L);
        else
            lua_pushnil(L);
    }
    else if (type == GetMetaClassDescription<int32_t>())
        lua_pushinteger(L, lua_Integer(*static_cast<const int32_t*>(value)));
    else if (type == GetMetaClassDescription<float>())
        lua_pushnumber(L, lua_Number(*static_cast<const float*>(value)));
    else if (type == GetMetaClassDescription<bool>())
        lua_pushboolean(L, *static_cast<const bool*>(value));
    else if (type == GetMetaClassDescription<String>())
    {
        const String& s = *static_cast<const String*>(value);
        lua_pushlstring(L, s.data(), s.size());
    }
    else if (type == LanguageResProxyType())
    {
        String text;
        Meta::ToString(value, type, text);
        lua_pushlstring(L, text.data(), text.size());
    }
    else if (type == GetMetaClassDescription<Vector3>())
        PushVector3(L, *static_cast<const Vector3*>(value));
    else if (type == GetMetaClassDescription<Vector2>())
        PushVector2(L, *static_cast<const Vector2*>(value));
    else if (type == GetMetaClassDescription<Color>())
        PushColor(L, *static_cast<const Color*>(value));
    else if (type == PolarType())
    {
        // The members are found by name because the type is declared above this layer. The zeros
        // stand for members that cannot be found. Scripts see mTheta as yaw and mPhi as pitch, and
        // ToValue uses the same pairing on the way back.
        float r = 0, yaw = 0, pitch = 0;
        ReadFloatMember(value, type, "mR", r);
        ReadFloatMember(value, type, "mTheta", yaw);
        ReadFloatMember(value, type, "mPhi", pitch);
        PushPolar(L, r, yaw, pitch);
    }
    else if (type == GetMetaClassDescription<TRange<float>>())
        PushRange(L, *static_cast<const TRange<float>*>(value));
    else if (type == AnimOrChoreType())
    {
        HandleObjectInfo* pChore = nullptr;
        HandleObjectInfo* pAnimation = nullptr;
        if (sHooks.GetAnimOrChore)
            sHooks.GetAnimOrChore(value, &pChore, &pAnimation);
        HandleObjectInfo* pUse = nullptr;
        // The chore is tried before the animation, so if both are usable the chore wins. Usable
        // means loaded or with a load pending, which is finished here. With neither, the script
        // gets nil.
        for (HandleObjectInfo* pInfo : {pChore, pAnimation})
        {
            if (pInfo && (pInfo->GetObjectPointer() || pInfo->HasFlag(HandleObjectInfo::eFlag_LoadPending)))
            {
                pInfo->EnsureIsLoadedIfPending();
                pUse = pInfo;
                break;
            }
        }
        if (pUse)
        {
            object = GetHandleScriptObject(pUse);
            PushHandleObject(L, pUse);
        }
        else
            lua_pushnil(L);
    }
    else if (type == GetMetaClassDescription<PropertySet>())
    {
        // A property set is given to scripts by way of its handle, not its address. A set without
        // a handle record therefore reads as nil.
        HandleObjectInfo* pInfo = static_cast<const PropertySet*>(value)->GetHandleObjectInfo();
        if (pInfo)
        {
            object = GetHandleScriptObject(pInfo);
            PushHandleObject(L, pInfo);
        }
        else
            lua_pushnil(L);
    }
    else if (type == GetMetaClassDescription<Symbol>())
        PushSymbol(L, *static_cast<const Symbol*>(value));
    else if (type->HasFlag(TypeFlag_Container))
    {
        // A container stands for itself through the interface every container shares.
        MetaClassDescription* pInterface = GetMetaClassDescription<ContainerInterface>();
        object = GetOrCreateScriptObject(type->CastToBase(pValue, pInterface), pInterface);
        if (!object)
        {
            lua_pushnil(L);
            return;
        }
        object->PushTable(L, true);
        object->Release(L, true);
    }
    else if (type->HasFlag(TypeFlag_0x200))
    {
        String text;
        Meta::ToString(value, type, text);
        lua_pushlstring(L, text.data(), text.size());
    }
    else if (type->HasFlag(TypeFlag_EnumWrapper))
    {
        int32_t n = 0;
        // Reads the enum from the start of the object with a byte copy, which needs no C++
        // declaration of the wrapper type. The script sees a plain number.
        std::memcpy(&n, value, sizeof(n));
        lua_pushinteger(L, lua_Integer(n));
    }
    else if (type->HasFlag(TypeFlag_Handle))
    {
        HandleObjectInfo* pInfo = static_cast<const HandleBase*>(value)->GetHandleObjectInfo();
        // Pushing a handle finishes a load that is already pending but does not start one. A
        // handle with neither an object nor a pending load reads as nil.
        if (pInfo && (pInfo->GetObjectPointer() || pInfo->HasFlag(HandleObjectInfo::eFlag_LoadPending)))
        {
            pInfo->EnsureIsLoadedIfPending();
            object = GetHandleScriptObject(pInfo);
            PushHandleObject(L, pInfo);
        }
        else
            lua_pushnil(L);
    }
    else
    {
        // For the remaining types the script object is asked for with the caller's own address,
        // not with a copy of the value.
        object = GetOrCreateScriptObject(pValue, type);
        if (object)
            object->PushTable(L);
        else
            lua_pushnil(L);
    }
}

// ---- readers ----

bool ScriptManager::IsString(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    return type == LUA_TSTRING || type == LUA_TNUMBER;
}

const char* ScriptManager::ToString(lua_State* L, int index)
{
    // For a number lua_tostring rewrites the stack slot as text. Code that needs the number itself
    // must read it before calling this.
    return IsString(L, index) ? lua_tostring(L, index) : nullptr;
}

// Describes a value of whatever kind for messages, without raising a script error and without
// changing the caller's slot. A string or number is read from a copy. Other values go through a
// protected call, whose failure gives an empty text, and lua_settop then removes the result or the
// error message.
String ScriptManager::ToStringAny(lua_State* L, int index)
{
    index = lua_absindex(L, index);
    if (IsString(L, index))
    {
        lua_pushvalue(L, index);
        String text = StackString(L, -1);
        lua_pop(L, 1);
        return text;
    }
    if (lua_type(L, index) == LUA_TNONE)
        return String();
    const int top = lua_gettop(L);
    lua_pushcfunction(L, ToStringThunk);
    lua_pushvalue(L, index);
    String text;
    if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING)
        text = StackString(L, -1);
    lua_settop(L, top);
    return text;
}

bool ScriptManager::IsNil(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TNIL;
}

bool ScriptManager::IsSymbol(lua_State* L, int index)
{
    return HasMetaTable(L, index, spSymbolMetaTable);
}

bool ScriptManager::IsVector3(lua_State* L, int index)
{
    return HasMetaTable(L, index, spVector3MetaTable);
}

// Accepts strings, numbers by their text, and symbol userdata. Anything else, nil included, is
// reported and read as the empty symbol, which callers use as their sign to stop. A number in the
// slot is turned into text by the reading.
Symbol ScriptManager::ToSymbol(lua_State* L, int index)
{
    if (IsString(L, index))
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return Symbol(String(text, length));
    }
    if (IsSymbol(L, index))
        return *static_cast<const Symbol*>(lua_touserdata(L, index));
    WrongArgument(L, index, "name");
    return Symbol();
}

bool ScriptManager::IsGUIDText(const char* text, size_t length)
{
    // Tests the shape alone: 38 characters are two braces around 36, with dashes after groups of
    // 8, 4, 4 and 4, which puts them at 9, 14, 19 and 24. The characters in between are not looked
    // at.
    return text && length == 38 && text[0] == '{' && text[37] == '}' && text[9] == '-' && text[14] == '-' &&
           text[19] == '-' && text[24] == '-';
}

// Fills at most one of the two outputs. A symbol or an ordinary text, such as the number 42 read
// as "42", sets the name; a text that starts with the prefix sets the id. An empty text, a GUID
// text or another kind of value changes neither, so callers should pass both in a known state.
void ScriptManager::ToDlgObjIDOrName(lua_State* L, int index, DlgObjID& id, Symbol& name)
{
    if (IsSymbol(L, index))
    {
        name = *static_cast<const Symbol*>(lua_touserdata(L, index));
        return;
    }
    if (!IsString(L, index))
        return;
    // A copy: converting a number in place would change the caller's argument. It stays on
    // the stack while its text is read.
    lua_pushvalue(L, index);
    size_t size = 0;
    const char* text = lua_tolstring(L, -1, &size);
    static const char kPrefix[] = "dlg_id: ";
    const size_t prefix = sizeof(kPrefix) - 1;
    // The subtraction cannot wrap: the calls pass 0 or a position below size. Comparing the
    // remaining length first also keeps memcmp inside the text.
    auto prefixAt = [&](size_t at) { return size - at >= prefix && std::memcmp(text + at, kPrefix, prefix) == 0; };
    if (prefixAt(0))
    {
        // Every occurrence of the prefix is dropped, then the number is read as the C
        // conversion does: leading white space, then digits.
        size_t i = 0;
        bool leading = true;
        uint64_t value = 0;
        while (i < size)
        {
            if (prefixAt(i))
            {
                i += prefix;
                continue;
            }
            const char c = text[i++];
            if (leading && (c == ' ' || (c >= '\t' && c <= '\r')))
                continue;
            leading = false;
            if (c < '0' || c > '9')
                break;
            // The test asks, before multiplying, whether another digit still fits. For
            // 1844674407370955161 a following 5 gives exactly the largest 64-bit value, while a 6
            // lowers the limit to 1844674407370955160 and so yields the maximum. Once there,
            // further digits leave it there.
            const uint64_t digit = uint64_t(c - '0');
            // Past the largest value the number stays there, as the C conversion does.
            value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
        }
        lua_pop(L, 1);
        // The counterpart of PushDlgObjID, which writes the CRC of mID as decimal digits. The copy
        // may be popped first because the value no longer depends on its text.
        id = DlgObjID(Symbol(value));
        return;
    }
    if (size != 0 && !IsGUIDText(text, size))
        name = Symbol(String(text, size));
    lua_pop(L, 1);
}

// The pointer leads into Lua memory held by the stack slot, which may have been converted from a
// string or table. Use it before the slot is popped or replaced; ToVector3 copies the value out
// instead.
Vector3* ScriptManager::CheckVector3(lua_State* L, int index)
{
    return CheckVector3Impl(L, index, true);
}

Vector3* ScriptManager::ToVector3(lua_State* L, int index, Vector3& out)
{
    Vector3* v = CheckVector3Impl(L, index, true);
    if (v)
        out = *v;
    // Returns the caller's own storage, so the result does not depend on the stack. On failure the
    // result is null and out keeps its old value.
    return v ? &out : nullptr;
}

bool ScriptManager::ToVector2(lua_State* L, int index, Vector2& out)
{
    if (lua_istable(L, index))
    {
        out.x = GetKeyNumber(L, index, eKey_x);
        out.y = GetKeyNumber(L, index, eKey_y);
        return true;
    }
    // A Vector3 is accepted for a Vector2 and its z is dropped. A text is not read here, unlike
    // for Vector3, and is reported as the wrong kind.
    if (IsVector3(L, index))
    {
        const Vector3* v = static_cast<const Vector3*>(lua_touserdata(L, index));
        out.x = v->x;
        out.y = v->y;
        return true;
    }
    WrongArgument(L, index, "Vector2");
    return false;
}

int32_t ScriptManager::ToTangentMode(lua_State* L, int index)
{
    if (lua_isnumber(L, index))
    {
        const lua_Number number = lua_tonumber(L, index);
        // Shifts 0 to 3 up to 1 to 4 so that 0 is free to mean failure. The comparison is exact:
        // 1.5 is refused here, whereas ToEnum1To4 cuts it to 1 and returns 2. A text that reads as
        // a number is accepted.
        if (number == 0 || number == 1 || number == 2 || number == 3)
            return int32_t(number) + 1;
        ReportError("ScriptError");
        return 0;
    }
    WrongArgument(L, index, "tangent mode");
    return 0;
}

bool ScriptManager::ToQuaternion(lua_State* L, int index, Quaternion& out)
{
    if (lua_type(L, index) == LUA_TSTRING)
    {
        // The text is parsed into a copy, so one that fails halfway leaves out as it was. The
        // check of the pieces comes first and keeps ordinary words from being read as zeros.
        Quaternion q = out;
        if (IsStdNumbersText(lua_tostring(L, index)) &&
            Meta::FromString(&q, GetMetaClassDescription<Quaternion>(), StackString(L, index)) == eMetaOp_Succeed)
        {
            out = q;
            return true;
        }
    }
    else if (lua_istable(L, index))
    {
        out.x = GetKeyNumber(L, index, eKey_x);
        out.y = GetKeyNumber(L, index, eKey_y);
        out.z = GetKeyNumber(L, index, eKey_z);
        out.w = GetKeyNumber(L, index, eKey_w);
        return true;
    }
    WrongArgument(L, index, "Quaternion");
    return false;
}

bool ScriptManager::ToColor(lua_State* L, int index, Color& out)
{
    if (!lua_istable(L, index))
    {
        WrongArgument(L, index, "Color");
        return false;
    }
    // Missing fields read as 0, alpha too: {r=1} gives (1, 0, 0, 0). A script that wants an opaque
    // colour has to write a itself.
    out.r = GetKeyNumber(L, index, eKey_r);
    out.g = GetKeyNumber(L, index, eKey_g);
    out.b = GetKeyNumber(L, index, eKey_b);
    out.a = GetKeyNumber(L, index, eKey_a);
    return true;
}

bool ScriptManager::ToPolar(lua_State* L, int index, float& r, float& yaw, float& pitch)
{
    if (!lua_istable(L, index))
    {
        WrongArgument(L, index, "Polar");
        return false;
    }
    r = GetKeyNumber(L, index, eKey_r);
    yaw = GetKeyNumber(L, index, eKey_yaw);
    pitch = GetKeyNumber(L, index, eKey_pitch);
    return true;
}

bool ScriptManager::ToRange(lua_State* L, int index, TRange<float>& out)
{
    if (!lua_istable(L, index))
    {
        WrongArgument(L, index, "range");
        return false;
    }
    out.min = GetKeyNumber(L, index, eKey_min);
    out.max = GetKeyNumber(L, index, eKey_max);
    return true;
}

int ScriptManager::ToEnum1To4(lua_State* L, int index)
{
    if (lua_isnumber(L, index))
    {
        // The fraction is cut before the range test, so 3.9 counts as 3 and returns 4, and -0.5
        // counts as 0 and returns 1. The result 0 is kept for failure, as in ToTangentMode.
        const int32_t n = ToInt32(lua_tonumber(L, index));
        if (n >= 0 && n <= 3)
            return n + 1;
        ReportError("ScriptError");
        return 0;
    }
    WrongArgument(L, index, "number");
    return 0;
}

// Common end of the name readers. With an object cache the handle is found or made there; without
// one the handle is set directly from address and type. An empty address or a null type clears the
// handle, so an old value in out does not survive.
void ScriptManager::GetHandle(HandleBase& out, const ResourceAddress& address, MetaClassDescription* type)
{
    if (address.IsEmpty() || !type)
    {
        out.Clear();
        return;
    }
    if (ObjectCache* cache = ObjectCache::Get())
        out = cache->FindOrCreateHandle(address, type);
    else
        out.SetObject(address, type);
}

namespace {

// A number names a resource by its text, as it names an agent. The text is made from a copy, so
// the caller's argument stays a number.
template <class Reader>
HandleBase ReadNumberAsName(lua_State* L, int index, Reader read)
{
    // lua_tostring turns the pushed copy into a real string. That is what ends the recursion: the
    // reader called next sees LUA_TSTRING and takes its text branch. The handle is a value of its
    // own and outlives the pop.
    lua_pushvalue(L, index);
    lua_tostring(L, -1);
    HandleBase handle = read(L, lua_gettop(L));
    lua_pop(L, 1);
    return handle;
}

} // namespace

// Reads a resource of whatever type. A text is tried as a full address first and then by name, a
// symbol by its locator address alone, and both give an empty handle when there is no object
// cache. Other values must be script objects with a handle record, or they are reported.
HandleBase ScriptManager::ToHandle(lua_State* L, int index)
{
    HandleBase handle;
    if (lua_type(L, index) == LUA_TNUMBER)
        return ReadNumberAsName(L, index, [](lua_State* S, int at) { return ToHandle(S, at); });
    if (lua_type(L, index) == LUA_TSTRING)
    {
        const String name = StackString(L, index);
        if (ObjectCache* cache = ObjectCache::Get())
        {
            const ResourceAddress address = ParseResourceAddress(std::string_view(name.data(), name.size()));
            handle = cache->FindHandle(address);
            if (handle.IsEmpty())
                handle = cache->GetHandleForName(name);
        }
        return handle;
    }
    if (IsSymbol(L, index))
    {
        if (ObjectCache* cache = ObjectCache::Get())
            handle = cache->FindHandle(
                ResourceAddress(*static_cast<const Symbol*>(lua_touserdata(L, index)), eResourceScheme_Locator));
        return handle;
    }
    Ptr<ScriptObject> object = ToScriptObject(L, index, false, "resource");
    if (object && !object->GetHandleObjectInfo())
        WrongArgument(L, index, "resource");
    if (object && object->GetHandleObjectInfo())
        handle.SetHandleObjectInfo(object->GetHandleObjectInfo());
    return handle;
}

namespace {

// Resource names read as handles of one type. Scripts pass the same few names over and over
// (every ChorePlay names its chore), and turning a name into its record costs an extension, a
// hash, the name registry and a locked table lookup. A slot is found by the address of the
// script string's text (interned, so the same string at the same place) and holds a copy of
// that text: a hit needs the same characters, whatever string now lives at the address. The
// record is taken from the slot only while no record has left the handle table or been renamed
// since (HandleObjectInfoTable::GetRecordsChanged), so it is the record the lookup would find.
struct HandleNameSlot
{
    MetaClassDescription* mpType = nullptr;
    // A plain pointer that does not keep the record alive. It may be used only while
    // mRecordsChanged equals the table's current count; after that the record may be gone.
    HandleObjectInfo* mpInfo = nullptr;
    const char* mpText = nullptr;
    uint64_t mRecordsChanged = 0;
    uint32_t mLength = 0;
    // Holds up to 60 characters without a closing zero, so mLength must go along with each
    // comparison. Longer names are not remembered.
    char mText[60] = {};
};

constexpr size_t kHandleNameSlots = 64;
HandleNameSlot sHandleNames[kHandleNameSlots];

HandleNameSlot& HandleNameSlotFor(const char* text, MetaClassDescription* type)
{
    // Mixes both addresses so that the same text read as two types can take different slots. The
    // multiplication carries low bits upward and the shift by 58 keeps the top 6 bits, 0 to 63,
    // which matches the 64 slots; a different slot count needs a different shift. Names that meet
    // in one slot replace each other.
    const uint64_t key = (reinterpret_cast<uintptr_t>(text) ^ (reinterpret_cast<uintptr_t>(type) >> 4)) *
                         0x9E3779B97F4A7C15ull;
    return sHandleNames[key >> 58];
}

// Says whether a name may go into the slots. Empty names, a leading separator, and '!' or ':' at
// whatever place rule it out. A separator further in is allowed, so "ui/menu.prop" passes.
bool IsBareName(const char* text, size_t length)
{
    if (length == 0 || text[0] == '/' || text[0] == '\\')
        return false;
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '!' || text[i] == ':')
            return false;
    return true;
}

// The handle a script name stands for, found or made in the object cache.
void HandleForName(HandleBase& handle, const char* text, size_t length, MetaClassDescription* type)
{
    const std::string_view view(text, length);
    // An extension: a dot after the last separator.
    bool hasExtension = false;
    // Walks back from the end and stops at the first separator, so a dot in a folder name does not
    // count. The test happens before i is lowered, which lets the loop reach index 0 and end there
    // without reading before the text.
    for (size_t i = length; i-- > 0 && text[i] != '/' && text[i] != '\\';)
        if (text[i] == '.')
        {
            hasExtension = true;
            break;
        }
    if (hasExtension || !type->mpExt || !*type->mpExt)
    {
        ScriptManager::GetHandle(handle, ParseResourceAddress(view), type);
        return;
    }
    // The name and its extension are put together on the stack when they fit.
    char buffer[256];
    const size_t extLength = std::strlen(type->mpExt);
    // The sum counts the name, the dot and the extension; no closing zero is needed since the view
    // carries its length. With a 4-letter extension a name of 251 characters just fits in 256, and
    // one of 252 takes the slower path with a String below.
    if (length + 1 + extLength <= sizeof(buffer))
    {
        std::memcpy(buffer, text, length);
        buffer[length] = '.';
        std::memcpy(buffer + length + 1, type->mpExt, extLength);
        ScriptManager::GetHandle(handle, ParseResourceAddress(std::string_view(buffer, length + 1 + extLength)), type);
        return;
    }
    const String name = WithExtension(String(text, length), type->mpExt);
    ScriptManager::GetHandle(handle, ParseResourceAddress(std::string_view(name.data(), name.size())), type);
}

} // namespace

// A cleared slot has a null mpText, which the text of a script string does not equal, so the next
// read of each name goes through the full lookup again.
void ScriptManager::ForgetHandleNames()
{
    for (HandleNameSlot& slot : sHandleNames)
        slot = HandleNameSlot();
}

HandleBase ScriptManager::ToHandleOfType(lua_State* L, int index, MetaClassDescription* type)
{
    HandleBase handle;
    if (!type)
        return handle;
    if (lua_type(L, index) == LUA_TNUMBER)
        return ReadNumberAsName(L, index,
                                [type](lua_State* S, int at) { return ToHandleOfType(S, at, type); });
    if (lua_type(L, index) == LUA_TSTRING)
    {
        // Read in place; only a name that needs the type's extension is copied.
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        HandleNameSlot& slot = HandleNameSlotFor(text, type);
        // The count is taken before the lookup and compared again before the slot is filled. If a
        // record left the table or was renamed in between, the result is still returned but not
        // remembered.
        const uint64_t changed = HandleObjectInfoTable::GetRecordsChanged();
        // The length comparison must come before memcmp: stored lengths are at most 60, so an
        // equal length keeps the comparison inside mText. An empty slot already fails at the
        // address.
        if (slot.mpText == text && slot.mpType == type && slot.mLength == length && slot.mRecordsChanged == changed &&
            std::memcmp(slot.mText, text, length) == 0)
        {
            handle.SetHandleObjectInfo(slot.mpInfo);
            return handle;
        }
        HandleForName(handle, text, length, type);
        // Only a bare name (no scheme, container or path: the table's first relocatable record of
        // that name answers it) and a record of the table are remembered.
        HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
        if (pInfo && pInfo->GetType() == type && pInfo->HasFlag(HandleObjectInfo::eFlag_InTable) &&
            pInfo->HasFlag(HandleObjectInfo::eFlag_Relocatable) && length <= sizeof(slot.mText) && IsBareName(text, length) &&
            ObjectCache::Get() && HandleObjectInfoTable::GetRecordsChanged() == changed)
        {
            slot.mpType = type;
            slot.mpInfo = pInfo;
            slot.mpText = text;
            slot.mRecordsChanged = changed;
            slot.mLength = uint32_t(length);
            std::memcpy(slot.mText, text, length);
        }
        return handle;
    }
    if (IsSymbol(L, index))
    {
        GetHandle(handle, ResourceAddress(*static_cast<const Symbol*>(lua_touserdata(L, index)), eResourceScheme_Locator),
                  type);
        return handle;
    }
    Ptr<ScriptObject> object = ToScriptObject(L, index, false, type->GetName());
    HandleObjectInfo* pInfo = object ? object->GetHandleObjectInfo() : nullptr;
    // Another object, or a handle of another resource type, would be read as this one.
    if (object && (!pInfo || pInfo->GetType() != type))
        WrongArgument(L, index, type->GetName());
    // An object of the wrong type has been reported by now and gives an empty handle, the same
    // result as a value that is no script object.
    if (!pInfo || pInfo->GetType() != type)
        return handle;
    handle.SetHandleObjectInfo(pInfo);
    return handle;
}

namespace {

// Reads strings, numbers and symbols as names, adding the extension to texts that lack one: "menu"
// read with "scene" becomes "menu.scene". handled says whether the value was a name at all, not
// whether the handle came out filled, so callers stop at a name and go on to script objects
// otherwise.
HandleBase NamedHandle(lua_State* L, int index, MetaClassDescription* type, const char* extension, bool& handled)
{
    HandleBase handle;
    handled = true;
    if (ScriptManager::IsString(L, index))
    {
        lua_pushvalue(L, index);
        const String name = WithExtension(StackString(L, -1), extension);
        lua_pop(L, 1);
        ScriptManager::GetHandle(handle, ParseResourceAddress(std::string_view(name.data(), name.size())), type);
        return handle;
    }
    if (ScriptManager::IsSymbol(L, index))
    {
        ScriptManager::GetHandle(
            handle, ResourceAddress(*static_cast<const Symbol*>(lua_touserdata(L, index)), eResourceScheme_Locator), type);
        return handle;
    }
    handled = false;
    return handle;
}

} // namespace

HandleBase ScriptManager::ToSceneHandle(lua_State* L, int index)
{
    bool handled = false;
    HandleBase handle;
    MetaClassDescription* type = GetSceneType();
    // While the scene type does not exist yet, a name gives an empty handle without a message.
    // Values that are no names are read as script objects below and must carry a handle record.
    if (IsString(L, index) || IsSymbol(L, index))
        return type ? NamedHandle(L, index, type, "scene", handled) : handle;
    Ptr<ScriptObject> object = ToScriptObject(L, index, false, "scene");
    if (object && !object->GetHandleObjectInfo())
        WrongArgument(L, index, "scene");
    if (object && object->GetHandleObjectInfo())
        handle.SetHandleObjectInfo(object->GetHandleObjectInfo());
    return handle;
}

// The quiet variant: a value that is neither text nor symbol gives an empty handle and no report.
HandleBase ScriptManager::ToSceneHandleByName(lua_State* L, int index)
{
    bool handled = false;
    MetaClassDescription* type = GetSceneType();
    if (type && (IsString(L, index) || IsSymbol(L, index)))
        return NamedHandle(L, index, type, "scene", handled);
    return HandleBase();
}

// Accepts a scene's name, a scene handle, or an agent, which stands for the scene it is in. The
// resource is loaded if a load is pending. A null result covers wrong kinds as well as scenes that
// are not there.
void* ScriptManager::ToSceneObject(lua_State* L, int index)
{
    MetaClassDescription* type = GetSceneType();
    if (IsString(L, index) || IsSymbol(L, index))
    {
        HandleBase handle = ToSceneHandleByName(L, index);
        return LoadedObject(handle.GetHandleObjectInfo());
    }
    Ptr<ScriptObject> object = ToScriptObject(L, index, false, "scene");
    if (!object)
        return nullptr;
    HandleObjectInfo* pInfo = object->GetHandleObjectInfo();
    const bool agent = !pInfo && object->GetType() && object->GetType() == GetAgentType();
    // With a handle record, the value is wrong unless its type is the scene type. Without one, it
    // is wrong unless the object is an agent.
    if (pInfo ? !type || pInfo->GetType() != type : !agent)
        WrongArgument(L, index, "scene");
    if (pInfo)
        return type && pInfo->GetType() == type ? LoadedObject(pInfo) : nullptr;
    if (agent && object->GetObject() && sHooks.GetAgentScene)
        return LoadedObject(sHooks.GetAgentScene(object->GetObject()));
    return nullptr;
}

// A name is looked up through the FindAgent hook, and one that finds nothing gives null without a
// report. An object is accepted in two forms, through a handle of the agent type or as the agent
// itself, and other objects are reported.
void* ScriptManager::ToAgentObject(lua_State* L, int index)
{
    // A number is a name too (its text).
    if (IsString(L, index) || IsSymbol(L, index))
    {
        const Symbol name = ToSymbol(L, index);
        return sHooks.FindAgent && !name.IsEmpty() ? sHooks.FindAgent(name) : nullptr;
    }
    Ptr<ScriptObject> object = ToScriptObject(L, index, false, "agent");
    if (!object)
        return nullptr;
    MetaClassDescription* agentType = GetAgentType();
    if (HandleObjectInfo* pInfo = object->GetHandleObjectInfo())
    {
        if (agentType && pInfo->GetType() == agentType)
            return LoadedObject(pInfo);
        WrongArgument(L, index, "agent");
        return nullptr;
    }
    if (agentType && object->GetType() == agentType)
        return object->GetObject();
    WrongArgument(L, index, "agent");
    return nullptr;
}

// A name is settled by NamedHandle even if the handle comes out empty, so it is not tried as an
// object afterwards. ToInputMapperHandle follows the same pattern with its own type and extension.
Handle<PropertySet> ScriptManager::ToPropertySetHandle(lua_State* L, int index)
{
    bool handled = false;
    HandleBase named = NamedHandle(L, index, GetMetaClassDescription<PropertySet>(), "prop", handled);
    if (handled)
        return Handle<PropertySet>(named);
    Ptr<ScriptObject> object = ToScriptObject(L, index, false, "property set");
    HandleObjectInfo* pInfo = object ? object->GetHandleObjectInfo() : nullptr;
    // Only a property-set handle is one; another resource's handle would be read as a set.
    if (object && (!pInfo || pInfo->GetType() != GetMetaClassDescription<PropertySet>()))
        WrongArgument(L, index, "property set");
    if (!pInfo || pInfo->GetType() != GetMetaClassDescription<PropertySet>())
        return Handle<PropertySet>();
    return Handle<PropertySet>(pInfo);
}

HandleBase ScriptManager::ToInputMapperHandle(lua_State* L, int index)
{
    MetaClassDescription* type = GetMetaClassDescription<InputMapper>();
    bool handled = false;
    HandleBase named = NamedHandle(L, index, type, "imap", handled);
    if (handled)
        return named;
    Ptr<ScriptObject> object = ToScriptObject(L, index, false, "input mapper");
    HandleObjectInfo* pInfo = object ? object->GetHandleObjectInfo() : nullptr;
    if (object && (!pInfo || pInfo->GetType() != type))
        WrongArgument(L, index, "input mapper");
    HandleBase handle;
    if (pInfo && pInfo->GetType() == type)
        handle.SetHandleObjectInfo(pInfo);
    return handle;
}

// ---- ToValue ----

namespace {

// Searches the enum lists of each member of the wrapper type and stops at the first match. offset
// tells the caller where inside the object the value has to be written, and it is left alone when
// nothing matches.
bool EnumHasValue(MetaClassDescription* type, int32_t value, int32_t& offset)
{
    for (MetaMemberDescription* m = type->mpFirstMember; m; m = m->mpNextMember)
    {
        for (MetaEnumDescription* e = m->mpEnumDescriptions; e; e = e->mpNext)
        {
            if (e->mEnumIntValue == value)
            {
                offset = m->mOffset;
                return true;
            }
        }
    }
    return false;
}

// Replaces the destination by a copy of the source (both of the same type).
bool CopyInto(void* destination, const void* source, MetaClassDescription* type)
{
    // Copying an object onto itself has to stop here: the destination is destroyed before the
    // copy, and that would destroy the source too.
    if (destination == source)
        return true;
    // Without a copy routine the destination would be destroyed and never made again.
    if (!type->mpVTable || !type->mpVTable->CopyConstruct)
    {
        ConsolePrintf("A value of type %s cannot be copied\n", type->GetName());
        return false;
    }
    type->Destroy(destination);
    type->CopyConstruct(destination, source);
    return true;
}

} // namespace

// Converts by the script value's kind first and by the wanted type second. destination must
// already hold a living object of that type, since the branches assign to it or destroy and
// rebuild it. Kinds do not mix freely: a boolean fills only a bool, a number does not fill one,
// and nil converts to nothing.
bool ScriptManager::ToValue(lua_State* L, int index, void* destination, MetaClassDescription* type)
{
    if (!destination || !type)
        return false;
    index = lua_absindex(L, index);
    switch (lua_type(L, index))
    {
    case LUA_TNUMBER:
    {
        const lua_Number n = lua_tonumber(L, index);
        if (type == GetMetaClassDescription<float>())
            *static_cast<float*>(destination) = ToFloat(n);
        else if (type == GetMetaClassDescription<int32_t>())
            *static_cast<int32_t*>(destination) = ToInt32(n);
        else if (type == GetMetaClassDescription<String>())
        {
            lua_pushvalue(L, index);
            *static_cast<String*>(destination) = StackString(L, -1);
            lua_pop(L, 1);
        }
        else if (type->HasFlag(TypeFlag_EnumWrapper))
        {
            const double d = double(n);
            const int32_t value = ToInt32(n);
            int32_t offset = 0;
            // ToInt32 clamps, and the first comparison exposes that: 3000000000 becomes
            // 2147483647, which differs from the original and is refused, as is NaN. A fraction is
            // merely cut, so 2.7 passes as 2 if the enum has a 2.
            if (double(value) != std::trunc(d) || !EnumHasValue(type, value, offset))
                return false;
            std::memcpy(static_cast<char*>(destination) + offset, &value, sizeof(value));
        }
        else
            return false;
        return true;
    }
    case LUA_TBOOLEAN:
        if (type != GetMetaClassDescription<bool>())
            return false;
        *static_cast<bool*>(destination) = lua_toboolean(L, index) != 0;
        return true;
    case LUA_TSTRING:
        // A text works for whatever type can be read from text, so "1,2,3" can fill a Vector3
        // property without a table.
        return Meta::FromString(destination, type, StackString(L, index)) == eMetaOp_Succeed;
    case LUA_TTABLE:
    {
        if (IsScriptObjectTable(L, index))
        {
            Ptr<ScriptObject> object = ToScriptObject(L, index, true);
            if (!object || !object->GetObject())
                return false;
            HandleObjectInfo* pInfo = object->GetHandleObjectInfo();
            // The order of these tests matters. An object of exactly the wanted type is copied;
            // next a handle-typed destination takes over the record itself, without copying the
            // resource. Text and the contents of a resource are tried later.
            if (object->GetType() == type)
                return CopyInto(destination, object->GetObject(), type);
            if (type->HasFlag(TypeFlag_Handle) && pInfo)
            {
                static_cast<HandleBase*>(destination)->SetHandleObjectInfo(pInfo);
                return true;
            }
            if (type == AnimOrChoreType() && pInfo)
                return sHooks.SetAnimOrChore && sHooks.SetAnimOrChore(destination, pInfo);
            if (type == GetMetaClassDescription<String>())
            {
                String text;
                if (Meta::ToString(object->GetObject(), object->GetType(), text) != eMetaOp_Succeed)
                    return false;
                *static_cast<String*>(destination) = text;
                return true;
            }
            if (pInfo && pInfo->GetType() == type)
            {
                // The wanted type is that of the resource, not of a handle, so the contents are
                // needed. They are loaded if absent and then copied into the destination.
                if (!pInfo->GetObjectPointer() && !pInfo->Load())
                    return false;
                void* pSource = pInfo->GetObjectPointer();
                return pSource ? CopyInto(destination, pSource, type) : false;
            }
            return false;
        }
        // From here on the table is a plain one made by the script. It is read by field names, so
        // missing components count as 0 instead of failing the conversion.
        if (type == GetMetaClassDescription<Vector3>())
            return ToVector3(L, index, *static_cast<Vector3*>(destination)) != nullptr;
        if (type == GetMetaClassDescription<Vector2>())
            return ToVector2(L, index, *static_cast<Vector2*>(destination));
        if (type == GetMetaClassDescription<Color>())
            return ToColor(L, index, *static_cast<Color*>(destination));
        if (type == GetMetaClassDescription<TRange<float>>())
            return ToRange(L, index, *static_cast<TRange<float>*>(destination));
        if (type == PolarType())
        {
            float r = 0, yaw = 0, pitch = 0;
            if (!ToPolar(L, index, r, yaw, pitch))
                return false;
            WriteFloatMember(destination, type, "mR", r);
            WriteFloatMember(destination, type, "mTheta", yaw);
            WriteFloatMember(destination, type, "mPhi", pitch);
            return true;
        }
        return false;
    }
    case LUA_TUSERDATA:
        // Userdata converts only to its own type. A Vector3 is not accepted for a Vector2
        // destination here, although ToVector2 itself would take it.
        if (type == GetMetaClassDescription<Vector3>() && IsVector3(L, index))
        {
            *static_cast<Vector3*>(destination) = *static_cast<const Vector3*>(lua_touserdata(L, index));
            return true;
        }
        if (type == GetMetaClassDescription<Symbol>() && IsSymbol(L, index))
        {
            *static_cast<Symbol*>(destination) = *static_cast<const Symbol*>(lua_touserdata(L, index));
            return true;
        }
        return false;
    default:
        return false;
    }
}

// ---- property values ----

bool ScriptManager::PushPropertyValue(lua_State* L, PropertySet* pSet, const Symbol& key, bool report)
{
    // The search includes parent sets, so pOwner may be another set than pSet: it is the one that
    // holds the key. A missing key and a key with an empty value are treated alike; nil is pushed
    // in both cases.
    PropertySet::KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    if (pSet)
        pSet->GetKeyInfo(key, &pKey, &pOwner, PropertySet::eKeyInfo_SearchParents);
    if (!pKey || pKey->mValue.IsEmpty())
    {
        if (report)
            ReportError("ScriptOutput");
        lua_pushnil(L);
        return false;
    }
    MetaClassDescription* type = pKey->mValue.GetType();
    Ptr<ScriptObject> object;
    PushValue(object, L, pKey->mValue.GetValue(), type);
    // A container reaches the script as a reference to the stored value, not as a copy. The key is
    // flagged for that, and the script object is given the handle of the owning set, which may be
    // a parent of pSet.
    if (type->HasFlag(TypeFlag_Container))
    {
        pKey->mFlags.mFlags |= PropertySet::eKeyFlag_ScriptReference;
        if (object && pOwner)
            object->SetOwnerLock(pOwner->GetHandle());
    }
    return true;
}

// Changes a property that already exists in the set or a parent; the stored value's type decides
// how the script value is converted. An unknown key, a nil value or a failed conversion returns
// false and leaves the stored value as it was.
bool ScriptManager::SetPropertyFromScript(lua_State* L, PropertySet* pSet, const Symbol& key, int valueIndex)
{
    if (!pSet)
        return false;
    valueIndex = lua_absindex(L, valueIndex);
    PropertySet::KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    pSet->GetKeyInfo(key, &pKey, &pOwner, PropertySet::eKeyInfo_SearchParents);
    if (!pKey || pKey->mValue.IsEmpty())
    {
        // A start from a command line (a tool's run of "_project.lua") writes no such line.
        if (!GameEngine::IsRunningFromCommandLine())
            ReportLine(nullptr, "no such property key");
        return false;
    }
    // Worked out once because three paths use it: a nil value, a successful write and a failed
    // conversion each mark the set for save games, unless its flags exclude it.
    const bool markModified = !pSet->HasFlag(PropertySet::ePropertyFlag_NotInSaveGames) && !pSet->HasFlag(0x90);
    // A value not given reads as nil.
    if (lua_isnoneornil(L, valueIndex))
    {
        if (markModified)
            pSet->SetFlag(PropertySet::ePropertyFlag_InSaveGames, true);
        return false;
    }
    MetaClassDescription* type = pKey->mValue.GetType();
    // The value is built in a temporary, so a conversion that fails partway does not touch the
    // stored property. A type of size 0 still asks for 1 byte. Construct must come before ToValue,
    // which assumes a living object, and Destroy and Free follow on success and failure alike.
    void* temp = Heap::Allocate(type->mClassSize ? type->mClassSize : 1, 16);
    if (!temp)
        return false;
    type->Construct(temp);
    const bool converted = ToValue(L, valueIndex, temp, type);
    if (converted)
    {
        if (markModified)
            pSet->SetFlag(PropertySet::ePropertyFlag_InSaveGames, true);
        pSet->SetKeyValue(key, temp, type, true);
    }
    type->Destroy(temp);
    Heap::Free(temp);
    if (!converted)
    {
        if (markModified)
            pSet->SetFlag(PropertySet::ePropertyFlag_InSaveGames, true);
        // A script function's own argument is named in its line; an assignment shows the value.
        if (!WrongArgument(L, valueIndex, type->GetName(), false))
            ReportLine("ScriptError", "%s", ToStringAny(L, valueIndex).c_str());
    }
    return converted;
}
