#pragma once
// The record a save game keeps in its bundle under "default.save": the script that rebuilds
// the game, the agents that stand elsewhere than their scene put them, and the names of the
// runtime property sets and dynamic resource sets the bundle carries.
#include <cstdint>

#include "core/Quaternion.h"
#include "core/String.h"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/EnumBase.h"
#include "meta/MetaFwd.h"
#include "meta/Set.h"
#include "meta/Symbol.h"
#include "render/device/BlendMode.h"

class SaveGame
{
public:
    struct AgentInfo
    {
        Symbol mAgentName;
        Vector3 mPosition;
        Quaternion mQuaternion;
        bool mbAttached = false;
        Symbol mAttachedToAgent;
        // Empty for the root node of the agent it hangs on.
        Symbol mAttachedToNode;
    };

    String mLuaDoFile;
    DCArray<AgentInfo> mAgentInfo;
    Set<Symbol> mRuntimePropNames;
    Set<Symbol> mEnabledDynamicSets;

    static constexpr const char* kResourceName = "default.save";
};
META_DESCRIBED(SaveGame);
META_DESCRIBED(SaveGame::AgentInfo);


// Requests every description of the save records (engine start-up and tests).
void RegisterSaveGameTypes();
