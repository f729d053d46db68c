#pragma once
// The engine's seams: the hook and service slots through which a lower area reaches code of a
// higher one. Each table names its own slots here, from the file that holds the table, so that
// a run can show which ones start-up filled ("GameEngine --seams").
#include <initializer_list>
#include <vector>

namespace Seams
{
using IsFilled = bool (*)();

struct Slot
{
    const char* mpTable;
    const char* mpName;
    IsFilled mpIsFilled;
    // Empty is a complete answer: the code behind the slot has a default of its own.
    bool mbHasDefault;
};

struct SlotEntry
{
    const char* mpName;
    IsFilled mpIsFilled;
    bool mbHasDefault = false;
};

// A table's slots, registered while the program starts (a static object beside the table).
struct Table
{
    Table(const char* table, std::initializer_list<SlotEntry> slots);
};

// Every registered slot, by table then slot name.
std::vector<Slot> GetAll();
} // namespace Seams

// One slot of a table reached through an expression ("GetSceneServices()"): filled when the
// member is set.
#define SEAM_MEMBER(table, member) Seams::SlotEntry{#member, [] { return static_cast<bool>((table).member); }}
// A slot held in a variable of the file (the target of a SetXxx function).
#define SEAM_VARIABLE(name, variable) Seams::SlotEntry{name, [] { return static_cast<bool>(variable); }}
// The same for slots whose code has a default of its own when nothing is installed.
#define SEAM_MEMBER_WITH_DEFAULT(table, member) \
    Seams::SlotEntry{#member, [] { return static_cast<bool>((table).member); }, true}
#define SEAM_VARIABLE_WITH_DEFAULT(name, variable) Seams::SlotEntry{name, [] { return static_cast<bool>(variable); }, true}
