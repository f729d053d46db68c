/*
 * Static Table objects append their slots to one shared list, of which GetAll returns a sorted
 * copy.
 */
#include "core/Seams.h"

#include <algorithm>
#include <cstring>

namespace
{
std::vector<Seams::Slot>& Registry()
{
    // Built on first use, so a Table in any file can register whatever order the static objects
    // start in.
    static std::vector<Seams::Slot> sSlots;
    return sSlots;
}
} // namespace

Seams::Table::Table(const char* table, std::initializer_list<SlotEntry> slots)
{
    for (const SlotEntry& slot : slots)
        Registry().push_back(Slot{table, slot.mpName, slot.mpIsFilled, slot.mbHasDefault});
}

std::vector<Seams::Slot> Seams::GetAll()
{
    std::vector<Slot> all = Registry();
    std::stable_sort(all.begin(), all.end(), [](const Slot& a, const Slot& b) {
        const int table = std::strcmp(a.mpTable, b.mpTable);
        return table != 0 ? table < 0 : std::strcmp(a.mpName, b.mpName) < 0;
    });
    return all;
}
