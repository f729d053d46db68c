/*
 * Registers the locomotion table, its records and the pointer type of its category arrays with the
 * reflection system, which does the reading, writing, copying and comparing for them. There is no
 * other run-time code here: the database is described by its one map, whose values are handled
 * through the record's own description.
 */
#include "animation/LocomotionDB.h"

#include "meta/Meta.h"

// A field added to the record must be listed here too, since the reflection defaults handle just
// what is described.
META_DESCRIBE(LocomotionDB::AnimationInfo)
{
    using Info = LocomotionDB::AnimationInfo;
    b.Name("LocomotionDB::AnimationInfo");
    b.Member("mu64TimeStamp", &Info::mu64TimeStamp);
    b.Member("mzName", &Info::mzName);
    // Records go in at the head: the list reads Category_None, then Category_Number down to 0.
    b.Member("meCategory", &Info::meCategory, MemberFlag_EnumInt)
        .Enum("Category_Idle", LocomotionDB::Category_Idle)
        .Enum("Category_Start", LocomotionDB::Category_Start)
        .Enum("Category_Move", LocomotionDB::Category_Move)
        .Enum("Category_Stop", LocomotionDB::Category_Stop)
        .Enum("Category_Turn", LocomotionDB::Category_Turn)
        .Enum("Category_TurnAndStart", LocomotionDB::Category_TurnAndStart)
        .Enum("Category_MoveAndTurn", LocomotionDB::Category_MoveAndTurn)
        .Enum("Category_StopAndTurn", LocomotionDB::Category_StopAndTurn)
        .Enum("Category_Unknown", LocomotionDB::Category_Unknown)
        .Enum("Category_Number", LocomotionDB::Category_Number)
        .Enum("Category_None", LocomotionDB::Category_None);
    b.Member("mfDuration", &Info::mfDuration);
    b.Member("mfStartSpeed", &Info::mfStartSpeed);
    b.Member("mfEndSpeed", &Info::mfEndSpeed);
    b.Member("mfTurnAngle", &Info::mfTurnAngle);
    b.Member("mfMoveDistance", &Info::mfMoveDistance);
    b.Member("mbMoveStart", &Info::mbMoveStart);
    b.Member("mbMoveStop", &Info::mbMoveStop);
    b.Member("mbMove", &Info::mbMove);
    b.Member("mbTurnLeft", &Info::mbTurnLeft);
    b.Member("mbTurnRight", &Info::mbTurnRight);
    b.Member("mbTurn", &Info::mbTurn);
}

// The per-category arrays hold borrowed pointers: nothing to make, copy or free.
META_DESCRIBE(LocomotionDB::AnimationInfo*)
{
    b.Name("LocomotionDB::AnimationInfo*");
    b.Lifecycle(nullptr);
}

META_DESCRIBE(LocomotionDB)
{
    b.Name("LocomotionDB");
    b.Extension("ldb");
    // The per-category pointer arrays are left out on purpose of the description: they hold
    // addresses, which mean nothing once written to a file.
    b.Member("maAnimInfoList", &LocomotionDB::maAnimInfoList);
}
