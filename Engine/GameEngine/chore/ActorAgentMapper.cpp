/*
 * Answers which agent plays a named actor and which style guide that agent uses. The actor
 * questions try the agent map first, and turn to the older mapper only when no agent map with
 * entries is loaded; a name missing from the agent map is not looked up in the mapper afterwards.
 * With neither at hand the answer is empty or false, and the console gets the name of the mapper
 * the project asked for. Agent map searches walk the entries and ignore ASCII case, while the
 * mapper is asked by Symbol key. Style guides come from the agent map alone.
 */
#include "chore/ActorAgentMapper.h"

#include "core/Console.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfo.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
char ActorAgentMapperLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const String& a, const String& b)
{
    // Equal length is a precondition of the loop below, which uses the indices of a on b as well.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ActorAgentMapperLowerAscii(a[i]) != ActorAgentMapperLowerAscii(b[i]))
            return false;
    return true;
}

AgentMap* ActiveAgentMap()
{
    return ActorAgentMapper::LoadedAgentMapWithEntries();
}

// Names the actor map that could not be loaded; nothing when the project names none.
void ReportNoMapper()
{
    Handle<ActorAgentMapper> hMapper = ActorAgentMapper::GetMapper();
    const Symbol name = hMapper.GetObjectName();
    if (!name.IsEmpty())
        ConsoleLogf(0, "Acting", "%s\n", ResourceAddressRegistry::GetNameText(name).c_str());
}

// Takes the first guide of the agent that has a hyphen, or has none, as asked. With guides "bob"
// and "bob-alt.prop", hyphenated true gives the handle "bob-alt.style" and false gives
// "bob.style".
Handle<StyleGuide> AgentGuide(const AgentMap& map, const String& agent, bool hyphenated)
{
    for (const auto& [key, entry] : map.maAgents)
    {
        if (!SameIgnoringCase(entry.mzName, agent))
            continue;
        for (const String& guide : entry.mazGuides)
            if ((guide.find('-') != String::npos) == hyphenated)
            {
                String name = guide;
                const size_t dot = name.rfind('.');
                // Only the part after the last dot is replaced, so "a.b.prop" becomes "a.b.style";
                // a name without a dot just gains the ending.
                if (dot != String::npos)
                    name.resize(dot);
                name += ".style";
                Handle<StyleGuide> handle;
                handle.SetObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), GetMetaClassDescription<StyleGuide>());
                return handle;
            }
        // The first entry with this agent name settles the search, even when it has no guide of
        // the wanted kind.
        return Handle<StyleGuide>();
    }
    return Handle<StyleGuide>();
}
} // namespace

AgentMap* ActorAgentMapper::LoadedAgentMapWithEntries()
{
    Handle<AgentMap> hMap = GetActiveMap();
    AgentMap* pMap = hMap.IsEmpty() ? nullptr : hMap.GetObject();
    return pMap && !pMap->maAgents.empty() ? pMap : nullptr;
}

ActorAgentMapper* ActorAgentMapper::LoadedMapper()
{
    Handle<ActorAgentMapper> hMapper = GetMapper();
    return hMapper.IsEmpty() ? nullptr : hMapper.GetObject();
}

bool ActorAgentMapper::IsActorIn(const AgentMap* pMapWithEntries, ActorAgentMapper* pMapper, const String& name)
{
    // A given agent map has the last word: pMapper is not asked about a name the map lacks.
    if (pMapWithEntries)
        return !LookupAgent(*pMapWithEntries, name).empty();
    if (pMapper)
        return HasActor(*pMapper, name);
    ReportNoMapper();
    return false;
}

ActorAgentMapper::ActorAgentMapper()
{
    mActorAgentMap.SetFlag(0x40, true);
}

Handle<AgentMap> ActorAgentMapper::GetActiveMap()
{
    return GetAgentMap();
}

Handle<ActorAgentMapper> ActorAgentMapper::GetMapper()
{
    Handle<ActorAgentMapper> hMapper;
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    String name;
    // Without preferences or without the key the handle stays empty, which LoadedMapper turns into
    // null and ReportNoMapper into silence.
    if (!pPrefs || !pPrefs->GetKeyValue(Symbol("Actor to Agent Map"), name, true))
        return hMapper;
    hMapper.SetFromName(Symbol(name));
    return hMapper;
}

// Matches on the actor name inside the entry, not on the map's key, and the first match wins.
// IsActor reads an empty result as "no such actor".
String ActorAgentMapper::LookupAgent(const AgentMap& map, const String& actor)
{
    for (const auto& [key, entry] : map.maAgents)
        if (SameIgnoringCase(entry.mzActor, actor))
            return entry.mzName;
    return String();
}

String ActorAgentMapper::MapActorToAgent(ActorAgentMapper& mapper, const String& actor)
{
    String agent;
    if (!mapper.mActorAgentMap.HasKey(Symbol(actor), false))
        return String();
    mapper.mActorAgentMap.GetKeyValue(Symbol(actor), agent, true);
    return agent;
}

bool ActorAgentMapper::HasActor(ActorAgentMapper& mapper, const String& name)
{
    return mapper.mActorAgentMap.HasKey(Symbol(name), false);
}

bool ActorAgentMapper::IsInActionActors(const ActorAgentMapper& mapper, const String& name)
{
    for (const String& actor : mapper.mActionActors)
        if (SameIgnoringCase(actor, name))
            return true;
    return false;
}

String ActorAgentMapper::ActorToAgent(const String& actor)
{
    if (AgentMap* pMap = ActiveAgentMap())
        return LookupAgent(*pMap, actor);
    if (ActorAgentMapper* pMapper = LoadedMapper())
        return MapActorToAgent(*pMapper, actor);
    ReportNoMapper();
    return String();
}

bool ActorAgentMapper::IsActor(const String& name)
{
    if (AgentMap* pMap = ActiveAgentMap())
        return !LookupAgent(*pMap, name).empty();
    if (ActorAgentMapper* pMapper = LoadedMapper())
        return HasActor(*pMapper, name);
    ReportNoMapper();
    return false;
}

bool ActorAgentMapper::IsActionActor(const String& name)
{
    // The list of action actors belongs to the older mapper, so while an agent map is in use the
    // answer is false for every name.
    if (ActiveAgentMap())
        return false;
    if (ActorAgentMapper* pMapper = LoadedMapper())
        return IsInActionActors(*pMapper, name);
    ReportNoMapper();
    return false;
}

Handle<StyleGuide> ActorAgentMapper::GetActorStyleGuide(const String& actor, const String& suffix)
{
    if (actor.empty())
        return Handle<StyleGuide>();
    Handle<AgentMap> hMap = GetActiveMap();
    AgentMap* pMap = hMap.IsEmpty() ? nullptr : hMap.GetObject();
    if (!pMap)
        return Handle<StyleGuide>();
    const String agent = LookupAgent(*pMap, actor);
    // The suffix only chooses the kind of guide: any text in it asks for the hyphenated one, and
    // the text itself is not compared with the guide's name.
    return suffix.empty() ? GetAgentStyleGuide(*pMap, agent) : GetAgentHyphenStyleGuide(*pMap, agent);
}

Handle<StyleGuide> ActorAgentMapper::GetAgentStyleGuide(const AgentMap& map, const String& agent)
{
    return AgentGuide(map, agent, false);
}

Handle<StyleGuide> ActorAgentMapper::GetAgentHyphenStyleGuide(const AgentMap& map, const String& agent)
{
    return AgentGuide(map, agent, true);
}

int32_t ActorAgentMapper::MetaOperation_Succeed(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

META_DESCRIBE(ActorAgentMapper)
{
    b.Name("ActorAgentMapper");
    b.Extension("aam");
    b.Member("mActorAgentMap", &ActorAgentMapper::mActorAgentMap);
    b.Member("mActionActors", &ActorAgentMapper::mActionActors);
    b.Operation(eMetaOp4, &ActorAgentMapper::MetaOperation_Succeed);
    b.Operation(eMetaOp16, &ActorAgentMapper::MetaOperation_Succeed);
    b.Operation(eMetaOp22, &ActorAgentMapper::MetaOperation_Succeed);
}
