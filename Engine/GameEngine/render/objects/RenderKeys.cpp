/*
 * Holds the texts and symbols by which render objects name their property keys, and builds the
 * symbols on first use. Mesh keys sit in one table and are reached by index, while each of the
 * other keys has its own function made by RENDER_KEY. Known keys and names are never freed, so a
 * reference to one stays valid until the process ends. Lookups by index check the range and answer
 * with null or an empty object instead of reading outside the table.
 */
#include "render/objects/RenderKeys.h"

#include "core/String.h"

namespace
{
// The position in this table is the key's index, and kModuleDefaults refers to keys by it: 1 is
// "D3D Mesh List" and 25 is "Receive Shadows Decal". Inserting or moving a text shifts the meaning
// of every later index.
const char* const kMeshKeyTexts[RenderKeys::kMeshKeyCount] = {
    "D3D Mesh", "D3D Mesh List", "Camera Facing", "Camera Facing Type", "Render Global Scale", "Render Axis Scale",
    "Render Layer", "Render Depth Test", "Render Depth Write", "Render Depth Write Alpha", "Render 3D Alpha",
    "Render Texture Overrides", "Render LightMap Overrides", "Render Lighting Groups", "Render Shadow Cast Group",
    "Render Shadow Receive Group", "Render Constant Alpha", "Render Constant Alpha Multiply", "Render Color Write",
    "Render Force As Alpha", "Render Depth Test Function", "Render Share Skeleton With Agent", "Render Cull",
    "Cast Shadow", "Receive Shadows", "Receive Shadows Decal", "Receive Shadows Doublesided",
    "Receive Shadow Intensity", "Fog Override settings", "Fog Mesh Enabled", "Fog Mesh Color", "Fog Mesh Near Plane",
    "Fog Mesh Far Plane", "Render Sorted Alpha Ref", "Render FX Color Enabled", "Motion Blur Enabled",
    "Render Emission Color", "Render Color Correction", "Render Ambient Occlusion", "Render Ambient Occlusion Falloff",
    "Render Ambient Occlusion Lightmap", "Render Diffuse Color", "Render Specular Color", "Render Specular Intensity",
    "Render Static", "Render Mask Test", "Render Mask Write", "Render Disable Light Bake", "Render Brush Scale",
    "Render Brush Near Detail Bias", "Render Brush Far Detail Bias", "Render Brush Scale By Vertex",
    "Render Brush Force Enable", "Render Rim Bump Scale", "Render LightEnv Reflection Enable", "Render LightEnv Enable",
    "Render LightEnv Node", "Render Auto Focus Enable", "Render LightEnv Intensity",
    "Render LightEnv Reflection Intensity", "Render Toon Outline", "Override Toon Outline Color",
    "Toon Outline Color", "Force Write Linear Depth", "Render After Post-Effects"};

// The keys the mesh module's default set writes (the telling rows besides "Render Texture
// Overrides"): "D3D Mesh List" and every key from "Receive Shadows Decal" on that the table
// names, by index.
const int32_t kModuleDefaults[] = {1,  14, 15, 17, 25, 26, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
                                   48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64};

struct MeshKeys
{
    Symbol mKeys[RenderKeys::kMeshKeyCount];
    MeshKeys()
    {
        for (int32_t i = 0; i < RenderKeys::kMeshKeyCount; ++i)
            mKeys[i] = Symbol(kMeshKeyTexts[i]);
    }
};

const MeshKeys& Mesh()
{
    // C++ runs this initialiser once even when several threads arrive together; after that the
    // table is only read.
    static const MeshKeys* sKeys = new MeshKeys(); // lives to the process end
    return *sKeys;
}

// Each use defines one function whose Symbol is made at the first call and shared by later ones.
// The uses stand outside the unnamed namespace, since they define members of RenderKeys.
#define RENDER_KEY(Function, Text)                               \
    const Symbol& RenderKeys::Function()                         \
    {                                                            \
        static const Symbol* sKey = new Symbol(Text);            \
        return *sKey;                                            \
    }
} // namespace

const char* RenderKeys::GetMeshKeyText(int32_t index)
{
    return index >= 0 && index < kMeshKeyCount ? kMeshKeyTexts[index] : nullptr;
}

const Symbol& RenderKeys::GetMeshKey(int32_t index)
{
    // Returned for an index out of range. Being static it outlives the call, as the returned
    // reference requires.
    static const Symbol sNone;
    return index >= 0 && index < kMeshKeyCount ? Mesh().mKeys[index] : sNone;
}

int32_t RenderKeys::FindMeshKey(const Symbol& key)
{
    // A linear search: a symbol that is no mesh key is compared with all 65 before -1 is returned.
    for (int32_t i = 0; i < kMeshKeyCount; ++i)
        if (Mesh().mKeys[i] == key)
            return i;
    return -1;
}

bool RenderKeys::IsMeshModuleDefault(int32_t index)
{
    // Needs no range check, since an index outside the table matches no entry. Index 25 is listed
    // and gives true; 24, "Receive Shadows", is not.
    for (int32_t i : kModuleDefaults)
        if (i == index)
            return true;
    return false;
}

RENDER_KEY(SoundReverbSnapshot, "Sound Reverb - Snapshot")
RENDER_KEY(SoundReverbIntensity, "Sound Reverb - Intensity")
RENDER_KEY(SoundListenerListenerAgent, "Sound Listener - Listener Agent")
RENDER_KEY(SoundListenerPlayerOrigin, "Sound Listener - Player Origin")
RENDER_KEY(SoundListenerMaxMoveDistanceBeforeLerp, "Sound Listener - Max Move Distance Before Lerp")
RENDER_KEY(LightProbeExtentsMin, "LightProbe - Extents Min")
RENDER_KEY(LightProbeExtentsMax, "LightProbe - Extents Max")
RENDER_KEY(LightProbeEnableProbes, "LightProbe - Enable Probes")
RENDER_KEY(LightProbeExtentsReflection, "LightProbe - Extents Reflection")
RENDER_KEY(ViewportOrigin, "Viewport Origin")
RENDER_KEY(ViewportSize, "Viewport Size")
RENDER_KEY(ViewportCamera, "Viewport Camera")
RENDER_KEY(ViewportRelative, "Viewport Relative")

const String& RenderKeys::GetTextAlignmentName(int32_t index)
{
    // The order is the index itself: 0 gives "Centered" and 6 gives "None", while -1 and 7 give
    // the empty string.
    static const String* sNames = new String[kTextAlignmentNameCount]{
        "Centered", "Left Justified", "Right Justified", "Top", "Middle", "Bottom", "None"};
    static const String sEmpty;
    return index >= 0 && index < kTextAlignmentNameCount ? sNames[index] : sEmpty;
}

const String& RenderKeys::SelectableKeyName()
{
    static const String* sName = new String("Selectable");
    return *sName;
}
