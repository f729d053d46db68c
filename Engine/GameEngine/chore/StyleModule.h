#pragma once
// The agent module that makes a character idle in style: up to five slots, each a style guide
// and an idle (a palette class with an optional group, or an animation or chore), and a base
// idle looping underneath at priority -999. It acts on key changes of the agent's properties
// and when an animation starts or stops animating one of its keys; the palette-class runtime
// does the playing.
#include <cstdint>

#include "core/Ptr.h"
#include "core/String.h"
#include "meta/MetaFwd.h"
#include "resources/Handle.h"

class Agent;
class AnimationValueInterfaceBase;
class PlaybackController;
class PropertySet;
void PtrAdjustRefCount(PlaybackController* pController, int delta);

class Style
{
public:
    static constexpr int32_t kSlotCount = 5;
    static constexpr int32_t kBaseIdlePriority = -999;

    Style() = default;
    Style(const Style& other) = default;
    Style& operator=(const Style& other) = default;
    ~Style();

    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    // The agent's style; null when it has none.
    static Style* Find(Agent* pAgent);
    bool AddKeyCallbacks(PlaybackController* pController, AnimationValueInterfaceBase* pValue);
    void RemoveKeyCallbacks(PlaybackController* pController);
    static void SetStyleIdlesOn(PropertySet* pAgentProps, bool on);
    // slot 0-4, or negative for all.
    static void SetPersistentBehavior(int32_t slotIndex, bool persistent);
    static bool IsPersistent(int32_t slot);
    static void SetManualControl(bool manual);
    static bool IsManualControl();
    // The legacy dialog manager's current dialog id (-1 until that system installs its source).
    static void SetActiveDialogIDSource(int32_t (*source)());
    // Writes the module's keys and defaults ("module_style.prop").
    static void WriteModuleDefaults(PropertySet& set);

    void UpdateSlot(int32_t slot, const String& idleText, bool refresh);
    void RefreshSlots();
    String ResolveIdleName(const String& idleText) const;
    void StartBaseIdle();
    void StopBaseIdle();
    void StopSlot(int32_t slot);

    void OnStyleIdlesOnChanged(bool on);
    void OnStyleIdleChanged(int32_t slot, const String& text);
    void OnStyleGuideChanged(int32_t slot, const String& name);
    void OnUserIdleChanged();

    Ptr<Agent> mpAgent;
    Ptr<PlaybackController> mpBaseIdleController;
    String mSlotStyleGuide[kSlotCount];
    Ptr<PlaybackController> mIdleKeyController[kSlotCount];
    Ptr<PlaybackController> mGuideKeyController[kSlotCount];

private:
    PropertySet* Props() const;
    void RegisterSlotCallback(int32_t slot, bool idleKey);
    void UnregisterSlotCallback(int32_t slot, bool idleKey);
};
META_DESCRIBED(Style);

namespace StyleKeys
{
// Slot k is 1..5.
const char* IdleKey(int32_t slot);
const char* GuideKey(int32_t slot);
const char* UserIdleKey(int32_t slot);
extern const char* const kStyleIdlesOn;
extern const char* const kStyleBaseIdle;
} // namespace StyleKeys

// Writes the project's auto-acting defaults ("project_auto_acting.prop").
void WriteAutoActingProjectProps(PropertySet& set);

// Installs the module's attach step, its default writer, the animation manager's style route
// and the runtime's engine steps.
void InstallStyleModule();
