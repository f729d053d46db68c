#pragma once
// Records a marked-up text object's revealed glyphs into a pass, placed on the virtual screen of
// the screen orientation: one draw per texture and layer, over the batch's vertices.
#include <cstdint>

#include "core/Vector.h"

class Agent;
class Camera;
class RenderPass;
struct Transform;
class RenderObject_Text;
class RenderObject_Text2;
class String;

// screenPos: the anchor as fractions of the screen, y up. Returns the draws recorded.
int32_t DrawTextOnScreen(RenderPass* pass, RenderObject_Text2& text, const Vector2& screenPos, int32_t viewportWidth,
                         int32_t viewportHeight);

// The world orientation: a flat object at the placement, one layout unit 1 / "Text Pixels Per
// World Unit" world units, seen through the view's camera; nothing when its box is out of view.
int32_t DrawTextInWorld(RenderPass* pass, RenderObject_Text2& text, const Transform& placement, Camera* camera,
                        int32_t viewportWidth, int32_t viewportHeight);

// The legacy object's laid-out page of text shown: the panel, then per pass (the shadow first when
// on) one draw per font page of the revealed glyphs. screenPos as above; depth is the agent's
// projected depth under "Text World Space Z" (the projection then passes it through), else 0.
int32_t DrawLegacyTextOnScreen(RenderPass* pass, RenderObject_Text& text, const String& shown, const Vector2& screenPos,
                               int32_t viewportWidth, int32_t viewportHeight, float depth = 0.0f);

// The WorldZ orientation: placed like screen text, at the agent's projected depth, under a
// projection over the view camera's near and far planes that passes that depth through.
int32_t DrawTextOnScreenAtDepth(RenderPass* pass, RenderObject_Text2& text, const Vector2& screenPos, float depth,
                                float nearPlane, float farPlane, int32_t viewportWidth, int32_t viewportHeight);

// One console line naming the agent whose text shows nothing because its "Text Font" is empty;
// reported is the object's mark that the line was said.
void ReportTextWithoutFont(const Agent* agent, bool& reported);
