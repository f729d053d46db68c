#pragma once
// The mixers of vertex-animation samples (positions and normals of a mesh's vertex animation):
// values of one priority averaged by contribution, layers laid over the lowest one, a layer at
// full contribution ending the blend, normals made unit length. Also the routines the mesh
// render object reaches the animation area through.
#include "animation/AnimationMixer.h"
#include "render/VertexSample.h"

// Block arithmetic on samples of 12-byte vertices: dst[start + i] op src[i].
namespace VertexSampleMath
{
// Grows dst (zero-filled) to n vertices; false without memory.
bool Resize(R3VertexSampleDataBase& dst, int32_t n);
void Lerp(R3VertexSampleDataBase& dst, const R3VertexSampleDataBase& src, float t, int32_t start);
void Add(R3VertexSampleDataBase& dst, const R3VertexSampleDataBase& src, int32_t start);
void AddScaled(R3VertexSampleDataBase& dst, const R3VertexSampleDataBase& src, float w, int32_t start);
void NormalizeAll(R3VertexSampleDataBase& dst);
} // namespace VertexSampleMath

template <>
void AnimationMixer<R3PositionSample>::ComputeValue(void* pOut, PlaybackController* pController, float time,
                                                    const float* pContribution);
template <>
void AnimationMixer<R3NormalSample>::ComputeValue(void* pOut, PlaybackController* pController, float time,
                                                  const float* pContribution);

// Registers operation 7 on both sample types and fills the mesh object's animation hooks and
// the animation manager's mesh services.
void InstallVertexAnimationMixers();
