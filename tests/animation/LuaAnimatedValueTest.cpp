// Script-described animated values: fields read from the table, the script evaluation and the
// lifetime of the table's registry reference; key queries of keyframed values.
#include <gtest/gtest.h>

#include <memory>

#include "animation/Animation.h"
#include "animation/AnimationManager.h"
#include "animation/KeyframedValue.h"
#include "animation/LuaAnimatedValue.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "script/ScriptManager.h"

namespace
{
// Runs small Lua chunks in a live script state and checks what a script-described value makes of
// the tables they return. SetUp starts the state and TearDown shuts it down; in between, a chunk
// leaves its table on top of the stack and Init reads it there at index -1. Once a test clears the
// stack, the value's registry reference is what keeps its table alive for EvaluateScript. The key
// queries at the end need no script state and run outside the fixture.
class LuaAnimatedValueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        (void)GetMetaClassDescription<float>();
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override { ScriptManager::Shutdown(); }

    // Leaves the result of the chunk on the stack.
    void Push(const char* chunk)
    {
        // On failure the chunk leaves its error message on top of the stack, which the assertion
        // prints. A fatal assertion returns from Push alone, so the calling test still runs on.
        ASSERT_EQ(luaL_dostring(L, chunk), LUA_OK) << lua_tostring(L, -1);
    }

    // Borrowed from ScriptManager and dead after its Shutdown, so a test that restarts the manager
    // must fetch it again.
    lua_State* L = nullptr;
};

TEST_F(LuaAnimatedValueTest, InitReadsFieldsAndLayerBits)
{
    struct Case
    {
        const char* table;
        const char* name;
        bool hasType;
        int32_t kind;
        uint32_t layerBits;
    };
    // A behaviour of 4294967297 is 2^32 + 1: cut to 32 bits it would read 1 and set the runtime
    // bit, while saturating gives neither bit. The string '1.9' converts to a number first and
    // then truncates to 1.
    const Case cases[] = {
        {"return {name='glow', data_type='float', type=5, behaviour=2}", "glow", true, 5, eAnimValue_TransientProperty},
        {"return {name='glow', data_type='float', type=4, behaviour=1}", "glow", true, 4, eAnimValue_RuntimeProperty},
        {"return {name=12, data_type='no such type', type='x', behaviour=3}", "12", false, 0, 0},
        {"return {name={}, type=2.0}", "", false, 2, 0},
        // Integers truncate toward zero; NaN reads 0 and numbers outside int32 saturate (the
        // kind keeps the low byte: INT32_MAX gives -1, INT32_MIN 0).
        {"return {type=-2.7, behaviour='1.9'}", "", false, -2, eAnimValue_RuntimeProperty},
        {"return {type=0/0, behaviour=0/0}", "", false, 0, 0},
        {"return {type=1e20, behaviour=4294967297}", "", false, -1, 0},
        {"return {type=-1e20}", "", false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.table);
        Push(c.table);
        // Taken with the table already pushed, so an equal top after Init means the table is still
        // there and nothing was left above it.
        const int top = lua_gettop(L);
        LuaAnimatedValueBase value;
        value.Init(L, -1);
        EXPECT_EQ(lua_gettop(L), top);
        EXPECT_EQ(value.mName, Symbol(c.name));
        EXPECT_EQ(value.GetValueMetaClassDescription() != nullptr, c.hasType);
        EXPECT_EQ(value.GetKind(), c.kind);
        // Masked to the two layer bits, so other flags Init may set don't matter here.
        EXPECT_EQ(value.mFlags & (eAnimValue_RuntimeProperty | eAnimValue_TransientProperty), c.layerBits);
        lua_settop(L, 0);
    }
}

TEST_F(LuaAnimatedValueTest, EvaluateScriptConvertsResultAndRestoresStack)
{
    Push("return {name='v', data_type='float', type=5, "
         "ComputeValue=function(self, controller, time) return time * 2 + (controller == nil and 1 or 0) end}");
    LuaAnimatedValueBase value;
    value.Init(L, -1);
    lua_settop(L, 0);

    float out = -1.0f;
    // The null controller arrives in the script as nil, which adds 1: 1.5 * 2 + 1 = 4.
    value.EvaluateScript(&out, nullptr, 1.5f);
    EXPECT_FLOAT_EQ(out, 4.0f);
    EXPECT_EQ(lua_gettop(L), 0);

    // Repeated calls do not grow the stack.
    for (int i = 0; i < 10; ++i)
        value.EvaluateScript(&out, nullptr, 0.25f);
    EXPECT_FLOAT_EQ(out, 1.5f);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(LuaAnimatedValueTest, ScriptErrorIsSwallowedAndLeavesPlaceholder)
{
    // One function raises an error and one table has no function at all; both must end the same
    // way.
    for (const char* table : {"return {data_type='float', ComputeValue=function() error('boom') end}",
                              "return {data_type='float'}"})
    {
        SCOPED_TRACE(table);
        Push(table);
        LuaAnimatedValueBase value;
        value.Init(L, -1);
        lua_settop(L, 0);
        float out = -1.0f;
        value.EvaluateScript(&out, nullptr, 1.0f);
        // The output starts at -1, so 0.5 shows that the failed call still wrote a value.
        EXPECT_FLOAT_EQ(out, 0.5f);
        EXPECT_EQ(lua_gettop(L), 0);
    }
}

TEST_F(LuaAnimatedValueTest, DestroyingTheValueReleasesTheTable)
{
    // A weak table sees the script table go once the registry no longer holds it.
    Push("probe = setmetatable({}, {__mode='v'}); local t = {name='v'}; probe[1] = t; return t");
    {
        Animation animation;
        ASSERT_TRUE(LuaAnimatedValueBase::AddToAnimation(animation, L, -1));
        // Drops the last strong reference outside the registry; without this the stack would keep
        // the table alive and the check would prove nothing.
        lua_settop(L, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
        Push("return probe[1] ~= nil");
        EXPECT_TRUE(lua_toboolean(L, -1));
        lua_settop(L, 0);
        ASSERT_EQ(animation.mValues.GetSize(), 1);
        EXPECT_EQ(animation.mValues[0]->mName, Symbol("v"));
    }
    // The animation went at the end of the block and took its value along, so this collection can
    // clear the weak slot.
    lua_gc(L, LUA_GCCOLLECT, 0);
    Push("return probe[1] == nil");
    EXPECT_TRUE(lua_toboolean(L, -1));
}

TEST_F(LuaAnimatedValueTest, ValueOutlivingItsStateReleasesNothing)
{
    Push("return {name='v'}");
    auto value = std::make_unique<LuaAnimatedValueBase>();
    value->Init(L, -1);
    ScriptManager::Shutdown();
    ScriptManager::Initialize(false, false);
    L = ScriptManager::GetState();
    lua_State* fresh = L;
    // A reference in the new state under the old number must survive the old value's end.
    lua_newtable(fresh);
    // References are numbered per registry, so a fresh state can hand out a number the old value
    // still holds.
    const int ref = luaL_ref(fresh, LUA_REGISTRYINDEX);
    value.reset();
    // Had the old value released its number here, this slot could hold a free-list entry instead
    // of the table.
    lua_rawgeti(fresh, LUA_REGISTRYINDEX, ref);
    EXPECT_TRUE(lua_istable(fresh, -1));
}

TEST(KeyframedValueKeyQueries, TimeAndTangentModeByIndex)
{
    KeyframedValue<float> value;
    // Added out of time order on purpose: the indexes below follow the time, not the order of the
    // calls.
    ASSERT_TRUE(value.AddKey(0.5f, 1.0f, eTangentStepped));
    ASSERT_TRUE(value.AddKey(0.25f, 2.0f, eTangentFlat));
    const KeyframedValueInterface& keys = value;
    EXPECT_FLOAT_EQ(keys.GetKeyTime(0), 0.25f);
    EXPECT_EQ(keys.GetKeyTangentMode(0), eTangentFlat);
    EXPECT_FLOAT_EQ(keys.GetKeyTime(1), 0.5f);
    EXPECT_EQ(keys.GetKeyTangentMode(1), eTangentStepped);
    // One past the last key and one before the first: both answer 0.
    for (int32_t index : {2, -1})
    {
        EXPECT_EQ(keys.GetKeyTime(index), 0.0f);
        EXPECT_EQ(keys.GetKeyTangentMode(index), 0);
    }
}
} // namespace
