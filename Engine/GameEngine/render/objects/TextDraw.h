#pragma once
// Records a marked-up text object's revealed glyphs into a pass, placed on the virtual screen of
// the screen orientation: one draw per texture and layer, over the batch's vertices.
#include <cstdint>

#include "core/Vector.h"

class RenderPass;
class RenderObject_Text2;

// screenPos: the anchor as fractions of the screen, y up. Returns the draws recorded.
int32_t DrawTextOnScreen(RenderPass* pass, RenderObject_Text2& text, const Vector2& screenPos, int32_t viewportWidth,
                         int32_t viewportHeight);
