// Reading and writing described members of engine objects by name.
#include <cstring>

#include "lua.hpp"
#include "meta/Meta.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptObjectArgs.h"

using namespace ScriptArgs;

namespace {

// The member named exactly so (own members only; bases through their "Baseclass_" member).
MetaMemberDescription* FindMember(lua_State* L, void*& pObject, MetaClassDescription*& pType)
{
    // Fills in both the object and its type, which the callers need besides the member to work out
    // an address.
    pObject = ScriptObjectArgs::ToObject(L, 1, pType);
    // lua_isstring also accepts a number, which lua_tostring below then turns into text.
    if (!lua_isstring(L, 2) || !pObject || !pType)
        return nullptr;
    const char* name = lua_tostring(L, 2);
    // The comparison is case-sensitive and stops at the first match in the list.
    for (MetaMemberDescription* p = pType->mpFirstMember; p; p = p->mpNextMember)
        if (p->mpName && std::strcmp(p->mpName, name) == 0)
            return p;
    return nullptr;
}

int MetaDescribedObjectGetMember(lua_State* L)
{
    void* pObject = nullptr;
    MetaClassDescription* pType = nullptr;
    MetaMemberDescription* pMember = FindMember(L, pObject, pType);
    lua_settop(L, 0);
    // The offset is in bytes, hence the cast to char*: a member with offset 8 lies 8 bytes past
    // the start of the object. Its own description tells PushValue how to read that memory.
    if (pMember && pMember->mpMemberDesc)
        ScriptManager::PushValue(L, static_cast<char*>(pObject) + pMember->mOffset, pMember->mpMemberDesc);
    else
        lua_pushnil(L);
    return 1;
}

int MetaDescribedObjectSetMember(lua_State* L)
{
    void* pObject = nullptr;
    MetaClassDescription* pType = nullptr;
    MetaMemberDescription* pMember = FindMember(L, pObject, pType);
    // An unknown member is ignored without a report. The clear comes last because ToValue reads
    // argument 3.
    if (pMember && pMember->mpMemberDesc)
        ScriptManager::ToValue(L, 3, static_cast<char*>(pObject) + pMember->mOffset, pMember->mpMemberDesc);
    lua_settop(L, 0);
    return 0;
}

const ScriptFunctionRegistration kReflectionFunctions[] = {
    {"MetaDescribedObjectGetMember", MetaDescribedObjectGetMember},
    {"MetaDescribedObjectSetMember", MetaDescribedObjectSetMember},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiReflectionList, nullptr, kReflectionFunctions);
