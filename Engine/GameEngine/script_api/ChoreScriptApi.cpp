// Script functions that play chores (returning the controller or waiting for its end), set the
// engine-wide agent remap, and read or change a loaded chore: agents, length, flags, base chore
// and master cut. A chore that is missing (no resource, empty handle, no object) is no error.
#include <cstring>

#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "lua.hpp"
#include "resources/HandleObjectInfo.h"
#include "script/ScriptManager.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"
#include "script_api/ScriptApiRegistration.h"
#include "script_api/ScriptObjectArgs.h"

namespace
{
int PushBoolean(lua_State* L, bool value)
{
    lua_pushboolean(L, value ? 1 : 0);
    return 1;
}

// A chore goes back as its handle's table, and only while that handle's object is present.
int PushChore(lua_State* L, Chore* pChore)
{
    HandleObjectInfo* pInfo = pChore ? pChore->GetHandleObjectInfo() : nullptr;
    if (!pInfo || !pInfo->GetObjectPointer())
    {
        lua_pushnil(L);
        return 1;
    }
    ScriptManager::PushHandleObject(L, pInfo);
    return 1;
}

// Pairs of names from `first` to `last`: a later pair for the same name replaces the earlier.
void ReadRemap(lua_State* L, int first, int last, Map<String, String>& remap)
{
    for (int i = first; i < last; i += 2)
        remap[ScriptArgs::Str(L, i)] = ScriptArgs::Str(L, i + 1);
}

// The last remap read from a play's names, with the texts it was read from: scripts play
// their chores with the same names over and over. A play whose names are strings of the same
// texts, in the same order, is given this map as it is. A play started while another play
// uses it (from inside that play's start) reads its own.
struct RemapMemo
{
    static constexpr int kMaxNames = 8;
    Map<String, String> mRemap;
    String mNames[kMaxNames];
    int mCount = 0;
    bool mbInUse = false;

    static RemapMemo& Get()
    {
        static RemapMemo* sMemo = new RemapMemo();
        return *sMemo;
    }

    // True when the names from `first` to `last` are strings with the texts remembered.
    bool Matches(lua_State* L, int first, int last) const
    {
        if (last - first != mCount)
            return false;
        for (int i = 0; i < mCount; ++i)
        {
            if (lua_type(L, first + i) != LUA_TSTRING)
                return false;
            size_t length = 0;
            const char* text = lua_tolstring(L, first + i, &length);
            if (length != mNames[i].size() || std::memcmp(text, mNames[i].data(), length) != 0)
                return false;
        }
        return true;
    }

    // Reads the remap anew and remembers its names when they are all strings.
    void Read(lua_State* L, int first, int last)
    {
        mRemap.clear();
        ReadRemap(L, first, last, mRemap);
        mCount = 0;
        if (last - first > kMaxNames)
            return;
        for (int i = first; i < last; ++i)
            if (lua_type(L, i) != LUA_TSTRING)
                return;
        for (int i = first; i < last; ++i)
        {
            size_t length = 0;
            const char* text = lua_tolstring(L, i, &length);
            mNames[i - first].assign(text, length);
        }
        mCount = last - first;
    }
};

// Plays the chore as ChorePlay does; null for a missing chore. The caller holds the reference.
Ptr<PlaybackController> StartChore(lua_State* L, const char* function)
{
    const int count = lua_gettop(L);
    Chore* pChore = ScriptObjectArgs::UseResourceArg<Chore>(L, 1);
    if (!pChore)
    {
        ScriptArgs::NoteMissing(function, "chore", ScriptArgs::ArgumentText(L, 1));
        lua_settop(L, 0);
        return nullptr;
    }
    const int32_t priority = count >= 2 ? ScriptArgs::Int(L, 2) : 100;
    // A lone name after the last pair is ignored; fewer than two names give no remap at all.
    const int last = 3 + (count - 2) / 2 * 2;
    RemapMemo& memo = RemapMemo::Get();
    Map<String, String> own;
    const Map<String, String>* pRemap = nullptr;
    // Gives the kept map back however the start ends (a script error unwinds through here).
    struct Use
    {
        RemapMemo* mpMemo = nullptr;
        ~Use()
        {
            if (mpMemo)
                mpMemo->mbInUse = false;
        }
    } use;
    if (count >= 4)
    {
        if (!memo.mbInUse)
        {
            if (!memo.Matches(L, 3, last))
                memo.Read(L, 3, last);
            memo.mbInUse = true;
            use.mpMemo = &memo;
            pRemap = &memo.mRemap;
        }
        else
        {
            ReadRemap(L, 3, last, own);
            pRemap = &own;
        }
    }
    lua_settop(L, 0);
    Ptr<PlaybackController> controller(new PlaybackController());
    ChoreInstance::Create(*pChore, priority, pRemap, controller.Get(), false, false);
    controller->Play();
    // A chore started from a script never loops.
    controller->mFlags &= ~PlaybackController::eFlagLooping;
    return controller;
}

int ChorePlay(lua_State* L)
{
    Ptr<PlaybackController> controller = StartChore(L, "ChorePlay");
    if (!controller)
    {
        lua_pushnil(L);
        return 1;
    }
    ScriptManager::PushValue(L, controller.Get(), GetMetaClassDescription<PlaybackController>());
    return 1;
}

int ChorePlayAndWait(lua_State* L)
{
    Ptr<PlaybackController> controller = StartChore(L, "ChorePlayAndWait");
    if (!controller)
        return 0;
    WaitOnControllerCurrentThread(L, controller.Get());
    controller = nullptr;
    return lua_yieldk(L, 0, 0, nullptr);
}

int ChoreSetAgentRemap(lua_State* L)
{
    // An odd count reads nothing, so it clears the remap as a call without arguments does.
    const int count = lua_gettop(L);
    Map<String, String> remap;
    if (count % 2 == 0)
        ReadRemap(L, 1, count, remap);
    lua_settop(L, 0);
    ChoreInstance::SetDefaultAgentNameRemap(&remap);
    return 0;
}

int ChoreGetAgents(lua_State* L)
{
    Chore* pChore = ScriptObjectArgs::UseResourceArg<Chore>(L, 1);
    lua_settop(L, 0);
    if (!pChore)
    {
        lua_pushnil(L);
        return 1;
    }
    DCArray<String> names;
    pChore->GetAgentNames(names);
    lua_createtable(L, 0, names.GetSize());
    // Keys start at 0.
    for (int32_t i = 0; i < names.GetSize(); ++i)
    {
        ScriptArgs::PushString(L, names[i]);
        lua_rawseti(L, -2, i);
    }
    return 1;
}

int ChoreGetLength(lua_State* L)
{
    Chore* pChore = ScriptObjectArgs::UseResourceArg<Chore>(L, 1);
    lua_settop(L, 0);
    ScriptArgs::PushNumber(L, pChore ? pChore->mLength : 0.0f);
    return 1;
}

int ChoreSetLength(lua_State* L)
{
    Chore* pChore = ScriptObjectArgs::UseResourceArg<Chore>(L, 1);
    const float length = ScriptArgs::Number(L, 2);
    lua_settop(L, 0);
    if (pChore)
        pChore->SetLength(length);
    return PushBoolean(L, pChore != nullptr);
}

int ChoreRemoveAgent(lua_State* L)
{
    Chore* pChore = ScriptObjectArgs::UseResourceArg<Chore>(L, 1);
    const Symbol name(ScriptArgs::Text(L, 2));
    lua_settop(L, 0);
    const int32_t index = pChore ? pChore->FindAgent(name) : -1;
    if (index < 0)
        return PushBoolean(L, false);
    pChore->RemoveAgent(index);
    return PushBoolean(L, true);
}

template <uint32_t Bit>
int ChoreGetFlag(lua_State* L)
{
    Chore* pChore = ScriptObjectArgs::UseResourceArg<Chore>(L, 1);
    lua_settop(L, 0);
    return PushBoolean(L, pChore && (pChore->mFlags.mFlags & Bit) != 0);
}

int ChoreGetBaseChore(lua_State* L)
{
    Chore* pChore = ScriptObjectArgs::UseResourceArg<Chore>(L, 1);
    lua_settop(L, 0);
    return PushChore(L, pChore ? pChore->GetBaseChore() : nullptr);
}

int ChoreGetMasterCut(lua_State* L)
{
    Chore* pChore = ScriptObjectArgs::UseResourceArg<Chore>(L, 1);
    lua_settop(L, 0);
    return PushChore(L, pChore ? pChore->GetMasterCut() : nullptr);
}

const ScriptFunctionRegistration kChoreFunctions[] = {
    {"ChorePlay", ChorePlay},
    {"ChorePlayAndWait", ChorePlayAndWait},
    {"ChoreSetAgentRemap", ChoreSetAgentRemap},
    {"ChoreGetAgents", ChoreGetAgents},
    {"ChoreGetLength", ChoreGetLength},
    {"ChoreSetLength", ChoreSetLength},
    {"ChoreRemoveAgent", ChoreRemoveAgent},
    {"ChoreGetResetNavCamsOnExit", ChoreGetFlag<Chore::eFlag_ResetNavCams>},
    {"ChoreGetBackgroundFade", ChoreGetFlag<Chore::eFlag_BackgroundFade>},
    {"ChoreGetBackgroundLoop", ChoreGetFlag<Chore::eFlag_BackgroundLoop>},
    {"ChoreGetEndPause", ChoreGetFlag<Chore::eFlag_EndPause>},
    {"ChoreGetBaseChore", ChoreGetBaseChore},
    {"ChoreGetMasterCut", ChoreGetMasterCut},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiChoreList, nullptr, kChoreFunctions);
