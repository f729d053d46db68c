/*
 * Keeps a registry of global preference objects and ties them to the engine's preference set.
 * Registrations link themselves when constructed, into one list of all and one list per group.
 * Attaching walks the full list and lets each object read its key and follow later changes;
 * detaching removes those callbacks and clears the values. Export walks one group's list and
 * writes its values into that group's file. Handle objects supply their behaviour through the
 * three function pointers they pass to the base constructor.
 */
#include "platform/GlobalPrefsObject.h"

#include <cstring>

#include "core/FunctionBase.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "platform/PrefsFiles.h"
#include "resources/PropertySet.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
// Holds only plain members and needs no destructor, so registrations destroyed at program exit can
// still unlink from it.
struct RegistrationList
{
    int32_t mCount = 0;
    GlobalPrefsRegistration* mpHead = nullptr;
    GlobalPrefsRegistration* mpTail = nullptr;
};

// Made on first use: registrations are static objects built in no fixed order.
RegistrationList& AllList()
{
    static RegistrationList sList;
    return sList;
}

// The index is not checked here; callers go through ValidGroup first or use mGroup, which the
// constructor has put in range.
RegistrationList& GroupList(int32_t group)
{
    static RegistrationList sLists[kGlobalPrefsGroupCount];
    return sLists[group];
}

bool ValidGroup(int32_t group)
{
    return group >= 0 && group < kGlobalPrefsGroupCount;
}

// Follows a key: bound to its registration, so RemoveAllCallbacks(registration) finds it.
class HandleFollower : public FunctionBase
{
public:
    explicit HandleFollower(GlobalPrefsHandleObject* object) : mpObject(object) {}
    // Two followers are equal when they feed the same object, even if they are separate instances.
    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const HandleFollower*>(other);
        return o && o->mpObject == mpObject;
    }
    // The cast matters because the result is a void pointer: it must be the address of the
    // registration part, the same pointer DetachGlobalPrefsObjects passes to RemoveAllCallbacks.
    void* GetTarget() const override { return static_cast<GlobalPrefsRegistration*>(mpObject); }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription* type) override { mpObject->Assign(value, type); }
    using FunctionBase::Call;

private:
    GlobalPrefsHandleObject* mpObject;
};

void ExportHandle(GlobalPrefsRegistration* self, PropertySet& set)
{
    auto* object = static_cast<GlobalPrefsHandleObject*>(self);
    MetaClassDescription* type = MetaClassDescription::FindByName(object->GetHandleTypeName());
    // A type name the meta system does not know leaves the key out of the exported set.
    if (type)
        set.SetKeyValue(self->mKey, static_cast<const void*>(&object->mValue), type, true);
}

void AttachHandle(GlobalPrefsRegistration* self, PropertySet* prefs)
{
    auto* object = static_cast<GlobalPrefsHandleObject*>(self);
    if (!prefs)
        return;
    // The current value is taken first, because the callback reports only later changes. A missing
    // or unsuitable value is refused by Assign.
    object->Assign(prefs->GetKeyValuePointer(self->mKey, true), prefs->GetKeyType(self->mKey));
    prefs->AddKeyCallback(self->mKey, new HandleFollower(object));
}

// Lets go of the handle, so the object no longer refers to the resource after detaching.
void DetachHandle(GlobalPrefsRegistration* self)
{
    static_cast<GlobalPrefsHandleObject*>(self)->mValue.Clear();
}

// Being static objects, these two link themselves into group 0 before any attach call made from
// main onwards.
GlobalPrefsHandleObject sSaveOverlay(0, "Save Overlay", "Handle<R3OverlayData>");
GlobalPrefsHandleObject sLoadingScreenOverlay(0, "Loading Screen Overlay", "Handle<R3OverlayData>");
} // namespace

// A group out of range becomes 0, for example 7 or -1, so the list index is valid. Unlink relies
// on mGroup staying the same as when the object was linked.
GlobalPrefsRegistration::GlobalPrefsRegistration(int32_t group, const Symbol& key, ExportFn exportFn,
                                                 AttachFn attachFn, DetachFn detachFn)
    : mGroup(ValidGroup(group) ? group : 0), mKey(key), mExport(exportFn), mAttach(attachFn), mDetach(detachFn)
{
    Link();
}

GlobalPrefsRegistration::~GlobalPrefsRegistration()
{
    Unlink();
}

// Appends to the tail of both lists, so attaching and exporting follow the order of linking. A
// second call does nothing.
void GlobalPrefsRegistration::Link()
{
    if (mbLinked)
        return;
    RegistrationList& all = AllList();
    mpPrev = all.mpTail;
    mpNext = nullptr;
    (all.mpTail ? all.mpTail->mpNext : all.mpHead) = this;
    all.mpTail = this;
    ++all.mCount;
    RegistrationList& group = GroupList(mGroup);
    mpGroupPrev = group.mpTail;
    mpGroupNext = nullptr;
    (group.mpTail ? group.mpTail->mpGroupNext : group.mpHead) = this;
    group.mpTail = this;
    ++group.mCount;
    mbLinked = true;
}

// Takes the object out of both lists. Removing B from A, B, C joins A and C; at either end the
// list's own head or tail moves instead. The cleared flag makes a later call, such as the
// destructor's, harmless.
void GlobalPrefsRegistration::Unlink()
{
    if (!mbLinked)
        return;
    RegistrationList& all = AllList();
    (mpPrev ? mpPrev->mpNext : all.mpHead) = mpNext;
    (mpNext ? mpNext->mpPrev : all.mpTail) = mpPrev;
    --all.mCount;
    RegistrationList& group = GroupList(mGroup);
    (mpGroupPrev ? mpGroupPrev->mpGroupNext : group.mpHead) = mpGroupNext;
    (mpGroupNext ? mpGroupNext->mpGroupPrev : group.mpTail) = mpGroupPrev;
    --group.mCount;
    mpPrev = mpNext = mpGroupPrev = mpGroupNext = nullptr;
    mbLinked = false;
}

GlobalPrefsHandleObject::GlobalPrefsHandleObject(int32_t group, const char* key, const char* handleTypeName)
    : GlobalPrefsRegistration(group, Symbol(key), &ExportHandle, &AttachHandle, &DetachHandle),
      mpHandleTypeName(handleTypeName)
{
}

// Accepts a value only if its type is a handle and its name matches exactly; the cast below
// depends on that. Anything else leaves the previous value in place.
void GlobalPrefsHandleObject::Assign(const void* value, MetaClassDescription* type)
{
    if (!value || !type || !(type->GetFlags() & TypeFlag_Handle) || std::strcmp(type->GetName(), mpHandleTypeName) != 0)
        return;
    mValue = *static_cast<const HandleBase*>(value);
}

const char* GetGlobalPrefsGroupFileName(int32_t group)
{
    // The position in the array is the group number, so the order must match the groups: 0 is the
    // overlay file, 1 the effect compiler's, 2 the export file.
    static const char* const kFiles[kGlobalPrefsGroupCount] = {"project_overlay.prop", "tool_effectcompiler.prop",
                                                               "project_export.prop"};
    return ValidGroup(group) ? kFiles[group] : "";
}

void AttachGlobalPrefsObjects()
{
    HandleLock<PropertySet> lock(*GameEngine::GetPrefs());
    PropertySet* prefs = GameEngine::GetPrefsSet();
    // The next pointer is read after the callback, so an attach function must not unlink its own
    // registration: that would clear the pointer and end the walk early.
    for (GlobalPrefsRegistration* r = AllList().mpHead; r; r = r->mpNext)
        if (r->mAttach)
            r->mAttach(r, prefs);
}

void DetachGlobalPrefsObjects(bool keepRegistrations)
{
    HandleLock<PropertySet> lock(*GameEngine::GetPrefs());
    PropertySet* prefs = GameEngine::GetPrefsSet();
    for (GlobalPrefsRegistration* r = AllList().mpHead; r; r = r->mpNext)
    {
        // Callbacks go before the value is cleared, so no later change to the preferences can fill
        // the object again.
        if (prefs)
            prefs->RemoveAllCallbacks(r);
        if (r->mDetach)
            r->mDetach(r);
    }
    // Each Unlink moves the head on until the list is empty, which empties the group lists too.
    // Later attach and export calls then find nothing unless objects are linked again.
    if (!keepRegistrations)
        while (AllList().mpHead)
            AllList().mpHead->Unlink();
}

// Builds a temporary set from the group's objects and writes it. A valid group without objects
// still writes a file from an empty set.
bool ExportGlobalPrefsObjects(int32_t group, const Ptr<ResourceConcreteLocation>& location)
{
    if (!ValidGroup(group))
        return false;
    PropertySet set;
    for (GlobalPrefsRegistration* r = GroupList(group).mpHead; r; r = r->mpGroupNext)
        if (r->mExport)
            r->mExport(r, set);
    const bool ok = PropertySet::WriteToLocation(location.Get(), String(GetGlobalPrefsGroupFileName(group)), set);
    // The result is already stored in ok, so callbacks run here cannot change what is returned.
    PropertySet::RunDeferredCallbacks();
    return ok;
}

int32_t GetGlobalPrefsCount()
{
    return AllList().mCount;
}

int32_t GetGlobalPrefsGroupCount(int32_t group)
{
    return ValidGroup(group) ? GroupList(group).mCount : 0;
}

GlobalPrefsRegistration* GetGlobalPrefsHead()
{
    return AllList().mpHead;
}

GlobalPrefsRegistration* GetGlobalPrefsGroupHead(int32_t group)
{
    return ValidGroup(group) ? GroupList(group).mpHead : nullptr;
}

GlobalPrefsHandleObject& GetSaveOverlay()
{
    return sSaveOverlay;
}

GlobalPrefsHandleObject& GetLoadingScreenOverlay()
{
    return sLoadingScreenOverlay;
}
