/*
 * Supplies the text and dialog modules of agents: the default values of their properties, the step
 * that puts a text object on an agent's node, and functions that reach those objects later.
 * Install is the entry point. It hands the writers and attach steps to the module registry and
 * puts the bind and refresh functions into the subtitle and scene services, so the rest is reached
 * through function pointers. Apart from one constant colour no state is kept here: a text object
 * belongs to its agent's node and is looked up afresh on each bind or refresh.
 */
#include "render/objects/TextModules.h"

#include "core/Color.h"
#include "core/Vector.h"
#include "meta/Enumerations.h"
#include "meta/Meta.h"
#include "meta/TextAlignment.h"
#include "render/device/Font.h"
#include "render/device/RenderDevice.h"
#include "render/objects/RenderObject_Text.h"
#include "render/objects/RenderObject_Text2.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Node.h"
#include "scene/SceneServices.h"
#include "scene/Subtitle.h"

namespace {
// Shared by both text writers as the default "Text Background Color", so a change here alters both
// modules.
const Color kPanelBlue(0.274510f, 0.447059f, 0.843137f, 1.0f);

template <class E>
E EnumOf(int32_t value)
{
    // The number goes in unchecked, so the caller has to pass one that the enum type defines.
    E e;
    e.mVal = value;
    return e;
}

// Dialog handle keys: their types belong to the dialog areas and exist once those are described.
void DialogHandleKey(PropertySet& set, const char* key, const char* typeName)
{
    // The type is looked up by name at run time. While it is not registered the key is skipped
    // without an error, so code reading these sets must cope with the key being absent. No value
    // is written here, only the typed key.
    if (MetaClassDescription* pType = MetaClassDescription::FindByName(typeName))
        set.CreateKeyIfMissing(Symbol(key), pType);
}

template <class T>
void Attach(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    // The null tests come first because the later ones follow the pointers. An agent without a
    // node, or one that does not use this module's property set, is left as it is.
    if (!agent || !agent->mpNode || !AgentUsesModule(agent, moduleProps))
        return;
    // One object of each kind per agent.
    if (agent->mpNode->GetObjData<T>(Symbol()))
        return;
    // The object is built for the agent's own scene and gets its property callbacks before the
    // node receives it. It is stored under the same default Symbol that the test above looks up,
    // which is how a second attach finds it and stops; using another name here would let
    // duplicates pile up.
    auto* object = new T(Ptr<Scene>(agent->GetScene()));
    object->BindPropertyCallbacks(agent);
    agent->mpNode->AddObjData(object, Symbol());
}
} // namespace

void TextModules::WriteDialogModuleDefaults(PropertySet& set)
{
    // Unlike the two strings below, this key exists only if its handle type is registered when the
    // writer runs.
    DialogHandleKey(set, "Dialog Resource", "Handle<DialogResource>");
    set.SetKeyValue(Symbol("Dialog Name"), String("default"));
    set.SetKeyValue(Symbol("Dialog Branch"), String(""));
}

// Defaults for the first text module. Many keys recur in WriteText2ModuleDefaults with other
// values, so the two lists can't simply be merged: shadow height is 1 here and 0 there, playback
// speed 5 here and 1 there.
void TextModules::WriteTextModuleDefaults(PropertySet& set)
{
    set.SetKeyValue(Symbol("Text Color"), Color(1.0f, 1.0f, 1.0f, 1.0f));
    set.SetKeyValue(Symbol("Text Font"), Handle<Font>());
    set.SetKeyValue(Symbol("Text Scale"), 1.0f);
    // The second text module spells its matching key "Text Scale Non-Proportional"; code that
    // serves both modules has to use both names.
    set.SetKeyValue(Symbol("Non-Proportional Text Scale"), Vector3(1.0f, 1.0f, 1.0f));
    set.SetKeyValue(Symbol("Text Kerning"), 1.0f);
    set.SetKeyValue(Symbol("Text Leading"), 1.0f);
    set.SetKeyValue(Symbol("Text Skew"), 0.0f);
    set.SetKeyValue(Symbol("Text String"), String(""));
    set.SetKeyValue(Symbol("Text Background"), false);
    set.SetKeyValue(Symbol("Text Confine"), false);
    // The alignment pair is 2 and 0 here but 1 and 2 in the second text module, so text moved
    // between modules without explicit alignment changes place.
    set.SetKeyValue(Symbol("Text Alignment Horizontal"), EnumOf<EnumHTextAlignmentType>(2));
    set.SetKeyValue(Symbol("Text Alignment Vertical"), EnumOf<EnumVTextAlignmentType>(0));
    set.SetKeyValue(Symbol("Text Shadow Color"), Color(0.0f, 0.0f, 0.0f, 1.0f));
    set.SetKeyValue(Symbol("Text Shadow Height"), 1.0f);
    set.SetKeyValue(Symbol("Text Background Color"), kPanelBlue);
    set.SetKeyValue(Symbol("Text Width"), 0.0f);
    set.SetKeyValue(Symbol("Text Min Width"), 0.0f);
    set.SetKeyValue(Symbol("Text Min Height"), 0.0f);
    set.SetKeyValue(Symbol("Text Extrude X"), 2.0f);
    set.SetKeyValue(Symbol("Text Extrude Y"), 2.0f);
    set.SetKeyValue(Symbol("Text Offset"), Vector3(0.0f, 0.0f, 0.0f));
    set.SetKeyValue(Symbol("Text Playback Speed"), 5.0f);
    set.SetKeyValue(Symbol("Text Percent To Display"), 1.0f);
    set.SetKeyValue(Symbol("Text Max Lines To Display"), int32_t(0));
    set.SetKeyValue(Symbol("Text Render Layer"), int32_t(0));
    // The two dialog file keys have different handle types, and each is created or skipped on its
    // own.
    DialogHandleKey(set, "Text Dialog File", "Handle<DialogResource>");
    set.SetKeyValue(Symbol("Text Dialog Text Resource"), String(""));
    DialogHandleKey(set, "Text Dialog 2.0 File", "Handle<Dlg>");
    set.SetKeyValue(Symbol("Text Dialog 2.0 Node Name"), String(""));
    set.SetKeyValue(Symbol("Text Key Agent Name"), String(""));
    set.SetKeyValue(Symbol("Text Key Name"), String(""));
    set.SetKeyValue(Symbol("Text Key Format String"), String(""));
    set.SetKeyValue(Symbol("Text Reference Screen Size"), Vector2(800.0f, 600.0f));
    set.SetKeyValue(Symbol("Text World Space Z"), false);
    set.SetKeyValue(Symbol("Text Alpha Multiply"), 1.0f);
    set.SetKeyValue(Symbol("Text Background Alpha Multiply"), 1.0f);
}

// Defaults for the second text module. It adds keys of its own, such as separate glyph and image
// scales, orientation, depth test and double sidedness, and has no "Text World Space Z" or "Text
// Dialog File".
void TextModules::WriteText2ModuleDefaults(PropertySet& set)
{
    set.SetKeyValue(Symbol("Text Color"), Color(1.0f, 1.0f, 1.0f, 1.0f));
    set.SetKeyValue(Symbol("Text Image Color"), Color(1.0f, 1.0f, 1.0f, 1.0f));
    set.SetKeyValue(Symbol("Text Font"), Handle<Font>());
    set.SetKeyValue(Symbol("Text Glyph Scale"), 1.0f);
    set.SetKeyValue(Symbol("Text Image Scale"), 1.0f);
    set.SetKeyValue(Symbol("Text Scale"), 1.0f);
    set.SetKeyValue(Symbol("Text Scale Non-Proportional"), Vector3(1.0f, 1.0f, 1.0f));
    set.SetKeyValue(Symbol("Text Kerning"), 1.0f);
    set.SetKeyValue(Symbol("Text Leading"), 1.0f);
    set.SetKeyValue(Symbol("Text Skew"), 0.0f);
    set.SetKeyValue(Symbol("Text String"), String(""));
    set.SetKeyValue(Symbol("Text Background"), false);
    set.SetKeyValue(Symbol("Text Confine"), false);
    set.SetKeyValue(Symbol("Text Alignment Horizontal"), EnumOf<EnumHTextAlignmentType>(1));
    set.SetKeyValue(Symbol("Text Alignment Vertical"), EnumOf<EnumVTextAlignmentType>(2));
    set.SetKeyValue(Symbol("Text Orientation"), EnumOf<EnumTextOrientationType>(0));
    set.SetKeyValue(Symbol("Text Shadow Color"), Color(0.0f, 0.0f, 0.0f, 1.0f));
    set.SetKeyValue(Symbol("Text Shadow Height"), 0.0f);
    set.SetKeyValue(Symbol("Text Background Color"), kPanelBlue);
    set.SetKeyValue(Symbol("Text Width"), 0.0f);
    set.SetKeyValue(Symbol("Text Min Width"), 0.0f);
    set.SetKeyValue(Symbol("Text Min Height"), 0.0f);
    set.SetKeyValue(Symbol("Text Extrude X"), 2.0f);
    set.SetKeyValue(Symbol("Text Extrude Y"), 2.0f);
    set.SetKeyValue(Symbol("Text Offset"), Vector3(0.0f, 0.0f, 0.0f));
    set.SetKeyValue(Symbol("Text Playback Speed"), 1.0f);
    set.SetKeyValue(Symbol("Text Percent To Display"), 1.0f);
    set.SetKeyValue(Symbol("Text Max Lines To Display"), int32_t(0));
    set.SetKeyValue(Symbol("Text Render Layer"), int32_t(0));
    DialogHandleKey(set, "Text Dialog 2.0 File", "Handle<Dlg>");
    set.SetKeyValue(Symbol("Text Dialog 2.0 Node Name"), String(""));
    set.SetKeyValue(Symbol("Text Key Agent Name"), String(""));
    set.SetKeyValue(Symbol("Text Key Name"), String(""));
    set.SetKeyValue(Symbol("Text Key Format String"), String(""));
    set.SetKeyValue(Symbol("Text Reference Screen Size"), Vector2(800.0f, 600.0f));
    set.SetKeyValue(Symbol("Text Alpha Multiply"), 1.0f);
    set.SetKeyValue(Symbol("Text Background Alpha Multiply"), 1.0f);
    set.SetKeyValue(Symbol("Text Distance Field Smoothness"), 0.0f);
    set.SetKeyValue(Symbol("Text Pixels Per World Unit"), 100.0f);
    set.SetKeyValue(Symbol("Text Depth Test"), false);
    set.SetKeyValue(Symbol("Text Double Sided"), true);
}

// A plain function around the template, giving the registry an address with the signature it
// takes. Attach checks for its own object type only, so an agent using both text modules receives
// one object of each.
void TextModules::AttachTextModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    Attach<RenderObject_Text>(agent, moduleProps);
}

void TextModules::AttachText2Module(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    Attach<RenderObject_Text2>(agent, moduleProps);
}

// The dialog module puts no object on the agent; its properties are all it contributes here.
void TextModules::AttachDialogModule(const Ptr<Agent>&, const Handle<PropertySet>&) {}

void TextModules::BindTextObject(Agent* pAgent, PlaybackController* pController)
{
    // The else matters when an agent carries both kinds: only the first gets the controller. An
    // agent with neither is passed over silently.
    if (RenderObject_Text* pText = RenderObject_Text::FindOnAgent(pAgent))
        pText->SetPlaybackController(pController);
    else if (RenderObject_Text2* pText2 = RenderObject_Text2::FindOnAgent(pAgent))
        pText2->SetPlaybackController(pController);
}

void TextModules::RefreshTextRenderObjects()
{
    // Walks the linked list of agents and skips those without a RenderObject_Text2. Objects of the
    // first text type are not touched; RefreshAllText covers both.
    for (Agent* pAgent = Agent::GetFirstAgent(); pAgent; pAgent = pAgent->GetNextAgent())
        if (RenderObject_Text2* pText2 = RenderObject_Text2::FindOnAgent(pAgent))
            pText2->ForceRelayout();
}

void TextModules::RefreshAllText()
{
    for (Agent* pAgent = Agent::GetFirstAgent(); pAgent; pAgent = pAgent->GetNextAgent())
    {
        if (RenderObject_Text2* pText2 = RenderObject_Text2::FindOnAgent(pAgent))
            pText2->ForceRelayout();
        // A separate test rather than an else, since one agent can hold both kinds. This type is
        // only flagged here, whereas the other is told to lay out again by a call.
        if (RenderObject_Text* pText = RenderObject_Text::FindOnAgent(pAgent))
            pText->mbLayoutDirty = true;
    }
}

void TextModules::Install()
{
    // Attach steps are registered under module names and default writers under property file
    // names, so a new module needs an entry in both groups.
    SetAgentModuleAttach("RenderObject_Text", &AttachTextModule);
    SetAgentModuleAttach("RenderObject_Text2", &AttachText2Module);
    SetAgentModuleAttach("Dialog", &AttachDialogModule);
    SetAgentModuleDefaults("module_text.prop", &WriteTextModuleDefaults);
    SetAgentModuleDefaults("module_text2.prop", &WriteText2ModuleDefaults);
    SetAgentModuleDefaults("module_dialog.prop", &WriteDialogModuleDefaults);

    // The services are fetched as a copy, one member is changed and the whole is stored again.
    // Starting from an empty struct instead would wipe the functions other areas have installed.
    Subtitle::Services subtitles = Subtitle::GetServices();
    subtitles.mpBindTextObject = &BindTextObject;
    Subtitle::SetServices(subtitles);
    // Same fetch, change and store pattern, here with two members.
    SceneServices scene = GetSceneServices();
    scene.mpRefreshTextRenderObjects = &RefreshTextRenderObjects;
    scene.mpRefreshAllText = &RefreshAllText;
    SetSceneServices(scene);
}
