// Script functions that configure and query a camera agent's navigation camera. The setters
// only write the agent's keys; the navigation camera picks them up through its key callbacks,
// so they work (and are harmless) on any agent.
#include <cstring>

#include "chore/Chore.h"
#include "lua.hpp"
#include "navigation/NavCam.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AnimOrChore.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"

namespace
{
// A missing agent and an agent without properties both come back as null, so the setters below
// need only one test before they write a key.
PropertySet* PropsOf(const Ptr<Agent>& agent)
{
    return agent ? agent->GetAgentProps() : nullptr;
}

// Takes three separate number arguments in a row: with first at 2, x, y and z are arguments 2, 3
// and 4.
Vector3 ReadXYZ(lua_State* L, int first)
{
    return Vector3(ScriptArgs::Number(L, first), ScriptArgs::Number(L, first + 1), ScriptArgs::Number(L, first + 2));
}

// CameraSetNavTarget(camera, target): the key stores the target's name, not a reference to the
// agent. If either agent is missing, the old target stays.
int CameraSetNavTarget(lua_State* L)
{
    Ptr<Agent> camera = SceneScript::ToAgent(L, 1);
    Ptr<Agent> target = SceneScript::ToAgent(L, 2);
    lua_settop(L, 0);
    PropertySet* pProps = PropsOf(camera);
    if (pProps && target)
        pProps->SetKeyValue(Symbol("NavCam - Target Agent"), target->GetName());
    return 0;
}

// CameraSetNavTargetOffset(camera, x, y, z): the numbers are read before the stack is cleared,
// even if the camera turns out to be missing.
int CameraSetNavTargetOffset(lua_State* L)
{
    Ptr<Agent> camera = SceneScript::ToAgent(L, 1);
    const Vector3 offset = ReadXYZ(L, 2);
    lua_settop(L, 0);
    if (PropertySet* pProps = PropsOf(camera))
        pProps->SetKeyValue(Symbol("NavCam - Target Offset"), offset);
    return 0;
}

// CameraSetNavHome(camera, x, y, z): the position is three numbers, not a vector table.
int CameraSetNavHome(lua_State* L)
{
    Ptr<Agent> camera = SceneScript::ToAgent(L, 1);
    const Vector3 home = ReadXYZ(L, 2);
    lua_settop(L, 0);
    if (PropertySet* pProps = PropsOf(camera))
        pProps->SetKeyValue(Symbol("NavCam - Home Position"), home);
    return 0;
}

// Only the modes a script may choose; the scene-position and conversation modes belong to the
// camera's own set-up.
int CameraSetNavMode(lua_State* L)
{
    // The names are matched exactly, case included, and must stay distinct because the search
    // below keeps the last match.
    static const struct
    {
        const char* mpName;
        int32_t mValue;
    } kModes[] = {
        {"eNone", NavCam::eNone},
        {"eLookAt", NavCam::eLookAt},
        {"eOrbit", NavCam::eOrbit},
        {"eAnimation_Track", NavCam::eAnimation_Track},
        {"eAnimation_Time", NavCam::eAnimation_Time},
        {"eAnimation_Pos_ProceduralLookAt", NavCam::eAnimation_Pos_ProceduralLookAt},
    };
    Ptr<Agent> camera = SceneScript::ToAgent(L, 1);
    size_t length = 0;
    const char* pName = ScriptArgs::Text(L, 2, &length);
    int32_t value = 0;
    // Comparing the length first rules out prefixes: "eLook" has 5 characters against the 7 of
    // "eLookAt", so its bytes are never compared.
    for (const auto& mode : kModes)
        if (length == std::strlen(mode.mpName) && std::memcmp(pName, mode.mpName, length) == 0)
            value = mode.mValue;
    // The stack may be cleared only now, since the name's text belongs to a Lua string that the
    // stack keeps alive.
    lua_settop(L, 0);
    PropertySet* pProps = PropsOf(camera);
    // An unmatched name leaves value at 0, and the camera then keeps the mode it had.
    if (!pProps || value == 0)
        return 0;
    // The number is wrapped so that the key holds a NavCam::EnumMode, not a plain integer.
    NavCam::EnumMode mode;
    mode.mVal = value;
    pProps->SetKeyValue(Symbol("NavCam - Mode"), mode, true);
    return 0;
}

int CameraSetNavResetOnActivate(lua_State* L)
{
    Ptr<Agent> camera = SceneScript::ToAgent(L, 1);
    const bool on = ScriptArgs::Bool(L, 2);
    lua_settop(L, 0);
    if (PropertySet* pProps = PropsOf(camera))
        pProps->SetKeyValue(Symbol("NavCam - Reset on Activate"), on);
    return 0;
}

// CameraSetNavChore(camera, chore): the key holds an AnimOrChore, so the chore handle is wrapped
// in one first. Whether the chore loads is not tested here.
int CameraSetNavChore(lua_State* L)
{
    Ptr<Agent> camera = SceneScript::ToAgent(L, 1);
    Handle<Chore> chore = ScriptManager::ToHandle<Chore>(L, 2);
    lua_settop(L, 0);
    PropertySet* pProps = PropsOf(camera);
    if (!pProps)
        return 0;
    AnimOrChore animation;
    animation.SetChore(chore);
    pProps->SetKeyValue(Symbol("NavCam - Animation"), animation);
    return 0;
}

// CameraSettle(camera[, settle]): unlike the setters above, this acts on the navigation camera
// object directly, and does nothing when the agent has none.
int CameraSettle(lua_State* L)
{
    Ptr<Agent> camera = SceneScript::ToAgent(L, 1);
    // Only a left-out argument means true; an explicit nil counts as given and is read as a
    // boolean. The count has to be taken before the stack is cleared.
    const bool settle = lua_gettop(L) >= 2 ? ScriptArgs::Bool(L, 2) : true;
    lua_settop(L, 0);
    if (NavCam* pNavCam = NavCam::Find(camera.Get()))
        pNavCam->Settle(settle);
    return 0;
}

// CameraGetSettled(camera): an agent without a navigation camera counts as settled, so a script
// that polls for true does not wait on it forever.
int CameraGetSettled(lua_State* L)
{
    Ptr<Agent> camera = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    const NavCam* pNavCam = NavCam::Find(camera.Get());
    lua_pushboolean(L, !(pNavCam && pNavCam->mbMoving));
    return 1;
}

const ScriptFunctionRegistration kNavCamFunctions[] = {
    {"CameraSetNavTarget", CameraSetNavTarget},
    {"CameraSetNavTargetOffset", CameraSetNavTargetOffset},
    {"CameraSetNavHome", CameraSetNavHome},
    {"CameraSetNavMode", CameraSetNavMode},
    {"CameraSetNavResetOnActivate", CameraSetNavResetOnActivate},
    {"CameraSetNavChore", CameraSetNavChore},
    {"CameraSettle", CameraSettle},
    {"CameraGetSettled", CameraGetSettled},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiNavCamList, nullptr, kNavCamFunctions);
