#pragma once
// Where a text object sits in one view: the anchor lifted by the agent's selection box, the
// virtual screen of the screen orientations, keeping the text on the screen, the orthographic
// projection over that screen and the test that the text's box touches it.
#include <cstdint>

#include "core/BoundingBox.h"
#include "core/Matrix4.h"
#include "core/Vector.h"

class Agent;

struct TextPlacementServices
{
    // The agent's selection box (the navigation area's selectables sit above render).
    bool (*mpGetSelectionBox)(void* pAgent, BoundingBox& out) = nullptr;
};
TextPlacementServices& GetTextPlacementServices();

namespace TextPlacement
{
// The offset lifted to the top, middle or bottom of the selection box (flags: 0x8 top, 0x10
// middle, 0x20 bottom); unchanged without a box or a vertical bit.
Vector3 AlignToSelection(const Vector3& offset, uint32_t verticalBits, const BoundingBox* pBox);
// The reference height fixes the virtual screen; its width follows the viewport's aspect.
Vector2 VirtualScreen(const Vector2& reference, float viewportWidth, float viewportHeight);
// Keeps the text 2.5 % inside the screen edges (horizontal bits 0x1 left, 0x2 centred).
void Confine(float& sx, float& sy, float textWidth, float textHeight, float aspect, uint32_t horizontalBits);
// Left-handed off-centre orthographic projection over 0..W, 0..H; worldZ passes depth through.
Matrix4 Ortho(float width, float height, float nearPlane, float farPlane, bool worldZ);
// The depth of a world point after a camera's view and projection (projected z over w); 0 when
// the point lies on the camera plane.
float ProjectedDepth(const Matrix4& viewProjection, const Vector3& point);
// False when the box lies wholly off the virtual screen.
bool IsOnScreen(const Vector2& extentsMin, const Vector2& extentsMax, const Vector3& scale, float sx, float sy,
                const Vector2& screen);
// Characters of a page revealed at display fraction f (page from s to e of total).
int32_t RevealedChars(float f, int32_t pageStart, int32_t pageEnd, int32_t totalChars, int32_t pageChars, float speed);
} // namespace TextPlacement
