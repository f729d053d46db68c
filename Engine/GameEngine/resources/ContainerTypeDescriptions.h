#pragma once
// The container descriptions built at start-up, so that lookups by name or by type symbol find
// them before any code has asked for them (a property set names the type of each of its values by
// symbol only). Run once after the game types are registered (and again after a restart has
// released the descriptions).
class MetaClassDescription;

// Requests the listed containers whose element types live at or below this area, then runs the
// routines the areas above added (their element types are theirs), and answers the description
// of the last type it requests (Set<Color>).
MetaClassDescription* RegisterContainerTypeDescriptions();

// Areas above this one add a routine that requests their listed containers. Each runs in every
// RegisterContainerTypeDescriptions, in the order added; adding a routine twice, or null, does
// nothing.
void AddContainerTypeRegistration(void (*registerTypes)());
