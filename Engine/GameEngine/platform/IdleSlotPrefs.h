#pragma once
// The idle slot defaults kept in the user preferences.
#include <cstdint>

struct IdleSlotDefaults;

// Kind 1 is the background slot ("Idle Defaults: Background Slot"), kinds 2 to 11 the idle
// slots 1 to 10 ("Idle Defaults: Idle Slot <n>"). The stored value, found in the preferences or
// their parents; null without preferences, for another kind or a value of another type.
IdleSlotDefaults* GetIdleSlotDefaults(uint32_t kind);
