#pragma once
// Property keys and names shared by the render objects, their agent modules and some
// neighbours, built once before the entry point and never written afterwards.
#include <cstdint>

#include "meta/Symbol.h"

class String;

namespace RenderKeys
{
// The mesh render object's keys, in binding order.
constexpr int32_t kMeshKeyCount = 65;
const char* GetMeshKeyText(int32_t index);
const Symbol& GetMeshKey(int32_t index);
// -1 when the symbol is no mesh key.
int32_t FindMeshKey(const Symbol& key);
// True for the keys the mesh module's defaults write with their default values.
bool IsMeshModuleDefault(int32_t index);

// Sound reverb and listener modules.
const Symbol& SoundReverbSnapshot();
const Symbol& SoundReverbIntensity();
const Symbol& SoundListenerListenerAgent();
const Symbol& SoundListenerPlayerOrigin();
const Symbol& SoundListenerMaxMoveDistanceBeforeLerp();

// Light-probe module.
const Symbol& LightProbeExtentsMin();
const Symbol& LightProbeExtentsMax();
const Symbol& LightProbeEnableProbes();
const Symbol& LightProbeExtentsReflection();

// The text form of the legacy text object's alignment, index 0-6: "Centered", "Left
// Justified", "Right Justified", "Top", "Middle", "Bottom", "None".
constexpr int32_t kTextAlignmentNameCount = 7;
const String& GetTextAlignmentName(int32_t index);
// The after-effect module's key name, "Selectable".
const String& SelectableKeyName();

// Viewport module.
const Symbol& ViewportOrigin();
const Symbol& ViewportSize();
const Symbol& ViewportCamera();
const Symbol& ViewportRelative();
} // namespace RenderKeys
