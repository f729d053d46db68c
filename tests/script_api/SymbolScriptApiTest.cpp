/*
 * Checks the script functions that turn text and numbers into symbols and back, and those that
 * name a value's type, build colours and validate objects. Each table row pairs a Lua chunk with
 * the texts of its results, run in the state that the ScriptScope fixture sets up.
 */
#include "ScriptApiTestUtil.h"
#include "meta/Symbol.h"

namespace {

class SymbolScriptApiTest : public ScriptScope
{
};

TEST_F(SymbolScriptApiTest, SymbolsTextsAndNumbers)
{
    // The expected number is taken from Symbol itself, so the test holds no hash value.
    std::string crc = Symbol("Hello").AsDecimalString().c_str();
    // CRCToSymbol reads leading digits: '12abc' gives 12, an empty text gives 0, and a number too
    // large for 64 bits gives the largest one, 18446744073709551615.
    RunCases(
        {
            {"return StringToSymbol('Hello') == StringToSymbol('HELLO')", {"true"}},
            {"return SymbolToCRC(StringToSymbol('Hello')), SymbolToCRC('HELLO')", {crc, crc}},
            {"return CRCToSymbol(SymbolToCRC('Hello')) == StringToSymbol('hello')", {"true"}},
            {"return SymbolToString(StringToSymbol('x')), SymbolToString(5)", {"", ""}},
            {"return SymbolToCRC(CRCToSymbol('99999999999999999999999'))", {"18446744073709551615"}},
            {"return SymbolToCRC(CRCToSymbol('')), SymbolToCRC(CRCToSymbol('12abc'))", {"0", "12"}},
            {"return SymbolToCRC(Base64ToSymbol('AAAAAAAAAAE='))", {"1"}},
            {"return Base64ToSymbol('AAAAAAAAAAEA'), Base64ToSymbol(''), Base64ToSymbol('abc')", {"nil", "nil", "nil"}},
            {"return SymbolToCRC({})", {"0"}},
            {"return SymbolCompare('abc', 'ABC'), SymbolCompare('abc', StringToSymbol('abc'))", {"true", "true"}},
            {"return SymbolCompare(nil, nil), SymbolCompare('a', 'b')", {"true", "false"}},
            {"return SymbolStringCompare(CRCToSymbol('0'), ''), SymbolStringCompare('Ab', 'aB')", {"true", "true"}},
        },
        &Run);
}

TEST_F(SymbolScriptApiTest, TypeNamesAndColours)
{
    lua_State* L = ScriptManager::GetState();
    // Lua code cannot make a light userdata, so one is pushed from here; the address of the state
    // serves only as some pointer value.
    lua_pushlightuserdata(L, L);
    lua_setglobal(L, "light");
    RunCases(
        {
            {"return TypeName(light), TypeName(StringToSymbol('x'))", {"lightuserdata", "userdata"}},
            {"return TypeName(4), TypeName('x'), TypeName({}), TypeName(nil), TypeName(true)",
             {"number", "string", "table", "nil", "boolean"}},
            {"return TypeName(print), TypeName(coroutine.create(function() end))", {"function", "thread"}},
            {"return TypeName()", {""}},
            {"return IsScriptObject({}), IsScriptObject(3)", {"false", "false"}},
            {"local c = Color(0.5, 0.25, 1) return c.r, c.g, c.b, c.a", {"0.5", "0.25", "1", "1"}},
            {"local c = Color(1, 1, 1, 0.5) return c.a", {"0.5"}},
            {"return ValidateR3Object(4), ValidateR3Object({})", {"false", "false"}},
            {"return select('#', GetPreferences())", {"0"}},
        },
        &Run);
}

} // namespace
