/*
 * Works out where text sits on a screen and how much of it shows, as plain arithmetic on the
 * arguments. The placement functions neither call one another nor keep state, so they can be used
 * in any order. The one shared item is the services table, through which another area can supply
 * the selection box lookup.
 */
#include "render/objects/TextPlacement.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/Seams.h"

namespace {
// Raised to the low bound first, then lowered to the high one: the high bound wins when they cross.
float ClampLowFirst(float value, float low, float high)
{
    // With low 0.5 and high 0.3 the result is 0.3. Confine relies on this for oversized text;
    // std::clamp has undefined behaviour for crossed bounds.
    return std::min(std::max(value, low), high);
}
} // namespace

TextPlacementServices& GetTextPlacementServices()
{
    // Built on first use, so code running during static initialisation, such as the seam table
    // below, can reach it whatever the order of source files.
    static TextPlacementServices sServices;
    return sServices;
}

namespace {
const Seams::Table sTextPlacementServicesSeams("TextPlacementServices", {
    SEAM_MEMBER(GetTextPlacementServices(), mpGetSelectionBox),
});
} // namespace

Vector3 TextPlacement::AlignToSelection(const Vector3& offset, uint32_t verticalBits, const BoundingBox* pBox)
{
    Vector3 out = offset;
    if (!pBox || !(verticalBits & 0x38))
        return out;
    // For a box from y 0 to 2 and an offset of 1, the middle gives 2, the top 3 and the bottom 1.
    // If several bits are set, top wins over bottom. Only y changes.
    const float half = (pBox->mMax.y - pBox->mMin.y) * 0.5f;
    out.y += (pBox->mMin.y + pBox->mMax.y) * 0.5f;
    if (verticalBits & 0x8)
        out.y += half;
    else if (verticalBits & 0x20)
        out.y -= half;
    return out;
}

Vector2 TextPlacement::VirtualScreen(const Vector2& reference, float viewportWidth, float viewportHeight)
{
    // A reference of 800 by 600 on a 1920 by 1080 viewport gives about 1066.7 by 600. The viewport
    // height and both reference sides must be non-zero.
    const float aspect = viewportWidth / viewportHeight;
    return Vector2(aspect / (reference.x / reference.y) * reference.x, reference.y);
}

void TextPlacement::Confine(float& sx, float& sy, float textWidth, float textHeight, float aspect, uint32_t horizontalBits)
{
    // Positions and sizes are fractions of the screen. For a width of 0.4, sx is held to
    // 0.025..0.575 when left aligned, 0.225..0.775 when centred and 0.425..0.975 otherwise. Left
    // wins if both bits are set.
    if (horizontalBits & 0x1)
        sx = ClampLowFirst(sx, 0.025f, 0.975f - textWidth);
    else if (horizontalBits & 0x2)
        sx = ClampLowFirst(sx, 0.025f + textWidth * 0.5f, 0.975f - textWidth * 0.5f);
    else
        sx = ClampLowFirst(sx, 0.025f + textWidth, 0.975f);
    // Scaling by the aspect makes the vertical margin as long on screen as the horizontal one, as
    // the two fractions are of different lengths.
    sy = ClampLowFirst(sy, textHeight + 0.025f * aspect, 1.0f - 0.025f * aspect - textHeight);
}

Matrix4 TextPlacement::Ortho(float width, float height, float nearPlane, float farPlane, bool worldZ)
{
    Matrix4 m;
    for (auto& row : m.m)
        std::fill(std::begin(row), std::end(row), 0.0f);
    const float l = 0.0f, r = width, b = 0.0f, t = height;
    m.m[0][0] = 2.0f / (r - l);
    m.m[1][1] = 2.0f / (t - b);
    // Maps the near plane to depth 0 and the far plane to 1, so the two must differ. The offsets
    // sit in row 3, which means points are multiplied as row vectors.
    m.m[2][2] = 1.0f / (farPlane - nearPlane);
    m.m[3][0] = -(l + r) / (r - l);
    m.m[3][1] = -(t + b) / (t - b);
    m.m[3][2] = -nearPlane / (farPlane - nearPlane);
    m.m[3][3] = 1.0f;
    if (worldZ)
    {
        m.m[2][2] = 1.0f;
        m.m[3][2] = 0.0f;
    }
    return m;
}

bool TextPlacement::IsOnScreen(const Vector2& extentsMin, const Vector2& extentsMax, const Vector3& scale, float sx, float sy,
                               const Vector2& screen)
{
    const float x = screen.x * sx, y = screen.y * sy;
    // A box ending exactly at 0 still counts as on screen, while one starting exactly at the far
    // edge does not. The scale must not be negative, or the minimum and maximum would swap roles.
    return !(extentsMax.x * scale.x + x < 0.0f || extentsMin.x * scale.x + x >= screen.x || extentsMax.y * scale.y + y < 0.0f ||
             extentsMin.y * scale.y + y >= screen.y);
}

int32_t TextPlacement::RevealedChars(float f, int32_t pageStart, int32_t pageEnd, int32_t totalChars, int32_t pageChars, float speed)
{
    // Written as a negated comparison so that a NaN fraction also shows the whole page.
    if (!(f < 1.0f) || totalChars <= 0)
        return pageChars;
    const float s = static_cast<float>(pageStart) / static_cast<float>(totalChars);
    const float e = static_cast<float>(pageEnd) / static_cast<float>(totalChars);
    // For a page from 50 to 100 of 100 characters, f 0.75 and speed 1 give half the page; speed 2
    // gives all of it. An empty range divides by zero, and the resulting infinity or NaN is
    // handled below.
    const float n = (f - s) / (e - s) * speed * static_cast<float>(pageChars);
    // NaN and negative reveal nothing; the cast only sees values within the page.
    if (!(n > 0.0f))
        return 0;
    return static_cast<int32_t>(std::min(n, static_cast<float>(pageChars)));
}

float TextPlacement::ProjectedDepth(const Matrix4& viewProjection, const Vector3& point)
{
    const Matrix4& m = viewProjection;
    // Only the z and w columns of the row-vector product are needed, with the point's own w taken
    // as 1.
    const float z = point.x * m.m[0][2] + point.y * m.m[1][2] + point.z * m.m[2][2] + m.m[3][2];
    const float w = point.x * m.m[0][3] + point.y * m.m[1][3] + point.z * m.m[2][3] + m.m[3][3];
    return w != 0.0f ? z / w : 0.0f;
}
