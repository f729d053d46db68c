#pragma once
// The container descriptions built at start-up, so that lookups by name or by type symbol find
// them before any code has asked for them. Run once after the game types are registered (and
// again after a restart has released the descriptions).
class MetaClassDescription;

// Answers the description of the last type it requests (Set<Color>).
MetaClassDescription* RegisterContainerTypeDescriptions();
