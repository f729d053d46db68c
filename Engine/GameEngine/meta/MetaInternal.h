#pragma once
// Shared between the reflection core's own files only.
#include <mutex>

namespace Meta
{
// The meta lock: the global description list, registration, lookups and shutdown.
std::recursive_mutex& Lock();
// Lets the intrinsic descriptions be built again after a release.
void ReleaseAllDescriptionsOfIntrinsics();
} // namespace Meta
