#pragma once
// A sound file used as a resource ("wav"): the object only records where the file lives and
// how long it is; playing, measuring and unloading are requests to the sound system.
#include "animation/AnimatedValueTypes.h"
#include "core/Ptr.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"

class HandleObjectInfo;
class PlaybackController;
class PropertySet;
class ResourceConcreteLocation;
class Agent;
int32_t PtrAdjustRefCount(ResourceConcreteLocation* location, int delta);

class SoundData
{
public:
    SoundData() = default;
    ~SoundData();
    SoundData(const SoundData&) = delete;
    SoundData& operator=(const SoundData&) = delete;

    float GetCachedLength() const { return mLength; }
    void SetCachedLength(float seconds) { mLength = seconds; }
    bool IsStreamed() const { return mbStreamed; }
    void SetStreamed(bool streamed) { mbStreamed = streamed; }
    Symbol GetLocationName() const;
    Ptr<ResourceConcreteLocation> GetLocation() const { return mpLocation; }
    // Meta operation 3: plays the sound on the chore resource's controller.
    static int32_t PlayInChore(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    float GetLength(bool refresh);
    void QueuePreload();
    void Unload();
    // The property set that configures this sound: "<name>.prop" when it derives from the
    // module file, else the module file itself.
    Handle<PropertySet> GetPropertySet() const;

    // Steps of playing a sound as a chore resource once the chore has given its context:
    // the bus and stream decision, then the play on the controller.
    static Symbol ChooseChoreBus(bool voiceLine, Agent* pAgent);
    static bool ShouldStreamForChore(float controllerLength) { return controllerLength > 10.0f; }

    Symbol mName;
    Ptr<ResourceConcreteLocation> mpLocation;
    float mLength = -1.0f;
    bool mbStreamed = false;
    HandleObjectInfo* mpOwner = nullptr;
};

// Fills "module_sound_data.prop" with the eleven defaults.
void RegisterSoundDataModuleProperties(PropertySet& set);
Handle<PropertySet> GetSoundDataModuleProperties();
void RegisterSoundDataType();
