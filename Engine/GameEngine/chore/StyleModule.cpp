/*
 * Turns an agent's style properties into running idles. Attaching creates a Style on the agent's
 * node, hooks callbacks onto the property set and fires them once, so that current values take
 * effect; later key changes come in through StyleCallback and end in UpdateSlot, which hands an
 * animation, chore or palette class to ActingPaletteClass. A slot plays only while its guide name
 * is set and "Style Idles On" is true. Persistent slots listen from the moment of attaching, the
 * others only while a playback controller animates one of their keys. The persistence and manual
 * switches are global to all agents, so they should be set before agents attach.
 */
#include "chore/StyleModule.h"

#include <algorithm>

#include "animation/Animation.h"
#include "animation/AnimationManager.h"
#include "animation/AnimationValueInterface.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "chore/PaletteClassRuntime.h"
#include "chore/StyleGuide.h"
#include "core/Console.h"
#include "meta/Enumerations.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/AnimOrChore.h"
#include "scene/Node.h"
#include "scene/SceneServices.h"
#include "streams/ResourceAddressRegistry.h"

namespace StyleKeys
{
const char* const kStyleIdlesOn = "Style Idles On";
const char* const kStyleBaseIdle = "Style Base Idle";

// Slots count from 1 here and the table from 0, so slot 1 gives "Style Idle" and slot 5 "Style
// Idle5". The index is not checked: callers must pass 1 to kSlotCount. The same holds for the two
// functions below.
const char* IdleKey(int32_t slot)
{
    static const char* const kKeys[] = {"Style Idle", "Style Idle2", "Style Idle3", "Style Idle4", "Style Idle5"};
    return kKeys[slot - 1];
}
const char* GuideKey(int32_t slot)
{
    static const char* const kKeys[] = {"Style Guide", "Style Guide2", "Style Guide3", "Style Guide4", "Style Guide5"};
    return kKeys[slot - 1];
}
const char* UserIdleKey(int32_t slot)
{
    static const char* const kKeys[] = {"User Idle 1", "User Idle 2", "User Idle 3", "User Idle 4", "User Idle 5"};
    return kKeys[slot - 1];
}
} // namespace StyleKeys

namespace
{
// Indexed from 0 and shared by every Style. AttachToAgent consults it to choose which callbacks to
// hook, and AddKeyCallbacks relies on that choice by not hooking persistent slots again.
bool gPersistent[Style::kSlotCount] = {};
bool gManualControl = false;
int32_t (*gpActiveDialogID)() = nullptr;

// The result is -1 when no source is installed, the same value RemoveKeyCallbacks reads as "no
// dialog owns this idle".
int32_t OwnerID()
{
    return gpActiveDialogID ? gpActiveDialogID() : -1;
}

// The style's key callbacks: one kind per key family, the slot for the slot keys.
class StyleCallback final : public FunctionBase
{
public:
    enum Kind : int32_t
    {
        eIdlesOn,
        eIdle,
        eGuide,
        eUserIdle,
    };
    StyleCallback(Style* pStyle, Kind kind, int32_t slot) : mpStyle(pStyle), mKind(kind), mSlot(slot) {}
    // Equality is by style, kind and slot rather than by address. That lets AddCallback and
    // RemoveCallback find a registered callback with a temporary probe on the stack. A callback of
    // another class fails the cast and is unequal.
    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const StyleCallback*>(other);
        return o && o->mpStyle == mpStyle && o->mKind == mKind && o->mSlot == mSlot;
    }
    void* GetTarget() const override { return mpStyle; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription* description) override
    {
        if (mKind == eIdlesOn)
        {
            // A missing value or one of another type counts as off, so the pointer is never read
            // as the wrong type.
            const bool on = value && description == GetMetaClassDescription<bool>() && *static_cast<bool*>(value);
            mpStyle->OnStyleIdlesOnChanged(on);
            return;
        }
        // Likewise, anything but a String is treated as empty text. The user idle kind ignores the
        // text, because its handler reads the properties again.
        String text;
        if (value && description == GetMetaClassDescription<String>())
            text = *static_cast<String*>(value);
        if (mKind == eIdle)
            mpStyle->OnStyleIdleChanged(mSlot, text);
        else if (mKind == eGuide)
            mpStyle->OnStyleGuideChanged(mSlot, text);
        else
            mpStyle->OnUserIdleChanged();
    }

private:
    Style* mpStyle;
    Kind mKind;
    int32_t mSlot;
};

// Looks for an equal callback before adding, so asking twice for the same style, kind and slot
// leaves one registration and one reaction per change. A null property set is ignored.
void AddCallback(PropertySet* pProps, const char* key, Style* pStyle, StyleCallback::Kind kind, int32_t slot)
{
    if (!pProps)
        return;
    StyleCallback probe(pStyle, kind, slot);
    if (!pProps->HasKeyCallback(Symbol(key), &probe))
        pProps->AddKeyCallback(Symbol(key), new StyleCallback(pStyle, kind, slot));
}

void RemoveCallback(PropertySet* pProps, const char* key, Style* pStyle, StyleCallback::Kind kind, int32_t slot)
{
    if (!pProps)
        return;
    StyleCallback probe(pStyle, kind, slot);
    pProps->RemoveKeyCallback(Symbol(key), &probe);
}

// Returns false without touching out when there is no property set. Callers therefore preset out
// with the value they want as a fallback.
template <class T>
bool ReadKey(PropertySet* pProps, const char* key, T& out)
{
    return pProps && pProps->GetKeyValue(Symbol(key), out, true);
}

char StyleModuleLowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Text made only of whitespace, or empty text, gives an empty string; the early return also keeps
// npos out of the length arithmetic below.
String Trimmed(const String& text)
{
    const char* const kSpace = " \t\r\n";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == String::npos)
        return String();
    const size_t last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

// The Chore or Animation type when the name's extension names one.
MetaClassDescription* IdleResourceType(const String& name)
{
    // Only the text after the last dot counts, and it is lower-cased first, so "walk.old.CHORE" is
    // looked up as "chore". Null tells UpdateSlot to treat the name as a palette class instead.
    const size_t dot = name.rfind('.');
    if (dot == String::npos)
        return nullptr;
    String extension = name.substr(dot + 1);
    for (char& c : extension)
        c = StyleModuleLowerAscii(c);
    MetaClassDescription* pType = MetaClassDescription::FindByExtension(extension.c_str());
    if (pType && (pType == GetMetaClassDescription<Chore>() || pType == GetMetaClassDescription<Animation>()))
        return pType;
    return nullptr;
}

// Replaces whatever follows the last dot, or appends when there is no dot: "bob" and "bob.prop"
// both open "bob.style". A name with an inner dot loses its tail, so "bob.v2" also becomes
// "bob.style".
Handle<StyleGuide> OpenGuide(const String& name)
{
    String file = name;
    const size_t dot = file.rfind('.');
    if (dot != String::npos)
        file.resize(dot);
    file += ".style";
    Handle<StyleGuide> handle;
    // The text is remembered with the name, so a guide that cannot be loaded is named by it.
    handle.SetObject(ResourceAddress(ResourceAddressRegistry::NameSymbol(file.c_str()), eResourceScheme_Locator),
                     GetMetaClassDescription<StyleGuide>());
    return handle;
}

void AttachStyle(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    Style::AttachToAgent(agent, moduleProps);
}

void* GetStyleOf(Agent* pAgent)
{
    return Style::Find(pAgent);
}

// The services pass the style as an untyped pointer, which must be the one GetStyleOf returned.
// The bool from AddKeyCallbacks is dropped here, so the caller does not learn that another
// controller already holds the key.
void StyleAddKeyCallbacks(void* pStyle, PlaybackController* pController, AnimationValueInterfaceBase* pValue)
{
    static_cast<Style*>(pStyle)->AddKeyCallbacks(pController, pValue);
}

void StyleRemoveKeyCallbacks(void* pStyle, PlaybackController* pController)
{
    static_cast<Style*>(pStyle)->RemoveKeyCallbacks(pController);
}
} // namespace

// ---- Switches ----

void Style::SetPersistentBehavior(int32_t slotIndex, bool persistent)
{
    // This index counts from 0 while IsPersistent counts from 1: SetPersistentBehavior(0, true)
    // makes IsPersistent(1) true. An index of 5 or more changes nothing, and a negative one sets
    // all five slots.
    if (slotIndex >= kSlotCount)
        return;
    for (int32_t k = 0; k < kSlotCount; ++k)
        if (slotIndex < 0 || slotIndex == k)
            gPersistent[k] = persistent;
}

bool Style::IsPersistent(int32_t slot)
{
    return slot >= 1 && slot <= kSlotCount && gPersistent[slot - 1];
}

// Manual control makes all slots persistent and turns SetStyleIdlesOn into a no-op, so animations
// starting or stopping no longer flip the switch. Passing false restores only the second part; the
// slots stay persistent.
void Style::SetManualControl(bool manual)
{
    gManualControl = manual;
    if (manual)
        SetPersistentBehavior(-1, true);
}

bool Style::IsManualControl()
{
    return gManualControl;
}

void Style::SetActiveDialogIDSource(int32_t (*source)())
{
    gpActiveDialogID = source;
}

void Style::SetStyleIdlesOn(PropertySet* pAgentProps, bool on)
{
    if (pAgentProps && !gManualControl)
        pAgentProps->SetKeyValue(Symbol(StyleKeys::kStyleIdlesOn), on);
}

void Style::WriteModuleDefaults(PropertySet& set)
{
    set.SetKeyValue(Symbol(StyleKeys::kStyleIdlesOn), false);
    for (int32_t k = 1; k <= kSlotCount; ++k)
    {
        set.SetKeyValue(Symbol(StyleKeys::IdleKey(k)), String());
        set.SetKeyValue(Symbol(StyleKeys::GuideKey(k)), String());
    }
    set.SetKeyValue(Symbol(StyleKeys::kStyleBaseIdle), AnimOrChore());
    for (int32_t k = 1; k <= kSlotCount; ++k)
        set.SetKeyValue(Symbol(StyleKeys::UserIdleKey(k)), String());
}

// ---- Attaching ----

Style* Style::Find(Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<Style>(Symbol()) : nullptr;
}

PropertySet* Style::Props() const
{
    return mpAgent ? mpAgent->GetAgentProps() : nullptr;
}

void Style::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    // AgentUsesModule keeps agents without this module from getting a Style. The node is needed as
    // well, since it is what carries the Style and what Find searches.
    if (!agent || !agent->mpNode || !AgentUsesModule(agent, moduleProps))
        return;
    PropertySet* pProps = LoadedAgentProps(agent);
    if (!pProps)
        return;
    auto* pStyle = new Style();
    // Must be set before the callbacks run, because the handlers reach the property set through
    // mpAgent.
    pStyle->mpAgent = agent;
    AddCallback(pProps, StyleKeys::kStyleIdlesOn, pStyle, StyleCallback::eIdlesOn, 0);
    // A slot that is not persistent gets no callbacks here; AddKeyCallbacks hooks its idle or
    // guide key once a controller animates it.
    for (int32_t k = 1; k <= kSlotCount; ++k)
        if (IsPersistent(k))
        {
            AddCallback(pProps, StyleKeys::IdleKey(k), pStyle, StyleCallback::eIdle, k);
            AddCallback(pProps, StyleKeys::GuideKey(k), pStyle, StyleCallback::eGuide, k);
            AddCallback(pProps, StyleKeys::UserIdleKey(k), pStyle, StyleCallback::eUserIdle, k);
        }
    agent->mpNode->AddObjDataFirst(pStyle, GetMetaClassDescription<Style>(), Symbol());
    // Replays the current values into the new style, which Find can already return by now. The
    // order of the callbacks does not matter: an idle that arrives before its guide is dropped by
    // UpdateSlot, and the guide's own callback then refreshes the persistent slots.
    pProps->CallAllCallbacks(pStyle);
}

// Teardown runs while mpAgent is still set, since both the controller release and the callback
// removal need the agent's properties. Callbacks hold a plain pointer to this style, so any left
// behind would call into a destroyed object.
Style::~Style()
{
    for (int32_t k = 1; k <= kSlotCount; ++k)
    {
        // One call releases both the idle and the guide keys held by that controller, in every
        // slot, so later checks in this loop may already find null.
        if (mIdleKeyController[k - 1])
            RemoveKeyCallbacks(mIdleKeyController[k - 1].Get());
        if (mGuideKeyController[k - 1])
            RemoveKeyCallbacks(mGuideKeyController[k - 1].Get());
    }
    if (PropertySet* pProps = Props())
    {
        RemoveCallback(pProps, StyleKeys::kStyleIdlesOn, this, StyleCallback::eIdlesOn, 0);
        for (int32_t k = 1; k <= kSlotCount; ++k)
        {
            RemoveCallback(pProps, StyleKeys::IdleKey(k), this, StyleCallback::eIdle, k);
            RemoveCallback(pProps, StyleKeys::GuideKey(k), this, StyleCallback::eGuide, k);
            RemoveCallback(pProps, StyleKeys::UserIdleKey(k), this, StyleCallback::eUserIdle, k);
        }
    }
    mpBaseIdleController = nullptr;
    for (int32_t k = 0; k < kSlotCount; ++k)
    {
        mIdleKeyController[k] = nullptr;
        mGuideKeyController[k] = nullptr;
    }
    mpAgent = nullptr;
}

// ---- Key events ----

void Style::OnStyleIdleChanged(int32_t slot, const String& text)
{
    UpdateSlot(slot, text, false);
}

void Style::OnStyleGuideChanged(int32_t slot, const String& name)
{
    // An unchanged name stops here, so writing the same guide again does not restart the idles.
    if (name == mSlotStyleGuide[slot - 1])
        return;
    mSlotStyleGuide[slot - 1] = name;
    // For a slot that is not persistent the name is only stored; it takes effect when the slot's
    // idle key next changes.
    if (IsPersistent(slot))
        RefreshSlots();
}

void Style::OnUserIdleChanged()
{
    RefreshSlots();
}

// Reads the idle text of each persistent slot again and pushes it through UpdateSlot with refresh
// set. A missing key leaves the text empty and is still passed on.
void Style::RefreshSlots()
{
    PropertySet* pProps = Props();
    if (!pProps)
        return;
    for (int32_t k = 1; k <= kSlotCount; ++k)
        if (IsPersistent(k))
        {
            String text;
            ReadKey(pProps, StyleKeys::IdleKey(k), text);
            UpdateSlot(k, text, true);
        }
}

// Allows one level of indirection: if the idle text names a String property of the agent, that
// property's value is used. With "Style Idle" set to "User Idle 2" and "User Idle 2" set to
// "happy", the result is "happy". The value is not looked up again. This is why a change to a user
// idle key has to refresh the slots.
String Style::ResolveIdleName(const String& idleText) const
{
    String value;
    if (ReadKey(Props(), idleText.c_str(), value))
        return value;
    return idleText;
}

void Style::UpdateSlot(int32_t slot, const String& idleText, bool refresh)
{
    PropertySet* pProps = Props();
    bool on = false;
    // Tests the guide first, then the switch. The switch is read from the properties on each call,
    // so text that arrives while idles are off is not played; for persistent slots,
    // OnStyleIdlesOnChanged picks it up later.
    if (mSlotStyleGuide[slot - 1].empty() || !ReadKey(pProps, StyleKeys::kStyleIdlesOn, on) || !on)
        return;
    String name = ResolveIdleName(idleText);
    const String& agentName = mpAgent->GetName();
    // A name with an animation or chore extension is played directly, without loading the guide,
    // though the slot must still have a guide name to get this far.
    if (MetaClassDescription* pType = IdleResourceType(name))
    {
        AnimOrChore idle;
        idle.SetFromName(ResourceAddress(Symbol(name), eResourceScheme_Locator), pType);
        ActingPaletteClass::PlayIdle(slot, agentName, idle, refresh, OwnerID());
        return;
    }
    Handle<StyleGuide> hGuide = OpenGuide(mSlotStyleGuide[slot - 1]);
    StyleGuide* pGuide = hGuide.GetObject();
    if (!pGuide)
    {
        ConsoleLogf(0, "Acting", "Style guide %s cannot be loaded\n", ResourceAddressRegistry::GetNameText(hGuide.GetObjectName()).c_str());
        return;
    }
    // The value -1 stands for no particular group, and it stays that way when the name has no
    // parentheses or the group is not found.
    int32_t groupID = -1;
    String group;
    const size_t open = name.find('('), close = name.find(')');
    // For "happy (loud)" the parentheses are at 6 and 11, so the group is the 4 characters from 7,
    // "loud", and the class name becomes "happy".
    if (open != String::npos && close != String::npos)
    {
        if (close > open)
            group = name.substr(open + 1, close - open - 1);
        // The cut ends at the first closing parenthesis, so nested input can leave an opening one
        // inside: "a((b)c)" yields "(b", cleaned here to "b", while the class name is "a".
        group.erase(std::remove_if(group.begin(), group.end(), [](char c) { return c == '(' || c == ')'; }), group.end());
        // Every parenthesised part leaves the class name.
        String stripped;
        int32_t depth = 0;
        for (char c : name)
        {
            if (c == '(')
                ++depth;
            else if (c == ')')
                depth = depth > 0 ? depth - 1 : 0;
            else if (depth == 0)
                stripped += c;
        }
        name = Trimmed(stripped);
    }
    ActingPaletteClass* pClass = pGuide->FindPaletteClass(name);
    // A group is looked up only within a class that was found. An unknown group is logged and the
    // class still plays, with groupID at -1.
    if (pClass && !group.empty())
    {
        if (ActingPaletteGroup* pGroup = pClass->FindPaletteGroup(group))
            groupID = pGroup->miUniqueID;
        else
            ConsoleLogf(0, "Acting", "Palette group %s not found\n", group.c_str());
    }
    ActingPaletteClass::PlayPaletteClass(slot, agentName, hGuide, pClass, refresh, groupID, OwnerID());
}

// Stopping is a play request with an empty guide and no class. It passes -1 as the owner instead
// of OwnerID(), so the request is not tied to the active dialog.
void Style::StopSlot(int32_t slot)
{
    if (mpAgent)
        ActingPaletteClass::PlayPaletteClass(slot, mpAgent->GetName(), Handle<StyleGuide>(), nullptr, true, -1, -1);
}

// Switching on replays the persistent slots and starts the base idle. Switching off stops those
// same slots and fades the base idle; slots that are not persistent are left to
// RemoveKeyCallbacks.
void Style::OnStyleIdlesOnChanged(bool on)
{
    if (on)
    {
        RefreshSlots();
        StartBaseIdle();
        return;
    }
    for (int32_t k = 1; k <= kSlotCount; ++k)
        if (IsPersistent(k))
            StopSlot(k);
    StopBaseIdle();
}

void Style::StartBaseIdle()
{
    // A base idle that is already running is kept, so repeated "on" events do not restart it. As
    // the base idle key has no callback, a new value is picked up only after StopBaseIdle and
    // another start.
    if (mpBaseIdleController || !mpAgent)
        return;
    AnimOrChore idle;
    if (!ReadKey(Props(), StyleKeys::kStyleBaseIdle, idle))
        return;
    float fade = 0.5f;
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->GetKeyValue(Symbol("Style Base Idle Transition Time"), fade, true);
    // The animation is tried first and the chore only if there is no usable animation. The type
    // check must come before the cast, because the handle's object is untyped.
    if (!idle.mhAnim.IsEmpty() && idle.mhAnim.GetObject() && idle.mhAnim.GetTypeDescription() == GetMetaClassDescription<Animation>())
    {
        auto* pAnimation = static_cast<Animation*>(idle.mhAnim.GetObject());
        AnimationManager* pManager = AnimationManager::GetOrCreate(mpAgent.Get());
        Ptr<PlaybackController> controller(new PlaybackController());
        controller->SetLength(pAnimation->mLength);
        controller->SetPriority(kBaseIdlePriority);
        if (pManager)
            pManager->ApplyAnimation(controller, Ptr<Animation>(pAnimation), -1);
        controller->SetName(idle.mhAnim.GetObjectName());
        controller->Play();
        controller->FadeIn(fade, 0);
        controller->mFlags |= PlaybackController::eFlagLooping;
        mpBaseIdleController = controller;
        return;
    }
    if (!idle.mhChore.IsEmpty() && idle.mhChore.GetObject())
    {
        auto* pChore = static_cast<Chore*>(idle.mhChore.GetObject());
        Map<String, String> remap;
        // Maps three spellings of the default agent name to this agent, so a chore written for
        // "default" plays on whichever agent owns the style.
        for (const char* name : {"default", "Default", "DEFAULT"})
            remap[String(name)] = mpAgent->GetName();
        Ptr<PlaybackController> controller(new PlaybackController());
        ChoreInstance::Create(*pChore, kBaseIdlePriority, &remap, controller.Get(), true, false);
        controller->Play();
        controller->FadeIn(fade, 0);
        controller->mFlags |= PlaybackController::eFlagLooping;
        mpBaseIdleController = controller;
    }
}

void Style::StopBaseIdle()
{
    if (!mpBaseIdleController)
        return;
    // The fallback is 1.5 here but 0.5 when starting. Both read the same preference, so when that
    // key is set one value governs both fades.
    float fade = 1.5f;
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->GetKeyValue(Symbol("Style Base Idle Transition Time"), fade, true);
    mpBaseIdleController->FadeOut(fade, 0);
    // Dropping the reference at once lets StartBaseIdle create a new controller while the old one
    // is still fading out.
    mpBaseIdleController = nullptr;
}

// ---- Animated keys ----

void Style::RegisterSlotCallback(int32_t slot, bool idleKey)
{
    if (idleKey)
        AddCallback(Props(), StyleKeys::IdleKey(slot), this, StyleCallback::eIdle, slot);
    else
        AddCallback(Props(), StyleKeys::GuideKey(slot), this, StyleCallback::eGuide, slot);
}

void Style::UnregisterSlotCallback(int32_t slot, bool idleKey)
{
    if (idleKey)
        RemoveCallback(Props(), StyleKeys::IdleKey(slot), this, StyleCallback::eIdle, slot);
    else
        RemoveCallback(Props(), StyleKeys::GuideKey(slot), this, StyleCallback::eGuide, slot);
}

// Returns false only when the key already has a controller, even if it is the same one. Missing
// arguments and keys that are not slot keys return true, meaning there is no conflict.
bool Style::AddKeyCallbacks(PlaybackController* pController, AnimationValueInterfaceBase* pValue)
{
    if (!pController || !pValue)
        return true;
    const Symbol key = pValue->mName;
    for (int32_t k = 1; k <= kSlotCount; ++k)
        for (bool idleKey : {true, false})
        {
            if (key != Symbol(idleKey ? StyleKeys::IdleKey(k) : StyleKeys::GuideKey(k)))
                continue;
            Ptr<PlaybackController>& slot = idleKey ? mIdleKeyController[k - 1] : mGuideKeyController[k - 1];
            if (slot)
                return false; // the first controller keeps the key
            slot = pController;
            PropertySet* pProps = Props();
            // The animated key may not exist on the agent yet, so it is created as a String before
            // anything listens to it.
            if (pProps && !pProps->HasKey(key, true))
                pProps->CreateKey(key, GetMetaClassDescription<String>());
            if (idleKey)
                SetStyleIdlesOn(pProps, true);
            // Persistent slots were hooked when the style was attached, so only the others need a
            // callback now. RemoveKeyCallbacks applies the same test in reverse.
            if (!IsPersistent(k))
                RegisterSlotCallback(k, idleKey);
            return true;
        }
    return true;
}

// Undoes AddKeyCallbacks for every key this controller holds. A controller that holds none changes
// nothing.
void Style::RemoveKeyCallbacks(PlaybackController* pController)
{
    if (!pController)
        return;
    PropertySet* pProps = Props();
    for (int32_t k = 1; k <= kSlotCount; ++k)
    {
        if (mIdleKeyController[k - 1].Get() == pController)
        {
            const bool persistent = IsPersistent(k);
            // The callback goes first, so that blanking the key further down does not come back
            // through OnStyleIdleChanged.
            if (!persistent)
                UnregisterSlotCallback(k, true);
            ActingPaletteClass::PaletteClassStatus* pTop = nullptr;
            const bool found = mpAgent && ActingPaletteClass::GetCurrentStatus(k, mpAgent->GetName(), pTop);
            // Idles are switched off only if nothing is playing in the slot or the current status
            // belongs to no dialog (-1). With a dialog id of, say, 12, the switch, the key and the
            // idle are left alone. The test on found also guards pTop, which is not read when no
            // status exists.
            if (!found || pTop->mDialogID == -1)
            {
                SetStyleIdlesOn(pProps, false);
                if (!persistent && pProps)
                    pProps->SetKeyValue(Symbol(StyleKeys::IdleKey(k)), String());
                if (found && !persistent)
                    StopSlot(k);
            }
            mIdleKeyController[k - 1] = nullptr;
        }
        if (mGuideKeyController[k - 1].Get() == pController)
        {
            if (!IsPersistent(k))
            {
                // Unhooked before the key is blanked, so the handler does not see the empty text
                // and mSlotStyleGuide keeps the last name.
                UnregisterSlotCallback(k, false);
                if (pProps)
                    pProps->SetKeyValue(Symbol(StyleKeys::GuideKey(k)), String());
            }
            mGuideKeyController[k - 1] = nullptr;
        }
    }
}

// ---- Project defaults ----

void WriteAutoActingProjectProps(PropertySet& set)
{
    // The blending default is left out of the file: readers fall back to the flat tangent.
    set.SetKeyValue(Symbol("Auto-acted Animation Fade Time Default"), 0.25f);
    set.SetKeyValue(Symbol("Auto-acted Animation Pre-delay Default"), 0.0f);
    set.SetKeyValue(Symbol("Auto-acted Animation Post-delay Default"), 0.0f);
    set.SetKeyValue(Symbol("Auto-acted Animation Priority Default"), int32_t(30));
    // Both ends are 1, so this range and the next allow no variation by default.
    set.SetKeyValue(Symbol("Auto-acted Animation Scale Range Default"), TRange<float>(1.0f, 1.0f));
    set.SetKeyValue(Symbol("Auto-acted Contribution Scale Range Default"), TRange<float>(1.0f, 1.0f));
    set.SetKeyValue(Symbol("Style Idle Transition Time"), 0.5f);
    set.SetKeyValue(Symbol("Style Idle Transition In Time Override"), -1.0f);
    set.SetKeyValue(Symbol("Style Idle Transition Out Time Override"), -1.0f);
    set.SetKeyValue(Symbol("Fix Pop In Additive Idle Transitions"), false);
    // StartBaseIdle and StopBaseIdle look up this same key in the preferences, so the spelling
    // must match in all three places.
    set.SetKeyValue(Symbol("Style Base Idle Transition Time"), 0.5f);
    set.SetKeyValue(Symbol("Default min delay for first talking gesture"), 0.0f);
    set.SetKeyValue(Symbol("Default max delay for first talking gesture"), 1.0f);
    set.SetKeyValue(Symbol("Default min delay for first listening gesture"), 0.0f);
    set.SetKeyValue(Symbol("Default max delay for first listening gesture"), 1.0f);
    set.SetKeyValue(Symbol("Default min delay for first always gesture"), 0.0f);
    set.SetKeyValue(Symbol("Default max delay for first always gesture"), 1.0f);
    set.SetKeyValue(Symbol("Legacy- Enable Targeted Blocking on Attachments"), true);
    set.SetKeyValue(Symbol("Acting-Command Pause Default Length"), 2.0f);
    set.SetKeyValue(Symbol("Talking Idle Transition Time"), 0.1f);
    set.SetKeyValue(Symbol("Project Generates Procedural Look At Targets"), false);
    set.SetKeyValue(Symbol("Legacy Chore Camera Layers"), true);
    set.SetKeyValue(Symbol("Animated Lookats Active"), false);
    set.SetKeyValue(Symbol("Validate Voice before Auto-acting"), false);
    set.SetKeyValue(Symbol("Use New Auto Acting"), false);
    set.SetKeyValue(Symbol("Display Debug Lookat Data"), false);
    set.SetKeyValue(Symbol("Set Default Intensity"), false);
}

// ---- Installation ----

void InstallStyleModule()
{
    SetAgentModuleAttach("Style", &AttachStyle);
    SetAgentModuleDefaults("module_style.prop", &Style::WriteModuleDefaults);
    SetAgentModuleDefaults("project_auto_acting.prop", &WriteAutoActingProjectProps);
    // The current services are copied, changed and written back, so entries installed by other
    // systems survive. The scene services below are handled the same way.
    AnimationManagerServices services = GetAnimationManagerServices();
    // These three entries belong together: the pointer GetStyleOf returns is the one the other two
    // cast back to Style.
    services.mpGetStyle = &GetStyleOf;
    services.mpStyleAddKeyCallbacks = &StyleAddKeyCallbacks;
    services.mpStyleRemoveKeyCallbacks = &StyleRemoveKeyCallbacks;
    SetAnimationManagerServices(services);
    SceneServices scene = GetSceneServices();
    scene.mpResetActingPalettes = &ActingPaletteClass::ClearAllStatuses;
    SetSceneServices(scene);
}

META_DESCRIBE(Style)
{
    b.Name("Style");
}
