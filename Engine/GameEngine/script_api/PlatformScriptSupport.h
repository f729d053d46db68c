#pragma once
// What the script functions reaching the platform object share: the object (none on a
// platform without one), the yield after a call that may make the caller wait, and the
// answers that are one of its flags.
#include "lua.hpp"
#include "platform/KRPlatform.h"
#include "script/ScriptThread.h"

namespace PlatformScript
{
inline KRPlatform* Platform()
{
    return KRPlatform::Get();
}

// After a platform call that may make the calling thread wait: yield it while it does.
inline int YieldIfWaiting(lua_State* L, ScriptThread* pThread, int results)
{
    if (pThread && IsLiveScriptThread(pThread) && (pThread->GetFlags() & ScriptThread::eWaitMask) != 0)
        return lua_yieldk(L, 0, 0, nullptr);
    return results;
}

template <bool (KRPlatform::*kQuery)()>
int PlatformFlag(lua_State* L)
{
    lua_settop(L, 0);
    KRPlatform* p = Platform();
    lua_pushboolean(L, p && (p->*kQuery)() ? 1 : 0);
    return 1;
}

inline int PlatformOpenAchievementUI(lua_State* L)
{
    lua_settop(L, 0);
    ScriptThread* pThread = GetCurrentScriptThread(L);
    if (KRPlatform* p = Platform())
        p->OpenAchievementUI();
    return YieldIfWaiting(L, pThread, 0);
}
} // namespace PlatformScript
