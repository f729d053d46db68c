#pragma once
// The rollover module: how an agent looks while the pointer is over it. The object keeps its
// agent and a locked handle to the cursor property set named by "Rollover Cursor Props"; the
// other keys stay in the agent's properties for the rollover script functions. The cursors roll
// agents on and off through picking, so only agents that are also selectable roll over.
#include "core/Ptr.h"
#include "meta/MetaFwd.h"
#include "resources/Handle.h"
#include "scene/ScenePtr.h"

class Agent;
class PropertySet;

class Rollover
{
public:
    Rollover() = default;
    ~Rollover();
    Rollover(const Rollover& other);
    Rollover& operator=(const Rollover&) = delete;

    // Writes the five keys with their defaults (the body of "module_rollover.prop").
    static void CreateModuleProps(PropertySet& set);
    static void AttachModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    void SetAgent(const Ptr<Agent>& agent);
    // Drops the lock on the set held and locks the new one.
    void SetCursorProps(const HandleBase& cursorProps);
    // The rollover module of an agent, null when it has none.
    static Rollover* Find(const Agent* pAgent);

    // The module's attach step and default keys, and the cursors' rollover services.
    static void Install();

    Ptr<Agent> mpAgent;
    HandleLock<PropertySet> mhCursorProps;
};

META_DESCRIBED(Rollover);
