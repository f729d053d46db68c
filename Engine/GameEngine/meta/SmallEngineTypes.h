#pragma once
// Small engine types that the containers carry and their descriptions: the unique-id owner and
// the note category built on it, the id pair of a language database, the dialog object id.
#include <cstdint>
#include <typeinfo>

#include "core/Color.h"
#include "core/String.h"
#include "core/TaskOwner.h"
#include "core/UID.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"

// A named, coloured category of notes; held by name in a Map<String, NoteCategory>.
class NoteCategory : public UID::Owner
{
public:
    NoteCategory() = default;
    NoteCategory(const NoteCategory&) = default;
    NoteCategory& operator=(const NoteCategory&) = default;
    ~NoteCategory() override = default;

    // The process-wide registry (the dialog area keeps it): at most 50 categories, names unique
    // ignoring ASCII case; a duplicate or a 51st name is ignored.
    static constexpr int32_t kMaxCategories = 50;
    static void AddCategory(const String& name, const Color& color);
    static NoteCategory* FindByName(const String& name);
    static NoteCategory* FindByID(int32_t id);
    static int32_t GetCategoryCount();
    // Engine shutdown: the registry empties; the id generator keeps counting.
    static void ClearCategories();

    String mName;
    Color mColor;
};

// A pair of ids; a language database keeps its expanded id ranges as these.
struct ProjectDatabaseIDPair
{
    uint32_t mProjectID = 0;
    int32_t mDBID = -1;
};

// The id of a dialog object: a 64-bit Symbol. An absent object is named by the null id, the
// Symbol of "_*_**_TheEnd_**_*_" (not 0); a default id is the null id.
struct DlgObjID
{
    DlgObjID() : mID(NullSymbol()) {}
    explicit DlgObjID(Symbol id) : mID(id) {}

    // The null id's value; safe to call before static initialisation has finished.
    static Symbol NullSymbol();
    static const DlgObjID kNull;
    // Sets the id to the Symbol of a fresh unique text: generated ids differ from each other,
    // from 0 and from the null id.
    static void GenerateID(DlgObjID& id);

    bool IsNull() const { return mID == NullSymbol(); }

    Symbol mID;

    friend bool operator==(const DlgObjID& a, const DlgObjID& b) { return a.mID == b.mID; }
    friend bool operator!=(const DlgObjID& a, const DlgObjID& b) { return !(a == b); }
};

// Unsigned order of ids (upper 32 bits, then lower): the comparator of every ordered container
// keyed by DlgObjID.
struct DlgObjIDLess
{
    bool operator()(const DlgObjID& a, const DlgObjID& b) const { return a.mID.GetCRC() < b.mID.GetCRC(); }
};

// A text no earlier call returned in this process: random bits taken once, then a counter.
String GenerateUniqueIDText();

META_DESCRIBED(UID::Owner);
META_DESCRIBED(NoteCategory);
META_DESCRIBED(ProjectDatabaseIDPair);
META_DESCRIBED(DlgObjID);
META_DESCRIBED(TaskOwner);
// Pointers held by containers: descriptions with no lifecycle, members or operations. The
// pointed-to types belong to the device layer and the script host; only their names matter here.
namespace Host::Gfx
{
class IDirect3DSurface9;
}
class LuaCallback;
META_DESCRIBED(void*);
META_DESCRIBED(Host::Gfx::IDirect3DSurface9*);
META_DESCRIBED(LuaCallback*);

// Types derived from UID::Owner name their description here, so that an object reached through
// an owner pointer serialises as what it is. Descriptions of such types register themselves.
void RegisterUIDOwnerType(const std::type_info& type, MetaClassDescription* pDescription);
