#pragma once
#include <cstdint>

#include "streams/ResourceConcreteLocation.h"

// The root of the location tree, "<>", where every lookup by bare name starts, and the user
// and temporary folders attached under it.

// Creates "<>" unless it exists.
void CreateRootLocation();
// Engine shutdown, after DestroyAllLogicalLocations: forgets the root without touching it.
void ForgetRootLocation();
// Null before CreateRootLocation.
Ptr<ResourceLogicalLocation> GetRootLocation();

// Attaches the user folder as "<User>" to the root at priority 10000 (searched before all
// game data), through the resource set "User Data".
void SetUserLocation(const Ptr<ResourceConcreteLocation>& userFolder);
// Makes "<Temp>" with the temporary folder under the set "Temp Space"; not attached to the root.
void SetTempLocation(const Ptr<ResourceConcreteLocation>& tempFolder);

void SetDefaultLocation(const Ptr<ResourceConcreteLocation>& location);
Ptr<ResourceConcreteLocation> GetDefaultLocation();

// Queries through the root; each answers true (false only when there is no root).
bool GetResourceSymbols(ResourceSymbolSet& out, const String* mask);
bool GetResourceNames(ResourceNameSet& out, const String* mask);
bool GetResourceLocations(ResourceLocationMap& out, const String* mask);
bool GetResourceAddresses(ResourceAddressMap& out, const String* mask);
ResourceAddress LocateResourceAddress(const Symbol& name);
// The concrete location holding the name, searched from "<>" by priority; null when none.
Ptr<ResourceConcreteLocation> LocateResource(const Symbol& name);
bool ResourceIsLocatable(const Symbol& name);

inline constexpr int32_t kUserLocationPriority = 10000;
