#pragma once
// The text, second text and dialog agent modules: their default property sets, the attach steps
// that give an agent its text object, and the seams other areas reach text objects through.
#include "core/Ptr.h"
#include "resources/Handle.h"

class Agent;
class PlaybackController;
class PropertySet;

namespace TextModules
{
void WriteTextModuleDefaults(PropertySet& set);
void WriteText2ModuleDefaults(PropertySet& set);
void WriteDialogModuleDefaults(PropertySet& set);
void AttachTextModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
void AttachText2Module(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
void AttachDialogModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
// A subtitle's controller to the agent's text object: the legacy one first, then the newer.
void BindTextObject(Agent* pAgent, PlaybackController* pController);
// Every agent's text objects lay out again (the "Text Leading Fix" preference changed).
void RefreshAllText();
// Every agent's marked-up text object lays out again.
void RefreshTextRenderObjects();
// Fills the module registry's steps and writers and the text seams; once is enough.
void Install();
} // namespace TextModules
