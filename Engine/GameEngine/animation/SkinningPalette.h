#pragma once
// Skinning palette matrices: a bone's rest pose to its posed place, in the space of the agent.
#include <cstdint>

struct Matrix4;
struct Transform;

// The palette matrix of one bone: the agent's world transform W, the bone's global transform G
// and its global rest transform.
Matrix4 SkinningMatrix(const Transform& W, const Transform& G, const Transform& rest);

// The palette matrices of count bones (1 to 4) at once, four to a vector: each out[i] is, bit for
// bit, SkinningMatrix(W, G[i], rest[i]). G and rest hold four transforms whatever the count (the
// lanes past it are worked out and not stored).
void SkinningMatrices4(const Transform& W, const Transform* G, const Transform* rest, int32_t count, Matrix4* out);
// The same with the transforms where they are (four of each whatever the count).
void SkinningMatrices4(const Transform& W, const Transform* const G[4], const Transform* const rest[4], int32_t count,
                       Matrix4* out);
