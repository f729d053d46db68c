/*
 * Binds an animated value to a script table held by a registry reference. Init takes the reference
 * and reads the fields that describe the value; EvaluateScript later fetches the table and calls
 * its function. The reference is used only while the state that issued it is current, judged by
 * both its address and a serial kept in its registry. The functions that touch the stack leave its
 * height as they found it.
 */
#include "animation/LuaAnimatedValue.h"

#include "animation/Animation.h"
#include "animation/AnimationManager.h"
#include "animation/PlaybackController.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "script/ScriptManager.h"

namespace
{
String FieldText(lua_State* L, int table, const char* key)
{
    lua_getfield(L, table, key);
    // A number is turned into text on the stack copy, so the table's own field keeps its type. The
    // text is copied into the result before the pop, after which Lua may collect it.
    const char* text = (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) ? lua_tostring(L, -1) : nullptr;
    String result = text ? String(text) : String();
    lua_pop(L, 1);
    return result;
}

int32_t FieldInteger(lua_State* L, int table, const char* key)
{
    lua_getfield(L, table, key);
    int isNumber = 0;
    const double number = static_cast<double>(lua_tonumberx(L, -1, &isNumber));
    lua_pop(L, 1);
    // Truncated toward zero as the script functions read integers: NaN is 0 and values
    // outside int32 saturate (a plain conversion of those is undefined).
    if (!isNumber || !(number == number))
        return 0;
    // The limits are tested before the cast: 3e9 gives INT32_MAX, while -2.7 passes both tests and
    // gives -2.
    if (number >= 2147483647.0)
        return INT32_MAX;
    if (number <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(number);
}
// A serial stored in each state's registry tells states apart: a new state may sit at the
// address of a closed one.
char sStateSerialKey;
int64_t sLastStateSerial = 0;

int64_t StateSerial(lua_State* L, bool assign)
{
    lua_rawgetp(L, LUA_REGISTRYINDEX, &sStateSerialKey);
    // A state that was never marked has nil here, which reads as 0; serials start at 1, so 0 can
    // stand for none.
    int64_t serial = lua_isnumber(L, -1) ? int64_t(lua_tonumber(L, -1)) : 0;
    lua_pop(L, 1);
    if (serial == 0 && assign)
    {
        serial = ++sLastStateSerial;
        lua_pushnumber(L, lua_Number(serial));
        lua_rawsetp(L, LUA_REGISTRYINDEX, &sStateSerialKey);
    }
    return serial;
}

bool IsRefState(lua_State* L, lua_State* pRefState, int64_t serial)
{
    return L && L == pRefState && serial != 0 && StateSerial(L, false) == serial;
}
} // namespace

LuaAnimatedValueBase::~LuaAnimatedValueBase()
{
    // A reference taken in a state since closed names nothing (or someone else's slot).
    if (mTableRef != 0 && IsRefState(ScriptManager::GetState(), mpRefState, mRefStateSerial))
        luaL_unref(mpRefState, LUA_REGISTRYINDEX, mTableRef);
}

void LuaAnimatedValueBase::Init(lua_State* L, int index)
{
    if (!L)
        return;
    const int top = lua_gettop(L);
    // Made absolute first, because a relative index such as -1 would name another slot after the
    // pushes below.
    const int table = lua_absindex(L, index);
    // A second Init gives back the earlier reference, but only in the state that issued it.
    if (mTableRef != 0 && IsRefState(L, mpRefState, mRefStateSerial))
        luaL_unref(L, LUA_REGISTRYINDEX, mTableRef);
    lua_pushvalue(L, table);
    mTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
    mpRefState = L;
    mRefStateSerial = StateSerial(L, true);
    lua_rawgeti(L, LUA_REGISTRYINDEX, mTableRef);
    const int own = lua_gettop(L);
    // Anything but a table leaves the name, type, kind and flags as they were.
    if (lua_istable(L, own))
    {
        mName = Symbol(FieldText(L, own, "name"));
        mpDataType = MetaClassDescription::FindBySymbol(Symbol(FieldText(L, own, "data_type")));
        SetKind(FieldInteger(L, own, "type"));
        const int32_t behaviour = FieldInteger(L, own, "behaviour");
        if (behaviour == 1)
            mFlags |= eAnimValue_RuntimeProperty;
        else if (behaviour == 2)
            mFlags |= eAnimValue_TransientProperty;
    }
    lua_settop(L, top);
}

void LuaAnimatedValueBase::EvaluateScript(void* pOut, PlaybackController* pController, float time)
{
    // The first float is a placeholder; a type smaller than a float has no room for it.
    if (pOut && mpDataType && mpDataType->mClassSize >= sizeof(float))
        *static_cast<float*>(pOut) = 0.5f;
    lua_State* L = ScriptManager::GetState();
    if (mTableRef == 0 || !IsRefState(L, mpRefState, mRefStateSerial))
        return;
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, mTableRef);
    const int table = lua_gettop(L);
    if (lua_istable(L, table))
    {
        lua_getfield(L, table, "ComputeValue");
        lua_pushvalue(L, table);
        if (pController)
            ScriptManager::PushValue(L, pController, ::GetMetaClassDescription<PlaybackController>());
        else
            lua_pushnil(L);
        lua_pushnumber(L, lua_Number(time));
        // Four values lie above the table: function, table, controller and time. With the table at
        // 5 the top is 9, so base is 5 and the function sits at 6.
        const int base = lua_gettop(L) - 4;
        // A height above base shows that the call left something to convert.
        if (ScriptManager::CallProtected(L, base + 1) && lua_gettop(L) > base && pOut && mpDataType)
            ScriptManager::ToValue(L, -1, pOut, mpDataType);
    }
    lua_settop(L, top);
}

bool LuaAnimatedValueBase::AddToAnimation(Animation& animation, lua_State* L, int index)
{
    auto* pValue = new LuaAnimatedValueBase();
    pValue->Init(L, index);
    // On failure the animation has not taken the value, so it is deleted here, which also releases
    // its table reference.
    if (!animation.AddValue(pValue))
    {
        delete pValue;
        return false;
    }
    return true;
}
