#pragma once
// The answer the user gave to a resource conflict ("apply conflict to all", "conflict action"),
// kept in a process-wide in-memory property set made on first use.
class PropertySet;
class Symbol;

PropertySet& GetConflictChoiceSet();
// When the root location holds the named resource and the choice is not applied to all, the
// choice is forgotten ("conflict action" -1). Answers whether the resource was found.
bool ResetConflictChoice(const Symbol& name);
