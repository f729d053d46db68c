// Script values to JSON and back, through a real script state.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lua.hpp"
#include "online/ScriptJson.h"
#include "script/ScriptManager.h"

namespace
{
// Runs ScriptJsonWriter and ScriptJsonReader against a live Lua state and inspects what they leave
// on its stack or in the reader's error text. The state in L comes from ScriptManager in SetUp and
// is given up in TearDown, and its stack is the channel between script chunks, reader, writer and
// checks. Tests therefore clear the stack between steps, so that index 1 or -1 means the value
// they expect. The larger tests compare the reader with a reference: a constructed table, one
// built through the C API, or the same reader with its plain path switched off.
class ScriptJsonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
        // A fatal failure in SetUp makes the framework skip the test body, so the tests use L
        // without checking it again.
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override { ScriptManager::Shutdown(); }

    // The text must be valid after "return", since it is compiled as a chunk of its own. Its value
    // stays on top of the stack until the writer has finished, and then the stack is emptied. An
    // empty result means that the value could not be written, as for {[true] = 1}.
    std::string ToJson(const std::string& expression)
    {
        // luaL_dostring gives 0 when loading and running both succeed and 1 otherwise, so
        // comparing with LUA_OK tells success from failure but not the kind of failure.
        EXPECT_EQ(luaL_dostring(L, ("return " + expression).c_str()), LUA_OK) << expression;
        ScriptJsonWriter writer;
        const String text = writer.Write(L, -1);
        lua_settop(L, 0);
        return text.c_str();
    }

    // Parses, then describes the value with a small script printer ("<fail>" on failure).
    std::string FromJson(const std::string& json)
    {
        lua_settop(L, 0);
        ScriptJsonReader reader(L);
        if (!reader.Read(String(json)))
        {
            lua_settop(L, 0);
            return "<fail>";
        }
        // luaL_dostring passes no arguments to its chunk, so the value reaches the printer through
        // a global. Setting the global also pops the value.
        lua_setglobal(L, "parsed");
        // Keys are sorted by their text because pairs promises no order, and each is shown with
        // its type, so the number 12 and the string "12" stay distinguishable. Userdata is shown
        // by its type name alone, as tostring could give an address that differs between runs.
        EXPECT_EQ(luaL_dostring(L, R"(
            local function show(v)
              if type(v) ~= 'table' then
                if type(v) == 'userdata' then return 'userdata' end
                return tostring(v)
              end
              local keys = {}
              for k in pairs(v) do keys[#keys + 1] = k end
              table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
              local parts = {}
              for _, k in ipairs(keys) do parts[#parts + 1] = type(k) .. ':' .. tostring(k) .. '=' .. show(v[k]) end
              return '{' .. table.concat(parts, ',') .. '}'
            end
            return show(parsed))"),
                  LUA_OK);
        // The text belongs to Lua and may be collected once it is off the stack, so it is copied
        // before the stack is cleared.
        const std::string text = lua_tostring(L, -1);
        lua_settop(L, 0);
        return text;
    }

    lua_State* L = nullptr;
};

TEST_F(ScriptJsonTest, ValuesBecomeJson)
{
    struct Case
    {
        const char* mExpression;
        const char* mJson;
    };
    // A table with keys 1 to n becomes an array, and so does an empty one; a further key, or a
    // start at 2, makes it an object with its number keys written as text. A boolean key makes the
    // whole result empty. Numbers keep six significant digits, so 1234567 is rounded. A table met
    // a second time becomes null, be it its own parent or a sibling: {s, s} gives [[],null].
    const Case cases[] = {
        {"{1, 2, 3}", "[1,2,3]"},
        {"{}", "[]"},
        {"0.1", "0.1"},
        {"1234567", "1.23457e+06"},
        {"true", "true"},
        {"nil", "null"},
        {"'a\"b'", "\"a\\\"b\""},
        {"{[1] = 1, x = 2}", "{\"1\":1,\"x\":2}"},
        {"{[2] = 1}", "{\"2\":1}"},
        {"{[true] = 1}", ""},
        {"print", "null"},
        {"(function() local t = {} t[1] = t return t end)()", "[null]"},
        {"(function() local s = {} return {s, s} end)()", "[[],null]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToJson(c.mExpression), c.mJson) << c.mExpression;
    // The walk order of two string keys is not fixed, so both orders are accepted.
    const std::string object = ToJson("{a = 1, b = 'x'}");
    EXPECT_TRUE(object == "{\"a\":1,\"b\":\"x\"}" || object == "{\"b\":\"x\",\"a\":1}") << object;
}

TEST_F(ScriptJsonTest, JsonBecomesValues)
{
    struct Case
    {
        const char* mJson;
        const char* mShown;
    };
    // A null element takes no index: in [1, null, 2] the 2 lands at index 2. A member name made of
    // decimal digits becomes a number key, and the empty name becomes 0. "#symbol:" with sixteen
    // hex digits becomes userdata, while "#symbol:xyz" stays a string. Comments are accepted; a
    // second root value and invalid UTF-8 are not.
    const Case cases[] = {
        {"[1, null, 2]", "{number:1=1,number:2=2}"},
        {"{\"12\": true, \"\": 1, \"a\": \"b\"}", "{number:0=1,number:12=true,string:a=b}"},
        {"\"#symbol:xyz\"", "#symbol:xyz"},
        {"\"#symbol:0000000000000010\"", "userdata"},
        {"10000000000", "10000000000"},
        {"/* note */ [2.5]", "{number:1=2.5}"},
        {"{\"a\":", "<fail>"},
        {"", "<fail>"},
        {"[1] [2]", "<fail>"},
        {"\"\xff\xfe\"", "<fail>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromJson(c.mJson), c.mShown) << c.mJson;
}

// Containers larger than the reader's batch keep every value, in order; a repeated member keeps
// its last value even when the first one went into the table in an earlier batch.
TEST_F(ScriptJsonTest, LargeContainersKeepEveryValueInOrder)
{
    // Ten nulls follow the multiples of 1000. As nulls take no index, element i must still equal
    // i, and the closing ["last"] must land at 10001.
    std::string array = "[";
    for (int i = 1; i <= 10000; ++i)
        array += std::to_string(i) + (i % 1000 == 0 ? ",null," : ",");
    array += "[\"last\"]]";
    lua_settop(L, 0);
    ScriptJsonReader reader(L);
    ASSERT_TRUE(reader.Read(String(array))) << reader.GetErrorText().c_str();
    lua_setglobal(L, "parsed");
    // The chunk returns a text that names the first mismatch, so the string comparison below shows
    // what went wrong and not just that something did.
    ASSERT_EQ(luaL_dostring(L, R"(
        if #parsed ~= 10001 then return 'length ' .. #parsed end
        for i = 1, 10000 do if parsed[i] ~= i then return 'element ' .. i end end
        return parsed[10001][1])"),
              LUA_OK);
    EXPECT_STREQ(lua_tostring(L, -1), "last");
    lua_settop(L, 0);

    std::string object = "{";
    for (int i = 0; i < 5000; ++i)
        object += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // The names k0 to k4999 make 5000 members; the second k0 replaces a value and "7" adds a
    // number key, which gives the 5001 counted below.
    object += "\"k0\":-1,\"7\":{}}";
    // The same reader takes a second text here, so nothing from the large array may leak into this
    // result.
    ASSERT_TRUE(reader.Read(String(object))) << reader.GetErrorText().c_str();
    lua_setglobal(L, "parsed");
    ASSERT_EQ(luaL_dostring(L, R"(
        local n = 0
        for k, v in pairs(parsed) do n = n + 1 end
        if n ~= 5001 then return 'members ' .. n end
        for i = 1, 4999 do if parsed['k' .. i] ~= i then return 'member ' .. i end end
        if type(parsed[7]) ~= 'table' then return 'numeric name' end
        return tostring(parsed.k0))"),
              LUA_OK);
    EXPECT_STREQ(lua_tostring(L, -1), "-1");
    lua_settop(L, 0);
}

TEST_F(ScriptJsonTest, AFailedParseNamesTheFault)
{
    lua_settop(L, 0);
    ScriptJsonReader reader(L);
    EXPECT_FALSE(reader.Read(String("{\"a\": [1, 2}")));
    // Just the presence of a message is checked here; the exact wordings are covered by the table
    // in the next test.
    EXPECT_FALSE(reader.GetErrorText().empty());
    lua_settop(L, 0);
    EXPECT_FALSE(reader.Read(String(std::string(300, '['))));
    EXPECT_STREQ(reader.GetErrorText().c_str(), "nesting deeper than 200 levels");
    lua_settop(L, 0);
    // The reader must work again after two failures. A null root still pushes one value, and the
    // stack height of 1 tells a pushed nil from nothing pushed.
    ASSERT_TRUE(reader.Read(String("null")));
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, 0);
}

// The reader's error text is the parser's message with its place; a zero byte ends the text.
TEST_F(ScriptJsonTest, MalformedTextsNameTheirFaultAndPlace)
{
    struct Case
    {
        // Held with its length, because some texts have a zero byte in the middle, where a plain C
        // string would end.
        std::string mJson;
        const char* mError; // empty: the text reads
    };
    // Places count bytes from 0: in "[1,]" the fault is the bracket at byte 3, and an unclosed
    // string is reported at the end of the text. A bad escape is placed at its backslash, and a
    // bad surrogate pair at its first half. The lengths 7, 5 and 6 count the embedded zero; text
    // after a zero is ignored, so "[1]" followed by a zero and "x" reads. 300 braces fail at byte
    // 1, where a name is due, before depth matters.
    const Case cases[] = {
        {"", "The document is empty. (at byte 0)"},
        {"   ", "The document is empty. (at byte 3)"},
        {"nul", "Invalid value. (at byte 3)"},
        {"[1,]", "Invalid value. (at byte 3)"},
        {"{\"a\" 1}", "Missing a colon after a name of object member. (at byte 5)"},
        {"{\"a\":1,}", "Missing a name for object member. (at byte 7)"},
        {"{1:2}", "Missing a name for object member. (at byte 1)"},
        {"\"abc", "Missing a closing quotation mark in string. (at byte 4)"},
        {"\"\\x\"", "Invalid escape character in string. (at byte 1)"},
        {"\"a\x01\"", "Invalid escape character in string. (at byte 2)"},
        {"\"\\u12\"", "Incorrect hex digit after \\u escape in string. (at byte 1)"},
        {"\"\\uD800\\u0041\"", "The surrogate pair in string is invalid. (at byte 1)"},
        {"[1e999]", ""}, // infinity
        // A number beyond the bulk parser's range: the other parser reads the text, with its text.
        {"[1e999,]", "parse error: unallowed token at this point in JSON text\n"
                     "                                [1e999,]\n"
                     "                     (right here) ------^\n"},
        {"[01]", "Missing a comma or ']' after an array element. (at byte 2)"},
        {"[1.]", "Miss fraction part in number. (at byte 3)"},
        {"[1e]", "Miss exponent in number. (at byte 3)"},
        {"[true false]", "Missing a comma or ']' after an array element. (at byte 6)"},
        {"{\"a\":1}x", "The document root must not be followed by other values. (at byte 7)"},
        {"\xef\xbb\xbf[1]", "Invalid value. (at byte 0)"},
        {"\"\xff\"", "Invalid encoding in string. (at byte 1)"},
        {"\"\xe2\x82\"", "Invalid encoding in string. (at byte 1)"},
        {"[\"\xc3\xa9\", 1", "Missing a comma or ']' after an array element. (at byte 8)"},
        {"/* [1]", "Unspecific syntax error. (at byte 6)"},
        {"[1] /", "Unspecific syntax error. (at byte 5)"},
        {std::string("[\"a\0b\"]", 7), "Missing a closing quotation mark in string. (at byte 3)"},
        {std::string("[1,\0]", 5), "Invalid value. (at byte 3)"},
        {std::string("[1]\0 x", 6), ""},
        {"/* x */ [1] // y", ""},
        {"\t[\"x\\n\\\"\"]\n ", ""},
        {std::string(201, '['), "nesting deeper than 200 levels"},
        {std::string(300, '{'), "Missing a name for object member. (at byte 1)"},
    };
    for (const Case& c : cases)
    {
        lua_settop(L, 0);
        // A new reader for each case keeps an earlier error text from being taken for this one's.
        ScriptJsonReader reader(L);
        const bool ok = reader.Read(String(c.mJson.data(), c.mJson.size()));
        EXPECT_EQ(ok, c.mError[0] == '\0') << c.mJson;
        // This also runs for the texts that read, and then requires the error text to be empty.
        EXPECT_STREQ(reader.GetErrorText().c_str(), c.mError) << c.mJson;
    }
    lua_settop(L, 0);
}

// An object's members walk in the order of a table made at its member count with the members
// stored in text order, as a table constructor makes it (the order itself changes from run to
// run with the script library's string hashing).
TEST_F(ScriptJsonTest, MembersWalkInTheOrderOfAConstructedTable)
{
    struct Case
    {
        const char* mJson;
        const char* mConstructor;
    };
    // Lua rounds a table's hash part up to a power of two, so six members get 8 nodes and eleven
    // get 16. The last pair also needs the names "12" and "" stored as the numbers 12 and 0, since
    // another key type would hash to another place.
    const Case cases[] = {
        {"{\"name\":\"item1\",\"count\":7,\"ratio\":1.25,\"done\":true,\"tags\":[\"a\"],\"nested\":{\"x\":1}}",
         "{name='item1', count=7, ratio=1.25, done=true, tags={'a'}, nested={x=1}}"},
        {"{\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,\"k8\":8,\"k9\":9,\"k10\":10,\"k11\":11}",
         "{k1=1, k2=2, k3=3, k4=4, k5=5, k6=6, k7=7, k8=8, k9=9, k10=10, k11=11}"},
        {"{\"b\":1,\"a\":2,\"12\":4,\"\":5,\"q\":[],\"r\":{}}", "{b=1, a=2, [12]=4, [0]=5, q={}, r={}}"},
    };
    // The chunk takes the table as its argument and lists the members in the order pairs gives
    // them, without sorting, because that order is what is tested. Nested tables print as T, as
    // their addresses differ between the two tables.
    const char* walk = "local s = {} for k, v in pairs(...) do s[#s + 1] = tostring(k) .. '=' .. "
                       "(type(v) == 'table' and 'T' or tostring(v)) end return table.concat(s, ',')";
    for (const Case& c : cases)
    {
        lua_settop(L, 0);
        // lua_pcall expects the function below its argument, so the chunk is loaded before the
        // reader pushes its value.
        ASSERT_EQ(luaL_loadstring(L, walk), LUA_OK);
        ScriptJsonReader reader(L);
        ASSERT_TRUE(reader.Read(String(c.mJson))) << c.mJson;
        ASSERT_EQ(lua_pcall(L, 1, 1, 0), LUA_OK);
        const std::string parsed = lua_tostring(L, -1);
        ASSERT_EQ(luaL_loadstring(L, walk), LUA_OK);
        // The reference is built in the same state as the parsed table. The names then hash alike
        // in both, and the two orders can be compared.
        ASSERT_EQ(luaL_dostring(L, (std::string("return ") + c.mConstructor).c_str()), LUA_OK);
        ASSERT_EQ(lua_pcall(L, 1, 1, 0), LUA_OK);
        EXPECT_EQ(parsed, lua_tostring(L, -1)) << c.mJson;
    }
    lua_settop(L, 0);
}

// String values that repeat, collide in the reader's text cache or are too long for it all
// come back as they stand.
TEST_F(ScriptJsonTest, RepeatedAndCollidingStringsReadBack)
{
    std::string json = "[";
    std::string expected;
    // The list has immediate and later repeats, short names that differ by a character or two, an
    // empty text, texts of 22 and 23 characters, and "#symbol" texts that must remain strings.
    const char* texts[] = {"a", "b", "a", "a", "item1", "item1", "item2", "mettl", "matl", "" ,
                           "0123456789012345678901", "01234567890123456789012", "01234567890123456789012",
                           "#symbol:zz", "#symbol", "a", "b"};
    // Three rounds of 17 texts give 51 elements, so in the later rounds every text comes back
    // after the others have been read.
    for (int round = 0; round < 3; ++round)
        for (const char* t : texts)
        {
            // The comma is left out while json holds nothing but the opening bracket.
            json += std::string(json.size() > 1 ? "," : "") + "\"" + t + "\"";
            // No text contains the separator, so a lost empty string or characters moved between
            // neighbours change the joined result.
            expected += std::string(t) + "|";
        }
    json += "]";
    lua_settop(L, 0);
    ScriptJsonReader reader(L);
    ASSERT_TRUE(reader.Read(String(json))) << reader.GetErrorText().c_str();
    lua_setglobal(L, "parsed");
    ASSERT_EQ(luaL_dostring(L, "local s = '' for i = 1, #parsed do s = s .. parsed[i] .. '|' end return s"), LUA_OK);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), expected);
    lua_settop(L, 0);
}

// The plain reader takes the usual texts itself and leaves the rest to the full parser: over
// generated texts, well-formed and damaged, both give the same outcome, error text, values
// (numbers to the bit, the sign of zero included) and walk order.
TEST_F(ScriptJsonTest, PlainAndFullReadersAgree)
{
    // The fixed seed yields the same texts on every run, so a disagreement can be reproduced.
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped. The result lies in 0 to n - 1, and n must not be 0.
        return (seed >> 8) % n;
    };
    // Ten names for up to six members make repeated names within one object common.
    const char* keys[] = {"\"a\"", "\"b\"", "\"name\"", "\"12\"", "\"\"", "\"0x\"", "\"tab\\tkey\"", "\"7\"",
                          "\"k\\\"q\"", "\"long_member_name_beyond_cache\""};
    // Many of these sit at an edge: both spellings of negative zero, integers just inside and
    // outside 32 bits, digits beyond a double's precision, 1e400 past its range, and -1e-400,
    // which underflows to negative zero.
    const char* scalars[] = {"0", "-0", "1", "-1", "0.5", "-0.0", "1234567", "0.1", "3.14159", "123456789012345",
                             "1234567890123456", "99999999999999999999", "1e5", "2.5E-3", "-1e-400", "1e308", "1e400",
                             "0.000001", "4294967295", "4294967296", "-2147483649", "true", "false", "null",
                             "\"\"", "\"x\"", "\"a\\/b\"", "\"\\n\\r\\b\\f\"", "\"\\u0041\"", "\"#symbol:00000000000000FF\"",
                             "\"#symbol:zz\"", "\"item\"", "\"item\""};
    // The generator calls itself for nested values, so it is held in a std::function that its own
    // body can name.
    std::function<void(std::string&, int)> value = [&](std::string& out, int depth) {
        // Picks 0 to 5 give a scalar, 6 and 7 an object, 8 and 9 an array. Below depth 4 only 0 to
        // 5 can come up, which ends the recursion after at most five nested containers.
        const uint32_t pick = next(depth > 4 ? 6 : 10);
        if (pick < 6)
        {
            out += scalars[next(sizeof scalars / sizeof *scalars)];
            return;
        }
        const bool object = pick < 8;
        out += object ? "{" : "[";
        const uint32_t count = next(7);
        for (uint32_t i = 0; i < count; ++i)
        {
            out += i ? (next(5) ? "," : " ,\n ") : "";
            if (object)
                out += std::string(keys[next(sizeof keys / sizeof *keys)]) + (next(4) ? ":" : " : ");
            value(out, depth + 1);
        }
        out += object ? "}" : "]";
    };
    const char* walk = R"(
        local function show(v)
          if type(v) == 'userdata' then return 'userdata' end
          if type(v) ~= 'table' then return type(v) .. ':' .. tostring(v) end
          local parts = {}
          for k, x in pairs(v) do parts[#parts + 1] = tostring(k) .. '=' .. show(x) end
          return '{' .. table.concat(parts, ',') .. '}'
        end
        return show(...))";
    auto read = [&](const std::string& json, bool plain) {
        // The switch belongs to the class and not to one reader, so it is set back right after the
        // read, before either return, and later reads are unaffected.
        ScriptJsonReader::SetPlainReaderAllowed(plain);
        lua_settop(L, 0);
        EXPECT_EQ(luaL_loadstring(L, walk), LUA_OK);
        ScriptJsonReader reader(L);
        const bool ok = reader.Read(String(json.data(), json.size()));
        ScriptJsonReader::SetPlainReaderAllowed(true);
        // The message is part of the result, so two failures agree only if their error texts do.
        if (!ok)
            return std::string("<fail> ") + reader.GetErrorText().c_str();
        // The stack must hold exactly the chunk and one value, or the call below would take the
        // wrong slots.
        EXPECT_EQ(lua_gettop(L), 2);
        EXPECT_EQ(lua_pcall(L, 1, 1, 0), LUA_OK);
        const std::string shown = lua_tostring(L, -1);
        lua_settop(L, 0);
        return shown;
    };
    int failures = 0;
    for (int round = 0; round < 1500; ++round)
    {
        std::string json;
        value(json, 0);
        // The rounds cycle through three treatments: text as generated, text cut to a random
        // prefix, and text with one byte replaced. The + 1 lets the prefix be the whole text and
        // keeps the argument of next above 0.
        if (round % 3 == 1)
            json = json.substr(0, next(uint32_t(json.size()) + 1));
        else if (round % 3 == 2 && !json.empty())
            json[next(uint32_t(json.size()))] = "\",:[]{}0e.- \\x"[next(14)];
        const std::string plain = read(json, true);
        const std::string full = read(json, false);
        EXPECT_EQ(plain, full) << json;
        // A shown value starts with a type name or a brace, so this prefix marks failures alone.
        failures += plain.rfind("<fail>", 0) == 0;
        // Stops at the first disagreement, so one cause does not fill the log with repeats.
        if (::testing::Test::HasFailure())
            break;
    }
    // Both kinds of text were met.
    EXPECT_GT(failures, 100);
    EXPECT_LT(failures, 1400);
}

// Every object reads as the table made at its member count (at most 2048, as the reader's first
// batch) with the members stored in text order: the same node count and store order give the
// same walk, whatever the objects read before at the same place had (the reader makes each
// map's table for the count the last map of its place had and makes it again when that was
// another size).
TEST_F(ScriptJsonTest, ObjectsWalkAsTablesMadeAtTheirCount)
{
    uint32_t seed = 777;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    struct Member
    {
        std::string mName;
        int mValue; // < 0: null
    };
    // Reference: a table made at the member count (2048 at most) with every member stored in text order.
    auto pushReference = [this](const std::vector<Member>& members) {
        // Nulls are not counted, but repeated names are: a:1, a:2, b:null counts 2 and stores one
        // key. The count sets the node count and with it the walk order.
        int count = 0;
        for (const Member& m : members)
            count += m.mValue >= 0;
        lua_createtable(L, 0, count < 2048 ? count : 2048);
        for (const Member& m : members)
        {
            if (m.mValue < 0)
                continue;
            uint64_t number = 0;
            // Names that read as decimals become integer keys, and the empty name reads as 0. The
            // casts keep the low 32 bits as a signed value, so 4294967295 would become -1.
            if (ParseUnsigned(number, m.mName.data(), m.mName.size(), 10))
                lua_pushinteger(L, lua_Integer(int32_t(uint32_t(number))));
            else
                lua_pushlstring(L, m.mName.data(), m.mName.size());
            lua_pushinteger(L, m.mValue);
            lua_rawset(L, -3);
        }
    };
    auto walk = [this](int index) {
        // The pushes below would shift a relative index, so it is made absolute first.
        index = lua_absindex(L, index);
        std::string keys;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            lua_pop(L, 1);
            // lua_tostring changes a number into a string in place, which would confuse the next
            // lua_next call. It therefore works on a copy, and the original key stays on the
            // stack.
            lua_pushvalue(L, -1);
            keys += std::string(lua_tostring(L, -1)) + ",";
            lua_pop(L, 1);
        }
        return keys;
    };
    auto makeMembers = [&](uint32_t count) {
        std::vector<Member> members;
        for (uint32_t i = 0; i < count; ++i)
        {
            // One name in ten is a number below 20 and one in ten is empty; the rest draw from
            // count + 3 names, so repeats are frequent. About one value in eight is null.
            const uint32_t kind = next(10);
            std::string name = kind == 0   ? std::to_string(next(20))
                               : kind == 1 ? std::string()
                                           : "m" + std::to_string(next(count + 3));
            members.push_back({name, next(8) == 0 ? -1 : int(next(1000))});
        }
        return members;
    };
    auto text = [](const std::vector<Member>& members, const std::string& tail) {
        std::string out = "{";
        // Each member ends with a comma, so the tail must supply a last member. Passing another
        // object's text in the tail nests it.
        for (const Member& m : members)
            out += "\"" + m.mName + "\":" + (m.mValue < 0 ? std::string("null") : std::to_string(m.mValue)) + ",";
        out += tail + "}";
        return out;
    };

    // Arrays of objects whose sizes mostly repeat, with a nested object under one name.
    for (int round = 0; round < 20; ++round)
    {
        std::vector<std::vector<Member>> outer;
        std::vector<std::vector<Member>> inner;
        std::string json = "[";
        const uint32_t usual = next(12);
        for (int i = 0; i < 40; ++i)
        {
            // Three objects in four have the round's usual size and the rest have 0 to 39 members,
            // so equal neighbours and sudden changes of size both occur.
            outer.push_back(makeMembers(next(4) ? usual : next(40)));
            inner.push_back(makeMembers(next(3) ? 3 : next(20)));
            json += std::string(i ? "," : "") + text(outer.back(), "\"sub\":" + text(inner.back(), "\"x\":1"));
        }
        json += "]";
        lua_settop(L, 0);
        ScriptJsonReader reader(L);
        ASSERT_TRUE(reader.Read(String(json))) << reader.GetErrorText().c_str();
        for (int i = 0; i < 40; ++i)
        {
            // The reference needs the members that the tails added. The walk lists keys alone, so
            // 0 can stand for the nested object, but a negative value would be skipped as null.
            outer[size_t(i)].push_back({"sub", 0});
            inner[size_t(i)].push_back({"x", 1});
            lua_rawgeti(L, 1, i + 1);
            const std::string parsed = walk(-1);
            lua_getfield(L, -1, "sub");
            const std::string parsedInner = walk(-1);
            lua_settop(L, 1);
            pushReference(outer[size_t(i)]);
            const std::string expected = walk(-1);
            pushReference(inner[size_t(i)]);
            const std::string expectedInner = walk(-1);
            lua_settop(L, 1);
            EXPECT_EQ(parsed, expected) << "round " << round << " object " << i;
            EXPECT_EQ(parsedInner, expectedInner) << "round " << round << " object " << i;
        }
    }

    // Objects past the first batch, after a small one at the same place and after each other.
    for (uint32_t count : {2047u, 2049u, 2600u, 5000u, 4097u, 10u})
    {
        const std::vector<Member> small = makeMembers(5);
        // Nulls drop out of the count, so 2049 leaves roughly 1790 members and 2600 roughly 2275,
        // on either side of the 2048 limit.
        const std::vector<Member> big = makeMembers(count);
        const std::string json = "[" + text(small, "\"z\":0") + "," + text(big, "\"z\":0") + "]";
        lua_settop(L, 0);
        ScriptJsonReader reader(L);
        ASSERT_TRUE(reader.Read(String(json))) << reader.GetErrorText().c_str();
        std::vector<Member> expectedBig = big;
        expectedBig.push_back({"z", 0});
        lua_rawgeti(L, 1, 2);
        const std::string parsed = walk(-1);
        pushReference(expectedBig);
        EXPECT_EQ(parsed, walk(-1)) << count;
        lua_settop(L, 0);
    }
}

TEST_F(ScriptJsonTest, DeepNestingFailsInsteadOfOverflowing)
{
    // The brackets are balanced, so depth is the one possible cause of failure; 200 levels still
    // read and 201 do not.
    const std::string deep = std::string(201, '[') + std::string(201, ']');
    EXPECT_EQ(FromJson(deep), "<fail>");
    const std::string fine = std::string(200, '[') + std::string(200, ']');
    EXPECT_NE(FromJson(fine), "<fail>");
    // The loop wraps an empty table 300 times, which makes 301 levels. The writer answers with an
    // empty text.
    ASSERT_EQ(luaL_dostring(L, "local t = {} for i = 1, 300 do t = {t} end deep = t"), LUA_OK);
    lua_getglobal(L, "deep");
    ScriptJsonWriter writer;
    EXPECT_EQ(std::string(writer.Write(L, -1).c_str()), "");
    lua_settop(L, 0);
}

TEST_F(ScriptJsonTest, SymbolsTravelAsText)
{
    ScriptManager::PushSymbol(L, Symbol(uint64_t(16)));
    ScriptJsonWriter writer;
    const String text = writer.Write(L, -1);
    // The value 16 is written as sixteen hex digits with leading zeros, the form that the reader
    // turns back into a symbol.
    EXPECT_EQ(std::string(text.c_str()), "\"#symbol:0000000000000010\"");
    lua_settop(L, 0);
    ScriptJsonReader reader(L);
    ASSERT_TRUE(reader.Read(text));
    EXPECT_TRUE(ScriptManager::IsSymbol(L, -1));
    EXPECT_EQ(ScriptManager::ToSymbol(L, -1).GetCRC(), 16u);
    lua_settop(L, 0);
}

TEST(ParseUnsignedText, Bases)
{
    struct Case
    {
        const char* mText;
        int mBase;
        bool mOk;
        uint64_t mValue;
    };
    // An empty text succeeds with 0, which is how an empty member name becomes key 0. Hex digits
    // count in either case; a sign or a digit outside the base is refused. Sixteen F digits fill
    // all 64 bits.
    const Case cases[] = {{"", 10, true, 0}, {"12", 10, true, 12}, {"ff", 16, true, 255}, {"1g", 16, false, 0},
                          {"-1", 10, false, 0}, {"9", 8, false, 0}, {"FFFFFFFFFFFFFFFF", 16, true, ~0ull}};
    for (const Case& c : cases)
    {
        uint64_t value = 0;
        EXPECT_EQ(ParseUnsigned(value, c.mText, std::strlen(c.mText), c.mBase), c.mOk) << c.mText;
        // The value is compared on success alone; what a refused text leaves in it is not part of
        // the test.
        if (c.mOk)
        {
            EXPECT_EQ(value, c.mValue) << c.mText;
        }
    }
}

} // namespace
