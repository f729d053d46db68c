#pragma once
// Process-wide values bound to one key of the user preferences: read when the engine starts,
// kept current through a key callback, cleared at shutdown, and writable as a group into a
// project property file. Registrations are made by static objects before the process entry.
#include <cstdint>

#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"

class PropertySet;
class ResourceConcreteLocation;

struct GlobalPrefsRegistration
{
    using ExportFn = void (*)(GlobalPrefsRegistration* self, PropertySet& set);
    using AttachFn = void (*)(GlobalPrefsRegistration* self, PropertySet* prefs);
    using DetachFn = void (*)(GlobalPrefsRegistration* self);

    GlobalPrefsRegistration(int32_t group, const Symbol& key, ExportFn exportFn, AttachFn attachFn, DetachFn detachFn);
    GlobalPrefsRegistration(const GlobalPrefsRegistration&) = delete;
    GlobalPrefsRegistration& operator=(const GlobalPrefsRegistration&) = delete;
    ~GlobalPrefsRegistration();

    // Links back in after a final detach emptied the lists (a later engine start).
    void Link();
    void Unlink();
    bool IsLinked() const { return mbLinked; }

    GlobalPrefsRegistration* mpPrev = nullptr;
    GlobalPrefsRegistration* mpNext = nullptr;
    GlobalPrefsRegistration* mpGroupPrev = nullptr;
    GlobalPrefsRegistration* mpGroupNext = nullptr;
    int32_t mGroup;
    Symbol mKey;
    ExportFn mExport;
    AttachFn mAttach;
    DetachFn mDetach;
    bool mbLinked = false;
};

// A handle value whose key holds a handle of one type, named by its type description's name
// (for example "Handle<R3OverlayData>"); a value of another type leaves the handle as it was.
class GlobalPrefsHandleObject : public GlobalPrefsRegistration
{
public:
    GlobalPrefsHandleObject(int32_t group, const char* key, const char* handleTypeName);

    const HandleBase& GetHandle() const { return mValue; }
    const char* GetHandleTypeName() const { return mpHandleTypeName; }
    // Copies the value when its type is the one held.
    void Assign(const void* value, MetaClassDescription* type);

    HandleBase mValue;

private:
    const char* mpHandleTypeName;
};

inline constexpr int32_t kGlobalPrefsGroupCount = 3;
// "project_overlay.prop", "tool_effectcompiler.prop", "project_export.prop"; "" otherwise.
const char* GetGlobalPrefsGroupFileName(int32_t group);

// Engine initialise: every registration reads its key from the preferences and follows it.
void AttachGlobalPrefsObjects();
// Engine shutdown: key callbacks removed and values cleared; with keep false (no restart) the
// registrations are unlinked as well.
void DetachGlobalPrefsObjects(bool keepRegistrations);
// Writes a group's values as its property file into the location.
bool ExportGlobalPrefsObjects(int32_t group, const Ptr<ResourceConcreteLocation>& location);
int32_t GetGlobalPrefsCount();
int32_t GetGlobalPrefsGroupCount(int32_t group);
GlobalPrefsRegistration* GetGlobalPrefsHead();
GlobalPrefsRegistration* GetGlobalPrefsGroupHead(int32_t group);

// The two overlays the save code and the loading screen show.
GlobalPrefsHandleObject& GetSaveOverlay();
GlobalPrefsHandleObject& GetLoadingScreenOverlay();
