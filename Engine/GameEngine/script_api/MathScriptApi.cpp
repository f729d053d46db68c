// Vector and quaternion arithmetic, angle conversions and intersection tests for scripts.
#include <cmath>

#include "core/BoundingBox.h"
#include "lua.hpp"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiState.h"
#include "script_api/ScriptMath.h"

using namespace ScriptArgs;
using namespace ScriptMath;

namespace {

// Reads a vector (a text or table is replaced on the stack by a new vector); others read zero.
Vector3 Vec(lua_State* L, int index)
{
    Vector3 v;
    ScriptManager::ToVector3(L, index, v);
    return v;
}

// The target of an in-place function: a value that is no vector reads zero and is left to the
// write, which raises the library's indexing error, as these functions do.
Vector3 Target(lua_State* L)
{
    return Vec(L, 1);
}

// Starts from the identity, so a value the conversion does not write through reads as no rotation.
Quaternion Quat(lua_State* L, int index)
{
    Quaternion q = Quaternion::Identity();
    ScriptManager::ToQuaternion(L, index, q);
    return q;
}

// The vector is a C++ value computed before the call, so emptying the stack here cannot disturb
// the arguments it came from. Callers can therefore pass an expression that still reads arguments.
int PushVec(lua_State* L, const Vector3& v)
{
    lua_settop(L, 0);
    ScriptManager::PushVector3(L, v);
    return 1;
}

int PushFloat(lua_State* L, float value)
{
    lua_settop(L, 0);
    lua_pushnumber(L, static_cast<lua_Number>(value));
    return 1;
}

// Writes x, y, z into argument 1 through its index assignment (a vector's __newindex).
int WriteInPlace(lua_State* L, const Vector3& v)
{
    // Drops everything above the target so that it stays at index 1 for the three assignments.
    // Each lua_setfield pops the number pushed before it. The function returns no values: a script
    // sees the result only in its own argument.
    lua_settop(L, 1);
    lua_pushnumber(L, static_cast<lua_Number>(v.x));
    lua_setfield(L, 1, "x");
    lua_pushnumber(L, static_cast<lua_Number>(v.y));
    lua_setfield(L, 1, "y");
    lua_pushnumber(L, static_cast<lua_Number>(v.z));
    lua_setfield(L, 1, "z");
    lua_settop(L, 0);
    return 0;
}

int VectorFn(lua_State* L)
{
    // The argument count picks the form: none gives the default vector, one converts a single
    // value, two or three are components with z as 0 when left out, so Vector(1, 2) gives (1, 2,
    // 0). With more than three, the arguments come back unchanged.
    switch (lua_gettop(L))
    {
    case 0: return PushVec(L, Vector3());
    case 1: return PushVec(L, Vec(L, 1));
    case 2:
    case 3:
    {
        // In argument order, so wrong-kind lines come in that order.
        const float x = Number(L, 1);
        const float y = Number(L, 2);
        return PushVec(L, Vector3(x, y, lua_gettop(L) == 3 ? Number(L, 3) : 0.0f));
    }
    default: return lua_gettop(L);
    }
}

int VectorSet(lua_State* L)
{
    // Argument 1 is the target and is not read; the components are arguments 2 to 4. All are read
    // before WriteInPlace cuts the stack down to the target.
    const float x = Number(L, 2);
    const float y = Number(L, 3);
    Vector3 v(x, y, Number(L, 4));
    return WriteInPlace(L, v);
}

int VectorIsFinite(lua_State* L)
{
    Vector3 v = Vec(L, 1);
    lua_settop(L, 0);
    lua_pushboolean(L, !(std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z)));
    return 1;
}

int VectorCompare(lua_State* L)
{
    // Read in a statement of its own because C++ does not fix the order in which the operands of
    // one expression are evaluated. The same pattern in the functions below keeps the arguments
    // read in order.
    const Vector3 a = Vec(L, 1);
    Vector3 d = a - Vec(L, 2);
    lua_settop(L, 0);
    // Compares the squared distance, so 1e-8 stands for a distance of 0.0001. A difference of
    // 0.00005 on one axis gives 2.5e-9 and counts as equal; 0.001 gives 1e-6 and does not. A NaN
    // component makes the result false.
    lua_pushboolean(L, Dot(d, d) < 1e-8f);
    return 1;
}

int VectorDistance(lua_State* L)
{
    const Vector3 a = Vec(L, 1);
    Vector3 d = a - Vec(L, 2);
    return PushFloat(L, std::sqrt(Dot(d, d)));
}

int VectorDistanceSq(lua_State* L)
{
    const Vector3 a = Vec(L, 1);
    Vector3 d = a - Vec(L, 2);
    // Saves the square root: a difference of (3, 4, 0) gives 25 where VectorDistance gives 5.
    return PushFloat(L, Dot(d, d));
}

int VectorLength(lua_State* L)
{
    Vector3 a = Vec(L, 1);
    return PushFloat(L, std::sqrt(Dot(a, a)));
}

int VectorLengthSq(lua_State* L)
{
    Vector3 a = Vec(L, 1);
    return PushFloat(L, Dot(a, a));
}

int VectorDot(lua_State* L)
{
    const Vector3 a = Vec(L, 1);
    return PushFloat(L, Dot(a, Vec(L, 2)));
}

int VectorCross(lua_State* L)
{
    const Vector3 a = Vec(L, 1);
    // The order of the operands matters: swapping them turns the result around.
    return PushVec(L, Cross(a, Vec(L, 2)));
}

int VectorCrossInPlace(lua_State* L)
{
    // The result is computed in full from this copy before the first component is written, so the
    // new x cannot leak into the y and z that follow.
    Vector3 a = Target(L);
    return WriteInPlace(L, Cross(a, Vec(L, 2)));
}

int VectorAdd(lua_State* L)
{
    const Vector3 a = Vec(L, 1);
    return PushVec(L, a + Vec(L, 2));
}

int VectorAddInPlace(lua_State* L)
{
    Vector3 a = Target(L);
    return WriteInPlace(L, a + Vec(L, 2));
}

int VectorSubtract(lua_State* L)
{
    Vector3 a = Vec(L, 1);
    return PushVec(L, a - Vec(L, 2));
}

int VectorSubtractInPlace(lua_State* L)
{
    Vector3 a = Target(L);
    return WriteInPlace(L, a - Vec(L, 2));
}

int VectorScale(lua_State* L)
{
    Vector3 a = Vec(L, 1);
    return PushVec(L, a * Number(L, 2));
}

int VectorScaleInPlace(lua_State* L)
{
    Vector3 a = Target(L);
    return WriteInPlace(L, a * Number(L, 2));
}

int VectorNegate(lua_State* L)
{
    return PushVec(L, Vec(L, 1) * -1.0f);
}

int VectorNegateInPlace(lua_State* L)
{
    return WriteInPlace(L, Target(L) * -1.0f);
}

int VectorProject(lua_State* L)
{
    Vector3 a = Vec(L, 1);
    Vector3 b = Vec(L, 2);
    // Projects the first vector onto the second, whose length cancels out: (3, 4, 0) onto (2, 0,
    // 0) gives 6 / 4 = 1.5 and so (3, 0, 0). The second vector must not be zero, as its squared
    // length is the divisor.
    return PushVec(L, b * (Dot(b, a) / Dot(b, b)));
}

int VectorNormalize(lua_State* L)
{
    Vector3 a = Vec(L, 1);
    // The optional second argument is the wanted length. For (3, 4, 0) with a guarded length of 5,
    // asking for 10 scales by 2 and gives (6, 8, 0).
    float length = lua_gettop(L) >= 2 ? Number(L, 2) : 1.0f;
    return PushVec(L, a * (length / GuardedLength(a)));
}

int VectorNormalizeInPlace(lua_State* L)
{
    Vector3 a = Target(L);
    // Always aims at length 1; a second argument is not read here, unlike in VectorNormalize.
    return WriteInPlace(L, a * (1.0f / GuardedLength(a)));
}

int VectorSetLength(lua_State* L)
{
    Vector3 a = Vec(L, 1);
    // The length is read whether or not it was passed. A negative one turns the vector around.
    return PushVec(L, a * (Number(L, 2) / GuardedLength(a)));
}

int VectorSetLengthInPlace(lua_State* L)
{
    Vector3 a = Target(L);
    return WriteInPlace(L, a * (Number(L, 2) / GuardedLength(a)));
}

Vector3 ClampArguments(lua_State* L, bool inPlace)
{
    Vector3 a = inPlace ? Target(L) : Vec(L, 1);
    float max = Number(L, 2);
    // The maximum comes before the minimum in the script call. The minimum is read only with
    // exactly three arguments and is 0 otherwise.
    float min = lua_gettop(L) == 3 ? Number(L, 3) : 0.0f;
    return Clamp(a, max, min);
}

int VectorClamp(lua_State* L)
{
    return PushVec(L, ClampArguments(L, false));
}

int VectorClampInPlace(lua_State* L)
{
    return WriteInPlace(L, ClampArguments(L, true));
}

// kAxis indexes the table of unit axes, so it must be 0, 1 or 2; the registrations use x for
// pitch, y for yaw and z for roll.
template <int kAxis>
int VectorGetDelta(lua_State* L)
{
    static const Vector3 kAxes[] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
    Vector3 a = Vec(L, 1);
    return PushFloat(L, AngleDelta(a, Vec(L, 2), kAxes[kAxis]));
}

int MathGetEulars(lua_State* L)
{
    return PushVec(L, EulerDegrees(Vec(L, 1)));
}

int MathRotateAroundAxis(lua_State* L)
{
    Vector3 v = Vec(L, 1);
    Vector3 axis = Vec(L, 2);
    return PushVec(L, RotateAroundAxis(v, axis, Number(L, 3)));
}

int MathPointLineDistance(lua_State* L)
{
    Vector3 p = Vec(L, 1);
    Vector3 a = Vec(L, 2);
    return PushFloat(L, PointLineDistance(p, a, Vec(L, 3)));
}

int MathRayPlaneIntersect(lua_State* L)
{
    Vector3 origin = Vec(L, 1);
    Vector3 direction = Vec(L, 2);
    Vector3 point = Vec(L, 3);
    Vector3 normal = Vec(L, 4);
    Vector3 out;
    // The script gets a vector back in every case. MathDoRayAndPlaneIntersect is the function that
    // answers with yes or no.
    RayPlaneIntersect(origin, direction, point, normal, out);
    return PushVec(L, out);
}

int MathDoRayAndPlaneIntersect(lua_State* L)
{
    // The origin and the plane's point are read too (a wrong kind is reported) but not used.
    (void)Vec(L, 1);
    Vector3 direction = Vec(L, 2);
    (void)Vec(L, 3);
    Vector3 normal = Vec(L, 4);
    lua_settop(L, 0);
    // A dot product of zero means the direction runs along the plane. With normal (0, 1, 0),
    // direction (1, 0, 0) gives 0 and false, while (1, -1, 0) gives -1 and true. The sign is not
    // looked at, so a direction leading away from the plane counts as well.
    lua_pushboolean(L, Dot(normal, direction) != 0.0f);
    return 1;
}

int MathRayAgentIntersect(lua_State* L)
{
    // The agent and both vectors have to be fetched before the stack is emptied below.
    void* pAgent = ScriptManager::ToAgentObject(L, 3);
    Vector3 origin = Vec(L, 1);
    Vector3 direction = Vec(L, 2);
    lua_settop(L, 0);
    BoundingBox box;
    float parameter = 0.0f;
    // The service is a pointer that may be unset, so it is tested before the call. The order of
    // the condition matters: the box is filled by getBox and only then used by the segment test.
    // If one step fails the script gets nil, which stays distinct from a hit at parameter 0, as 0
    // counts as true in Lua.
    auto getBox = ScriptApiState::Services().GetAgentSelectionBox;
    if (pAgent && getBox && getBox(pAgent, box) && SegmentBoxParameter(origin, direction, box, parameter))
        lua_pushnumber(L, static_cast<lua_Number>(parameter));
    else
        lua_pushnil(L);
    return 1;
}

int PushQuat(lua_State* L, const Quaternion& q)
{
    lua_settop(L, 0);
    ScriptManager::PushQuaternion(L, q);
    return 1;
}

int QuaternionFn(lua_State* L)
{
    // The argument count picks the form: none is the identity, one a direction, two an axis with
    // an angle, four the components. Three, or more than four, hand the arguments back unchanged.
    switch (lua_gettop(L))
    {
    case 0: return PushQuat(L, Quaternion::Identity());
    case 1: return PushQuat(L, FromDirection(Vec(L, 1)));
    case 2:
    {
        Vector3 axis = Vec(L, 1);
        return PushQuat(L, AxisAngle(axis, Number(L, 2)));
    }
    case 4:
    {
        // Whole numbers only: each component is truncated toward zero before the normalisation,
        // so (0, 0.7, 0, 0.7) gives the identity. The truncation stays a float: no int range
        // bounds it, and a NaN leaves no length to normalise.
        const float x = std::trunc(Number(L, 1));
        const float y = std::trunc(Number(L, 2));
        const float z = std::trunc(Number(L, 3));
        return PushQuat(L, GuardedNormalise(Quaternion{x, y, z, std::trunc(Number(L, 4))}));
    }
    default: return lua_gettop(L);
    }
}

int QuaternionGetEuler(lua_State* L)
{
    Quaternion q = Quat(L, 1);
    Vector3 angles;
    q.GetEuler(angles.x, angles.y, angles.z);
    return PushVec(L, angles);
}

int QuaternionGetForward(lua_State* L)
{
    // Forward is the positive z axis turned by the rotation, so the identity gives (0, 0, 1).
    return PushVec(L, Vector3(0.0f, 0.0f, 1.0f) * Quat(L, 1));
}

int QuaternionSlerp(lua_State* L)
{
    Quaternion a = Quat(L, 1);
    Quaternion b = Quat(L, 2);
    Quaternion out;
    // The first rotation is the start and the second the end; the result arrives in out, not as a
    // return value.
    a.Slerp(b, Number(L, 3), out);
    return PushQuat(L, out);
}

int QuaternionComposite(lua_State* L)
{
    Quaternion a = Quat(L, 1);
    // Quaternion products depend on order: argument 1 is the left operand, and swapping the two
    // generally gives another rotation.
    return PushQuat(L, a * Quat(L, 2));
}

// The InPlace entries and VectorSet return nothing and change their first argument; a script that
// wants a new value calls the plain name. The three delta entries are one template with a
// different axis.
const ScriptFunctionRegistration kMathFunctions[] = {
    {"Vector", VectorFn},
    {"VectorSet", VectorSet},
    {"VectorIsFinite", VectorIsFinite},
    {"VectorCompare", VectorCompare},
    {"VectorDistance", VectorDistance},
    {"VectorDistanceSq", VectorDistanceSq},
    {"VectorLength", VectorLength},
    {"VectorLengthSq", VectorLengthSq},
    {"VectorDot", VectorDot},
    {"VectorCross", VectorCross},
    {"VectorCrossInPlace", VectorCrossInPlace},
    {"VectorAdd", VectorAdd},
    {"VectorAddInPlace", VectorAddInPlace},
    {"VectorSubtract", VectorSubtract},
    {"VectorSubtractInPlace", VectorSubtractInPlace},
    {"VectorScale", VectorScale},
    {"VectorScaleInPlace", VectorScaleInPlace},
    {"VectorNegate", VectorNegate},
    {"VectorNegateInPlace", VectorNegateInPlace},
    {"VectorProject", VectorProject},
    {"VectorNormalize", VectorNormalize},
    {"VectorNormalizeInPlace", VectorNormalizeInPlace},
    {"VectorSetLength", VectorSetLength},
    {"VectorSetLengthInPlace", VectorSetLengthInPlace},
    {"VectorClamp", VectorClamp},
    {"VectorClampInPlace", VectorClampInPlace},
    {"VectorGetPitchDelta", VectorGetDelta<0>},
    {"VectorGetYawDelta", VectorGetDelta<1>},
    {"VectorGetRollDelta", VectorGetDelta<2>},
    {"MathGetEulars", MathGetEulars},
    {"MathRotateAroundAxis", MathRotateAroundAxis},
    {"MathPointLineDistance", MathPointLineDistance},
    {"MathRayPlaneIntersect", MathRayPlaneIntersect},
    {"MathDoRayAndPlaneIntersect", MathDoRayAndPlaneIntersect},
    {"MathRayAgentIntersect", MathRayAgentIntersect},
    {"Quaternion", QuaternionFn},
    {"QuaternionGetEuler", QuaternionGetEuler},
    {"QuaternionGetForward", QuaternionGetForward},
    {"QuaternionSlerp", QuaternionSlerp},
    {"QuaternionComposite", QuaternionComposite},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiMathList, nullptr, kMathFunctions);
