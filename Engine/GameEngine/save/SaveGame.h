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

// How a sprite or overlay is blended; the overlay and particle resources store it.
struct BlendMode : EnumBase
{
    enum : int32_t
    {
        eDefault = -1,
        eNormal = 0,
        eAlpha = 1,
        eAlphaAlphaTest = 2,
        eAlphaTest = 3,
        eInverseAlphaTest = 4,
        eAdd = 5,
        eMultiply = 6,
        eInverseMultiply = 7,
        eAlphaAdd = 8,
        eAlphaSubtract = 9,
        eAlphaInverseAlphaTest = 10,
        eAddAlphaTest = 11,
        eAddInverseAlphaTest = 12,
        eMultiplyAlphaTest = 13,
        eMultiplyInverseAlphaTest = 14,
    };
    int32_t mVal = eDefault;
};
META_DESCRIBED(BlendMode);

// Requests every description of the save records (engine start-up and tests).
void RegisterSaveGameTypes();
