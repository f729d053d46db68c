#pragma once
// Actor names (dialog text, subtitles, acting commands) to the agents of a scene. The agent map
// named by the preference "Agent Map" answers whenever it is loaded and has entries; only then
// does the older actor-agent map ("aam", named by "Actor to Agent Map") take over.
#include "animation/AgentMap.h"
#include "core/String.h"
#include "meta/MetaFwd.h"
#include "meta/Set.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"
#include "resources/StyleGuideType.h"

class ActorAgentMapper
{
public:
    ActorAgentMapper();

    static Handle<AgentMap> GetActiveMap();
    static Handle<ActorAgentMapper> GetMapper();
    static String LookupAgent(const AgentMap& map, const String& actor);
    static String MapActorToAgent(ActorAgentMapper& mapper, const String& actor);
    static bool HasActor(ActorAgentMapper& mapper, const String& name);
    static bool IsInActionActors(const ActorAgentMapper& mapper, const String& name);
    static String ActorToAgent(const String& actor);
    static bool IsActor(const String& name);
    static bool IsActionActor(const String& name);
    // The same question against maps already looked up (the agent map only when it has entries),
    // with the same notice when neither answers.
    static bool IsActorIn(const AgentMap* pMapWithEntries, ActorAgentMapper* pMapper, const String& name);
    static AgentMap* LoadedAgentMapWithEntries();
    static ActorAgentMapper* LoadedMapper();
    static Handle<StyleGuide> GetActorStyleGuide(const String& actor, const String& suffix);
    static Handle<StyleGuide> GetAgentStyleGuide(const AgentMap& map, const String& agent);
    static Handle<StyleGuide> GetAgentHyphenStyleGuide(const AgentMap& map, const String& agent);

    static int32_t MetaOperation_Succeed(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    PropertySet mActorAgentMap;
    Set<String> mActionActors;
};
META_DESCRIBED(ActorAgentMapper);

// Installs the mapping where the dialog and language areas ask for it.
void InstallActorAgentMapping();
