/*
 * Checks the script layer end to end: a fixture opens a fresh Lua state before a test and shuts it
 * down afterwards, and the tests drive it through the static ScriptManager functions. Script files
 * come from the in-memory Files() map through an injected opener, so a test stores bytes under a
 * name, usually enciphered first, and then loads or runs that name. Most checks run a small chunk
 * with Eval and compare the text it gives back; others read the Lua stack directly and then
 * rebalance it. The state, the file map, the script arena and the console are shared by the whole
 * process, so a test that restarts the state has to fetch L again and one that creates a console
 * has to destroy it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/FunctionBase.h"
#include "core/Heap.h"
#include "core/XorShift128.h"
#include "resources/PropertySet.h"
#include "script/ScriptHeap.h"
#include "ScriptTestUtil.h"

using namespace scripttest;

namespace {

// The manager is static, so the fixture holds no manager object, only a cached pointer to the open
// state. Anything a test changes beyond the state, such as the preference source or the console,
// is not reset by TearDown and has to be undone in the test itself.
class ScriptManagerTest : public ::testing::Test
{
protected:
    // The files are emptied and the opener installed before the state is made, so no script can be
    // looked up anywhere but in the map. A failed ASSERT here keeps the test body from running
    // with a null L.
    void SetUp() override
    {
        Files().clear();
        ScriptManager::SetFileOpener(OpenFile);
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
        ASSERT_NE(L, nullptr);
    }
    // The state is closed while the opener is still installed, because shutting down runs script
    // text. Only then are the opener and the files taken away.
    void TearDown() override
    {
        ScriptManager::Shutdown();
        ScriptManager::SetFileOpener(nullptr);
        Files().clear();
    }

    // An error raised by the chunk comes back as text as well, which is why tests for failures
    // search the result for part of a message instead of checking a status.
    std::string Eval(const std::string& chunk) { return scripttest::Eval(L, chunk); }

    // Joins the load status and the loaded value into one string, for example "7 Unencrypted:
    // x.lua". A successful load gives "0 function" followed by an address that differs from run to
    // run.
    std::string LoadMessage(const char* name)
    {
        const int status = ScriptManager::LoadScriptFile(L, name);
        std::string text = std::to_string(status) + " " + (luaL_tolstring(L, -1, nullptr));
        // Two values go: the one the load pushed and the text luaL_tolstring added above it. The
        // std::string made its own copy before this, since Lua may collect the text once it is off
        // the stack.
        lua_pop(L, 2);
        return text;
    }

    // This goes stale whenever Initialize, Shutdown or a project script run replaces the state.
    // Fetch it again with GetState before using it or calling Eval.
    lua_State* L = nullptr;
};

TEST_F(ScriptManagerTest, EncipheredProjectScriptRuns)
{
    Files()["_project.lua"] = EncipherText("projectValue = 40 + 2");
    EXPECT_TRUE(ScriptManager::RunScriptFile("_project.lua"));
    EXPECT_EQ(Eval("return projectValue"), "42");
    // After a successful run the name stays that of the script that ran; it is not put back to the
    // earlier one. A failed run behaves differently, as RunScriptFileDropsRuntimeErrors shows.
    EXPECT_STREQ(ScriptManager::GetCurrentScriptName().c_str(), "_project.lua");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ScriptManagerTest, EncipheredCompiledChunkRuns)
{
    Files()["c.lua"] = EncipherCompiled("compiledValue = 'yes'");
    EXPECT_TRUE(ScriptManager::RunScriptFile("c.lua"));
    EXPECT_EQ(Eval("return compiledValue"), "yes");
}

// Plain text, plain compiled code, a cut-off header and an empty file all get the same refusal,
// while a name the opener can't find gets its own message. A complete four-byte header with
// nothing after it is accepted and loads as an empty chunk.
TEST_F(ScriptManagerTest, RefusedFilesGiveStatusAndMessage)
{
    const std::string plain = "x = 1";
    Files()["x.lua"] = std::vector<uint8_t>(plain.begin(), plain.end());
    Files()["compiled.lua"] = Compile("x = 1");
    Files()["short.lua"] = {0x1B, 0x4C, 0x45};
    Files()["empty.lua"] = {};
    Files()["header.lua"] = {0x1B, 0x4C, 0x45, 0x6F};
    Files()["garbage.lua"] = {0x1B, 0x4C, 0x45, 0x6E, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const struct
    {
        const char* name;
        std::string expected;
    } cases[] = {
        {"x.lua", "7 Unencrypted: x.lua"},
        {"compiled.lua", "7 Unencrypted: compiled.lua"},
        {"short.lua", "7 Unencrypted: short.lua"},
        {"empty.lua", "7 Unencrypted: empty.lua"},
        {"missing.lua", "7 Couldn't read file: missing.lua"},
        {"header.lua", "0 function"},
    };
    for (const auto& c : cases)
    {
        std::string got = LoadMessage(c.name);
        // Only the first ten characters, the length of "0 function", are compared, because the
        // function's address follows them.
        if (c.expected == "0 function")
            got = got.substr(0, 10);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // A damaged compiled chunk is a load error, not a crash.
    EXPECT_NE(ScriptManager::LoadScriptFile(L, "garbage.lua"), LUA_OK);
    // A failed load still leaves its error value on the stack. Without this pop the check at the
    // end for an empty stack would fail whatever RunScriptFile did.
    lua_pop(L, 1);
    EXPECT_FALSE(ScriptManager::RunScriptFile("x.lua"));
    EXPECT_EQ(lua_gettop(L), 0);
}

// A compiled chunk that claims more constants than its bytes could hold is refused before the
// loader sizes them (it used to fill 256 MB of them before finding the chunk truncated); a whole
// chunk still loads.
TEST_F(ScriptManagerTest, ADamagedCompiledCountIsRefusedBeforeItIsSized)
{
    // The first 18 bytes of a real compile are reused so that the header matches the Lua this is
    // built with. A handwritten header could be refused for its own sake, and the constant count
    // would never be reached.
    const std::vector<uint8_t> header = Compile("return");
    ASSERT_GE(header.size(), 18u);
    std::vector<uint8_t> chunk(header.begin(), header.begin() + 18);
    // Writes the low byte first whatever the host order is: 0x01000000 becomes 00 00 00 01.
    const auto putInt = [&](uint32_t value) {
        for (int i = 0; i < 4; ++i)
            chunk.push_back(uint8_t(value >> (8 * i)));
    };
    putInt(0); // line defined
    putInt(0); // last line defined
    chunk.insert(chunk.end(), {0, 1, 2}); // parameters, vararg, stack size
    putInt(0); // no code
    putInt(0x01000000); // 16M constants (256 MB) and none of them there
    // Enciphering works in place and keeps the length, so the vector needs no extra room. It comes
    // last because the chunk is built from plain bytes.
    ScriptManager::EncipherScript(chunk.data(), chunk.size(), EngineCipher());
    Files()["damaged.lua"] = chunk;
    EXPECT_EQ(ScriptManager::LoadScriptFile(L, "damaged.lua"), LUA_ERRSYNTAX);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("damaged chunk"), std::string::npos);
    lua_pop(L, 1);
    // The counterpart to the damaged chunk: its loop, constants and concatenation give a compiled
    // function with real contents, so a count check that is too strict would show up here.
    Files()["whole.lua"] = EncipherCompiled("local t = {} for i = 1, 10 do t[i] = 'v' .. i end return t[10]");
    ASSERT_EQ(ScriptManager::LoadScriptFile(L, "whole.lua"), LUA_OK);
    lua_pop(L, 1);
    EXPECT_EQ(lua_gettop(L), 0);
}

// A compiled chunk naming more upvalues than it has (the loader would write the extra names past
// the upvalue vector) is refused as a damaged chunk; the same chunk unchanged loads.
TEST_F(ScriptManagerTest, ACompiledChunkNamingMoreUpvaluesThanItHasIsRefused)
{
    std::vector<uint8_t> chunk = Compile("return");
    // It ends with its upvalue names: a count of one, then "_ENV" as a sized string.
    const size_t tail = 4 + sizeof(size_t) + 5;
    // With an eight-byte size_t the tail is 4 + 8 + 5 = 17 bytes. This check and the next one
    // prove the layout before a byte is changed at an offset counted from the end.
    ASSERT_GT(chunk.size(), tail);
    // Five bytes are compared so that the terminating zero, which the stored string includes, is
    // covered too.
    ASSERT_EQ(std::memcmp(chunk.data() + chunk.size() - 5, "_ENV", 5), 0);
    std::vector<uint8_t> damaged = chunk;
    // Changes the low byte of the name count from 1 to 3. The function still has one upvalue, so
    // the count of names is now larger than what it names.
    damaged[damaged.size() - tail] = 3;
    // Two more names are added so that all three claimed by the count are really there. Otherwise
    // the chunk would simply end early and could be refused for being truncated instead.
    for (int extra = 0; extra < 2; ++extra)
    {
        // The stored length counts the terminating zero: "name" is 4 characters, so 5.
        const size_t length = 5;
        damaged.insert(damaged.end(), reinterpret_cast<const uint8_t*>(&length),
                       reinterpret_cast<const uint8_t*>(&length) + sizeof(length));
        damaged.insert(damaged.end(), {'n', 'a', 'm', 'e', 0});
    }
    // The loop goes over pointers, since a list of the vectors themselves would hold copies and
    // leave the originals plain. It runs after the edit because the offsets above apply to plain
    // bytes.
    for (auto* bytes : {&chunk, &damaged})
        ScriptManager::EncipherScript(bytes->data(), bytes->size(), EngineCipher());
    Files()["whole.lua"] = chunk;
    Files()["names.lua"] = damaged;
    EXPECT_EQ(ScriptManager::LoadScriptFile(L, "whole.lua"), LUA_OK);
    lua_pop(L, 1);
    EXPECT_EQ(ScriptManager::LoadScriptFile(L, "names.lua"), LUA_ERRSYNTAX);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("damaged chunk"), std::string::npos);
    lua_pop(L, 1);
}

TEST_F(ScriptManagerTest, SyntaxErrorBecomesRichError)
{
    std::string source;
    for (int i = 1; i < 12; ++i)
        source += "local a" + std::to_string(i) + " = 1\n";
    source += "x = = 2\n";
    // Names of every length: the error's position starts with the name (or "..." and its last
    // 116 characters past 120 with the "@"), which the rich error takes off.
    const std::string names[] = {"x.lua", std::string(75, 'n') + ".lua", std::string(115, 'm') + ".lua",
                                 std::string(116, 'k') + ".lua", std::string(140, 'l') + ".lua"};
    // The names of 119 and 120 characters stand on either side of the shortening limit: with the
    // "@" they make 120, which still fits, and 121, which does not. The full name has to come back
    // in both cases.
    for (const std::string& name : names)
    {
        Files()[name] = EncipherText(source);
        EXPECT_EQ(ScriptManager::LoadScriptFile(L, name.c_str()), LUA_ERRSYNTAX) << name;
        String message, file;
        int line = 0;
        ASSERT_TRUE(ScriptManager::ReadRichError(L, -1, message, file, line)) << name;
        // The file keeps its leading "@" and its full length even where Lua's own message held
        // only the shortened form.
        EXPECT_EQ(std::string(file.c_str()), "@" + name);
        EXPECT_EQ(line, 12) << name;
        EXPECT_STREQ(message.c_str(), "unexpected symbol near '='") << name;
        EXPECT_EQ(std::string(luaL_tolstring(L, -1, nullptr)), "@" + name + ":12: unexpected symbol near '='");
        // Removes the text made by luaL_tolstring and the error itself, so that index -1 means the
        // new error in the next round.
        lua_pop(L, 2);
    }
}

// A rich error is known by its metatable and not by its fields: a table with the right message,
// file and line but another metatable is turned down.
TEST_F(ScriptManagerTest, RichErrorNeedsItsOwnMetatable)
{
    ScriptManager::PushRichError(L, "m", "@n", 3);
    EXPECT_STREQ(luaL_tolstring(L, -1, nullptr), "@n:3: m");
    lua_pop(L, 2);

    ASSERT_EQ(luaL_dostring(L, "return setmetatable({message='m', file='@n', line=3}, {})"), LUA_OK);
    // These starting values show that a refused read leaves the outputs as they were, so a caller
    // may fill in defaults beforehand.
    String message("keep"), file("keep");
    int line = 99;
    EXPECT_FALSE(ScriptManager::ReadRichError(L, -1, message, file, line));
    lua_pushnumber(L, 5);
    EXPECT_FALSE(ScriptManager::ReadRichError(L, -1, message, file, line));
    EXPECT_STREQ(message.c_str(), "keep");
    EXPECT_EQ(line, 99);
    lua_settop(L, 0);
    // A value that is not a rich error formats empty texts and 0.
    lua_pushcfunction(L, ScriptManager::RichErrorToString);
    // The formatter is called here with a plain number, as can happen when a script gets hold of
    // it. It has to return text and not raise.
    lua_pushnumber(L, 1);
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), LUA_OK);
    EXPECT_STREQ(lua_tostring(L, -1), ":0: ");
    lua_settop(L, 0);
}

// The 21 characters of source become 25 bytes: 4 of header, 16 enciphered and the last 5 as they
// were. Leaving the tail plain is what lets the text keep its length.
TEST_F(ScriptManagerTest, CipherLeavesTailPlainAndRoundTrips)
{
    const std::string source = std::string(16, 'a') + "tail5";
    std::vector<uint8_t> bytes = EncipherText(source);
    ASSERT_EQ(bytes.size(), 4u + 16u + 5u);
    EXPECT_EQ(std::string(bytes.end() - 5, bytes.end()), "tail5");
    EXPECT_NE(std::string(bytes.begin() + 4, bytes.begin() + 20), std::string(16, 'a'));
    // Deciphering also works in place. The comparison after it starts at byte 4, so it says
    // nothing about what the header holds by then.
    ASSERT_TRUE(ScriptManager::DecipherScript(bytes.data(), bytes.size(), EngineCipher()));
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.end()), source);
    // Other first bytes are not a script.
    std::vector<uint8_t> other = {1, 2, 3, 4, 5};
    // Neither direction accepts bytes that lack a known script start; both report it with false.
    EXPECT_FALSE(ScriptManager::EncipherScript(other.data(), other.size(), EngineCipher()));
    EXPECT_FALSE(ScriptManager::DecipherScript(other.data(), other.size(), EngineCipher()));
}

// A stream that claims a size it could never supply.
class HugeStream : public DataStream
{
public:
    explicit HugeStream(uint64_t size) : DataStream(ResourceAddress(Symbol("huge"), eResourceScheme_Memory)), mSize(size) {}
    // Every read fails, so the claimed size is the only thing a loader can learn from this stream.
    // That makes one class serve for both the oversized and the unreadable file.
    bool DoRead(DataStreamOp&) override { return false; }
    bool DoWrite(DataStreamOp&) override { return false; }
    void GetInfo(DataStreamInfo& info, uint32_t) override { info.mSize = mSize; }
    uint64_t mSize;
};

Ptr<DataStream> OpenHuge(const char*)
{
    // 0x140000000 is 5 GB and needs more than 32 bits. Cut to 32 bits it would still read as 1 GB,
    // so a loader that narrowed the size would ask for far more than the test allows.
    return Ptr<DataStream>(new HugeStream(0x140000000ull));
}

Ptr<DataStream> OpenShortRead(const char*)
{
    // 64 bytes is a size any loader would accept, so here the refusal has to come from the failed
    // read and not from a size limit.
    return Ptr<DataStream>(new HugeStream(64));
}

TEST_F(ScriptManagerTest, HugeOrUnreadableFileIsRefused)
{
    const uint64_t before = Heap::GetTotalAllocated();
    ScriptManager::SetFileOpener(OpenHuge);
    EXPECT_EQ(LoadMessage("big.lua"), "7 Couldn't read file: big.lua");
    // The limit is 64 MB above the earlier total. It leaves room for small allocations during the
    // load while catching a buffer sized from the stream's claim.
    EXPECT_LT(Heap::GetTotalAllocated(), before + 0x4000000);
    ScriptManager::SetFileOpener(OpenShortRead);
    EXPECT_EQ(LoadMessage("bad.lua"), "7 Couldn't read file: bad.lua");
}

// The state differs from stock Lua: error() returns and the chunk goes on, so n reaches 1, and
// print gives back no values. Names from older Lua versions are the same functions as their newer
// counterparts.
TEST_F(ScriptManagerTest, ReplacedStandardFunctions)
{
    EXPECT_EQ(Eval("local n = 0 error('boom') n = n + 1 return n"), "1");
    EXPECT_EQ(Eval("return select('#', print('x'))"), "0");
    EXPECT_EQ(Eval("return debug.traceback()"), "");
    EXPECT_EQ(Eval("return string.gfind == string.gmatch and math.mod == math.fmod and unpack == table.unpack"
                   " and loadstring == load"),
              "true");
    EXPECT_EQ(Eval("return math.log10(1000)"), "3");
    EXPECT_EQ(Eval("return _krbCollectGlobals"), "true");
    // The call turns the flag off for the rest of this state, which is why the value at start-up
    // is read first.
    EXPECT_EQ(Eval("krSetErrorOnGlobalCreation() return _krbCollectGlobals"), "false");
    EXPECT_EQ(Eval("return loaded"), "false");
    EXPECT_EQ(Eval("return sceneOpenedFromTool"), "false");
}

// All draws come from one sequence, so the exact checks set the seed in the same chunk in which
// they draw. An engine generator made in its starting state supplies the expected numbers.
TEST_F(ScriptManagerTest, EngineRandomGenerator)
{
    // One argument means the range from 1 to it, so 0 asks for 1 to 0, which is empty.
    EXPECT_NE(Eval("return math.random(0)").find("interval is empty"), std::string::npos);
    EXPECT_NE(Eval("return math.random(5, 4)").find("interval is empty"), std::string::npos);
    EXPECT_NE(Eval("return math.random(1, 2, 3)").find("wrong number of arguments"), std::string::npos);
    EXPECT_EQ(Eval("return math.random(3, 3)"), "3");
    // This seed's first draw is 0xFFFFFFD1, which a float rounds up to 1: the result stays below 1.
    EXPECT_EQ(Eval("math.randomseed(225528080) local r = math.random() return r < 1 and r > 0.99"), "true");
    // The loop returns the first value out of range instead of "ok", so a failure prints the
    // number that broke the rule.
    EXPECT_EQ(Eval("for i = 1, 1000 do local r = math.random() if r < 0 or r >= 1 then return r end end return 'ok'"),
              "ok");
    EXPECT_EQ(Eval("for i = 1, 1000 do local r = math.random(6) if r < 1 or r > 6 or r % 1 ~= 0 then return r end "
                   "end return 'ok'"),
              "ok");
    // Seed 0 restores the start-up sequence; the first value of it is known.
    XorShift128 fresh;
    const uint32_t first = fresh.Next();
    // A bounded draw is the raw value modulo the size of the range, plus the lower end. A raw
    // value of 2500000 would give 500000 + 1 = 500001.
    EXPECT_EQ(Eval("math.randomseed(0) return math.random(1000000)"), std::to_string(first % 1000000u + 1u));
    EXPECT_EQ(Eval("math.randomseed(7) local a = math.random(1000) math.randomseed(7) return a == math.random(1000)"),
              "true");
    // The range of every int: the draw itself, put past the least int.
    const float whole = float(double(INT32_MIN) + double(first));
    // The full int range holds 2^32 values, a size that does not fit in 32 bits, so no modulo is
    // taken here. The expected value goes through float as the result does, and "%.14g" matches
    // how Lua writes numbers as text.
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%.14g", double(whole));
    EXPECT_EQ(Eval("math.randomseed(0) return math.random(-2147483648, 2147483647)"), expected);
    // A call that raises draws nothing from the sequence.
    for (const char* failing : {"math.random(0)", "math.random(5, 4)", "math.random(1, 2, 3)"})
    {
        // The failing call sits inside pcall between the seeding and the draw. If it had used up a
        // value, the draw would give the second number of the sequence and not the first.
        const std::string text = std::string("math.randomseed(0) pcall(function() ") + failing +
                                 " end) return math.random(1000000)";
        EXPECT_EQ(Eval(text), std::to_string(first % 1000000u + 1u)) << failing;
    }
}

TEST_F(ScriptManagerTest, RequireDofileAndLoadfileUseTheLoader)
{
    // The file is stored as "mod" because require passes the module name to the loader unchanged,
    // with no extension or path added. The chunk receives that name as its first argument.
    Files()["mod"] = EncipherText("return 'module ' .. ...");
    Files()["d.lua"] = EncipherText("return 1, 2, 3");
    Files()["env.lua"] = EncipherText("return x");
    EXPECT_EQ(Eval("return require('mod')"), "module mod");
    EXPECT_NE(Eval("return require('mod.lua')").find("Couldn't read file: mod.lua"), std::string::npos);
    EXPECT_EQ(Eval("return select('#', dofile('d.lua'))"), "3");
    EXPECT_NE(Eval("return dofile('nope.lua')").find("Couldn't read file: nope.lua"), std::string::npos);
    // Unlike dofile and require, loadfile does not raise on a missing file: it returns nil and the
    // message.
    EXPECT_EQ(Eval("local f, m = loadfile('nope.lua') return tostring(f) .. ' ' .. m"),
              "nil Couldn't read file: nope.lua");
    EXPECT_EQ(Eval("x = 5 return loadfile('env.lua')()"), "5");
    // The second argument becomes the environment of the chunk, so x is read from that table, and
    // the global x = 5 is not seen.
    EXPECT_EQ(Eval("return loadfile('env.lua', {x = 9})()"), "9");
    // An explicit nil is not the same as leaving the argument out: the chunk gets nil as its
    // environment, and reading x then raises.
    EXPECT_NE(Eval("x = 5 return loadfile('env.lua', nil)()").find("attempt to index"), std::string::npos);
}

// After a file runs, whatever the global OnSetupAgent holds is added to the list. b.lua does not
// define it, yet the function from a.lua is still there, so both entries refer to the same
// function.
TEST_F(ScriptManagerTest, AgentSetupCallbacksAreAppendedPerScriptFile)
{
    Files()["a.lua"] = EncipherText("function OnSetupAgent() end");
    Files()["b.lua"] = EncipherText("other = 1");
    ASSERT_TRUE(ScriptManager::RunScriptFile("a.lua"));
    ASSERT_TRUE(ScriptManager::RunScriptFile("b.lua"));
    int32_t count = 0;
    const int32_t* refs = ScriptManager::GetAgentSetupCallbacks(count);
    ASSERT_EQ(count, 2);
    lua_rawgeti(L, LUA_REGISTRYINDEX, refs[0]);
    lua_rawgeti(L, LUA_REGISTRYINDEX, refs[1]);
    EXPECT_TRUE(lua_isfunction(L, -1));
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 2);
    // Repeats are not merged, even for the same file and function: 2 entries and 10 more runs make
    // 12.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(ScriptManager::RunScriptFile("b.lua"));
    ScriptManager::GetAgentSetupCallbacks(count);
    EXPECT_EQ(count, 12);
    EXPECT_STREQ(ScriptManager::GetCurrentScriptName().c_str(), "b.lua");
}

// The file compiles and fails only when its second line runs. The error is taken off the stack,
// and the current script name is the one set before the run, not that of the failed file.
TEST_F(ScriptManagerTest, RunScriptFileDropsRuntimeErrors)
{
    ScriptManager::SetCurrentScriptName("");
    Files()["fail.lua"] = EncipherText("local t = nil\nreturn t.x");
    EXPECT_FALSE(ScriptManager::RunScriptFile("fail.lua"));
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_STREQ(ScriptManager::GetCurrentScriptName().c_str(), "");
}

TEST_F(ScriptManagerTest, InitializeTwiceStartsFresh)
{
    // Marks the first state with a global, so that reading nil later proves the state was replaced
    // and not reused.
    ASSERT_EQ(luaL_dostring(L, "leftover = 1"), LUA_OK);
    // The flag given here is what the next state shows to scripts as the global "loaded".
    ScriptManager::SetPendingScript("_boot.lua", true);
    ScriptManager::Initialize(false, false);
    // Only the flag was for this test: a pending name would restart the state at the next update.
    ScriptManager::SetPendingScript(String(), false);
    L = ScriptManager::GetState();
    EXPECT_EQ(Eval("return leftover"), "nil");
    EXPECT_EQ(Eval("return loaded"), "true");
    ScriptManager::Initialize(false, false);
    L = ScriptManager::GetState();
    EXPECT_EQ(Eval("return loaded"), "false");
    EXPECT_GE(ScriptManager::GetKeyRefX(), 1);
    lua_rawgeti(L, LUA_REGISTRYINDEX, ScriptManager::GetKeyRefZ());
    EXPECT_STREQ(lua_tostring(L, -1), "z");
    lua_pop(L, 1);
    ScriptManager::Shutdown();
    EXPECT_FALSE(ScriptManager::HasState());
    // Shutting down with no state open has to be harmless, since TearDown also shuts down whatever
    // a test did before.
    ScriptManager::Shutdown();
    ScriptManager::Initialize(false, false);
    L = ScriptManager::GetState();
}

// The shutdown runs the text "InputMapperDeactivateAll()" as scripts would: whatever the state
// holds under that name is called, a callable table too.
TEST_F(ScriptManagerTest, ShutdownCallsWhatTheStateHoldsAsTheDeactivation)
{
    // The counter is static because a lambda can only serve as a Lua C function if it captures
    // nothing. It is set to 0 separately so that repeating the test in one process starts from 0
    // again.
    static int sCalls = 0;
    sCalls = 0;
    lua_register(L, "Mark", [](lua_State*) {
        ++sCalls;
        return 0;
    });
    ASSERT_EQ(luaL_dostring(L, "InputMapperDeactivateAll = setmetatable({}, {__call = function() Mark() end})"), LUA_OK);
    // Initialize closes the open state first, and that is where the call happens. Mark belongs to
    // the old state only, so the new one adds nothing to the count.
    ScriptManager::Initialize(false, false);
    L = ScriptManager::GetState();
    EXPECT_EQ(sCalls, 1);
}

// The arena outlives an open state at exit only if the state marks it; a closed state does not.
TEST_F(ScriptManagerTest, OpenStateHoldsTheArena)
{
    EXPECT_TRUE(gScriptHeap.IsHeldByState());
    ScriptManager::Shutdown();
    EXPECT_FALSE(gScriptHeap.IsHeldByState());
    EXPECT_TRUE(gScriptHeap.IsInitialized()) << "the arena is kept for the next state";
    // Opening a state again has to set the mark again, although the arena itself was already
    // there.
    ScriptManager::Initialize(false, false);
    L = ScriptManager::GetState();
    EXPECT_TRUE(gScriptHeap.IsHeldByState());
}

TEST_F(ScriptManagerTest, AllocatorRoutesSmallBlocksToTheArena)
{
    // With no old block, the third argument is the kind of object and not a size, as in Lua's own
    // allocator interface.
    void* small = ScriptManager::Allocate(nullptr, nullptr, LUA_TTABLE, 100);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(gScriptHeap.Contains(small));
    std::memset(small, 0x5A, 100);
    const int32_t heapBefore = ScriptManager::GetHeapBytes();
    void* large = ScriptManager::Allocate(nullptr, small, 100, 10000);
    ASSERT_NE(large, nullptr);
    EXPECT_FALSE(gScriptHeap.Contains(large));
    // The count grows by more than the 10000 bytes asked for, so it includes what the heap adds to
    // a block.
    EXPECT_GT(ScriptManager::GetHeapBytes(), heapBefore + 10000);
    // Index 99 is the last byte of the old 100-byte block, which shows that the whole content
    // moved from the arena to the heap.
    EXPECT_EQ(static_cast<uint8_t*>(large)[99], 0x5A);
    void* back = ScriptManager::Allocate(nullptr, large, 10000, 50);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(gScriptHeap.Contains(back));
    // When a block shrinks, only the first 50 bytes are kept, so index 49 is the last one that can
    // be checked.
    EXPECT_EQ(static_cast<uint8_t*>(back)[49], 0x5A);
    // The count is back at its earlier value, so the heap block was released when its content
    // moved to the arena.
    EXPECT_EQ(ScriptManager::GetHeapBytes(), heapBefore);
    EXPECT_EQ(ScriptManager::Allocate(nullptr, back, 50, 50), back);
    // A new size of zero frees the block and gives null. The old size passed has to be the block's
    // current one.
    EXPECT_EQ(ScriptManager::Allocate(nullptr, back, 50, 0), nullptr);
}

TEST_F(ScriptManagerTest, FailedShrinkKeepsTheOldBlock)
{
    // A heap block shrunk to a size neither heap can supply stays where it is.
    void* large = ScriptManager::Allocate(nullptr, nullptr, LUA_TSTRING, 8192);
    ASSERT_NE(large, nullptr);
    std::memset(large, 0x11, 8192);
    // Fill the arena so a small request cannot be served there either.
    std::vector<void*> fillers;
    // Large blocks take up most of the arena quickly, and the 16-byte ones then use up the gaps,
    // until even a small request gets null.
    while (void* p = gScriptHeap.Allocate(60000))
        fillers.push_back(p);
    while (void* p = gScriptHeap.Allocate(16))
        fillers.push_back(p);
    void* shrunk = ScriptManager::Allocate(nullptr, large, 8192, 5000);
    EXPECT_NE(shrunk, nullptr);
    // The check is on the content and not on the address: the caller may get the same block or
    // another one, but the first 5000 bytes must be intact.
    EXPECT_EQ(static_cast<uint8_t*>(shrunk)[4999], 0x11);
    // The open state uses the same arena, so the room has to be given back before Lua needs it
    // again, at the latest when TearDown runs.
    for (void* p : fillers)
        gScriptHeap.Free(p);
    ScriptManager::Allocate(nullptr, shrunk, 5000, 0);
}

TEST_F(ScriptManagerTest, RegisteredNamesAreUniqueAndShadowNoStandardGlobal)
{
    // This second state has only the standard libraries. It shows which names Lua already uses,
    // which the engine's state no longer can once its own functions are in it.
    lua_State* bare = luaL_newstate();
    luaL_openlibs(bare);
    std::set<std::string> seen;
    const ScriptFunctionListSet lists = GetScriptFunctionLists();
    for (size_t i = 0; i < lists.mCount; ++i)
    {
        const ScriptFunctionList& list = *lists.mpLists[i];
        for (size_t j = 0; j < list.mCount; ++j)
        {
            const std::string name = list.mpFunctions[j].mpName;
            // The key includes the table name, so the same function name may appear in two tables
            // but not twice in one, nor twice among the globals.
            const std::string key = (list.mpTableName ? std::string(list.mpTableName) + "." : "") + name;
            EXPECT_TRUE(seen.insert(key).second) << key;
            if (list.mpTableName)
            {
                // The table has to exist in the bare state too: reading a field of nil here would
                // raise outside any protected call and end the process. A list meant for a new
                // table would need different handling.
                lua_getglobal(bare, list.mpTableName);
                lua_getfield(bare, -1, name.c_str());
                EXPECT_TRUE(lua_isnil(bare, -1)) << key;
                lua_pop(bare, 2);
                lua_getglobal(L, list.mpTableName);
                lua_getfield(L, -1, name.c_str());
                // Comparing the function pointer, not just testing that something is there, also
                // catches a later registration that replaced this one.
                EXPECT_EQ(lua_tocfunction(L, -1), list.mpFunctions[j].mpFunction) << key;
                lua_pop(L, 2);
            }
            else
            {
                lua_getglobal(bare, name.c_str());
                EXPECT_TRUE(lua_isnil(bare, -1)) << key;
                lua_pop(bare, 1);
                lua_getglobal(L, name.c_str());
                EXPECT_EQ(lua_tocfunction(L, -1), list.mpFunctions[j].mpFunction) << key;
                lua_pop(L, 1);
            }
        }
    }
    lua_close(bare);
    EXPECT_EQ(Eval("ScriptManagerSetCurrentScriptName('s.lua') return ScriptManagerGetCurrentScriptName()"), "s.lua");
    // The getter keeps its arguments: they come back before the name.
    EXPECT_EQ(Eval("return table.concat({ScriptManagerGetCurrentScriptName('a', 2)}, ',')"), "a,2,s.lua");
    // The name is read as a String: it ends at its first zero byte.
    EXPECT_EQ(Eval("ScriptManagerSetCurrentScriptName('t.lua\\0x') return #ScriptManagerGetCurrentScriptName()"), "5");
}

int Twice(lua_State* L)
{
    lua_pushnumber(L, luaL_optnumber(L, 1, 0) * 2);
    return 1;
}

// A table name puts the functions into that table, null puts them among the globals, and a table
// that does not exist is passed over without an error or a leftover on the stack. The sum is 8
// from the table and 2 from the global.
TEST_F(ScriptManagerTest, RegisterFunctionListIntoTableOrGlobals)
{
    const ScriptFunctionRegistration functions[] = {{"twice", Twice}};
    ScriptManager::RegisterFunctionList({"string", functions, 1});
    ScriptManager::RegisterFunctionList({nullptr, functions, 1});
    ScriptManager::RegisterFunctionList({"noSuchTable", functions, 1});
    EXPECT_EQ(Eval("return string.twice(4) + twice(1)"), "10");
    EXPECT_EQ(lua_gettop(L), 0);
}

// A registered call that said an argument was wrong is watched until it ends; the watch is no
// hook a script sees, and a hook of the game's own stays as the game set it.
TEST_F(ScriptManagerTest, TheWatchOverACallThatWroteALineIsNoHookOfTheScripts)
{
    static const ScriptFunctionRegistration functions[] = {
        {"NeedsNumberThenCalls",
         [](lua_State* S) {
             // This reports the argument and returns, so the function carries on. The script
             // function passed second then runs while the call is being watched.
             ScriptManager::WrongArgument(S, 1, "number");
             lua_pushvalue(S, 2);
             lua_call(S, 0, 0);
             return 0;
         }},
        {"NeedsNumberThenFails",
         [](lua_State* S) {
             // Here the call ends by raising, so the watch has to be removed without the function
             // ever returning.
             ScriptManager::WrongArgument(S, 1, "number");
             return luaL_error(S, "failed");
         }},
    };
    ScriptManager::RegisterFunctionList({nullptr, functions, 2});
    // The rows look at the hook from inside the watched call, after a call that raised, in a
    // coroutine made during the call, with a hook set before it and with one set during it. "nil|"
    // means no hook and no mask. Rows that set a hook clear it again, since all share one state.
    const struct
    {
        const char* mChunk;
        const char* mResult;
    } rows[] = {
        {"local h, m = 0, 0 NeedsNumberThenCalls('x', function() h, m = debug.gethook() end) return tostring(h) .. "
         "'|' .. m",
         "nil|"},
        {"pcall(NeedsNumberThenFails, 'x') local h, m = debug.gethook() return tostring(h) .. '|' .. m", "nil|"},
        {"local co NeedsNumberThenCalls('x', function() co = coroutine.create(function() end) end) "
         "return tostring(debug.gethook(co))",
         "nil"},
        {"local f = function() end debug.sethook(f, 'c') NeedsNumberThenCalls('x', function() end) "
         "local h, m = debug.gethook() debug.sethook() return tostring(h == f) .. '|' .. m",
         "true|c"},
        {"local f = function() end NeedsNumberThenCalls('x', function() debug.sethook(f, 'r') end) "
         "local h, m = debug.gethook() debug.sethook() return tostring(h == f) .. '|' .. m",
         "true|r"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Eval(row.mChunk), row.mResult) << row.mChunk;
}

TEST_F(ScriptManagerTest, StackTraceNamesFunctionAndMainChunk)
{
    std::string trace;
    // The string's address travels as an upvalue because a C function for Lua can't capture. The
    // string has to outlive the calls, which it does as a local of this test.
    lua_pushlightuserdata(L, &trace);
    lua_pushcclosure(
        L,
        [](lua_State* S) -> int {
            auto* out = static_cast<std::string*>(lua_touserdata(S, lua_upvalueindex(1)));
            // Level 0 is this native function itself; the trace from the caller is wanted.
            *out = ScriptManager::GetStackTrace(S).c_str();
            return 0;
        },
        1);
    lua_setglobal(L, "capture");
    const char* chunk = "function inner()\n capture()\nend\ninner()\n";
    ASSERT_EQ(luaL_loadbuffer(L, chunk, std::strlen(chunk), "=t"), LUA_OK);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), LUA_OK);
    EXPECT_EQ(trace, "stack trace:\n"
                     "   0 [C]: in function \"capture\"\n"
                     "   1 t:2: in function \"inner\"\n"
                     "   2 t:4: in main chunk\n");
}

TEST_F(ScriptManagerTest, ArgTypeErrorMessage)
{
    lua_pushcfunction(L, [](lua_State* S) -> int {
        // This raises and does not come back, which is why the lambda has no return value after
        // it.
        ScriptManager::ArgTypeError(S, 1, "Vector3");
    });
    lua_setglobal(L, "needVector");
    EXPECT_NE(Eval("return needVector('x')").find("bad argument #1 to 'needVector' (Vector3 expected, got string)"),
              std::string::npos);
}

TEST_F(ScriptManagerTest, GlobalAndReferenceOperations)
{
    // The global "called" records what the function was given, so the protected call made from C++
    // can be checked from script.
    ASSERT_EQ(luaL_dostring(L, "function f(s) called = s end notFunction = 3"), LUA_OK);
    EXPECT_TRUE(ScriptManager::IsGlobalFunction("f"));
    EXPECT_FALSE(ScriptManager::IsGlobalFunction("notFunction"));
    EXPECT_FALSE(ScriptManager::IsGlobalFunction(""));
    // 0 stands for no reference: a missing global gives it. Any other value gets a positive one,
    // even the number used further down, so a positive reference does not mean the value can be
    // called.
    EXPECT_EQ(ScriptManager::RefGlobal("nothing"), 0);
    EXPECT_EQ(ScriptManager::RefGlobal(""), 0);
    const int ref = ScriptManager::RefGlobal("f");
    ASSERT_GT(ref, 0);
    ScriptManager::PCallRefWithString(ref, "hello");
    EXPECT_EQ(Eval("return called"), "hello");
    ScriptManager::ReleaseReference(ref);
    const int other = ScriptManager::RefGlobal("notFunction");
    EXPECT_GT(other, 0);
    ScriptManager::ReleaseReference(other);
    int index = 0;
    EXPECT_FALSE(ScriptManager::PushGlobalFunction(L, "notFunction", index));
    // The index is filled in even when the function reports false. The stack is then cleared, so
    // nothing here depends on what a refused push leaves behind.
    EXPECT_EQ(index, 1);
    lua_settop(L, 0);
    ASSERT_EQ(luaL_dostring(L, "function g() called = 'g' return 1, 2 end"), LUA_OK);
    ScriptManager::PCallGlobal("g");
    // Both results stay on the stack after a successful call, so the caller has to remove them.
    // The failing call below leaves nothing.
    EXPECT_EQ(lua_gettop(L), 2);
    lua_settop(L, 0);
    ASSERT_EQ(luaL_dostring(L, "function bad() local t = nil return t.x end"), LUA_OK);
    ScriptManager::PCallGlobal("bad");
    EXPECT_EQ(lua_gettop(L), 0);
}

} // namespace

namespace {

TEST_F(ScriptManagerTest, OversizedRequestIsAMemoryErrorNotACrash)
{
    EXPECT_NE(Eval("return #string.rep('x', 2^30 + 16)").find("not enough memory"), std::string::npos);
    // A normal request afterwards shows that the state still works once the memory error has been
    // raised.
    EXPECT_EQ(Eval("return #string.rep('x', 5000)"), "5000");
}


// Older scripts: generic loops over a table and the implicit "arg" of variadic functions.
TEST_F(ScriptManagerTest, FixupOfOlderScriptText)
{
    const std::string kNote =
        "--FIXUP 5.1; Please refactor code in this file not to use the arg parameter for var-arg functions\n";
    const std::string kArg = " local arg={n=select(\"#\",...),...}";
    // Loops get pairs() only where the expression is not already a call to it. Functions get the
    // local table only if they are variadic and use arg as a whole word, so "targ" and "args"
    // don't count. The note is added once, and only when a function was changed; a text that
    // already carries the mark is left alone.
    const struct
    {
        std::string mIn;
        std::string mOut; // empty: left alone
    } cases[] = {
        {"for k, v in items do print(k) end", "for k, v in pairs( items ) do print(k) end"},
        {"for k in a.b do end", "for k in pairs( a.b ) do end"},
        {"for k, v in pairs(t) do end", ""},
        {"function f(...) return arg.n end", kNote + "function f(...)" + kArg + " return arg.n end"},
        {"local g = function(a, ...) return arg[1] end", kNote + "local g = function(a, ...)" + kArg + " return arg[1] end"},
        {"function t.m:n(x, ...) return arg end", kNote + "function t.m:n(x, ...)" + kArg + " return arg end"},
        {"function f(...) return select('#', ...) end", ""},
        {"--FIXUP 5.1\nfunction f(...) return arg end", ""},
        {"function f(a) return arg end", ""},
        {"function f(...) return targ, args end", ""},
        {"for i in list do end function f(...) return arg end",
         kNote + "for i in pairs( list ) do end function f(...)" + kArg + " return arg end"},
    };
    for (const auto& c : cases)
    {
        const int top = lua_gettop(L);
        const bool changed = ScriptManager::FixupScriptText(L, String(c.mIn.c_str()));
        // The new text is pushed only if something changed; otherwise the stack is untouched and
        // the caller goes on using its own text.
        EXPECT_EQ(lua_gettop(L), top + (changed ? 1 : 0)) << c.mIn;
        EXPECT_EQ(changed, !c.mOut.empty()) << c.mIn;
        if (changed)
        {
            EXPECT_EQ(std::string(lua_tostring(L, -1)), c.mOut) << c.mIn;
            EXPECT_EQ(luaL_loadstring(L, lua_tostring(L, -1)), LUA_OK) << "the fixed text compiles: " << c.mIn;
        }
        lua_settop(L, top);
    }
}

// "Project Script" in the preferences: a fresh state that runs the named file.
TEST_F(ScriptManagerTest, RunProjectScriptFollowsThePreference)
{
    // Static because the preference source is a lambda without captures and can reach the local
    // set only through this pointer.
    static PropertySet* spPrefs = nullptr;
    PropertySet prefs;
    spPrefs = &prefs;
    ScriptManager::SetPreferenceSource([] { return spPrefs; });
    Files()["tool.lua"] = EncipherText("projectRan = (projectRan or 0) + 1");
    ScriptManager::RunText(String("marker = 1"));
    ScriptManager::RunProjectScript();
    // L is still valid here, since no project script was named and the state was not replaced.
    EXPECT_EQ(Eval("return marker"), "1") << "without the key nothing happens";

    prefs.SetKeyValue(Symbol("Project Script"), String("tool.lua"));
    ScriptManager::RunText(String("marker = 1"));
    ScriptManager::RunProjectScript();
    L = ScriptManager::GetState();
    EXPECT_EQ(Eval("return marker"), "nil") << "the state was made again";
    // The script adds 1 to any earlier value, so "1" means it ran exactly once in the new state.
    EXPECT_EQ(Eval("return projectRan"), "1");
    // The set is a local that is gone before TearDown runs, so the source has to be removed while
    // it still exists.
    ScriptManager::SetPreferenceSource(nullptr);
}


// Failed scripts say so on the console with file, line and message; the game goes on.
TEST_F(ScriptManagerTest, FailuresAreWrittenToTheConsoleWithFileAndLine)
{
    struct Recorder : FunctionBase
    {
        explicit Recorder(std::vector<std::string>* out) : mOut(out) {}
        bool IsEqual(const FunctionBase* other) const override { return other == this; }
        void Call(void* value, MetaClassDescription*) override
        {
            // The listener's value is a console line. Its text is copied, so the checks don't
            // depend on how long the console keeps the line.
            mOut->push_back(static_cast<TextBuffer::Line*>(value)->GetText());
        }
        std::vector<std::string>* mOut;
    };
    std::vector<std::string> lines;
    ConsoleBase* console = CreateConsole();
    ASSERT_NE(console, nullptr);
    console->GetLineListeners().Add(new Recorder(&lines));
    Files()["broken.lua"] = EncipherText("x = = 1");
    Files()["fails.lua"] = EncipherText("local a = 1\nlocal t = nil\nt.x = a");
    const std::string plain = "x = 1";
    Files()["plain.lua"] = std::vector<uint8_t>(plain.begin(), plain.end());
    // Searches for part of a line, because Lua's wording after the position is not fixed by the
    // test.
    auto seen = [&lines](const std::string& text) {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    // "Script not loaded" covers everything before the first instruction, from a missing file to a
    // syntax error, and "Script failed" an error while running. Where a line number is known it
    // follows the file name.
    const struct
    {
        const char* mFile;
        const char* mLine;
    } rows[] = {
        {"broken.lua", "Script not loaded: broken.lua:1: "},
        {"fails.lua", "Script failed: fails.lua:3: attempt to index"},
        {"missing.lua", "Script not loaded: Couldn't read file: missing.lua"},
        {"plain.lua", "Script not loaded: Unencrypted: plain.lua"},
    };
    for (const auto& row : rows)
    {
        // Cleared for every row, so that a match can only come from the run just made.
        lines.clear();
        EXPECT_FALSE(ScriptManager::RunScriptFile(String(row.mFile))) << row.mFile;
        EXPECT_TRUE(seen(row.mLine)) << row.mFile;
    }
    lines.clear();
    ScriptManager::RunText(String("local t = 1\nlocal u = nil\nu.x = t"));
    EXPECT_TRUE(seen("Script thread failed: ")) << "a failing script thread";
    EXPECT_TRUE(seen(":3: attempt to index"));
    // The recorder writes into the local vector, so the console goes before the vector does.
    DestroyConsole();
}

} // namespace

namespace {

// A protected call keeps every result; a failing one leaves only what lay below the function and
// writes nothing to the console.
TEST_F(ScriptManagerTest, CallProtectedKeepsResultsAndSwallowsErrors)
{
    struct Recorder : FunctionBase
    {
        explicit Recorder(int* out) : mOut(out) {}
        bool IsEqual(const FunctionBase* other) const override { return other == this; }
        // Only the number of lines matters here, so the text is not read: the test expects none at
        // all.
        void Call(void*, MetaClassDescription*) override { ++*mOut; }
        int* mOut;
    };
    int lines = 0;
    ConsoleBase* console = CreateConsole();
    ASSERT_NE(console, nullptr);
    console->GetLineListeners().Add(new Recorder(&lines));
    ASSERT_EQ(luaL_dostring(L, "function three(a, b) return a + b, a * b, 'x' end "
                               "function broken(a) local t = nil return t.x end"), LUA_OK);
    lua_settop(L, 0);
    // A marker under the function, to show that neither a success nor a failure touches what was
    // there before the call.
    lua_pushstring(L, "below");
    lua_getglobal(L, "three");
    lua_pushinteger(L, 2);
    lua_pushinteger(L, 5);
    // The 2 is the stack position of the function, above "below" at 1; everything over it is
    // passed as arguments. The function and its arguments give way to the results 7, 10 and "x",
    // which makes four values with the marker.
    EXPECT_TRUE(ScriptManager::CallProtected(L, 2));
    ASSERT_EQ(lua_gettop(L), 4);
    EXPECT_EQ(lua_tointeger(L, 2), 7);
    EXPECT_EQ(lua_tointeger(L, 3), 10);
    EXPECT_STREQ(lua_tostring(L, 4), "x");
    lua_settop(L, 1);
    lua_getglobal(L, "broken");
    lua_pushinteger(L, 1);
    // The position may also count from the top: with one argument above it, the function is at -2.
    EXPECT_FALSE(ScriptManager::CallProtected(L, -2));
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_STREQ(lua_tostring(L, 1), "below");
    EXPECT_EQ(lines, 0);
    lua_settop(L, 0);
    DestroyConsole();
}

} // namespace
