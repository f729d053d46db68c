#pragma once
// The mixers of vertex-animation samples (positions and normals of a mesh's vertex animation):
// values of one priority averaged by contribution, layers laid over the lowest one, a layer at
// full contribution ending the blend, normals made unit length. Also the routines the mesh
// render object reaches the animation area through.
#include "animation/AnimationMixer.h"
#include "render/objects/VertexSample.h"

template <>
void AnimationMixer<R3PositionSample>::ComputeValue(void* pOut, PlaybackController* pController, float time,
                                                    const float* pContribution);
template <>
void AnimationMixer<R3NormalSample>::ComputeValue(void* pOut, PlaybackController* pController, float time,
                                                  const float* pContribution);

// Registers operation 7 on both sample types and fills the mesh object's animation hooks and
// the animation manager's mesh services.
void InstallVertexAnimationMixers();
