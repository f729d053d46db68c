#pragma once
// Render resources that no game data asks for: a white and a black texture, toon gradient
// textures by key, three lookup textures by fixed name, the default font and the built-in
// geometry (quads, box, sphere, arrow, axis, circle, disc, default vertex streams, the shared
// quad index buffer). Made at render start-up, kept for the run, released at shutdown.
#include <cstdint>

class Font;
class R3IndexBuffer;
class R3Texture;
class R3VertexArray;
class R3VertexBuffer;
class RenderFrame;
class RenderFrameUpdateList;
struct R3EffectParameterMask;

namespace RenderBuiltIns
{
constexpr int32_t kVertexArrayCount = 9;
constexpr int32_t kVertexBufferCount = 12;
constexpr int32_t kIndexBufferCount = 5;
constexpr int32_t kQuadCount = 16384;

enum VertexArraySlot : int32_t
{
    eArray_UnitQuad = 0,
    eArray_FullscreenQuad = 1,
    eArray_WireBox = 2,
    eArray_SolidBox = 3,
    eArray_Sphere = 4,
    eArray_Arrow = 5,
    eArray_Axis = 6,
    eArray_Circle = 7,
    eArray_Disc = 8,
};

// Points of an arc from a to b degrees about (0, -1, 0), starting from (0, 0, 1); with a centre
// first when asked. Returns the count written (at most 34).
int32_t MakeArcPoints(float a, float b, bool centre, float out[34][3]);
} // namespace RenderBuiltIns

void CreateBuiltInResources();
void ReleaseBuiltInResources();
void LoadDefaultFont();
R3Texture* GetWhiteTexture();
R3Texture* GetBlackTexture();
Font* GetDefaultFont();
// The toon ramp of a key: made by the frame's update list before the frame draws (at once
// without a list).
R3Texture* GetToonTexture(RenderFrameUpdateList* frame, int32_t key);
R3Texture* GetSmaaAreaLookup();
R3Texture* GetSmaaSearchLookup();
R3Texture* GetRandomLookup();
// Puts the lookups a program's parameter mask asks for (ids 50 SMAA area, 51 SMAA search,
// 52 random) into a sampler table (entry = id - 14) as texture entries; other entries stay.
void BindLookupTextures(uintptr_t table[][2], const R3EffectParameterMask& mask);
R3VertexArray* GetBuiltInVertexArray(int32_t slot);
R3VertexBuffer* GetBuiltInVertexBuffer(int32_t slot);
R3IndexBuffer* GetBuiltInIndexBuffer(int32_t slot);
int32_t GetToonTextureCount();
