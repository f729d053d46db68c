/*
 * Checks the vector, quaternion and ray functions that scripts call, mostly by running small Lua
 * chunks and comparing their results as text. Tables of expressions go through helpers that wrap
 * an expression in a chunk and round to four decimals, so float noise does not decide a test;
 * chunks with several results are compared unrounded. The segment and box test calls the C++
 * function directly and needs no Lua state. The script services are shared static state, so a test
 * that installs a callback relies on the fixture to clear it afterwards.
 */
#include <cmath>

#include "ScriptApiTestUtil.h"
#include "script_api/ScriptApiState.h"
#include "script_api/ScriptMath.h"

namespace {

// Adds the text helpers to the script fixture. When a chunk fails, its "<error>" text becomes the
// helper's answer, so the mismatch in the test output shows the Lua message.
class MathScriptApiTest : public ScriptScope
{
protected:
    // Puts default services back before the base teardown. Without this, the selection box
    // callback set by the agent test would stay in the shared services for the tests that run
    // later.
    void TearDown() override
    {
        ScriptApiState::Services() = ScriptApiServices();
        ScriptScope::TearDown();
    }
    // "x,y,z" of a vector result rounded to 4 decimals.
    static std::string V(const std::string& expression)
    {
        // The expression is evaluated once into a local, then its fields are formatted. The inner
        // f turns "-0.0000" into "0.0000", so a tiny negative remainder such as -0.00000004 from a
        // rotation matches a plain zero in the tables.
        Results r = Run("local v = " + expression +
                         " local function f(n) local t = string.format('%.4f', n) return t == '-0.0000' and '0.0000' or t end"
                        " return f(v.x) .. ',' .. f(v.y) .. ',' .. f(v.z)");
        return r.empty() ? "<none>" : r[0];
    }
    // Works like V with w added. The signs are compared as they come: q and -q are the same
    // rotation but give different texts here.
    static std::string Q(const std::string& expression)
    {
        Results r = Run("local q = " + expression +
                         " local function f(n) local t = string.format('%.4f', n) return t == '-0.0000' and '0.0000' or t end"
                        " return f(q.x) .. ',' .. f(q.y) .. ',' .. f(q.z) .. ',' .. f(q.w)");
        return r.empty() ? "<none>" : r[0];
    }
    // For expressions that give one number. Negative zero is not rewritten here, and a nil result
    // makes string.format fail, so the answer is then an error text.
    static std::string N(const std::string& expression)
    {
        Results r = Run("return string.format('%.4f', " + expression + ")");
        return r.empty() ? "<none>" : r[0];
    }
};

TEST_F(MathScriptApiTest, VectorResults)
{
    struct Row
    {
        const char* expression;
        const char* expected;
    };
    // Lengths are easy to follow with (3,0,4), whose length is 5: clamping to 10 with minimum 6
    // scales by 6/5 and gives 3.6 and 4.8. An omitted length normalises to 1, while an explicit
    // nil counts as 0. A text with two fields repeats the last one for z. The plane functions work
    // on the whole line: from y=5 along (0,2,0), the plane y=1 is met at -2, behind the origin.
    // MathRotateAroundAxis takes degrees, Quaternion with an axis takes radians.
    const Row rows[] = {
        {"Vector()", "0.0000,0.0000,0.0000"},
        {"Vector(1, 2)", "1.0000,2.0000,0.0000"},
        {"Vector(1, 2, 3)", "1.0000,2.0000,3.0000"},
        {"Vector({x = 4, y = 5, z = 6})", "4.0000,5.0000,6.0000"},
        // A vector given as text reads each field with the whole text-to-number conversion.
        {"VectorAdd('0x10,1e1,-0.5', Vector())", "16.0000,10.0000,-0.5000"},
        {"VectorScale(' 0x1p2, 2', 1)", "4.0000,2.0000,2.0000"},
        {"VectorCross(Vector(1,0,0), Vector(0,1,0))", "0.0000,0.0000,1.0000"},
        {"VectorAdd(Vector(1,2,3), {x=1,y=1,z=1})", "2.0000,3.0000,4.0000"},
        {"VectorSubtract(Vector(1,2,3), Vector(1,1,1))", "0.0000,1.0000,2.0000"},
        {"VectorScale(Vector(1,2,3), 2)", "2.0000,4.0000,6.0000"},
        {"VectorNegate(Vector(1,-2,3))", "-1.0000,2.0000,-3.0000"},
        {"VectorProject(Vector(2,3,0), Vector(5,0,0))", "2.0000,0.0000,0.0000"},
        {"VectorNormalize(Vector(0,0,0))", "0.0000,0.0000,0.0000"},
        {"VectorNormalize(Vector(3,0,4), 10)", "6.0000,0.0000,8.0000"},
        {"VectorNormalize(Vector(3,0,4), nil)", "0.0000,0.0000,0.0000"},
        {"VectorNormalize(Vector(3,0,4))", "0.6000,0.0000,0.8000"},
        {"VectorSetLength(Vector(3,0,4), 15)", "9.0000,0.0000,12.0000"},
        {"VectorClamp(Vector(3,0,4), 2)", "1.2000,0.0000,1.6000"},
        {"VectorClamp(Vector(3,0,4), 10, 6)", "3.6000,0.0000,4.8000"},
        {"VectorClamp(Vector(3,0,4), 10)", "3.0000,0.0000,4.0000"},
        {"VectorClamp(Vector(0,0,0), 10, 6)", "0.0000,0.0000,0.0000"},
        {"MathGetEulars(Vector(1,0,0))", "0.0000,90.0000,0.0000"},
        {"MathGetEulars(Vector(0,1,0))", "-90.0000,0.0000,0.0000"},
        {"MathRotateAroundAxis(Vector(0,0,1), Vector(0,1,0), 90)", "1.0000,0.0000,0.0000"},
        {"MathRayPlaneIntersect(Vector(0,5,0), Vector(1,0,0), Vector(0,0,0), Vector(0,1,0))", "0.0000,0.0000,0.0000"},
        {"MathRayPlaneIntersect(Vector(0,5,0), Vector(0,1,0), Vector(0,0,0), Vector(0,1,0))", "0.0000,0.0000,0.0000"},
        {"MathRayPlaneIntersect(Vector(1,5,0), Vector(0,2,0), Vector(0,1,0), Vector(0,1,0))", "1.0000,1.0000,0.0000"},
        {"QuaternionGetForward(Quaternion(Vector(0,1,0), math.pi / 2))", "1.0000,0.0000,0.0000"},
        {"QuaternionGetEuler(Quaternion())", "0.0000,0.0000,0.0000"},
    };
    // The expression is added to the message because the compared values alone would not tell
    // which row failed.
    for (const Row& row : rows)
        EXPECT_EQ(V(row.expression), row.expected) << row.expression;
}

TEST_F(MathScriptApiTest, NumbersAndTests)
{
    struct Row
    {
        const char* expression;
        const char* expected;
    };
    // The yaw delta is in radians and signed: turning from +z to +x is a quarter turn, 1.5708, and
    // the reverse is -1.5708. The distances rest on the difference (3,4,0), so 5 and its square
    // 25.
    const Row rows[] = {
        {"VectorDistance(Vector(1,0,0), Vector(4,4,0))", "5.0000"},
        {"VectorDistanceSq(Vector(1,0,0), Vector(4,4,0))", "25.0000"},
        {"VectorLength(Vector(3,0,4))", "5.0000"},
        {"VectorLengthSq(Vector(3,0,4))", "25.0000"},
        {"VectorDot(Vector(1,2,3), Vector(4,5,6))", "32.0000"},
        {"VectorGetYawDelta(Vector(0,0,1), Vector(1,0,0))", "1.5708"},
        {"VectorGetYawDelta(Vector(1,0,0), Vector(0,0,1))", "-1.5708"},
        {"VectorGetPitchDelta(Vector(0,0,1), Vector(0,0,3))", "0.0000"},
        {"MathPointLineDistance(Vector(0,3,0), Vector(0,0,0), Vector(5,0,0))", "3.0000"},
        // Differences and cross product in single precision: the extended evaluation gives 10751.1006.
        {"MathPointLineDistance(Vector(0.3,0.7,0.1), Vector(12345.6,-2345.1,77.7), Vector(12346.7,-2344.3,78.9))",
         "10751.1016"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(N(row.expression), row.expected) << row.expression;
    // The comparison has a tolerance: a difference of 0.00005 is still equal, 0.001 is not. Vector
    // with four arguments and Quaternion with three build no object and hand the arguments back as
    // separate results.
    RunCases(
        {
            {"return VectorCompare(Vector(0,0,0), Vector(0.00005,0,0)), VectorCompare(Vector(0,0,0), Vector(0.001,0,0))",
             {"true", "false"}},
            {"return VectorIsFinite(Vector(math.huge,0,0)), VectorIsFinite(Vector(0/0,0,0))", {"true", "false"}},
            {"return MathDoRayAndPlaneIntersect(Vector(), Vector(1,0,0), Vector(), Vector(0,1,0))", {"false"}},
            {"return MathDoRayAndPlaneIntersect(Vector(), Vector(0,1,0), Vector(), Vector(0,1,0))", {"true"}},
            {"return Vector(1, 2, 3, 4)", {"1", "2", "3", "4"}},
            {"return Quaternion(1, 2, 3)", {"1", "2", "3"}},
            {"return MathRayAgentIntersect(Vector(), Vector(1,0,0), 'nobody')", {"nil"}},
        },
        &Run);
}

// Every vector argument is read, also one the answer does not use: a value of the wrong kind is
// reported wherever it stands.
TEST_F(MathScriptApiTest, EveryVectorArgumentIsRead)
{
    struct Row
    {
        const char* mCall;
        // How many "ScriptError" reports this one call must add, one for every argument of the
        // wrong kind.
        int32_t mReports;
    };
    const Row rows[] = {
        {"MathDoRayAndPlaneIntersect(true, Vector(0,1,0), true, Vector(0,1,0))", 2},
        {"MathDoRayAndPlaneIntersect(Vector(), true, Vector(), Vector(0,1,0))", 1},
        {"MathRayPlaneIntersect(true, Vector(0,1,0), true, Vector(0,1,0))", 2},
    };
    for (const Row& row : rows)
    {
        // The counter is read before and after the call and only the difference is compared, so
        // reports from earlier rows or tests do not matter.
        const int32_t before = ScriptManager::GetReportCount("ScriptError");
        Run(row.mCall);
        EXPECT_EQ(ScriptManager::GetReportCount("ScriptError") - before, row.mReports) << row.mCall;
    }
}

TEST_F(MathScriptApiTest, InPlaceFunctions)
{
    // VectorAddInPlace leaves a plain table as it was, while VectorSet writes into one and fills a
    // missing z with 0. The last row runs (1,2,3) to (0,1,2), then (0,3,6), then negated; its "-0"
    // is expected because these results do not pass through V, which would drop the sign.
    RunCases(
        {
            {"local v = Vector(1,2,3) VectorAddInPlace(v, Vector(1,1,1)) return v.x, v.y, v.z", {"2", "3", "4"}},
            {"local t = {x=1,y=2,z=3} VectorAddInPlace(t, Vector(1,1,1)) return t.x, t.y, t.z", {"1", "2", "3"}},
            {"local t = {} VectorSet(t, 7, 8) return t.x, t.y, t.z", {"7", "8", "0"}},
            {"local v = Vector(3,0,4) VectorClampInPlace(v, 10, 6) return string.format('%.4f %.4f', v.x, v.z)", {"3.6000 4.8000"}},
            {"local v = Vector(1,0,0) VectorCrossInPlace(v, Vector(0,1,0)) return v.z", {"1"}},
            {"local v = Vector(3,0,4) VectorNormalizeInPlace(v) return string.format('%.4f', v.x)", {"0.6000"}},
            {"local v = Vector(3,0,4) VectorSetLengthInPlace(v, 10) return v.z", {"8"}},
            {"local v = Vector(1,2,3) VectorSubtractInPlace(v, Vector(1,1,1)) VectorScaleInPlace(v, 3) "
             "VectorNegateInPlace(v) return v.x, v.y, v.z",
             {"-0", "-3", "-6"}},
        },
        &Run);
    // A nil target makes the chunk fail instead of being ignored.
    Results r = Run("VectorAddInPlace(nil, Vector())");
    // Must stop the test here on a wrong size, since the next line reads r[0].
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("<error>", 0), 0u);
}

TEST_F(MathScriptApiTest, Quaternions)
{
    struct Row
    {
        const char* expression;
        const char* expected;
    };
    // Truncation comes before normalising: (0,1.9,0,1.2) becomes (0,1,0,1), whose length is the
    // root of 2, hence 0.7071. When nothing but zeros is left, the identity is the answer. An axis
    // is normalised first and the angle is halved: the slerp halfway to 1 radian is a turn of 0.5,
    // so y is sin 0.25 = 0.2474 and w is cos 0.25 = 0.9689.
    const Row rows[] = {
        {"Quaternion()", "0.0000,0.0000,0.0000,1.0000"},
        {"Quaternion(Vector(0,0,0))", "0.0000,0.0000,0.0000,1.0000"},
        // A direction: yaw about Y, then pitch about X, from the normalised vector.
        {"Quaternion(Vector(3,0,0))", "0.0000,0.7071,0.0000,0.7071"},
        {"Quaternion(Vector(0,-2,0))", "0.7071,0.0000,0.0000,0.7071"},
        {"Quaternion(0, 1, 0, 0)", "0.0000,1.0000,0.0000,0.0000"},
        // Each component is truncated toward zero first: fractions vanish, signs stay.
        {"Quaternion(0, 0.7, 0, 0.7)", "0.0000,0.0000,0.0000,1.0000"},
        {"Quaternion(0, 1.9, 0, 1.2)", "0.0000,0.7071,0.0000,0.7071"},
        {"Quaternion(-1.5, 0, 0, 0)", "-1.0000,0.0000,0.0000,0.0000"},
        {"Quaternion(0, 0, 0.99, -0.99)", "0.0000,0.0000,0.0000,1.0000"},
        {"Quaternion(0, 0, 0, 0)", "0.0000,0.0000,0.0000,1.0000"},
        // Whole numbers past the int range stay what they are, and NaN stays NaN (no length).
        {"Quaternion(3e9, -4e9, 0, 0)", "0.6000,-0.8000,0.0000,0.0000"},
        {"Quaternion(0/0, 1, 0, 0)", "0.0000,0.0000,0.0000,1.0000"},
        {"Quaternion(Vector(0,2,0), math.pi)", "0.0000,1.0000,0.0000,0.0000"},
        {"QuaternionSlerp(Quaternion(), Quaternion(Vector(0,1,0), 1), 0.5)", "0.0000,0.2474,0.0000,0.9689"},
        {"QuaternionComposite(Quaternion(), Quaternion(Vector(1,0,0), 1))", "0.4794,0.0000,0.0000,0.8776"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Q(row.expression), row.expected) << row.expression;
    // Round trip between C++ and Lua: a roll set here must come back from the script function with
    // its sign.
    Quaternion q;
    q.SetEuler(0.0f, 0.0f, -1.5707964f);
    char text[128];
    // Nine significant digits are enough to recover a float exactly, so the script sees the same
    // quaternion. It arrives as a plain table with x, y, z and w.
    std::snprintf(text, sizeof(text), "{x=%.9g,y=%.9g,z=%.9g,w=%.9g}", q.x, q.y, q.z, q.w);
    EXPECT_EQ(N(std::string("QuaternionGetEuler(") + text + ").z"), "-1.5708");
    // The composite turns about X first: (0,0,1) goes to -y, which the turn about Y keeps.
    EXPECT_EQ(V("QuaternionGetForward(QuaternionComposite(Quaternion(Vector(0,1,0), math.pi/2), "
                "Quaternion(Vector(1,0,0), math.pi/2)))"),
              "0.0000,-1.0000,0.0000");
}

TEST(ScriptMathTest, SegmentAgainstBox)
{
    BoundingBox box(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    struct Row
    {
        Vector3 origin, direction;
        bool hit;
        float parameter;
    };
    // The parameter is a fraction of the direction vector, not a distance: from x=-5 along 10, the
    // face at x=-1 is reached at 4/10 = 0.4. A start inside the box gives 0, and a segment leading
    // away from the box is a miss.
    const Row rows[] = {
        {{0, 0, 0}, {5, 0, 0}, true, 0.0f},
        {{-5, 0, 0}, {5, 0, 0}, true, 1.0f},
        {{-5, 3, 0}, {10, 0, 0}, false, 0.0f},
        {{-5, 0, 0}, {10, 0, 0}, true, 0.4f},
        {{-5, -5, 0}, {10, 10, 0}, true, 0.4f},
        {{2, 0, 0}, {3, 0, 0}, false, 0.0f},
        {{0, 0, -3}, {0, 0, 6}, true, 1.0f / 3.0f},
    };
    for (const Row& row : rows)
    {
        // Starts outside the 0 to 1 range, so a hit that leaves the parameter unwritten fails the
        // check.
        float parameter = -1.0f;
        bool hit = ScriptMath::SegmentBoxParameter(row.origin, row.direction, box, parameter);
        EXPECT_EQ(hit, row.hit) << row.origin.x << "," << row.origin.y << "," << row.origin.z;
        // For a miss the parameter in the row is only a filler and is not compared.
        if (row.hit)
        {
            EXPECT_NEAR(parameter, row.parameter, 1e-6f);
        }
    }
}

TEST_F(MathScriptApiTest, RayAgainstAnAgentsBox)
{
    // This ray and box meet at 0.4 in the segment test above, so the nil expected below cannot
    // come from a geometric miss. TearDown removes the callback.
    ScriptApiState::Services().GetAgentSelectionBox = [](void*, BoundingBox& out) {
        out = BoundingBox(Vector3(-1, -1, -1), Vector3(1, 1, 1));
        return true;
    };
    // Without the scene there is no agent to find: nil whatever the box.
    EXPECT_EQ(Run("return MathRayAgentIntersect(Vector(-5,0,0), Vector(10,0,0), 'Hero')"), Results{"nil"});
}

} // namespace
