// The acting-command parser: the word grammar, the classifier (actors, keywords, numbers,
// palette classes through the agent map and the actor's style guide) and context matching.
#include <cmath>
#include <limits>

#include "chore/ActingCommand.h"
#include "chore/ActingTestUtil.h"
#include "chore/ActorAgentMapper.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
using ActingCommandSequence::Context;

class ActingCommandTest : public ActingFixture
{
protected:
    // An agent map with the actor "hero" (agent "Hero") whose guide has "happy" (also "glad").
    void AddAgentMap(bool withActorNamedStop)
    {
        auto* pMap = new AgentMap();
        AgentMap::AgentMapEntry& hero = pMap->maAgents[String("Hero")];
        hero.mzName = "Hero";
        hero.mzActor = "hero";
        hero.mazGuides.insert(String("hero_guide"));
        AgentMap::AgentMapEntry& big = pMap->maAgents[String("Bob")];
        big.mzName = "Bob";
        big.mzActor = "big bob";
        if (withActorNamedStop)
        {
            AgentMap::AgentMapEntry& odd = pMap->maAgents[String("Odd")];
            odd.mzName = "Odd";
            odd.mzActor = "stop";
        }
        mpCache->AddObject(ResourceAddress(Symbol("cast.amap"), eResourceScheme_Locator), pMap, GetMetaClassDescription<AgentMap>());
        Prefs().SetKeyValue(Symbol("Agent Map"), String("cast.amap"));
        auto* pGuide = new StyleGuide;
        ActingPaletteClass* pHappy = pGuide->AddNewPaletteClass(true);
        pHappy->mName = "happy";
        pHappy->mAlternateNames.Add(String("glad"));
        mGuide = AddGuide("hero_guide.style", pGuide);
    }
    void TearDown() override
    {
        mGuide = Handle<StyleGuide>();
        ActingFixture::TearDown();
    }

    Handle<StyleGuide> mGuide;
};

struct Expect
{
    const char* text;
    bool valid;
    int32_t channel;
    int32_t kind;
    const char* key;   // a parameter expected, or null
    const char* value; // its value; null: the key must be absent
};

void Check(const Expect& e, const char* actor = "")
{
    Context ctx(String(e.text), String(actor));
    EXPECT_EQ(ctx.mbValid, e.valid) << e.text;
    EXPECT_EQ(ctx.mChannel, e.channel) << e.text;
    EXPECT_EQ(ctx.mKind, e.kind) << e.text;
    if (e.key)
    {
        auto it = ctx.mParameters.find(String(e.key));
        if (e.value)
        {
            ASSERT_NE(it, ctx.mParameters.end()) << e.text;
            EXPECT_EQ(it->second, e.value) << e.text;
        }
        else
        {
            EXPECT_EQ(it, ctx.mParameters.end()) << e.text;
        }
    }
}

TEST_F(ActingCommandTest, Grammar)
{
    const Expect cases[] = {
        {"look at cam", true, 1, 0, "looktarget", "cam"},
        {"LOOKING, towards cam", true, 1, 0, "looktarget", "cam"},
        {"look at", false, 1, 0, "looktarget", nullptr},
        {"look", true, 1, 0, nullptr, nullptr},
        {"stop", true, 3, 1, nullptr, nullptr},
        {"stop act", true, 0, 1, nullptr, nullptr},
        {"stop look at cam", true, 1, 1, "looktarget", "cam"},
        {"pause", true, 3, 2, "pausetime", nullptr},
        {"pause 2", true, 3, 2, "pausetime", "2"},
        {"pause 0.00", true, 3, 2, "pausetime", nullptr},
        {"pause 0.0", true, 3, 2, "pausetime", "0.0"},
        {"PAUSE 2", false, 3, 0, "pausetime", nullptr},
        {"immediately", true, 3, 2, "pausetime", "0"},
        {"s 3.5", true, 3, 3, "linelength", "3.5"},
        {"s", true, 3, 3, "linelength", nullptr},
        {"alias 12", true, 3, 4, "aliasid", "12"},
        {"alias", false, 3, 4, "aliasid", nullptr},
        {"", false, 3, 0, nullptr, nullptr},
        {" , ,", false, 3, 0, nullptr, nullptr},
        {"act happy", false, 0, 0, "palclass", nullptr}, // without an agent map nothing is a class
    };
    for (const Expect& e : cases)
        Check(e, "hero");
    Context empty(String(""), String("someone"));
    EXPECT_EQ(empty.mActor, "someone");
}

TEST_F(ActingCommandTest, IntensityWordsReadAsNumbersFirst)
{
    // The decimal text of a symbol is a number, and numbers are classified first.
    const String intensity = Symbol("Intensity").AsDecimalString();
    Context ctx;
    EXPECT_EQ(ClassifyActingCommandToken(intensity + "0.75", ctx), "float");
}

TEST_F(ActingCommandTest, CommandsOfAnyLength)
{
    // Longer than any fixed work buffer: the target comes after 600 separators.
    String text("look at");
    text += String(600, ' ');
    text += "cam";
    Context ctx(text, String());
    EXPECT_TRUE(ctx.mbValid);
    EXPECT_EQ(ctx.mParameters[String("looktarget")], "cam");
}

TEST_F(ActingCommandTest, PaletteClassesThroughTheAgentMap)
{
    AddAgentMap(false);
    Context ctx(String("hero act slightly glad"), String());
    EXPECT_TRUE(ctx.mbValid);
    EXPECT_EQ(ctx.mActor, "HERO");
    EXPECT_EQ(ctx.mChannel, 0);
    EXPECT_EQ(ctx.mParameters[String("natlangmod")], "slightly");
    EXPECT_EQ(ctx.mParameters[String("palclass")], "glad");
    EXPECT_EQ(ctx.mParameters[String("stylename")], "HERO");

    Context plain(String("HAPPY"), String("hero"));
    EXPECT_TRUE(plain.mbValid);
    EXPECT_EQ(plain.mParameters[String("palclass")], "HAPPY");

    Context unknown(String("act bored"), String("hero"));
    EXPECT_FALSE(unknown.mbValid);
    // Two words that only together name an actor reach the target once joined.
    Context joined(String("look at big bob"), String());
    EXPECT_TRUE(joined.mbValid);
    EXPECT_EQ(joined.mParameters[String("looktarget")], "BIG BOB");
    // A look target naming an actor is upper-cased.
    Context look(String("look at hero"), String());
    EXPECT_EQ(look.mParameters[String("looktarget")], "HERO");
}

// "body-" and a class name: the class is looked up in the hyphenated guide of the actor's agent to
// classify it, and in the hyphenated guide of the agent of the actor named with "-body" to name the
// style; without such an agent or such a guide the style name stays empty.
TEST_F(ActingCommandTest, BodyClassesTakeTheHyphenatedGuideOfTheBodyActor)
{
    AddAgentMap(false);
    auto* pBodyGuide = new StyleGuide;
    pBodyGuide->AddNewPaletteClass(true)->mName = "slouch";
    Handle<StyleGuide> bodyGuide = AddGuide("hero-body.style", pBodyGuide);
    Handle<AgentMap> hMap = ActorAgentMapper::GetActiveMap();
    ASSERT_NE(hMap.GetObject(), nullptr);
    hMap.GetObject()->maAgents[String("Hero")].mazGuides.insert(String("hero-body.prop"));

    // No agent plays "hero-body" yet: a class, but no style name.
    Context alone(String("hero act body-slouch"), String());
    EXPECT_TRUE(alone.mbValid);
    EXPECT_EQ(alone.mParameters[String("palclass")], "body-slouch");
    EXPECT_EQ(alone.mParameters[String("stylename")], "");

    // An agent for it without a hyphenated guide: still none.
    AgentMap::AgentMapEntry& body = hMap.GetObject()->maAgents[String("HeroBody")];
    body.mzName = "HeroBody";
    body.mzActor = "hero-body";
    body.mazGuides.insert(String("hero_guide"));
    Context plain(String("hero act body-slouch"), String());
    EXPECT_EQ(plain.mParameters[String("stylename")], "");

    body.mazGuides.insert(String("hero-body"));
    Context styled(String("hero act BODY-slouch"), String());
    EXPECT_TRUE(styled.mbValid);
    EXPECT_EQ(styled.mParameters[String("palclass")], "BODY-slouch");
    EXPECT_EQ(styled.mParameters[String("stylename")], "HERO-body");
}

// With no agent map and an actor-agent map that the project names but that cannot be had, every
// actor question of a parse names the map on the console, as a single question does.
TEST_F(ActingCommandTest, MissingActorMapIsNamedForEveryActorQuestion)
{
    ResourceAddressRegistry::NameSymbol("lost_cast.aam");
    Prefs().SetKeyValue(Symbol("Actor to Agent Map"), String("lost_cast.aam"));
    const struct
    {
        const char* what;
        void (*run)();
        size_t lines;
    } rows[] = {
        {"one look-up", [] { ActorAgentMapper::ActorToAgent(String("hero")); }, 1},
        // "look", "at" and "cam" are classified, and the target is asked again.
        {"a look command", [] { Context ctx(String("look at cam"), String()); }, 4},
        {"one classified word", [] { Context ctx; ClassifyActingCommandToken(String("act"), ctx); }, 1},
    };
    for (const auto& row : rows)
    {
        testing::internal::CaptureStderr();
        row.run();
        const std::string log = testing::internal::GetCapturedStderr();
        size_t lines = 0;
        const std::string line = "Acting] lost_cast.aam\n"; // the notice, not the cache's own report
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++lines;
        EXPECT_EQ(lines, row.lines) << row.what << "\n" << log;
    }
}

TEST_F(ActingCommandTest, ActorNamedLikeAKeyword)
{
    AddAgentMap(true);
    EXPECT_EQ(ClassifyActingCommandToken(String("stop"), *std::make_unique<Context>()), "actor");
    Context ctx(String("stop"), String());
    EXPECT_FALSE(ctx.mbValid); // an actor alone is not a command
    EXPECT_EQ(ctx.mActor, "STOP");
}

TEST_F(ActingCommandTest, Matching)
{
    Context play(String("act"), String("hero"));
    play.mParameters[String("palclass")] = "happy";
    Context stopBoth(String("stop"), String("HERO"));
    Context stopLook(String("stop look"), String("hero"));
    Context otherActor(String("stop"), String("villain"));
    EXPECT_TRUE(stopBoth.Matches(play));
    EXPECT_TRUE(play.Matches(stopBoth));
    EXPECT_FALSE(stopLook.Matches(play));
    EXPECT_FALSE(otherActor.Matches(play));
    stopBoth.mParameters[String("palclass")] = "sad";
    EXPECT_FALSE(stopBoth.Matches(play));
    Context pause(String("pause 1"), String("hero"));
    EXPECT_TRUE(pause.Matches(play));
}

TEST_F(ActingCommandTest, ParameterReads)
{
    Map<String, String> map;
    map[String("n")] = " -12abc";
    map[String("f")] = "2.5s";
    map[String("t")] = "text";
    int32_t i = 99;
    uint32_t u = 99;
    float f = 0.0f;
    String s;
    EXPECT_TRUE(StringMapGetInt(map, String("n"), i));
    EXPECT_EQ(i, -12);
    EXPECT_TRUE(StringMapGetFloat(map, String("f"), f));
    EXPECT_FLOAT_EQ(f, 2.5f);
    EXPECT_TRUE(StringMapGetInt(map, String("t"), i));
    EXPECT_EQ(i, 0);
    EXPECT_FALSE(StringMapGetUInt(map, String("missing"), u));
    EXPECT_EQ(u, 99u);
    EXPECT_TRUE(StringMapGetString(map, String("t"), s));
    EXPECT_EQ(s, "text");
}

// A number word reaches its parameter as written and reads back at double precision stored as a
// float: a text just past half-way between two floats rounds to the double first, then to even.
TEST_F(ActingCommandTest, FloatParametersReadAtDoublePrecision)
{
    struct Row
    {
        const char* text;
        float value;
    };
    const Row rows[] = {
        {"pause 1.0000000596046447753906251", 1.0f},
        {"pause 2.5", 2.5f},
        {"pause 0x1.8p1", 3.0f},
        {"pause inf", std::numeric_limits<float>::infinity()},
        {"pause 1e400", std::numeric_limits<float>::infinity()},
    };
    for (const Row& row : rows)
    {
        Context ctx(String(row.text), String("hero"));
        ASSERT_TRUE(ctx.mbValid) << row.text;
        float value = -1.0f;
        ASSERT_TRUE(StringMapGetFloat(ctx.mParameters, String("pausetime"), value)) << row.text;
        EXPECT_EQ(value, row.value) << row.text;
    }
    // Texts the grammar never takes as numbers still read by the same rules.
    Map<String, String> map;
    map[String("f")] = "-0";
    float f = 1.0f;
    EXPECT_TRUE(StringMapGetFloat(map, String("f"), f));
    EXPECT_TRUE(f == 0.0f && std::signbit(f));
    map[String("f")] = "nan";
    EXPECT_TRUE(StringMapGetFloat(map, String("f"), f));
    EXPECT_TRUE(std::isnan(f));
    Context ctx;
    EXPECT_EQ(ClassifyActingCommandToken(String("nan"), ctx), "nan");
    EXPECT_EQ(ClassifyActingCommandToken(String("-0"), ctx), "-0");
}

// Numbers past 32 bits stop at the type's limit, as the text-to-number rules of a 32-bit long
// give them; a signed value never wraps into another number.
TEST_F(ActingCommandTest, ParameterReadsOutOfRange)
{
    struct Row
    {
        const char* text;
        int32_t asInt;
        uint32_t asUInt;
    };
    const Row rows[] = {
        {"99999999999", INT32_MAX, UINT32_MAX},
        {"-99999999999", INT32_MIN, UINT32_MAX},
        {"4294967296", INT32_MAX, UINT32_MAX},
        {"2147483648", INT32_MAX, 2147483648u},
        {"-5", -5, 4294967291u},
        {"  +7x", 7, 7u},
        {"-", 0, 0u},
        {"- 3", 0, 0u},
    };
    for (const Row& row : rows)
    {
        Map<String, String> map;
        map[String("n")] = row.text;
        int32_t i = 99;
        uint32_t u = 99;
        EXPECT_TRUE(StringMapGetInt(map, String("n"), i));
        EXPECT_TRUE(StringMapGetUInt(map, String("n"), u));
        EXPECT_EQ(i, row.asInt) << row.text;
        EXPECT_EQ(u, row.asUInt) << row.text;
    }
}

} // namespace
