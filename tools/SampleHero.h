#pragma once
// The sample's hero: a figure of boxes on a skeleton of nine bones, standing on the origin and
// facing +z (the walk animator's forward), 1.87 units tall. SampleAssets writes its skeleton,
// mesh and texture from this; SampleAnimation poses the same bones for its idle and walk, and
// moves the jaw for the mouth shapes of lip sync.
#include <cstdint>
#include <vector>

#include "MeshBuilder.h"
#include "core/Vector.h"

namespace SampleHero
{
struct Bone
{
    const char* mName;
    int32_t mParent;
    Vector3 mLocalPos; // rest offset from the parent bone
};

enum : int32_t
{
    eRoot,
    ePelvis,
    eChest,
    eHead,
    eArmLeft,
    eArmRight,
    eLegLeft,
    eLegRight,
    eJaw,
    eBoneCount
};

// The jaw's joint above the head's; lip sync lowers it by up to kJawOpenWide.
constexpr float kJawHeight = 0.08f;
constexpr float kJawOpenWide = 0.05f;

inline const std::vector<Bone>& Bones()
{
    static const std::vector<Bone> bones = {
        {"root", -1, Vector3(0.0f, 0.0f, 0.0f)},
        {"pelvis", eRoot, Vector3(0.0f, 0.95f, 0.0f)},
        {"chest", ePelvis, Vector3(0.0f, 0.05f, 0.0f)},
        {"head", eChest, Vector3(0.0f, 0.53f, 0.0f)},
        {"arm_l", eChest, Vector3(0.28f, 0.47f, 0.0f)},
        {"arm_r", eChest, Vector3(-0.28f, 0.47f, 0.0f)},
        {"leg_l", ePelvis, Vector3(0.11f, 0.0f, 0.0f)},
        {"leg_r", ePelvis, Vector3(-0.11f, 0.0f, 0.0f)},
        // Straight above the head's joint: its distance from the head shrinks as the mouth opens.
        {"jaw", eHead, Vector3(0.0f, kJawHeight, 0.0f)},
    };
    return bones;
}

inline std::vector<const char*> BoneNames()
{
    std::vector<const char*> names;
    for (const Bone& bone : Bones())
        names.push_back(bone.mName);
    return names;
}

// The texture: a row of four colour swatches, each kTexelsPerSwatch texels square.
constexpr int32_t kSwatchCount = 4;
constexpr int32_t kTexelsPerSwatch = 4;
enum : int32_t
{
    eShirt,
    eSkin,
    eTrousers,
    eDark
};
inline uint32_t SwatchColour(int32_t swatch)
{
    const uint32_t colours[kSwatchCount] = {0xFFC83C32u, 0xFFE8B48Cu, 0xFF3C5AA0u, 0xFF2A2220u};
    return colours[swatch];
}

inline std::vector<MeshBuilder::SkinnedPart> Parts()
{
    auto part = [](Vector3 lo, Vector3 hi, int32_t bone, int32_t swatch) {
        MeshBuilder::SkinnedPart p;
        p.mMin = lo;
        p.mMax = hi;
        p.mBone = bone;
        p.mU = (float(swatch) + 0.5f) / float(kSwatchCount);
        p.mV = 0.5f;
        return p;
    };
    std::vector<MeshBuilder::SkinnedPart> parts;
    for (int32_t side = 0; side < 2; ++side)
    {
        const float s = side == 0 ? 1.0f : -1.0f;
        const int32_t leg = side == 0 ? eLegLeft : eLegRight;
        const int32_t arm = side == 0 ? eArmLeft : eArmRight;
        // x from a to b on the left (+x), mirrored on the right.
        auto span = [s](float a, float b, float y0, float y1, float z0, float z1, Vector3& lo, Vector3& hi) {
            lo = Vector3(s > 0.0f ? a : -b, y0, z0);
            hi = Vector3(s > 0.0f ? b : -a, y1, z1);
        };
        Vector3 lo, hi;
        span(0.03f, 0.19f, 0.08f, 0.95f, -0.08f, 0.08f, lo, hi); // leg
        parts.push_back(part(lo, hi, leg, eTrousers));
        span(0.03f, 0.19f, 0.0f, 0.08f, -0.09f, 0.17f, lo, hi); // shoe
        parts.push_back(part(lo, hi, leg, eDark));
        span(0.23f, 0.33f, 0.97f, 1.51f, -0.06f, 0.06f, lo, hi); // sleeve
        parts.push_back(part(lo, hi, arm, eShirt));
        span(0.24f, 0.32f, 0.85f, 0.97f, -0.05f, 0.05f, lo, hi); // hand
        parts.push_back(part(lo, hi, arm, eSkin));
        span(0.03f, 0.07f, 1.69f, 1.73f, 0.11f, 0.13f, lo, hi); // eye
        parts.push_back(part(lo, hi, eHead, eDark));
    }
    parts.push_back(part(Vector3(-0.2f, 0.85f, -0.11f), Vector3(0.2f, 1.0f, 0.11f), ePelvis, eTrousers));
    parts.push_back(part(Vector3(-0.22f, 1.0f, -0.12f), Vector3(0.22f, 1.52f, 0.12f), eChest, eShirt));
    parts.push_back(part(Vector3(-0.05f, 1.52f, -0.05f), Vector3(0.05f, 1.57f, 0.05f), eHead, eSkin)); // neck
    parts.push_back(part(Vector3(-0.12f, 1.57f, -0.12f), Vector3(0.12f, 1.82f, 0.12f), eHead, eSkin));
    parts.push_back(part(Vector3(-0.13f, 1.78f, -0.13f), Vector3(0.13f, 1.87f, 0.13f), eHead, eDark)); // hair
    // The mouth: a dark opening on the face and, in front of it, the jaw, which at rest covers
    // all of the opening but a line at its top and, lowered, bares it. The line is 1.5 cm high,
    // over a pixel where the hero stands in an 800x450 window (a centimetre fell between the rows).
    parts.push_back(part(Vector3(-0.07f, 1.585f, 0.118f), Vector3(0.07f, 1.64f, 0.126f), eHead, eDark));
    parts.push_back(part(Vector3(-0.08f, 1.57f, 0.12f), Vector3(0.08f, 1.625f, 0.134f), eJaw, eSkin));
    return parts;
}
} // namespace SampleHero
