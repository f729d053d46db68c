#pragma once
// Applying the shadow set-up's records to the screen: each shadow-list record becomes a pass
// that draws quads over the grid cells its shadow can reach, sampling the shadow map (or the
// gobo texture) into the occlusion target (high quality) or straight over the scene colour;
// "Gobo Color" records draw into the main view's alpha pass. Stencil bit 7 selects, per light,
// the pixels of the light's groups; cascades of one light share it so each pixel takes one.
#include <cstdint>

#include "core/Matrix4.h"
#include "core/Vector.h"

class Camera;
class LightInstance;
class RenderPass;
class RenderView;
class Scene;
class R3VertexArray;
class RenderFrameUpdateList;
struct RenderTargetUsage;
struct ShadowCellQuadCache;
struct ShadowFrameData;
struct ShadowGridResult;
struct ShadowResultCell;
struct ShadowMapInfo;

// What one record's light draw is given (turned into the light parameter block).
struct DeferredLightDesc
{
    Camera* mpCamera = nullptr;
    // The inverse of the camera's view matrix, when the caller worked it out for many records.
    const Matrix4* mpInverseView = nullptr;
    Matrix4 mTextureMatrix;
    float mGoboTransform[6] = {};
    Vector3 mLightDirection;
    float mRegion[4] = {};
    float mLightColor[3] = {};
    float mSpotAlpha = 0.0f;
    float mColorScale[3] = {};
    float mExtra = 0.0f;
    float mIntensity = 0.0f;
    float mResolution = 0.0f;
};

namespace DeferredLights
{
constexpr int32_t kLightPassKind = 12;
constexpr int32_t kShadowParameters = 9; // "BufferShadow"
constexpr int32_t kPostParameters = 12;  // "BufferPost"
constexpr int32_t kNullEffect = 34;      // "FX_Null"
constexpr int32_t kBlockFloats = 54;     // the 216 bytes written of the block
// What a frame's application drew, for tests and the frame's figures.
struct Stats
{
    int32_t mDrawn[2] = {}; // records applied per kind
    int32_t mSkipped = 0;
    int32_t mMarkQuads = 0;
    int32_t mCascadeClears = 0;
};

// The light passes of one record list (0 the shadow list, 1 the colour list) in the main view,
// counted into the builder's target usage.
void CreateDeferredLightPasses(RenderTargetUsage& usage, RenderView* pMainView, ShadowFrameData& data, int32_t listIndex,
                               bool highQuality);
// Waits for the grid jobs, then fills the light passes with their stencil marks and draws.
Stats ApplyDeferredLights(RenderTargetUsage& usage, ShadowFrameData& data, bool highQuality);
// Writes the quads of the counted cells in the rectangle visit (at most count, 20 floats each:
// position and texture coordinate of four corners) and gives how many. key: the depth range
// (near, far), the projection's depth terms m22, m32, m23, m33, and 1 to keep each quad within
// its cell (0: the rectangle the cell's result holds, which may reach past the cell).
int32_t WriteShadowCellQuads(float* vertices, int32_t count, const ShadowGridResult& result, const int32_t visit[4],
                             const float key[7]);
// The same quads of count cells listed by ShadowGridResult::ListCells for the key's depth range;
// keep (unless null) takes a copy of each cell, in the order listed.
void WriteListedCellQuads(float* vertices, int32_t count, const ShadowGridResult& result, const uint16_t* cells,
                          const float key[7], ShadowResultCell* keep = nullptr);
// A caster's kept quads for this frame's listed cells and key: the cache's vertex array when they
// are bit for bit those of the cache's last frame (their quads made once), else null; the cache
// keeps this frame's either way.
R3VertexArray* ReuseShadowCellQuads(ShadowCellQuadCache& cache, const ShadowGridResult& result, const uint16_t* cells,
                                    int32_t count, const float key[7], RenderFrameUpdateList* updates, uint32_t frameNumber);
// The quads of the cells a record covers (m of them, listed by ShadowGridResult::ListCells; null:
// the grid is walked): null when no dynamic data can be had. A result with a quad cache draws the
// kept quads when nothing they are made of changed.
// withinCells: each quad kept within its cell, for a draw that blends (overlapping quads would
// shade a pixel twice).
R3VertexArray* BuildShadowCellQuads(int32_t count, const uint16_t* cells, RenderPass& pass, const ShadowGridResult& result,
                                    Camera& camera, float nearDistance, float farDistance, bool withinCells);
// The 216 bytes of the light parameter block.
void FillDeferredLightParameters(float* block, const DeferredLightDesc& desc);
// The stencil marking draws of a light into a light pass: how many quads were drawn.
int32_t MarkLightStencil(Camera& camera, RenderPass& lightPass, Scene& scene, LightInstance* pLight, float maxDistanceDepth);
} // namespace DeferredLights
