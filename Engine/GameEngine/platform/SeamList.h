#pragma once
#include <string>

// "GameEngine --seams": once start-up has run, the first frame lists every hook and service slot
// of the engine's tables, filled or empty, on the standard output, and ends the run.
void ListSeamsAfterStartUp();
// The same list as text, one line per slot: "filled Table.Slot", "empty Table.Slot", or
// "default Table.Slot" for an empty slot whose code has a default of its own.
std::string DescribeSeams();
