#include <gtest/gtest.h>

#include <set>

#include <string>
#include <vector>

#include "core/Color.h"
#include "core/Quaternion.h"
#include "core/TRange.h"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/EnumWrapper.inl"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/Polar.h"
#include "meta/SmallEngineTypes.h"
#include "meta/ValueTypes.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "script/ScriptEngineSteps.h"
#include "script/ScriptObject.h"
#include "ScriptTestUtil.h"

// An engine object the way scripts see agents: described under the agent's type name.
struct ScriptTestAgent
{
    Symbol mName;
    HandleBase mhProps;
};
META_DESCRIBED(ScriptTestAgent);
META_DESCRIBE(ScriptTestAgent)
{
    b.Name("Agent");
}

// A plain described object with a member at offset 0 of another described type.
struct ScriptTestThing
{
    Vector3 mPos;
    int32_t mCount = 0;
};
META_DESCRIBED(ScriptTestThing);
META_DESCRIBE(ScriptTestThing)
{
    b.Name("ScriptTestThing");
    b.Member("mPos", &ScriptTestThing::mPos);
    b.Member("mCount", &ScriptTestThing::mCount);
}

// An enumeration with the values 0, 1 and 3.
struct ScriptTestEnum : EnumBase
{
    int32_t mVal = 0;
};
META_DESCRIBED(ScriptTestEnum);
namespace {
const MetaEnumValue kScriptTestEnumValues[] = {{"eZero", 0}, {"eOne", 1}, {"eThree", 3}};
} // namespace
META_DESCRIBE(ScriptTestEnum)
{
    DescribeEnumWrapper(b, "ScriptTestEnum", MetaEnumValues{kScriptTestEnumValues, 3});
}

namespace {

std::vector<ScriptTestAgent*> sAgents;

void* FindTestAgent(const Symbol& name)
{
    for (ScriptTestAgent* a : sAgents)
        if (a->mName == name)
            return a;
    return nullptr;
}

HandleObjectInfo* TestAgentProps(void* agent)
{
    return static_cast<ScriptTestAgent*>(agent)->mhProps.GetHandleObjectInfo();
}

int MakeVector(lua_State* L)
{
    ScriptManager::PushVector3(L, Vector3(float(lua_tonumber(L, 1)), float(lua_tonumber(L, 2)), float(lua_tonumber(L, 3))));
    return 1;
}

int MakeSymbol(lua_State* L)
{
    ScriptManager::PushSymbol(L, Symbol(lua_tostring(L, 1)));
    return 1;
}

class ScriptValuesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        GetMetaClassDescription<ScriptTestAgent>();
        ScriptEngineHooks hooks;
        hooks.FindAgent = FindTestAgent;
        hooks.GetAgentProps = TestAgentProps;
        ScriptManager::SetEngineHooks(hooks);
        ScriptManager::SetUseAgentMetatables(true);
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
        ASSERT_NE(L, nullptr);
        lua_register(L, "V", MakeVector);
        lua_register(L, "S", MakeSymbol);
    }
    void TearDown() override
    {
        ScriptManager::Shutdown();
        ScriptManager::SetEngineHooks(ScriptEngineHooks());
        sAgents.clear();
        delete mpCache;
        HandleObjectInfoTable::Destroy();
    }

    std::string Eval(const std::string& chunk) { return scripttest::Eval(L, chunk); }

    void SetGlobal(const char* name, const void* value, MetaClassDescription* type)
    {
        ScriptManager::PushValue(L, value, type);
        lua_setglobal(L, name);
    }

    // A property set cached under a name, with one float key "speed" and one int key "count".
    HandleBase MakeSet(const char* name)
    {
        PropertySet* pSet = new PropertySet();
        pSet->SetKeyValue<float>(Symbol("speed"), 2.5f);
        pSet->SetKeyValue<int32_t>(Symbol("count"), 7);
        return mpCache->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), pSet,
                                  GetMetaClassDescription<PropertySet>());
    }

    int32_t Errors() const { return ScriptManager::GetReportCount("ScriptError"); }
    int32_t Outputs() const { return ScriptManager::GetReportCount("ScriptOutput"); }

    ObjectCache* mpCache = nullptr;
    lua_State* L = nullptr;
};

TEST_F(ScriptValuesTest, Vector3Metamethods)
{
    struct Case
    {
        const char* mChunk;
        const char* mExpected;
    };
    const Case cases[] = {
        {"local v = V(1,2,3) + V(10,20,30) return v.x..','..v.y..','..v.z", "11,22,33"},
        {"local v = V(1,2,3) - V(1,1,1) return v.x..','..v.y..','..v.z", "0,1,2"},
        {"local v = 2 * V(1,2,3) return v.z", "6"},
        {"local v = V(1,2,3) * 3 return v.y", "6"},
        {"return type(V(1,2,3) * V(4,5,6))", "number"},
        {"return V(1,2,3) * V(4,5,6)", "32"},
        {"local v = -V(1,0,-2) return v.x..','..v.z", "-1,2"},
        {"return V(1,2,3) == V(1,2,3.00001)", "true"},
        {"return V(1,2,3) == V(1,2,3.001)", "false"},
        {"return V(1,2,3).xy", "nil"},
        {"return V(1,2,3).w", "nil"},
        {"local v = V(1,2,3) v.y = 9 v.q = 4 return v.y", "9"},
        {"local v = V(1,2,3) v.x = 'abc' return v.x", "0"},
        {"local v = V(1,2,3) + {x=1,y=1,z=1} return v.z", "4"},
        {"local v = V(0,0,0) + '1,2,3' return v.y", "2"},
        {"return tostring(V(1,2,3)) ~= ''", "true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.mChunk), c.mExpected) << c.mChunk;

    // Wrong operands raise the argument error that names Vector3.
    EXPECT_NE(Eval("return V(1,2,3) + true").find("Vector3 expected, got boolean"), std::string::npos);
    EXPECT_NE(Eval("return true - V(1,2,3)").find("Vector3 expected, got boolean"), std::string::npos);
    EXPECT_NE(Eval("return V(1,2,3) * nil").find("Vector3 expected, got nil"), std::string::npos);
}

TEST_F(ScriptValuesTest, SymbolMetamethods)
{
    EXPECT_EQ(Eval("return S('Hello') == S('hello')"), "true");
    EXPECT_EQ(Eval("return S('ab') == S('ac')"), "false");
    EXPECT_EQ(Eval("return (S('ab') .. 'cd') == S('abcd')"), "true");
    EXPECT_NE(Eval("return S('ab') .. 5").find("string expected, got number"), std::string::npos);
    EXPECT_EQ(Eval("return tostring(S('x'))"), std::string("symbol: \"") + Symbol("x").AsDecimalString().c_str() + "\"");
}

TEST_F(ScriptValuesTest, ReadersOfArguments)
{
    // A number where a Symbol is expected is the Symbol of its text.
    lua_pushnumber(L, 12);
    EXPECT_EQ(ScriptManager::ToSymbol(L, -1), Symbol("12"));
    lua_pop(L, 1);
    const int32_t errors = Errors();
    lua_pushboolean(L, 1);
    EXPECT_TRUE(ScriptManager::ToSymbol(L, -1).IsEmpty());
    EXPECT_EQ(Errors(), errors + 1);
    lua_pop(L, 1);

    // ToEnum1To4: 0..3 give 1..4, anything else 0 with a report.
    const struct
    {
        double mIn;
        int mOut;
    } enums[] = {{0, 1}, {3, 4}, {2.9, 3}, {4, 0}, {-1, 0}};
    for (const auto& e : enums)
    {
        lua_pushnumber(L, lua_Number(e.mIn));
        EXPECT_EQ(ScriptManager::ToEnum1To4(L, -1), e.mOut) << e.mIn;
        lua_pop(L, 1);
    }

    // Dialog object references: id texts, names, GUID texts.
    struct DlgCase
    {
        const char* mChunk;
        bool mHasId;
        uint64_t mId;
        Symbol mName;
    };
    const DlgCase dlg[] = {
        {"return 'dlg_id: 42'", true, 42, Symbol()},
        {"return 'dlg_id: dlg_id: 42'", true, 42, Symbol()},
        {"return 'dlg_id: 4dlg_id: 2'", true, 42, Symbol()},
        {"return 'dlg_id:   \t17 apples'", true, 17, Symbol()},
        {"return 'dlg_id: x'", true, 0, Symbol()},
        {"return 'dlg_id: '", true, 0, Symbol()},
        {"return 'dlg_id: 18446744073709551615'", true, 18446744073709551615ull, Symbol()},
        {"return 'dlg_id: 99999999999999999999'", true, 18446744073709551615ull, Symbol()},
        {"return 'dlg_id:42'", false, 0, Symbol("dlg_id:42")},
        {"return 'Name'", false, 0, Symbol("name")},
        {"return 7", false, 0, Symbol("7")},
        {"return '{01234567-89ab-cdef-0123-456789abcdef}'", false, 0, Symbol()},
        {"return '{zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz}'", false, 0, Symbol()},
        {"return '{01234567-89ab-cdef-0123-456789abcdef}x'", false, 0,
         Symbol("{01234567-89ab-cdef-0123-456789abcdef}x")},
        {"return '{01234567+89ab-cdef-0123-456789abcdef}'", false, 0,
         Symbol("{01234567+89ab-cdef-0123-456789abcdef}")},
        {"return ''", false, 0, Symbol()},
        {"return nil", false, 0, Symbol()},
        {"return true", false, 0, Symbol()},
        {"return {}", false, 0, Symbol()},
    };
    for (const DlgCase& c : dlg)
    {
        DlgObjID id;
        Symbol name;
        ASSERT_EQ(luaL_dostring(L, c.mChunk), LUA_OK) << c.mChunk;
        ScriptManager::ToDlgObjIDOrName(L, -1, id, name);
        EXPECT_EQ(!id.IsNull(), c.mHasId) << c.mChunk;
        if (c.mHasId)
        {
            EXPECT_EQ(id.mID.GetCRC(), c.mId) << c.mChunk;
        }
        EXPECT_EQ(name, c.mName) << c.mChunk;
        lua_pop(L, 1);
    }
    // A number argument keeps its kind on the stack.
    lua_pushnumber(L, 7);
    DlgObjID id;
    Symbol name;
    ScriptManager::ToDlgObjIDOrName(L, -1, id, name);
    EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
    lua_pop(L, 1);
    // A Symbol object names a node even when its text looks like an id.
    ScriptManager::PushSymbol(L, Symbol("dlg_id: 5"));
    name = Symbol();
    ScriptManager::ToDlgObjIDOrName(L, -1, id, name);
    EXPECT_EQ(name, Symbol("dlg_id: 5"));
    lua_pop(L, 1);
    ScriptManager::PushDlgObjID(L, 77);
    EXPECT_STREQ(lua_tostring(L, -1), "dlg_id: 77");
    lua_pop(L, 1);

    // CheckVector3 converts a table in place; a boolean is refused.
    luaL_dostring(L, "return {x=1, y=2}");
    Vector3* v = ScriptManager::CheckVector3(L, -1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->y, 2.0f);
    EXPECT_EQ(v->z, 0.0f);
    EXPECT_TRUE(ScriptManager::IsVector3(L, -1));
    lua_pop(L, 1);
    lua_pushboolean(L, 0);
    EXPECT_EQ(ScriptManager::CheckVector3(L, -1), nullptr);
    lua_pop(L, 1);

    // ToStringAny uses __tostring; IsNil is false for an absent index.
    EXPECT_EQ(std::string(ScriptManager::ToStringAny(L, lua_gettop(L) + 1).c_str()), "");
    EXPECT_FALSE(ScriptManager::IsNil(L, lua_gettop(L) + 1));
    luaL_dostring(L, "return setmetatable({}, {__tostring = function() return 'obj' end})");
    EXPECT_EQ(std::string(ScriptManager::ToStringAny(L, -1).c_str()), "obj");
    lua_pop(L, 1);
    luaL_dostring(L, "return setmetatable({}, {__tostring = function() error2() end})");
    EXPECT_EQ(std::string(ScriptManager::ToStringAny(L, -1).c_str()), "");
    lua_pop(L, 1);
}

TEST_F(ScriptValuesTest, SmallValueTablesRoundTrip)
{
    const Color color(0.25f, 0.5f, 0.75f, 1.0f);
    ScriptManager::PushColor(L, color);
    Color back;
    EXPECT_TRUE(ScriptManager::ToColor(L, -1, back));
    EXPECT_EQ(back.r, 0.25f);
    EXPECT_EQ(back.a, 1.0f);
    lua_pop(L, 1);

    ScriptManager::PushQuaternion(L, Quaternion(0.0f, 0.7f, 0.0f, 0.7f));
    Quaternion q;
    EXPECT_TRUE(ScriptManager::ToQuaternion(L, -1, q));
    EXPECT_EQ(q.y, 0.7f);
    lua_pop(L, 1);

    ScriptManager::PushRange(L, TRange<float>(1.0f, 3.0f));
    TRange<float> range;
    EXPECT_TRUE(ScriptManager::ToRange(L, -1, range));
    EXPECT_EQ(range.max, 3.0f);
    lua_pop(L, 1);

    ScriptManager::PushPolar(L, 5.0f, 0.5f, -0.25f);
    float r = 0, yaw = 0, pitch = 0;
    EXPECT_TRUE(ScriptManager::ToPolar(L, -1, r, yaw, pitch));
    EXPECT_EQ(pitch, -0.25f);
    lua_pop(L, 1);

    // Missing fields read as 0; a Vector3 gives a Vector2 its x and y.
    luaL_dostring(L, "return {x = 4}");
    Vector2 v2(9, 9);
    EXPECT_TRUE(ScriptManager::ToVector2(L, -1, v2));
    EXPECT_EQ(v2.x, 4.0f);
    EXPECT_EQ(v2.y, 0.0f);
    lua_pop(L, 1);

    // Wrong kinds leave the output untouched and report.
    const int32_t errors = Errors();
    lua_pushnumber(L, 3);
    Color untouched(1, 2, 3, 4);
    EXPECT_FALSE(ScriptManager::ToColor(L, -1, untouched));
    EXPECT_EQ(untouched.g, 2.0f);
    lua_pop(L, 1);
    EXPECT_EQ(Errors(), errors + 1);
}

TEST_F(ScriptValuesTest, PushValueAndToValueByType)
{
    int32_t i = -12;
    float f = 1.5f;
    bool b = true;
    String s("text");
    Symbol sym("abc");
    Vector3 v(1, 2, 3);
    SetGlobal("i", &i, GetMetaClassDescription<int32_t>());
    SetGlobal("f", &f, GetMetaClassDescription<float>());
    SetGlobal("b", &b, GetMetaClassDescription<bool>());
    SetGlobal("s", &s, GetMetaClassDescription<String>());
    SetGlobal("sym", &sym, GetMetaClassDescription<Symbol>());
    SetGlobal("v", &v, GetMetaClassDescription<Vector3>());
    EXPECT_EQ(Eval("return i"), "-12");
    EXPECT_EQ(Eval("return f"), "1.5");
    EXPECT_EQ(Eval("return b"), "true");
    EXPECT_EQ(Eval("return s"), "text");
    EXPECT_EQ(Eval("return sym == S('ABC')"), "true");
    EXPECT_EQ(Eval("return v.z"), "3");
    ScriptManager::PushValue(L, nullptr, GetMetaClassDescription<int32_t>());
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);

    // Script -> engine.
    luaL_dostring(L, "return 7.9");
    int32_t iOut = 0;
    EXPECT_TRUE(ScriptManager::ToValue(L, -1, &iOut, GetMetaClassDescription<int32_t>()));
    EXPECT_EQ(iOut, 7);
    String sOut;
    EXPECT_TRUE(ScriptManager::ToValue(L, -1, &sOut, GetMetaClassDescription<String>()));
    EXPECT_STREQ(sOut.c_str(), "7.9000000953674");
    bool bOut = false;
    EXPECT_FALSE(ScriptManager::ToValue(L, -1, &bOut, GetMetaClassDescription<bool>()));
    lua_pop(L, 1);

    luaL_dostring(L, "return true");
    EXPECT_TRUE(ScriptManager::ToValue(L, -1, &bOut, GetMetaClassDescription<bool>()));
    EXPECT_TRUE(bOut);
    EXPECT_FALSE(ScriptManager::ToValue(L, -1, &iOut, GetMetaClassDescription<int32_t>()));
    lua_pop(L, 1);

    // Huge numbers clamp instead of overflowing the integer conversion.
    luaL_dostring(L, "return 1e30");
    EXPECT_TRUE(ScriptManager::ToValue(L, -1, &iOut, GetMetaClassDescription<int32_t>()));
    EXPECT_EQ(iOut, 2147483647);
    lua_pop(L, 1);

    // A string goes through the type's text parser; a type without one refuses it.
    luaL_dostring(L, "return '4,5,6'");
    Vector3 vOut;
    EXPECT_TRUE(ScriptManager::ToValue(L, -1, &vOut, GetMetaClassDescription<Vector3>()));
    EXPECT_EQ(vOut.y, 5.0f);
    ScriptTestThing thing;
    EXPECT_FALSE(ScriptManager::ToValue(L, -1, &thing, GetMetaClassDescription<ScriptTestThing>()));
    lua_pop(L, 1);

    luaL_dostring(L, "return S('k')");
    Symbol symOut;
    EXPECT_TRUE(ScriptManager::ToValue(L, -1, &symOut, GetMetaClassDescription<Symbol>()));
    EXPECT_EQ(symOut, Symbol("k"));
    EXPECT_FALSE(ScriptManager::ToValue(L, -1, &vOut, GetMetaClassDescription<Vector3>()));
    lua_pop(L, 1);

    luaL_dostring(L, "return {x=7, y=8, z=9}");
    EXPECT_TRUE(ScriptManager::ToValue(L, -1, &vOut, GetMetaClassDescription<Vector3>()));
    EXPECT_EQ(vOut.z, 9.0f);
    lua_pop(L, 1);
}

TEST_F(ScriptValuesTest, EnumerationsTakeOnlyTheirValues)
{
    MetaClassDescription* type = GetMetaClassDescription<ScriptTestEnum>();
    ASSERT_TRUE(type->HasFlag(TypeFlag_EnumWrapper));
    const struct
    {
        double mIn;
        bool mTaken;
        int32_t mOut;
    } cases[] = {{3, true, 3}, {1, true, 1}, {2, false, 7}, {3.5, true, 3}, {-1, false, 7}, {1e30, false, 7}};
    for (const auto& c : cases)
    {
        ScriptTestEnum value;
        value.mVal = 7;
        lua_pushnumber(L, lua_Number(c.mIn));
        EXPECT_EQ(ScriptManager::ToValue(L, -1, &value, type), c.mTaken) << c.mIn;
        lua_pop(L, 1);
        EXPECT_EQ(value.mVal, c.mOut) << c.mIn;
    }
    ScriptTestEnum three;
    three.mVal = 3;
    SetGlobal("e", &three, type);
    EXPECT_EQ(Eval("return e"), "3");
}

TEST_F(ScriptValuesTest, InputHandlersGetAnEventTable)
{
    ScriptTestAgent agent;
    agent.mName = Symbol("Mouse");
    ASSERT_EQ(luaL_dostring(L, "seen = nil function OnInput(e) seen = e.code .. ',' .. e.type .. ',' .. e.x .. ','"
                                " .. e.controller .. ',' .. e.agentName .. ',' .. tostring(rawequal(e.agent, agent)) end"
                                " handler = {} function handler:OnKey(e) self.got = e.code end"),
              LUA_OK);
    SetGlobal("agent", &agent, GetMetaClassDescription<ScriptTestAgent>());
    ScriptManager::InputEvent event;
    event.mCode = 816;
    event.mType = 2;
    event.mX = 0.5f;
    event.mController = 1;
    event.mpAgent = &agent;
    event.mAgentName = String("Mouse");
    lua_getglobal(L, "OnInput");
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    ScriptManager::CallInputHandler(ref, event);
    EXPECT_EQ(Eval("return seen"), "816,2,0.5,1,Mouse,true");
    lua_getglobal(L, "handler");
    const int table = luaL_ref(L, LUA_REGISTRYINDEX);
    ScriptManager::CallInputHandlerMethod(table, String("OnKey"), event);
    EXPECT_EQ(Eval("return handler.got"), "816");
    EXPECT_EQ(lua_gettop(L), 0);

    // A handler is any value: its method is found as the script's own indexing finds it. One
    // that cannot be indexed, or whose indexing raises, gets no call, and the next still does.
    ASSERT_EQ(luaL_dostring(L, "class = {OnKey = function(self, e) self.got = e.code + 1 end}"
                               " classy = setmetatable({}, {__index = class})"
                               " function string.OnKey(self, e) textGot = self .. e.code end"
                               " strict = setmetatable({}, {__index = function(t, k) local none return none[k] end})"),
              LUA_OK);
    const struct
    {
        const char* mHandler;
        const char* mProbe;
        const char* mSeen;
    } handlers[] = {
        {"classy", "return classy.got", "817"},
        {"'word'", "return textGot", "word816"},
        {"strict", "return strict == nil", "false"},
        {"42", "return 42", "42"},
        {"true", "return true", "true"},
        {"handler", "return handler.got", "816"},
    };
    for (const auto& h : handlers)
    {
        ASSERT_EQ(luaL_dostring(L, (std::string("handler.got = nil return ") + h.mHandler).c_str()), LUA_OK);
        const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
        ScriptManager::CallInputHandlerMethod(reference, String("OnKey"), event);
        ScriptManager::CallInputHandlerMethod(table, String("OnKey"), event);
        EXPECT_EQ(Eval(h.mProbe), h.mSeen) << h.mHandler;
        EXPECT_EQ(Eval("return handler.got"), "816") << h.mHandler;
        EXPECT_EQ(lua_gettop(L), 0) << h.mHandler;
        luaL_unref(L, LUA_REGISTRYINDEX, reference);
    }
    ScriptManager::OnObjectDestroyed(&agent);
}

// Agent tables follow the preference "Use Agent Metatables" as the engine starts and whenever it
// changes: a table made after the change has the agent metatable, or none and its "mProps".
TEST_F(ScriptValuesTest, AgentTablesFollowTheAgentMetatablesPreference)
{
    GameEngine::CreatePrefs();
    PropertySet* prefs = GameEngine::GetPrefsSet();
    ASSERT_NE(prefs, nullptr);
    const Symbol key("Use Agent Metatables");
    ScriptManager::SetUseAgentMetatables(false);
    prefs->SetKeyValue(key, true);
    InstallScriptEngineSteps();
    EngineStepTable& init = GameEngine::GetInitializeSteps();
    ASSERT_GE(init.Find("Script Manager"), 0);
    init.Get(init.Find("Script Manager")).mAction();
    L = ScriptManager::GetState();
    ASSERT_NE(L, nullptr);
    ScriptTestAgent first;
    first.mhProps = MakeSet("first_props.prop");
    SetGlobal("first", &first, GetMetaClassDescription<ScriptTestAgent>());
    EXPECT_EQ(Eval("return getmetatable(first) ~= nil and rawget(first, 'mProps') == nil"), "true");

    prefs->SetKeyValue(key, false);
    PropertySet::RunDeferredCallbacks();
    ScriptTestAgent second;
    second.mhProps = MakeSet("second_props.prop");
    SetGlobal("second", &second, GetMetaClassDescription<ScriptTestAgent>());
    EXPECT_EQ(Eval("return getmetatable(second) == nil and rawget(second, 'mProps').count"), "7");

    ScriptManager::OnObjectDestroyed(&first);
    ScriptManager::OnObjectDestroyed(&second);
    ScriptManager::Shutdown();
    GameEngine::ReleasePrefs();
}

TEST_F(ScriptValuesTest, SameObjectGivesSameTableAndTypeSeparatesOffsetZero)
{
    ScriptTestThing thing;
    SetGlobal("a", &thing, GetMetaClassDescription<ScriptTestThing>());
    SetGlobal("b", &thing, GetMetaClassDescription<ScriptTestThing>());
    EXPECT_EQ(Eval("return rawequal(a, b)"), "true");
    EXPECT_EQ(Eval("return tostring(a)"), "\"R3 Object\"");

    // The member at offset 0 has the same address but is another object.
    Ptr<ScriptObject> whole = ScriptManager::FindScriptObject(&thing, GetMetaClassDescription<ScriptTestThing>());
    ASSERT_TRUE(whole);
    EXPECT_FALSE(ScriptManager::FindScriptObject(&thing.mPos, GetMetaClassDescription<Vector3>()));
    Ptr<ScriptObject> member = ScriptManager::GetOrCreateScriptObject(&thing.mPos, GetMetaClassDescription<int32_t>());
    EXPECT_NE(member.Get(), whole.Get());
    EXPECT_EQ(ScriptManager::FindScriptObject(&thing, GetMetaClassDescription<ScriptTestThing>()).Get(), whole.Get());

    // Copying a script object into a value of its type.
    thing.mCount = 5;
    lua_getglobal(L, "a");
    ScriptTestThing copy;
    EXPECT_TRUE(ScriptManager::ToValue(L, -1, &copy, GetMetaClassDescription<ScriptTestThing>()));
    EXPECT_EQ(copy.mCount, 5);
    lua_pop(L, 1);
}

// Records are found by address and type: several types at one address are separate records,
// a record entered for an address and type another already has takes its place, and the end of
// the object ends every record of its address, none of another address.
TEST_F(ScriptValuesTest, RecordsOfOneAddressAreFoundByTypeAndEndTogether)
{
    ScriptTestThing thing;
    ScriptTestThing other;
    MetaClassDescription* types[] = {GetMetaClassDescription<ScriptTestThing>(), GetMetaClassDescription<int32_t>(),
                                     GetMetaClassDescription<Vector3>()};
    std::vector<ScriptObject*> records;
    for (MetaClassDescription* type : types)
        records.push_back(ScriptManager::GetOrCreateScriptObject(&thing, type).Get());
    Ptr<ScriptObject> kept = ScriptManager::GetOrCreateScriptObject(&other, types[0]);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(ScriptManager::FindScriptObject(&thing, types[i]).Get(), records[i]) << i;
    EXPECT_EQ(ScriptManager::FindScriptObject(&thing, GetMetaClassDescription<float>()).Get(), nullptr);

    // A second record for the middle type replaces the first in the lookups; the first ending
    // leaves the second where it is.
    auto* second = new ScriptObject();
    second->SetObject(&thing, types[1]);
    EXPECT_EQ(ScriptManager::FindScriptObject(&thing, types[1]).Get(), second);
    delete records[1];
    records[1] = second;
    EXPECT_EQ(ScriptManager::FindScriptObject(&thing, types[1]).Get(), second);
    EXPECT_EQ(ScriptManager::FindScriptObject(&thing, types[2]).Get(), records[2]);

    const int32_t live = ScriptManager::GetLiveScriptObjectCount();
    ScriptManager::OnObjectDestroyed(&thing);
    EXPECT_EQ(ScriptManager::GetLiveScriptObjectCount(), live - 3);
    for (MetaClassDescription* type : types)
        EXPECT_EQ(ScriptManager::FindScriptObject(&thing, type).Get(), nullptr);
    EXPECT_EQ(ScriptManager::FindScriptObject(&other, types[0]).Get(), kept.Get());
    ScriptManager::OnObjectDestroyed(&other);
}

// Many plain numbers for records of their own: the numbers, their records (none yet) and how
// many records lived before.
struct NumberRecords
{
    explicit NumberRecords(int count)
        : values(size_t(count)), records(size_t(count), nullptr), live(ScriptManager::GetLiveScriptObjectCount())
    {
    }

    // Ends the record of every number.
    void EndAll()
    {
        for (int32_t& value : values)
            ScriptManager::OnObjectDestroyed(&value);
    }

    MetaClassDescription* pType = GetMetaClassDescription<int32_t>();
    std::vector<int32_t> values;
    std::vector<ScriptObject*> records;
    const int32_t live;
};

// Thousands of records made and ended in turns (as controllers come and go): every one that
// lives is found, none that ended is, and a pointer read back is known only while its record is.
TEST_F(ScriptValuesTest, ManyRecordsComeAndGoAndTheLivingStayFound)
{
    constexpr int kCount = 3000;
    NumberRecords set(kCount);
    auto& [pType, values, records, live] = set;
    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < kCount; ++i)
            if (!records[i])
                records[i] = ScriptManager::GetOrCreateScriptObject(&values[i], pType).Get();
        // Every other one ends (a different half each round).
        std::vector<const ScriptObject*> ended;
        for (int i = round % 2; i < kCount; i += 2)
        {
            ended.push_back(records[i]);
            ScriptManager::OnObjectDestroyed(&values[i]);
            records[i] = nullptr;
        }
        for (const ScriptObject* p : ended)
            ASSERT_FALSE(IsKnownScriptObject(p)) << round;
        for (int i = 0; i < kCount; ++i)
        {
            ScriptObject* pFound = ScriptManager::FindScriptObject(&values[i], pType).Get();
            ASSERT_EQ(pFound, records[i]) << round << " " << i;
            ASSERT_EQ(IsKnownScriptObject(pFound), pFound != nullptr) << round << " " << i;
        }
        EXPECT_EQ(ScriptManager::GetLiveScriptObjectCount(), live + kCount / 2) << round;
    }
    set.EndAll();
    EXPECT_EQ(ScriptManager::GetLiveScriptObjectCount(), live);
}

// More records than the lookups first have room for: each growth places every entry again, and
// all of them stay found, also after they end.
TEST_F(ScriptValuesTest, RecordsPastTheFirstRoomStayFound)
{
    constexpr int kCount = 9000;
    NumberRecords set(kCount);
    auto& [pType, values, records, live] = set;
    for (int i = 0; i < kCount; ++i)
        records[i] = ScriptManager::GetOrCreateScriptObject(&values[i], pType).Get();
    EXPECT_EQ(ScriptManager::GetLiveScriptObjectCount(), live + kCount);
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(ScriptManager::FindScriptObject(&values[i], pType).Get(), records[i]) << i;
    set.EndAll();
    EXPECT_EQ(ScriptManager::GetLiveScriptObjectCount(), live);
    for (int i = 0; i < kCount; i += 97)
        EXPECT_EQ(ScriptManager::FindScriptObject(&values[i], pType).Get(), nullptr) << i;
}

TEST_F(ScriptValuesTest, DestroyedObjectLeavesAPlainTable)
{
    auto* thing = new ScriptTestThing();
    SetGlobal("a", thing, GetMetaClassDescription<ScriptTestThing>());
    const int32_t live = ScriptManager::GetLiveScriptObjectCount();
    ScriptManager::OnObjectDestroyed(thing);
    delete thing;
    EXPECT_EQ(ScriptManager::GetLiveScriptObjectCount(), live - 1);
    EXPECT_EQ(Eval("return rawget(a, '__ScriptObject')"), "nil");
    const int32_t errors = Errors();
    lua_getglobal(L, "a");
    EXPECT_FALSE(ScriptManager::ToScriptObject(L, -1, false));
    lua_pop(L, 1);
    EXPECT_EQ(Errors(), errors + 1);

    // A new object at a reused address gets a new table, never the old one.
    auto* again = new ScriptTestThing();
    SetGlobal("c", again, GetMetaClassDescription<ScriptTestThing>());
    EXPECT_EQ(Eval("return rawequal(a, c)"), "false");
    ScriptManager::OnObjectDestroyed(again);
    delete again;
}

// A record released while its table is not on the stack hands that table to the collector: the
// record leaves the address map and the live list, its table still stands for the object, and it
// is deleted when the script drops the table. A second release changes nothing.
TEST_F(ScriptValuesTest, AReleaseFromTheReferenceHandsTheTableToTheCollector)
{
    ScriptTestThing thing;
    thing.mCount = 3;
    SetGlobal("t", &thing, GetMetaClassDescription<ScriptTestThing>());
    Ptr<ScriptObject> object = ScriptManager::FindScriptObject(&thing, GetMetaClassDescription<ScriptTestThing>());
    ASSERT_TRUE(object);
    const int32_t live = ScriptManager::GetLiveScriptObjectCount();
    const int32_t released = ScriptManager::GetReleasedScriptObjectCount();
    const int top = lua_gettop(L);
    object->Release(L, false);
    object->Release(L, false);
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_TRUE(object->IsReleased());
    EXPECT_EQ(object->GetTableRef(), -1);
    EXPECT_EQ(ScriptManager::GetLiveScriptObjectCount(), live - 1);
    EXPECT_EQ(ScriptManager::GetReleasedScriptObjectCount(), released + 1);
    EXPECT_FALSE(ScriptManager::FindScriptObject(&thing, GetMetaClassDescription<ScriptTestThing>()));
    EXPECT_EQ(Eval("return getmetatable(rawget(t, '__ScriptObject')) ~= nil"), "true");
    lua_getglobal(L, "t");
    EXPECT_EQ(ScriptManager::ToScriptObject(L, -1, true).Get(), object.Get());
    lua_pop(L, 1);
    object = nullptr;
    EXPECT_EQ(Eval("t = nil collectgarbage() collectgarbage() return 1"), "1");
    EXPECT_EQ(ScriptManager::GetReleasedScriptObjectCount(), released);
}

// A record's registry slot is let go with its table (the table can be collected) and serves a
// later record; references the library hands out meanwhile never share a slot with a table.
TEST_F(ScriptValuesTest, TableSlotsOfEndedRecordsHoldNothingAndServeLaterRecords)
{
    MetaClassDescription* pType = GetMetaClassDescription<ScriptTestThing>();
    ASSERT_EQ(luaL_dostring(L, "seen = setmetatable({}, {__mode = 'v'})"), LUA_OK);
    auto* first = new ScriptTestThing();
    SetGlobal("a", first, pType);
    const int32_t firstRef = ScriptManager::FindScriptObject(first, pType)->GetTableRef();
    ASSERT_GT(firstRef, 0);
    EXPECT_EQ(Eval("seen[1] = a a = nil return 1"), "1");
    ScriptManager::OnObjectDestroyed(first);
    delete first;
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Eval("return seen[1] == nil"), "true") << "the ended record's slot still holds its table";

    lua_newtable(L);
    const int other = luaL_ref(L, LUA_REGISTRYINDEX);
    EXPECT_NE(other, firstRef);
    ScriptTestThing second;
    SetGlobal("b", &second, pType);
    const int32_t secondRef = ScriptManager::FindScriptObject(&second, pType)->GetTableRef();
    EXPECT_EQ(secondRef, firstRef);
    EXPECT_NE(secondRef, other);
    lua_rawgeti(L, LUA_REGISTRYINDEX, secondRef);
    lua_getglobal(L, "b");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 2);
    lua_rawgeti(L, LUA_REGISTRYINDEX, other);
    EXPECT_TRUE(lua_istable(L, -1));
    lua_pop(L, 1);
    luaL_unref(L, LUA_REGISTRYINDEX, other);
    ScriptManager::OnObjectDestroyed(&second);
}

// Records' slots are claimed from the registry's end a run at a time: references the library
// hands out in between, and records past the run, still never share a slot.
TEST_F(ScriptValuesTest, RecordsAndLibraryReferencesNeverShareARegistrySlot)
{
    MetaClassDescription* pType = GetMetaClassDescription<ScriptTestThing>();
    std::vector<ScriptTestThing> things(70);
    std::vector<int32_t> recordRefs;
    std::vector<int> libraryRefs;
    for (size_t i = 0; i < things.size(); ++i)
    {
        SetGlobal("t", &things[i], pType);
        recordRefs.push_back(ScriptManager::FindScriptObject(&things[i], pType)->GetTableRef());
        if (i % 10 == 0)
        {
            lua_pushinteger(L, lua_Integer(1000 + i));
            libraryRefs.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
        }
    }
    std::set<int> slots(recordRefs.begin(), recordRefs.end());
    slots.insert(libraryRefs.begin(), libraryRefs.end());
    EXPECT_EQ(slots.size(), recordRefs.size() + libraryRefs.size());
    for (size_t i = 0; i < things.size(); ++i)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, recordRefs[i]);
        EXPECT_EQ(ScriptManager::ToScriptObject(L, -1, true).Get(), ScriptManager::FindScriptObject(&things[i], pType).Get());
        lua_pop(L, 1);
    }
    for (size_t k = 0; k < libraryRefs.size(); ++k)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, libraryRefs[k]);
        EXPECT_EQ(lua_tointeger(L, -1), lua_Integer(1000 + 10 * k));
        lua_pop(L, 1);
        luaL_unref(L, LUA_REGISTRYINDEX, libraryRefs[k]);
    }
    for (ScriptTestThing& thing : things)
        ScriptManager::OnObjectDestroyed(&thing);
}

TEST_F(ScriptValuesTest, ForgedScriptObjectFieldsAreRefused)
{
    // A script that moves another userdata into the field never makes the host read it as a record.
    EXPECT_EQ(Eval("t = { __ScriptObject = V(1,2,3) } return 1"), "1");
    lua_getglobal(L, "t");
    EXPECT_FALSE(ScriptManager::ToScriptObject(L, -1, true));
    EXPECT_FALSE(ScriptManager::IsScriptObjectTable(L, -1) && ScriptManager::ToScriptObject(L, -1, true));
    lua_pop(L, 1);
    EXPECT_EQ(Eval("t = { __ScriptObject = 5 } return 1"), "1");
    const int32_t errors = Errors();
    lua_getglobal(L, "t");
    EXPECT_FALSE(ScriptManager::ToScriptObject(L, -1, true));
    lua_pop(L, 1);
    EXPECT_EQ(Errors(), errors + 1);
}

TEST_F(ScriptValuesTest, PropertySetTablesReadAndWriteKeys)
{
    HandleBase h = MakeSet("hero.prop");
    ScriptManager::PushHandleTable(L, h);
    lua_setglobal(L, "p");
    EXPECT_EQ(Eval("return p.speed"), "2.5");
    EXPECT_EQ(Eval("return p['count']"), "7");
    const int32_t outputs = Outputs();
    EXPECT_EQ(Eval("return p.missing"), "nil");
    EXPECT_EQ(Outputs(), outputs + 1);

    EXPECT_EQ(Eval("p.speed = 4 p.count = '12' return p.speed + p.count"), "16");
    PropertySet* pSet = static_cast<PropertySet*>(h.GetObject());
    float speed = 0;
    EXPECT_TRUE(pSet->GetKeyValue(Symbol("speed"), speed));
    EXPECT_EQ(speed, 4.0f);
    // A key the set does not have is not created; a value of the wrong kind changes nothing.
    EXPECT_EQ(Eval("p.newkey = 1 p.speed = {} return p.speed"), "4");
    EXPECT_FALSE(pSet->HasKey(Symbol("newkey")));
    EXPECT_EQ(Eval("return tostring(p):sub(1,1)"), "\"");

    // Name with and without the extension give one handle; the handle object of a set works too.
    luaL_dostring(L, "return 'hero'");
    Handle<PropertySet> byName = ScriptManager::ToPropertySetHandle(L, -1);
    lua_pop(L, 1);
    luaL_dostring(L, "return 'hero.prop'");
    Handle<PropertySet> byFullName = ScriptManager::ToPropertySetHandle(L, -1);
    lua_pop(L, 1);
    lua_getglobal(L, "p");
    Handle<PropertySet> byTable = ScriptManager::ToPropertySetHandle(L, -1);
    lua_pop(L, 1);
    EXPECT_EQ(byName.GetHandleObjectInfo(), h.GetHandleObjectInfo());
    EXPECT_EQ(byFullName.GetHandleObjectInfo(), h.GetHandleObjectInfo());
    EXPECT_EQ(byTable.GetHandleObjectInfo(), h.GetHandleObjectInfo());
    luaL_dostring(L, "return 'hero.other'");
    Handle<PropertySet> otherExtension = ScriptManager::ToPropertySetHandle(L, -1);
    lua_pop(L, 1);
    EXPECT_NE(otherExtension.GetHandleObjectInfo(), h.GetHandleObjectInfo());

    // Pushing the set itself gives its handle's table; an uncached set gives nil.
    SetGlobal("q", pSet, GetMetaClassDescription<PropertySet>());
    EXPECT_EQ(Eval("return rawequal(p, q)"), "true");
    PropertySet loose;
    SetGlobal("r", &loose, GetMetaClassDescription<PropertySet>());
    EXPECT_EQ(Eval("return r"), "nil");
}

// Keys of the small table-shaped types read as their tables and take their tables back.
TEST_F(ScriptValuesTest, PropertyKeysOfTableShapedTypes)
{
    PropertySet* pSet = new PropertySet();
    Polar polar;
    polar.mR = 5.0f;
    polar.mTheta = 0.5f;
    polar.mPhi = -0.25f;
    pSet->SetKeyValue<Polar>(Symbol("dir"), polar);
    pSet->SetKeyValue<TRange<float>>(Symbol("span"), TRange<float>(1.0f, 3.0f));
    pSet->SetKeyValue<Vector2>(Symbol("flat"), Vector2(4.0f, 6.0f));
    pSet->SetKeyValue<Vector3>(Symbol("pos"), Vector3(1.0f, 2.0f, 3.0f));
    HandleBase h = mpCache->AddObject(ResourceAddress(Symbol("shapes.prop"), eResourceScheme_Locator), pSet,
                                      GetMetaClassDescription<PropertySet>());
    ScriptManager::PushHandleTable(L, h);
    lua_setglobal(L, "p");
    const struct
    {
        const char* mChunk;
        const char* mExpected;
    } reads[] = {
        {"return p.dir.r .. ' ' .. p.dir.yaw .. ' ' .. p.dir.pitch", "5 0.5 -0.25"},
        {"return p.span.min .. ' ' .. p.span.max", "1 3"},
        {"return p.flat.x .. ' ' .. p.flat.y", "4 6"},
        {"return p.pos.z", "3"},
    };
    for (const auto& c : reads)
        EXPECT_EQ(Eval(c.mChunk), c.mExpected) << c.mChunk;

    EXPECT_EQ(Eval("p.dir = {r = 2, yaw = 1} p.span = {min = -1, max = 7} p.flat = {x = 8, y = 9} p.pos = V(7, 8, 9) "
                   "return 1"),
              "1");
    Polar polarOut;
    ASSERT_TRUE(pSet->GetKeyValue(Symbol("dir"), polarOut));
    EXPECT_EQ(polarOut.mR, 2.0f);
    EXPECT_EQ(polarOut.mTheta, 1.0f);
    EXPECT_EQ(polarOut.mPhi, 0.0f); // a missing field reads as 0
    TRange<float> span;
    ASSERT_TRUE(pSet->GetKeyValue(Symbol("span"), span));
    EXPECT_EQ(span.min, -1.0f);
    EXPECT_EQ(span.max, 7.0f);
    Vector2 flat;
    ASSERT_TRUE(pSet->GetKeyValue(Symbol("flat"), flat));
    EXPECT_EQ(flat.x, 8.0f);
    EXPECT_EQ(flat.y, 9.0f);
    Vector3 pos;
    ASSERT_TRUE(pSet->GetKeyValue(Symbol("pos"), pos));
    EXPECT_EQ(pos.y, 8.0f);

    // A number or a boolean where a table shape is wanted is refused and reported, and so is a
    // Vector3 for a Vector2 key (only a table converts into one); the key keeps its value.
    const int32_t errors = Errors();
    EXPECT_EQ(Eval("p.dir = 3 p.span = true p.flat = V(1, 2, 3) return p.dir.r .. ' ' .. p.span.max .. ' ' .. p.flat.x"),
              "2 7 8");
    EXPECT_EQ(Errors(), errors + 3);
    lua_pushnil(L);
    lua_setglobal(L, "p");
}

TEST_F(ScriptValuesTest, OnlyPropertySetHandlesAreTakenAsPropertySets)
{
    auto* thing = new ScriptTestThing();
    HandleBase other = mpCache->AddObject(ResourceAddress(Symbol("thing.thing"), eResourceScheme_Locator), thing,
                                          GetMetaClassDescription<ScriptTestThing>());
    ASSERT_FALSE(other.IsEmpty());
    ScriptManager::PushHandleTable(L, other);
    const int32_t errors = Errors();
    Handle<PropertySet> h = ScriptManager::ToPropertySetHandle(L, -1);
    EXPECT_TRUE(h.IsEmpty());
    EXPECT_EQ(Errors(), errors + 1);
    // Its table is a plain script object: no property reads through it.
    lua_setglobal(L, "t");
    EXPECT_EQ(Eval("return t.mCount"), "nil");
    lua_pushnil(L);
    lua_setglobal(L, "t");
    ScriptManager::Shutdown();
    mpCache->ReleaseHandle(other);
}

TEST_F(ScriptValuesTest, AgentTablesFollowTheirProperties)
{
    HandleBase props = MakeSet("agent_props.prop");
    ScriptTestAgent agent;
    agent.mName = Symbol("Hero");
    agent.mhProps = props;
    sAgents.push_back(&agent);

    Ptr<ScriptObject> object = ScriptManager::GetAgentScriptObject(&agent);
    ASSERT_TRUE(object);
    object->PushTable(L);
    lua_setglobal(L, "hero");
    SetGlobal("hero2", &agent, GetMetaClassDescription<ScriptTestAgent>());
    EXPECT_EQ(Eval("return rawequal(hero, hero2)"), "true");
    EXPECT_EQ(Eval("return hero.speed"), "2.5");
    EXPECT_EQ(Eval("return rawget(hero, 'mProps')"), "nil");
    EXPECT_EQ(Eval("return hero.mProps.count"), "7");
    EXPECT_EQ(Eval("return rawget(hero, 'mProps') ~= nil"), "true");
    // Unknown keys become plain fields; known keys write the property.
    EXPECT_EQ(Eval("hero.note = 'x' hero.speed = 9 return rawget(hero, 'note') .. tostring(rawget(hero, 'speed'))"), "xnil");
    float speed = 0;
    EXPECT_TRUE(static_cast<PropertySet*>(props.GetObject())->GetKeyValue(Symbol("speed"), speed));
    EXPECT_EQ(speed, 9.0f);
    // A plain field keeps its key as given (a number stays a number); a Symbol key names the
    // property as its text does.
    EXPECT_EQ(Eval("hero[5] = 'five' return rawget(hero, 5)"), "five");
    EXPECT_EQ(Eval("return hero[5]"), "five");
    ScriptManager::PushSymbol(L, Symbol("speed"));
    lua_setglobal(L, "speedKey");
    EXPECT_EQ(Eval("hero[speedKey] = 4 return rawget(hero, speedKey) == nil and hero.speed"), "4");

    lua_pushstring(L, "Hero");
    EXPECT_EQ(ScriptManager::ToAgentObject(L, -1), &agent);
    lua_pop(L, 1);
    lua_getglobal(L, "hero");
    EXPECT_EQ(ScriptManager::ToAgentObject(L, -1), &agent);
    lua_pop(L, 1);

    ScriptManager::OnObjectDestroyed(&agent);
    EXPECT_EQ(Eval("return rawget(hero, '__ScriptObject')"), "nil");
}

TEST_F(ScriptValuesTest, AgentTablesWithoutMetatablesCarryTheirProperties)
{
    ScriptManager::SetUseAgentMetatables(false);
    HandleBase props = MakeSet("agent2_props.prop");
    ScriptTestAgent agent;
    agent.mhProps = props;
    SetGlobal("a", &agent, GetMetaClassDescription<ScriptTestAgent>());
    EXPECT_EQ(Eval("return getmetatable(a)"), "nil");
    EXPECT_EQ(Eval("return rawget(a, 'mProps').count"), "7");
    ScriptManager::OnObjectDestroyed(&agent);
}

TEST_F(ScriptValuesTest, ContainerTables)
{
    DCArray<int32_t> values;
    values.Add(10);
    SetGlobal("c", &values, GetMetaClassDescription<DCArray<int32_t>>());
    const struct
    {
        const char* mChunk;
        const char* mExpected;
    } cases[] = {
        {"return c[0]", "10"},       {"return c[1]", "nil"},          {"return c[-1]", "nil"},
        {"return c.word", "10"},     {"return c:size()", "1"},        {"c[0] = 5 return c[0]", "10"},
        {"local n = 0 for v in c:iterator() do n = n + v end return n", "10"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eval(c.mChunk), c.mExpected) << c.mChunk;

    // An index is read as a number with the library's conversion: a text that reads as one
    // counts as that number (truncated), any other text as 0.
    DCArray<int32_t> pair;
    pair.Add(1);
    pair.Add(2);
    SetGlobal("d", &pair, GetMetaClassDescription<DCArray<int32_t>>());
    const struct
    {
        const char* mChunk;
        const char* mExpected;
    } indices[] = {
        {"return d['1']", "2"}, {"return d[' 1.9 ']", "2"}, {"return d['0x1']", "2"},
        {"return d['one']", "1"}, {"return d['2']", "nil"}, {"return d['-1']", "nil"},
    };
    for (const auto& c : indices)
        EXPECT_EQ(Eval(c.mChunk), c.mExpected) << c.mChunk;
    EXPECT_EQ(Eval("d = nil collectgarbage() collectgarbage() return 1"), "1");

    // Containers are handed to the collector: the record goes when the script drops the table.
    EXPECT_EQ(ScriptManager::GetReleasedScriptObjectCount(), 1);
    EXPECT_EQ(Eval("c = nil collectgarbage() collectgarbage() return 1"), "1");
    EXPECT_EQ(ScriptManager::GetReleasedScriptObjectCount(), 0);

    Map<String, int32_t> map;
    map[String("one")] = 1;
    map[String("two")] = 2;
    SetGlobal("m", &map, GetMetaClassDescription<Map<String, int32_t>>());
    EXPECT_EQ(Eval("return m.two"), "2");
    EXPECT_EQ(Eval("return m.three"), "nil");
    EXPECT_EQ(Eval("local s = '' for k, v in m:iterator() do s = s .. k .. v end return s"), "one1two2");
}

TEST_F(ScriptValuesTest, ShutdownDeletesEveryRecord)
{
    ScriptTestThing a, b;
    DCArray<int32_t> values;
    SetGlobal("a", &a, GetMetaClassDescription<ScriptTestThing>());
    SetGlobal("b", &b, GetMetaClassDescription<ScriptTestThing>());
    SetGlobal("c", &values, GetMetaClassDescription<DCArray<int32_t>>());
    EXPECT_EQ(ScriptManager::GetLiveScriptObjectCount(), 2);
    EXPECT_EQ(ScriptManager::GetReleasedScriptObjectCount(), 1);
    ScriptManager::Initialize(false, false);
    EXPECT_EQ(ScriptManager::GetLiveScriptObjectCount(), 0);
    EXPECT_EQ(ScriptManager::GetReleasedScriptObjectCount(), 0);
    EXPECT_FALSE(ScriptManager::FindScriptObject(&a, GetMetaClassDescription<ScriptTestThing>()));
}

} // namespace
