#pragma once
// The HTTP side of the cloud transfer queue: headers, uploads, downloads and the derived local
// names of downloads. Installed by the engine's "Cloud Sync File Maps" step.
namespace CloudSyncFileMaps
{
void Create();
void Destroy();
} // namespace CloudSyncFileMaps
