#pragma once
// Small engine types that the containers carry and their descriptions: the unique-id owner and
// the note category built on it, the id pair of a language database, the dialog object id.
#include <cstdint>
#include <typeinfo>

#include "core/Color.h"
#include "core/String.h"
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

    String mName;
    Color mColor;
};

// A pair of ids; a language database keeps its expanded id ranges as these.
struct ProjectDatabaseIDPair
{
    uint32_t mProjectID = 0;
    int32_t mDBID = -1;
};

// The id of a dialog object: a 64-bit Symbol, the null id when empty.
struct DlgObjID
{
    Symbol mID;

    friend bool operator==(const DlgObjID& a, const DlgObjID& b) { return a.mID == b.mID; }
    friend bool operator!=(const DlgObjID& a, const DlgObjID& b) { return !(a == b); }
};

META_DESCRIBED(UID::Owner);
META_DESCRIBED(NoteCategory);
META_DESCRIBED(ProjectDatabaseIDPair);
META_DESCRIBED(DlgObjID);
// Untyped pointers held by containers: a description with no lifecycle, members or operations.
META_DESCRIBED(void*);

// Types derived from UID::Owner name their description here, so that an object reached through
// an owner pointer serialises as what it is. Descriptions of such types register themselves.
void RegisterUIDOwnerType(const std::type_info& type, MetaClassDescription* pDescription);
