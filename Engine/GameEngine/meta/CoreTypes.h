#pragma once
// Requests every description this layer defines (intrinsics, symbols, value types, enum
// wrappers, small records), so that they can be found by symbol before anything else asks.
void RegisterReflectionCoreTypes();
