/*
 * Turns short acting commands, such as an actor told to look at something, into a Context with a
 * kind, a channel, an actor and named parameters. Parse cuts the text into words and feeds them to
 * one shared automaton, which asks ClassifyActingCommandToken for the class of each word and
 * follows the edge for that class. The action of each state entered fills the Context, reached
 * through the automaton's user data. A command is valid if the automaton ends in an accepting
 * state. Matches then pairs stop commands with the play commands they end, and the StringMapGet
 * functions read parameters as numbers or text.
 */
#include "chore/ActingCommand.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chore/ActorAgentMapper.h"
#include "chore/StyleGuide.h"
#include "meta/Meta.h"
#include "meta/Symbol.h"
#include "scene/Agent.h"

using ActingCommandSequence::Context;

namespace
{
// Changes only A to Z, whatever the locale, so bytes outside ASCII pass through unaltered.
char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

char UpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

String Lower(const String& text)
{
    String out = text;
    for (char& c : out)
        c = LowerAscii(c);
    return out;
}

String Upper(const String& text)
{
    String out = text;
    for (char& c : out)
        c = UpperAscii(c);
    return out;
}

bool EqualsNoCase(const String& a, const char* b)
{
    size_t i = 0;
    for (; b[i]; ++i)
        if (i >= a.size() || LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    // Both texts must end together: "looks" does not equal "look".
    return i == a.size();
}

// The maps one parse consults, looked up once for all its words.
struct ParseMaps
{
    AgentMap* mpAgentMap = nullptr;       // loaded
    // A map can be loaded and still be empty. Actor tests then go without it and rely on the
    // mapper, which is looked up only in that case.
    bool mbAgentMapHasEntries = false;
    ActorAgentMapper* mpMapper = nullptr; // loaded

    static ParseMaps Current()
    {
        ParseMaps maps;
        Handle<AgentMap> hMap = ActorAgentMapper::GetActiveMap();
        maps.mpAgentMap = hMap.IsEmpty() ? nullptr : hMap.GetObject();
        maps.mbAgentMapHasEntries = maps.mpAgentMap && !maps.mpAgentMap->maAgents.empty();
        if (!maps.mbAgentMapHasEntries)
            maps.mpMapper = ActorAgentMapper::LoadedMapper();
        return maps;
    }
    bool IsActor(const String& name) const
    {
        return ActorAgentMapper::IsActorIn(mbAgentMapHasEntries ? mpAgentMap : nullptr, mpMapper, name);
    }
};
// Set while a parse runs (parsing is main-thread only and not re-entrant).
const ParseMaps* gpParseMaps = nullptr;

ParseMaps MapsForWord()
{
    // Outside a parse, for example when a word is classified on its own, the maps are looked up
    // afresh.
    return gpParseMaps ? *gpParseMaps : ParseMaps::Current();
}

bool StartsWith(const String& text, const String& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The decimal text of the symbol, built once. Words that start with this number are taken as a
// look command.
const String& LookAtPrefix()
{
    static const String sText = Symbol("LookAt").AsDecimalString();
    return sText;
}

const String& IntensityPrefix()
{
    static const String sText = Symbol("Intensity").AsDecimalString();
    return sText;
}

bool IsFloatWord(const String& word)
{
    // The conversion gives 0 for a zero and for text that is no number, so zero is recognised by
    // three exact spellings: "0.5" and "0" pass, "look" and "0.00" do not. A leading number is
    // enough, so "3abc" passes too.
    const float value = ActingParameterToFloat(word.c_str());
    return std::fabs(value) > 0.000001f || word == "0" || word == ".0" || word == "0.0";
}

// The guide the actor's agent uses (its hyphenated model's with a suffix), mapped through the
// override map when that gives a loaded guide.
Handle<StyleGuide> GuideOf(const AgentMap& map, const String& agent, bool hyphenated)
{
    Handle<StyleGuide> guide = hyphenated ? ActorAgentMapper::GetAgentHyphenStyleGuide(map, agent)
                                          : ActorAgentMapper::GetAgentStyleGuide(map, agent);
    // The override only counts if its guide is loaded; otherwise the actor's own guide is used.
    Handle<StyleGuide> mapped = StyleGuide::MapThroughOverride(guide);
    if (!mapped.IsEmpty() && mapped.GetObject())
        return mapped;
    return guide;
}

bool GuideHasClass(const Handle<StyleGuide>& guide, const String& name)
{
    StyleGuide* pGuide = guide.IsEmpty() ? nullptr : guide.GetObject();
    return pGuide && pGuide->FindPaletteClass(name);
}

Context& Ctx(void* pUserData)
{
    return *static_cast<Context*>(pUserData);
}

void SetParameter(void* pUserData, const char* key, const String& value)
{
    Ctx(pUserData).mParameters[String(key)] = value;
}

// Stores the palette class and the actor whose style guide has it. For actor HERO and the word
// "body-happy", the class "happy" is sought in the guide for "HERO-body"; "palclass" keeps the
// whole word and "stylename" becomes "HERO-body". If the guide lacks the class, "stylename" is
// stored empty.
void PaletteClassAction(const String& word, void* pUserData)
{
    Context& ctx = Ctx(pUserData);
    // Only the channel is set here, not the kind, so a class named after "stop" gives a stop
    // command limited to that class.
    ctx.mChannel = Context::eChannel_Act;
    if (StartsWith(word, IntensityPrefix()))
        return;
    String name = word, suffix;
    if (StartsWith(Lower(word), String("body-")))
    {
        name = word.substr(5);
        suffix = "-body";
    }
    const String styleActor = ctx.mActor + suffix;
    bool found = false;
    if (AgentMap* pMap = MapsForWord().mpAgentMap)
    {
        const String agent = ActorAgentMapper::LookupAgent(*pMap, styleActor);
        found = GuideHasClass(GuideOf(*pMap, agent, !suffix.empty()), name);
    }
    ctx.mParameters[String("palclass")] = word;
    ctx.mParameters[String("stylename")] = found ? styleActor : String();
}

String Classify(const String& word, void* pUserData)
{
    return ClassifyActingCommandToken(word, Ctx(pUserData));
}

// Builds the states with their actions, then the edges. The actions capture nothing, since the
// automaton outlives each parse; the Context they fill arrives as the user pointer. The second
// argument of AddState says whether a command may end in that state.
DFA<String>* BuildGrammar()
{
    auto* pDfa = new DFA<String>();
    DFA<String>& dfa = *pDfa;
    const auto AddState = [&dfa](const char* name, bool accepting, void (*onEnter)(const String&, void*)) {
        dfa.AddState(String(name), accepting, onEnter);
    };
    AddState("START", false, nullptr);
    // Replaces the actor given to Parse. Upper case gives the name one form, however it was typed.
    AddState("ACTOR", false, [](const String& w, void* p) { Ctx(p).mActor = Upper(w); });
    AddState("LOOK", true, [](const String&, void* p) { Ctx(p).mChannel = Context::eChannel_Look; });
    AddState("ACT", false, [](const String&, void* p) { Ctx(p).mChannel = Context::eChannel_Act; });
    AddState("STOP", true, [](const String&, void* p) { Ctx(p).mKind = Context::eKind_Stop; });
    AddState("PAUSE", true, [](const String&, void* p) { Ctx(p).mKind = Context::eKind_Pause; });
    AddState("SILENT", true, [](const String&, void* p) { Ctx(p).mKind = Context::eKind_Silent; });
    AddState("STOPLOOK", true, [](const String&, void* p) { Ctx(p).mChannel = Context::eChannel_Look; });
    AddState("STOPACT", true, [](const String&, void* p) { Ctx(p).mChannel = Context::eChannel_Act; });
    AddState("LOOKPREPOSITION", false, nullptr);
    AddState("NATLANGMOD", false, [](const String& w, void* p) { SetParameter(p, "natlangmod", Lower(w)); });
    AddState("PALCLASS", true, &PaletteClassAction);
    AddState("INTENSITY", true, [](const String& w, void* p) {
        Ctx(p).mChannel = Context::eChannel_Act;
        if (StartsWith(w, IntensityPrefix()))
            SetParameter(p, "intensity", w.size() > 10 ? String(w.substr(10)) : String());
    });
    AddState("LOOKTARGET", true, [](const String& w, void* p) {
        // Actors are stored in upper case like mActor; agents and other targets keep their
        // spelling.
        SetParameter(p, "looktarget", MapsForWord().IsActor(w) ? Upper(w) : w);
    });
    AddState("MODPALCLASS", true, &PaletteClassAction);
    AddState("PAUSETIME", true, [](const String& w, void* p) { SetParameter(p, "pausetime", w); });
    // Shorthand for a pause of no length.
    AddState("IMMEDIATELY", true, [](const String&, void* p) {
        Ctx(p).mKind = Context::eKind_Pause;
        SetParameter(p, "pausetime", String("0"));
    });
    AddState("LINELENGTH", true, [](const String& w, void* p) { SetParameter(p, "linelength", w); });
    AddState("ALIAS", false, [](const String&, void* p) { Ctx(p).mKind = Context::eKind_Alias; });
    AddState("ALIASID", true, [](const String& w, void* p) { SetParameter(p, "aliasid", w); });
    dfa.SetStartState(String("START"));

    struct Edge
    {
        const char* from;
        const char* input;
        const char* to;
    };
    // Each row gives a state, a word class and the state that follows. An actor, "look", "at" and
    // an agent lead through ACTOR, LOOK and LOOKPREPOSITION to LOOKTARGET, which accepts; stopping
    // after "at" leaves the command incomplete. "very" and "slightly" lead to a state that only a
    // palette class can leave.
    static const Edge kEdges[] = {
        {"START", "actor", "ACTOR"}, {"START", "look", "LOOK"}, {"START", "act", "ACT"},
        {"START", "palclass", "PALCLASS"}, {"START", "intensity", "INTENSITY"}, {"START", "stop", "STOP"},
        {"START", "natlangmod", "NATLANGMOD"}, {"START", "pause", "PAUSE"}, {"START", "immediately", "IMMEDIATELY"},
        {"START", "silent", "SILENT"}, {"START", "alias", "ALIAS"},
        {"ACTOR", "look", "LOOK"}, {"ACTOR", "act", "ACT"}, {"ACTOR", "palclass", "PALCLASS"},
        {"ACTOR", "intensity", "INTENSITY"}, {"ACTOR", "stop", "STOP"}, {"ACTOR", "natlangmod", "NATLANGMOD"},
        {"LOOK", "preposition", "LOOKPREPOSITION"}, {"LOOK", "agent", "LOOKTARGET"}, {"LOOK", "actor", "LOOKTARGET"},
        {"LOOK", "cam", "LOOKTARGET"}, {"LOOK", "stop", "STOPLOOK"},
        {"ACT", "natlangmod", "NATLANGMOD"}, {"ACT", "palclass", "PALCLASS"}, {"ACT", "intensity", "INTENSITY"},
        {"STOP", "look", "STOPLOOK"}, {"STOP", "act", "STOPACT"}, {"STOP", "palclass", "PALCLASS"},
        {"STOP", "intensity", "INTENSITY"}, {"STOP", "natlangmod", "NATLANGMOD"},
        {"STOPLOOK", "preposition", "LOOKPREPOSITION"}, {"STOPLOOK", "agent", "LOOKTARGET"},
        {"STOPLOOK", "actor", "LOOKTARGET"}, {"STOPLOOK", "cam", "LOOKTARGET"},
        {"STOPACT", "natlangmod", "NATLANGMOD"}, {"STOPACT", "palclass", "PALCLASS"}, {"STOPACT", "intensity", "INTENSITY"},
        {"LOOKPREPOSITION", "agent", "LOOKTARGET"}, {"LOOKPREPOSITION", "actor", "LOOKTARGET"},
        {"LOOKPREPOSITION", "cam", "LOOKTARGET"},
        {"NATLANGMOD", "palclass", "MODPALCLASS"},
        {"PAUSE", "float", "PAUSETIME"}, {"SILENT", "float", "LINELENGTH"}, {"ALIAS", "float", "ALIASID"},
    };
    for (const Edge& edge : kEdges)
        dfa.AddTransition(String(edge.from), String(edge.input), String(edge.to));
    dfa.mpClassifier = &Classify;
    return pDfa;
}
} // namespace

// ---- The automaton ----

DFA<String>& GetActingCommandDFA()
{
    // Built once and kept for the process.
    static DFA<String>* spDfa = BuildGrammar();
    return *spDfa;
}

// The first test that fits decides. Actor and agent names come before the keywords, so an agent
// named like a keyword is taken as an agent. The look test comes before the number test because
// its symbol prefix is itself made of digits.
String ClassifyActingCommandToken(const String& word, Context& context)
{
    const ParseMaps maps = MapsForWord();
    if (maps.IsActor(word))
        return "actor";
    if (Agent::FindAgent(Symbol(word)))
        return "agent";
    if (EqualsNoCase(word, "look") || EqualsNoCase(word, "looking") || StartsWith(word, LookAtPrefix()))
        return "look";
    if (EqualsNoCase(word, "act") || EqualsNoCase(word, "acting"))
        return "act";
    if (EqualsNoCase(word, "stop"))
        return "stop";
    if (EqualsNoCase(word, "s"))
        return "silent";
    if (EqualsNoCase(word, "slightly") || EqualsNoCase(word, "very"))
        return "natlangmod";
    if (EqualsNoCase(word, "at") || EqualsNoCase(word, "towards") || EqualsNoCase(word, "in") || EqualsNoCase(word, "on"))
        return "preposition";
    if (IsFloatWord(word))
        return "float";
    if (StartsWith(word, IntensityPrefix()))
        return "intensity";
    // A palette class can only be recognised once an actor is known, either passed to Parse or
    // named by an earlier word, because the class is sought in that actor's guide.
    if (!context.mActor.empty())
    {
        if (AgentMap* pMap = maps.mpAgentMap)
        {
            const String agent = ActorAgentMapper::LookupAgent(*pMap, context.mActor);
            const size_t dash = word.find('-');
            const bool hyphenated = dash != String::npos;
            // With a hyphen, only the part after the first one is the class name: "body-happy"
            // looks for "happy" in the guide of the hyphenated model.
            const String name = hyphenated ? String(word.substr(dash + 1)) : word;
            if (GuideHasClass(GuideOf(*pMap, agent, hyphenated), name))
                return "palclass";
        }
    }
    // An unclassified word is its own class. This is how edges such as "pause", "immediately",
    // "alias" and "cam" are matched, in exactly this lower-case spelling.
    return word;
}

// ---- Contexts ----

Context::Context(const String& text, const String& actor)
{
    // A constructor has no result, so the caller learns from mbValid whether the text was a
    // command.
    Parse(text, actor);
}

bool Context::Parse(const String& text, const String& actor)
{
    // A default, which an actor named in the text replaces.
    mActor = actor;
    DFA<String>& dfa = GetActingCommandDFA();
    dfa.mpUserData = this;
    const ParseMaps maps = ParseMaps::Current();
    // Points at a local, so it has to be cleared before the function returns.
    gpParseMaps = &maps;
    dfa.Reset();
    // Any length: the words are cut from the text itself.
    std::vector<String> words;
    String current;
    for (char c : text)
    {
        // Commas and spaces both separate, and a run of them yields no empty words.
        if (c == ',' || c == ' ')
        {
            if (!current.empty())
                words.push_back(current);
            current.clear();
        }
        else
        {
            current += c;
        }
    }
    if (!current.empty())
        words.push_back(current);

    // Words no transition takes wait; joined with later words they may name something.
    std::vector<String> pending;
    for (const String& word : words)
    {
        if (dfa.Feed(word))
        {
            // A word that is taken discards the waiting ones; they play no further part.
            pending.clear();
            continue;
        }
        bool joined = false;
        // Lets names contain spaces. After "look at", with an agent called "Front Door", "Front"
        // is refused and waits; "Door" is refused alone, then "Front Door" is taken. Each entry is
        // a run of words up to the current one, the longest first, so "Big Front Door" is tried
        // before "Front Door".
        for (String& entry : pending)
        {
            entry += " ";
            entry += word;
            if (dfa.Feed(entry))
            {
                joined = true;
                break;
            }
        }
        if (joined)
            pending.clear();
        else
            pending.push_back(word);
    }
    // Only the state reached counts; words still waiting are not looked at.
    mbValid = dfa.mbAccepting;
    dfa.mpUserData = nullptr;
    gpParseMaps = nullptr;
    return mbValid;
}

// True if each parameter here is present in the other with the same value. With no parameters it
// is true for any other context, so a bare stop fits whatever is playing.
bool Context::ParametersContainedIn(const Context& other) const
{
    for (const auto& [key, value] : mParameters)
    {
        auto it = other.mParameters.find(key);
        if (it == other.mParameters.end() || it->second != value)
            return false;
    }
    return true;
}

bool Context::Matches(const Context& other) const
{
    if (Lower(mActor) != Lower(other.mActor))
        return false;
    // These kinds match any command of the same actor, whatever its kind or parameters.
    if (mKind == eKind_Pause || mKind == eKind_Silent || mKind == eKind_Alias)
        return true;
    // A stop matches a play on its channel, or on either if it names none, when the play has the
    // stop's parameters. A stop for the act channel with class "happy" ends a play of "happy" but
    // not one of "sad". The play case below is the same test seen from the other side.
    if (mKind == eKind_Stop)
        return other.mKind == eKind_Play && (mChannel == eChannel_Both || mChannel == other.mChannel) &&
               ParametersContainedIn(other);
    if (mKind == eKind_Play)
        return other.mKind == eKind_Stop && (other.mChannel == eChannel_Both || other.mChannel == mChannel) &&
               other.ParametersContainedIn(*this);
    return false;
}

// ---- Parameter reads ----

namespace
{
// The text-to-number rules of a 32-bit long: a value past the type's range gives its limit
// (a 64-bit long would let it wrap when narrowed).
int32_t TextToInt32(const char* text)
{
    // The wide conversion limits itself to its own range, and the result is then limited to 32
    // bits: "3000000000" gives 2147483647. Text without a number gives 0.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return int32_t(value);
}

uint32_t TextToUInt32(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    // The sign is taken off by hand so that the range test sees the magnitude alone. "-1" gives
    // 4294967295 by negation, and "-5000000000" gives the same value through the limit.
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    // Also refuses a second sign, which strtoull would otherwise accept: "+-5" gives 0.
    if (*text < '0' || *text > '9')
        return 0;
    const unsigned long long magnitude = std::strtoull(text, nullptr, 10);
    if (magnitude > UINT32_MAX)
        return UINT32_MAX;
    return negative ? uint32_t(0u - uint32_t(magnitude)) : uint32_t(magnitude);
}
} // namespace


float ActingParameterToFloat(const char* text)
{
    // Not strtof: rounding to double first and then to float gives other bits for a text that
    // lies just past half-way between two floats.
    return static_cast<float>(std::strtod(text ? text : "", nullptr));
}

// A missing key returns false and leaves the output as it was, so a caller can set a default
// beforehand. A key whose text is no number returns true with 0.
bool StringMapGetInt(const Map<String, String>& map, const String& key, int32_t& out)
{
    auto it = map.find(key);
    if (it == map.end())
        return false;
    out = TextToInt32(it->second.c_str());
    return true;
}

bool StringMapGetUInt(const Map<String, String>& map, const String& key, uint32_t& out)
{
    auto it = map.find(key);
    if (it == map.end())
        return false;
    out = TextToUInt32(it->second.c_str());
    return true;
}

// Uses the same conversion as the number test for words, so a word classed as a number reads back
// as the value that was tested.
bool StringMapGetFloat(const Map<String, String>& map, const String& key, float& out)
{
    auto it = map.find(key);
    if (it == map.end())
        return false;
    out = ActingParameterToFloat(it->second.c_str());
    return true;
}

bool StringMapGetString(const Map<String, String>& map, const String& key, String& out)
{
    auto it = map.find(key);
    if (it == map.end())
        return false;
    out = it->second;
    return true;
}

// Described by name only: no field is registered as a member.
META_DESCRIBE(ActingCommandSequence::Context)
{
    b.Name("ActingCommandSequence::Context");
}
