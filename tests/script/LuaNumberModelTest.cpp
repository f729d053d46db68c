// The Lua number model the game's scripts rely on, checked on a bare lua_State, and the
// proof that Lua is built as C++ (a script error unwinds C++ destructors).
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lua.hpp"

#ifndef ENGINE_LUA_FLOAT_NUMBERS
#error "the Lua dependency must say which number model it uses"
#endif

namespace {

struct LuaStateOwner {
    lua_State* L = luaL_newstate();
    LuaStateOwner() {
        if (L)
            luaL_openlibs(L);
    }
    ~LuaStateOwner() {
        if (L)
            lua_close(L);
    }
};

// Runs a chunk that returns one value and gives that value's text form (type-tagged so a
// boolean true never passes for the string "true").
std::string RunForText(lua_State* L, const char* chunk) {
    if (luaL_loadstring(L, chunk) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        std::string err = std::string("error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
        lua_pop(L, 1);
        return err;
    }
    std::string out;
    switch (lua_type(L, -1)) {
    case LUA_TBOOLEAN: out = lua_toboolean(L, -1) ? "boolean true" : "boolean false"; break;
    case LUA_TNUMBER: out = std::string("number ") + lua_tostring(L, -1); break;
    case LUA_TSTRING: out = std::string("string ") + lua_tostring(L, -1); break;
    default: out = std::string("type ") + luaL_typename(L, -1); break;
    }
    lua_pop(L, 1);
    return out;
}

struct NumberModelRow {
    const char* name;
    const char* chunk;
    const char* expected;
    bool floatOnly; // false: the row holds in the double build too
};

const NumberModelRow kNumberModel[] = {
    {"SumOfTenthAndFifthEqualsThreeTenths", "return 0.1 + 0.2 == 0.3", "boolean true", true},
    // float: 0, 0.1, ..., 0.90000009536743, then 1.0000001192093 > 1 ends the loop.
    {"ForLoopByTenthRunsTenTimes", "local n = 0 for t = 0, 1, 0.1 do n = n + 1 end return n", "number 10",
     true},
    {"ForLoopByTenthLastValue", "local last for t = 0, 1, 0.1 do last = t end return last",
     "number 0.90000009536743", true},
    {"IntegersPastTwoToTheTwentyFourCollapse", "return 16777217 == 16777216", "boolean true", true},
    {"TwoToTheTwentyFourPlusOne", "return tostring(2^24 + 1)", "string 16777216", true},
    {"TenthPrintsAsFloat", "return tostring(0.1)", "string 0.10000000149012", true},
    {"ThirdPrintsAsFloat", "return tostring(1/3)", "string 0.33333334326744", true},
    {"PiPrintsAsFloat", "return tostring(3.14159265358979)", "string 3.1415927410126", true},
    {"LargeNumberText", "return tostring(1e15)", "string 9.999999869911e+14", true},
    {"ConcatUsesNumberText", "return 0.1 .. ''", "string 0.10000000149012", true},
    {"StringToNumberRoundsToFloat", "return tonumber('16777217') == 16777216", "boolean true", true},
    {"FloatOverflowIsInfinite", "return 3.5e38 == math.huge", "boolean true", true},
    {"WholeNumbersPrintWithoutPoint", "return tostring(100)", "string 100", false},
    {"IntegerFormatTruncates", "return string.format('%d', 7.75)", "string 7", false},
    {"BitLibraryWraps", "return bit32.band(-1, 0xff)", "number 255", false},
    // The modulo-2^32 conversion must keep the low bits of a negative number.
    {"NegativeToUnsignedKeepsLowBits", "return bit32.band(-0x1234, 0xffff)", "number 60876", false},
    {"HexLiteral", "return 0x10 + 0", "number 16", false},
    {"FloorOfNegative", "return math.floor(-0.5)", "number -1", false},
    {"ModuloOfNegative", "return -7 % 3", "number 2", false},
    // Numbers outside the int range reach the int conversion as table keys and integer
    // arguments: they saturate (and NaN gives 0) instead of being undefined.
    {"HugeKeyFindsOnlyItself", "local t = {} t[8.9e21] = 1 t[2147483647] = 2 return t[8.9e21]", "number 1", false},
    {"HugeNegativeKey", "local t = {} t[-8.9e21] = 3 return t[-8.9e21]", "number 3", false},
    {"HugeKeyInArrayTable", "local t = {1, 2, 3} t[1e30] = 4 return #t", "number 3", false},
    {"NotANumberIntegerIsZero", "return select('#', string.byte('abc', 0/0))", "number 0", true},
};

class LuaNumberModel : public ::testing::TestWithParam<NumberModelRow> {};

TEST_P(LuaNumberModel, Row) {
    const NumberModelRow& row = GetParam();
    if (row.floatOnly && !ENGINE_LUA_FLOAT_NUMBERS)
        GTEST_SKIP() << "Lua is built with double numbers (ENGINE_SYSTEM_LUA): the float number "
                        "model row '" << row.name << "' does not apply";
    LuaStateOwner s;
    ASSERT_NE(s.L, nullptr);
    EXPECT_EQ(RunForText(s.L, row.chunk), row.expected) << "chunk: " << row.chunk;
    EXPECT_EQ(lua_gettop(s.L), 0);
}

INSTANTIATE_TEST_SUITE_P(Scripts, LuaNumberModel, ::testing::ValuesIn(kNumberModel),
                         [](const ::testing::TestParamInfo<NumberModelRow>& info) {
                             return std::string(info.param.name);
                         });

TEST(LuaNumberModelTypes, MatchTheDeclaredModel) {
    EXPECT_STREQ(LUA_NUMBER_FMT, "%.14g");
    if (ENGINE_LUA_FLOAT_NUMBERS) {
        EXPECT_EQ(sizeof(lua_Number), sizeof(float));
        EXPECT_EQ(sizeof(lua_Integer), 4u);
    } else {
        EXPECT_EQ(sizeof(lua_Number), sizeof(double));
    }
}

TEST(LuaNumberModelTypes, DoubleBuildKeepsDoubleBehaviour) {
    if (ENGINE_LUA_FLOAT_NUMBERS)
        GTEST_SKIP() << "Lua is built with float numbers: the double rows do not apply";
    LuaStateOwner s;
    ASSERT_NE(s.L, nullptr);
    EXPECT_EQ(RunForText(s.L, "return 0.1 + 0.2 == 0.3"), "boolean false");
    EXPECT_EQ(RunForText(s.L, "local n = 0 for t = 0, 1, 0.1 do n = n + 1 end return n"), "number 11");
    EXPECT_EQ(RunForText(s.L, "return tostring(0.1)"), "string 0.1");
}

TEST(LuaNumberModelTypes, CompiledChunksCarryTheNumberSize) {
    // A chunk compiled here names the size of lua_Number in its header, so chunks built
    // for the other model are refused instead of misread.
    LuaStateOwner s;
    ASSERT_NE(s.L, nullptr);
    ASSERT_EQ(luaL_loadstring(s.L, "return 1.5"), LUA_OK);
    std::string bytes;
    auto writer = [](lua_State*, const void* p, size_t n, void* ud) -> int {
        static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
        return 0;
    };
    ASSERT_EQ(lua_dump(s.L, writer, &bytes), 0);
    lua_pop(s.L, 1);
    // Header: "\x1bLua", version, format, endianness, sizeof int, size_t, Instruction, lua_Number, integral.
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(static_cast<size_t>(bytes[10]), sizeof(lua_Number));
    EXPECT_EQ(bytes[11], 0) << "lua_Number must be a floating type";

    ASSERT_EQ(luaL_loadbuffer(s.L, bytes.data(), bytes.size(), "=chunk"), LUA_OK);
    ASSERT_EQ(lua_pcall(s.L, 0, 1, 0), LUA_OK);
    EXPECT_EQ(lua_tonumber(s.L, -1), static_cast<lua_Number>(1.5));
    lua_pop(s.L, 1);

    std::string other = bytes;
    other[10] = static_cast<char>(sizeof(lua_Number) == 4 ? 8 : 4);
    EXPECT_NE(luaL_loadbuffer(s.L, other.data(), other.size(), "=chunk"), LUA_OK);
    lua_pop(s.L, 1);
}

// ---- C++ build: a Lua error unwinds C++ frames ----

int gDestroyed = 0;

struct CountsDestruction {
    ~CountsDestruction() { ++gDestroyed; }
};

int RaisesWithLocal(lua_State* L) {
    CountsDestruction local;
    std::string owned(64, 'x'); // a heap-owning local must be released too
    return luaL_error(L, "raised from C++ (%d)", 7);
}

int CallsScriptThatRaises(lua_State* L) {
    CountsDestruction local;
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_call(L, 0, 0); // unprotected: the script's error passes through this frame
    return 0;
}

TEST(LuaCppBuild, ErrorInNativeFunctionUnwindsDestructors) {
    LuaStateOwner s;
    ASSERT_NE(s.L, nullptr);
    gDestroyed = 0;
    lua_pushcfunction(s.L, RaisesWithLocal);
    ASSERT_EQ(lua_pcall(s.L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(s.L, -1), "raised from C++ (7)");
    lua_pop(s.L, 1);
    EXPECT_EQ(gDestroyed, 1);
    EXPECT_EQ(lua_gettop(s.L), 0);
}

TEST(LuaCppBuild, ScriptErrorUnwindsEveryNativeFrameBetween) {
    LuaStateOwner s;
    ASSERT_NE(s.L, nullptr);
    gDestroyed = 0;
    lua_register(s.L, "native", CallsScriptThatRaises);
    lua_register(s.L, "raise", RaisesWithLocal);
    // native -> script -> native -> script -> error(): two native frames to unwind.
    const char* chunk = "native(function() native(function() error('deep', 0) end) end)";
    ASSERT_EQ(luaL_loadstring(s.L, chunk), LUA_OK);
    ASSERT_EQ(lua_pcall(s.L, 0, 0, 0), LUA_ERRRUN);
    EXPECT_STREQ(lua_tostring(s.L, -1), "deep");
    lua_pop(s.L, 1);
    EXPECT_EQ(gDestroyed, 2);

    // The state stays usable, and a protected call inside a native frame still works.
    ASSERT_EQ(luaL_loadstring(s.L, "return pcall(native, function() raise() end)"), LUA_OK);
    ASSERT_EQ(lua_pcall(s.L, 0, 2, 0), LUA_OK);
    EXPECT_FALSE(lua_toboolean(s.L, -2));
    EXPECT_NE(std::strstr(lua_tostring(s.L, -1), "raised from C++ (7)"), nullptr);
    lua_pop(s.L, 2);
    EXPECT_EQ(gDestroyed, 4);
}

TEST(LuaCppBuild, MemoryErrorUnwindsDestructors) {
    // An allocator that refuses growth past a budget: the memory error unwinds like any other.
    struct Budget {
        size_t used = 0;
        size_t limit = 0;
    } budget;
    auto alloc = [](void* ud, void* ptr, size_t osize, size_t nsize) -> void* {
        auto* b = static_cast<Budget*>(ud);
        size_t old = ptr ? osize : 0;
        if (nsize == 0) {
            b->used -= old;
            std::free(ptr);
            return nullptr;
        }
        if (nsize > old && b->limit && b->used + (nsize - old) > b->limit)
            return nullptr;
        void* p = std::realloc(ptr, nsize);
        if (p)
            b->used = b->used - old + nsize;
        return p;
    };
    lua_State* L = lua_newstate(alloc, &budget);
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    budget.limit = budget.used + 64 * 1024;
    gDestroyed = 0;
    lua_register(L, "native", CallsScriptThatRaises);
    ASSERT_EQ(luaL_loadstring(L, "native(function() local t = {} for i = 1, 1e6 do t[i] = i end end)"),
              LUA_OK);
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRMEM);
    EXPECT_EQ(gDestroyed, 1);
    lua_pop(L, 1);
    budget.limit = 0;
    lua_close(L);
    EXPECT_EQ(budget.used, 0u);
}

} // namespace
