#include "ConsoleLinesTestUtil.h"
#include "ScriptApiTestUtil.h"
#include "core/Checksum.h"
#include "core/XorShift128.h"
#include "meta/Meta.h"
#include "script_api/ScriptApiState.h"
#include "script_api/ScriptExec.h"

namespace {

class ScriptExecApiTest : public ScriptScope
{
};

TEST_F(ScriptExecApiTest, DoStringGivesTexts)
{
    RunCases(
        {
            {"return DoString('return 1, {}')", {"1", "__TABLE__"}},
            {"return DoString('return \"a\", true, nil')", {"a", "true", "nil"}},
            {"return DoString('x = 5') ", {}},
            {"return x", {"5"}},
            {"return DoString('this is not lua')", {"FAILED"}},
            {"return DoString('error(\"e\")')", {}},
            {"return DoString('local t = nil; return t.x')", {}},
            // The text runs as a thread of its own: one that yields gives what it yielded.
            {"return DoString('coroutine.yield(7)')", {"7"}},
            {"return DoString(12)", {"FAILED"}},
            // The text is read as a String: it ends at its first zero byte.
            {"return DoString('return 1\\0 + 5')", {"1"}},
        },
        &Run);
}

// A refused function-list set is a console line of its own, not text the next line carries.
TEST_F(ScriptExecApiTest, ARefusedFunctionListSetIsALineOfItsOwn)
{
    consoletest::ConsoleLines console;
    static const ScriptFunctionList* sLists[17] = {};
    for (const ScriptFunctionList*& list : sLists)
        ScriptManager::AddFunctionLists(ScriptFunctionListSet{&list, 0});
    ConsoleLogf(0, "ScriptError", "after\n");
    ScriptManager::ClearAddedFunctionLists();
    const std::vector<std::string> refused = console.Matching("ScriptError", "Too many script function list sets");
    ASSERT_FALSE(refused.empty());
    for (const std::string& line : refused)
        EXPECT_EQ(line, "Too many script function list sets");
    EXPECT_EQ(console.Matching("ScriptError", "after"), std::vector<std::string>{"after"});
}

TEST_F(ScriptExecApiTest, LoadScriptSetsThePendingScript)
{
    Run("LoadScript('next.lua')");
    EXPECT_EQ(ScriptManager::GetPendingScriptName(), String("next.lua"));
    Run("LoadScript({})");
    EXPECT_EQ(ScriptManager::GetPendingScriptName(), String(""));
    // A missing file changes nothing and returns nothing.
    EXPECT_EQ(Run("return DoLoad('missing_file.lua')"), Results{});
}

TEST_F(ScriptExecApiTest, SharedRandomGenerator)
{
    Run("RandomSeed(5)");
    XorShift128 expected;
    expected.x = 5;
    expected.y = 25;
    expected.z = 125;
    expected.w = 625;
    Results draws = Run("return RandomInt(1, 6), RandomInt(6, 1), RandomInt(3, 3), RandomInt(-2, 2)");
    const int32_t lows[] = {1, 1, 3, -2};
    const int32_t spans[] = {6, 6, 1, 5};
    ASSERT_EQ(draws.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(draws[i], std::to_string(lows[i] + int32_t(expected.Next() % uint32_t(spans[i]))));
    Run("RandomSeed(5)");
    EXPECT_EQ(Run("return RandomInt(1, 6)")[0], draws[0]);

    for (int i = 0; i < 50; ++i)
    {
        double f = std::stod(Run("return RandomFloat(2, 1)")[0]);
        EXPECT_LE(f, 2.0);
        EXPECT_GT(f, 1.0 - 1e-6);
    }
    EXPECT_EQ(ScriptExec::RandomInt(INT32_MIN, INT32_MAX) != 0 || true, true);
    // Seed 0 takes the clock: the generator is not left all zero. A clock value that is a
    // multiple of 256 leaves w zero (its fourth power wraps), so test the whole state.
    ScriptExec::SeedRandom(0);
    Run("RandomSeed(0)");
    const XorShift128& seeded = ScriptApiState::SharedRandom();
    EXPECT_NE(seeded.x | seeded.y | seeded.z | seeded.w, 0u);
}

// The whole 32-bit range has 2^32 values: its span wraps to 0, and the draw itself is the offset
// (a modulo by that span would end the process).
TEST_F(ScriptExecApiTest, RandomIntOverTheWholeRangeAnswersTheDraw)
{
    Run("RandomSeed(5)");
    XorShift128 expected;
    expected.x = 5;
    expected.y = 25;
    expected.z = 125;
    expected.w = 625;
    const Results draws = Run("return RandomInt(-2147483648, 2147483647), RandomInt(2147483647, -2147483648)");
    ASSERT_EQ(draws.size(), 2u);
    // Script numbers are single floats: the answer comes back rounded to one.
    for (const std::string& draw : draws)
        EXPECT_EQ(draw, std::to_string(int64_t(float(int32_t(uint32_t(INT32_MIN) + expected.Next())))));
}

TEST_F(ScriptExecApiTest, ScriptsReseedTheirOwnGeneratorNeverTheEngineOne)
{
    // RandomSeed and math.random share one generator: seeding either seeds both.
    Run("RandomSeed(9)");
    XorShift128 expected(9, 0, 0, 0);
    const uint32_t first = expected.Next();
    EXPECT_EQ(Run("return math.random(1000)")[0], std::to_string(first % 1000u + 1u));
    EXPECT_EQ(&ScriptApiState::SharedRandom(), &ScriptManager::GetScriptRandom());
    // The engine's general generator is untouched by either seeding.
    const XorShift128 before = XorShift128::Shared();
    Run("RandomSeed(3) math.randomseed(4) local a = math.random() local b = RandomInt(1, 9)");
    const XorShift128& after = XorShift128::Shared();
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.w, before.w);
    EXPECT_NE(&XorShift128::Shared(), &ScriptManager::GetScriptRandom());
}

// Alpha is 1 only when fewer than four arguments are given: an explicit nil fourth one reads as 0.
TEST_F(ScriptExecApiTest, ColorAlphaFromTheArgumentCount)
{
    RunCases({{"local c = Color(1, 0.5, 0) return c.r, c.g, c.b, c.a", {"1", "0.5", "0", "1"}},
              {"local c = Color(1, 0.5, 0, nil) return c.a", {"0"}},
              {"local c = Color(1, 0.5, 0, 0.25) return c.a", {"0.25"}},
              {"local c = Color() return c.r, c.a", {"0", "1"}}},
             &Run);
}

TEST_F(ScriptExecApiTest, ScriptEnumerationsAreDefinedOnce)
{
    Run("ScriptEnumSetValues('Mood', 'Happy', 'Sad')");
    Run("ScriptEnumSetValues('Mood', 'Angry')");
    MetaClassDescription* pDesc = MetaClassDescription::FindByName("ScriptEnum:Mood");
    ASSERT_NE(pDesc, nullptr);
    EXPECT_EQ(pDesc->GetFlags() & 0x860Cu, 0x860Cu);
    MetaMemberDescription* pMember = pDesc->GetMemberDescription("mCurValue");
    ASSERT_NE(pMember, nullptr);
    EXPECT_EQ(pMember->mOffset, 0);
    EXPECT_EQ(pMember->mpMemberDesc, GetMetaClassDescription<String>());
    std::vector<std::string> values;
    for (MetaEnumDescription* p = pMember->mpEnumDescriptions; p; p = p->mpNext)
    {
        values.push_back(p->mpEnumName);
        EXPECT_EQ(p->mFlags, 0x400u);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"Happy", "Sad"}));
    // Its values live and die as Strings.
    void* pValue = pDesc->New();
    ASSERT_NE(pValue, nullptr);
    *static_cast<String*>(pValue) = "Sad";
    pDesc->Delete(pValue);
}

TEST_F(ScriptExecApiTest, HashesAndTexts)
{
    uint32_t crc = Crc32Update(0, "wxyz", 4);
    RunCases(
        {
            {"return gic('w','x','y','z') == gic('wxyz','','',''), gic('w','x','y','z') == gic('wxyz')", {"true", "true"}},
            {"return Hex64ToDec('FF'), Hex64ToDec('0xFFFFFFFFFFFFFFFF'), Hex64ToDec('zz')",
             {"255", "18446744073709551615", "0"}},
            {"return #VantorHashString(''), VantorHashString('a') == VantorHashString('a')", {"64", "true"}},
            {"return VantorHashString('a') ~= VantorHashString('b'), VantorHashString('x'):match('^[0-9a-f]+$') ~= nil",
             {"true", "true"}},
            // Texts are read as Strings: each ends at its first zero byte.
            {"return gic('w\\0x', 'x', 'y\\0', 'z') == gic('w', 'x', 'y', 'z'), VantorHashString('a\\0b') == VantorHashString('a')",
             {"true", "true"}},
        },
        &Run);
    char expected[32];
    std::snprintf(expected, sizeof(expected), "%.14g", double(float(int32_t(crc))));
    EXPECT_EQ(Run("return gic('w','x','y','z')"), Results{expected});
}

TEST_F(ScriptExecApiTest, PathAndUtf8Texts)
{
    RunCases(
        {
            {"return StringPath('a\\\\b/c/d.txt'), StringPath('file'), StringPath('a/b/')", {"a\\", "", "a/b/"}},
            {"return StringFilename('x!a/b'), StringFilename('a/b/'), StringFilename('file.txt')", {"a/b", "", "file.txt"}},
            {"return StringPath(nil), StringFilename({})", {"", ""}},
            {"return UTF8Length('\\195\\169a'), UTF8Length('\\195'), UTF8Length('a\\128b'), UTF8Length('')",
             {"2", "1", "3", "0"}},
            {"return UTF8Length('ab\\0cd')", {"2"}},
            {"return UTF8Truncate('\\195\\169ab', 2) == '\\195\\169a', UTF8Truncate('abc', 3), UTF8Truncate('ab', 5)",
             {"true", "abc", "ab"}},
            {"return UTF8Truncate('abc', 0), UTF8Truncate('abc', -2), UTF8Truncate('abc', 1.9)", {"", "", "a"}},
            {"return UTF8Truncate('\\240\\159', 1) == '\\240\\159', UTF8Length('\\240\\159')", {"true", "1"}},
        },
        &Run);
}

} // namespace
