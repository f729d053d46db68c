#pragma once
// Locomotion facts of a set of animations ("ldb"): what kind of motion each one is, how long it
// lasts, its speeds, how far it turns and moves. Read, written, copied and compared through the
// reflection defaults only.
#include <cstdint>
#include <functional>

#include "core/String.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"

class LocomotionDB
{
public:
    enum Category : int32_t
    {
        Category_None = -1,
        Category_Idle = 0,
        Category_Start = 1,
        Category_Move = 2,
        Category_Stop = 3,
        Category_Turn = 4,
        Category_TurnAndStart = 5,
        Category_MoveAndTurn = 6,
        Category_StopAndTurn = 7,
        Category_Unknown = 8,
        Category_Number = 9,
    };

    struct AnimationInfo
    {
        uint64_t mu64TimeStamp = 0;
        String mzName;
        int32_t meCategory = Category_None;
        float mfDuration = 0.0f;
        float mfStartSpeed = 0.0f;
        float mfEndSpeed = 0.0f;
        float mfTurnAngle = 0.0f;
        float mfMoveDistance = 0.0f;
        bool mbMoveStart = false;
        bool mbMoveStop = false;
        bool mbMove = false;
        bool mbTurnLeft = false;
        bool mbTurnRight = false;
        bool mbTurn = false;
    };

    Map<String, AnimationInfo, std::less<String>> maAnimInfoList;
    // Run-time only; nothing fills them.
    DCArray<AnimationInfo*> maCategoryAnims[Category_Number];
};

META_DESCRIBED(LocomotionDB);
META_DESCRIBED(LocomotionDB::AnimationInfo);
META_DESCRIBED(LocomotionDB::AnimationInfo*);
