#pragma once
// Immediate-mode drawing into the frame being built: 3D debug shapes in a scene view and 2D
// primitives in screen space (lines, sprites, strings, full-screen textures, rectangles). Each
// call records draw calls with their parameters and vertices in the frame's memory: a primitive
// shows for exactly one frame. A primitive that cannot be drawn records nothing.
#include <cstdint>

#include "core/Color.h"
#include "core/Matrix4.h"
#include "core/String.h"
#include "core/Vector.h"
#include "render/device/R3EffectTables.h"
#include "render/device/R3RenderStateBlock.h"

class Font;
class R3Texture;
class RenderPass;
class RenderView;
struct DrawCall;
struct R3EffectCacheProgram;
struct R3EffectParameterGroupList;

struct DrawPrimitiveParams2D
{
    DrawPrimitiveParams2D();
    void SetBlendMode(int32_t mode);

    const char* name = "Object";
    int32_t drawKey[2] = {-1, -1};
    Font* font = nullptr;
    int32_t passIndex = 6;
    R3EffectStaticFeatureSet staticFeatures;
    Color color = Color(1.0f, 1.0f, 1.0f, 1.0f);
    R3Texture* texture = nullptr;
    Vector2 uvMin = Vector2(0.0f, 0.0f);
    Vector2 uvMax = Vector2(1.0f, 1.0f);
    R3RenderStateBlock renderState;
    int32_t viewportWidth = 0;
    int32_t viewportHeight = 0;
    int32_t blendMode = 1;
};

struct DrawPrimitiveParams
{
    DrawPrimitiveParams();
    void SetBlendMode(int32_t mode);

    const char* name = "Object";
    int32_t drawKey[2] = {-1, -1};
    int32_t passIndex = 6;
    R3EffectStaticFeatureSet staticFeatures;
    Color color = Color(1.0f, 1.0f, 1.0f, 1.0f);
    R3RenderStateBlock renderState;
    float clipPlane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    Matrix4 transform;
    int32_t blendMode = 1;
};

struct Line2D
{
    Vector2 start;
    Vector2 end;
    Color startColor;
    Color endColor;
};

struct Line3D
{
    Vector3 start;
    Vector3 end;
    Color startColor;
    Color endColor;
};

struct Triangle3D
{
    Vector3 corners[3];
    Color color;
};

namespace DebugDraw
{
// The longest string one call draws: the shared quad index buffer's quads.
constexpr int32_t kMaxStringCharacters = 16384;

// A value that is not >= low (NaN too) becomes low; then one >= high becomes high.
float Clamp(float value, float low, float high);
// Four bytes red, green, blue, alpha: each component clamped to 0..1, times 255, truncated.
uint32_t PackVertexColor(const Color& color);
R3EffectDynamicFeatureSet GetDynamicFeatures(const DrawPrimitiveParams2D& params);
R3EffectDynamicFeatureSet GetDynamicFeatures(const DrawPrimitiveParams& params);
Color ToShaderColor(const Color& color);
// The linear-colour flag of the renderer (colours go to shaders linearised while it is set):
// the "Gamma Correct" preference.
bool IsLinearColor();
// Gives the draw call the built-in full-screen quad (a fan of 2 triangles, one instance).
void SetFullscreenQuad(DrawCall& draw);
} // namespace DebugDraw

// 2D primitives (positions are fractions of the screen unless stated otherwise).
void DrawLines2D(RenderPass* pass, const DrawPrimitiveParams2D& params, const Line2D* lines, int32_t count);
void DrawLines2D(RenderView* view, const DrawPrimitiveParams2D& params, const Line2D* lines, int32_t count);
void DrawBillboard(RenderPass* pass, const DrawPrimitiveParams2D& params, const Vector2& position, const Vector2& size,
                   float angle);
void DrawBillboard(RenderView* view, const DrawPrimitiveParams2D& params, const Vector2& position, const Vector2& size,
                   float angle);
void DrawString(RenderPass* pass, const DrawPrimitiveParams2D& params, const Vector2& position, const char* text,
                int32_t length);
void DrawString(RenderPass* pass, const DrawPrimitiveParams2D& params, const Vector2& position, const String& text);
void DrawString(RenderView* view, const DrawPrimitiveParams2D& params, const Vector2& position, const char* text,
                int32_t length);
void DrawStringFormat(RenderPass* pass, const DrawPrimitiveParams2D& params, const Vector2& position, const char* format,
                      ...) __attribute__((format(printf, 4, 5)));
void DrawFullscreenTexture(RenderPass* pass, R3Texture* texture, const Color& color, bool keepAspect, bool flipVertically);
void DrawRect(RenderPass* pass, const DrawPrimitiveParams2D& params, bool keepAspect, bool flipVertically);
// A full-screen quad drawn with the program's pass passNumber, the SMAA lookups bound (the
// anti-aliasing passes): the pass's camera, an identity object, the two lookups, and the
// caller's groups in front of them. Null when nothing could be recorded.
DrawCall* DrawFullscreenWithLookups(RenderPass* pass, R3EffectCacheProgram* program,
                                    const R3EffectParameterGroupList& groups, const R3RenderStateBlock& state,
                                    int32_t passNumber);
void DrawCursors(RenderPass* pass);

// 3D primitives, into the view's sub-pass passIndex.
void DrawBox(RenderView* view, const DrawPrimitiveParams& params, int32_t mode, const Vector3& min, const Vector3& max);
void DrawSphere(RenderView* view, const DrawPrimitiveParams& params, int32_t mode, const Vector3& radii);
void DrawSphere(RenderView* view, const DrawPrimitiveParams& params, int32_t mode, float radius);
void DrawArc(RenderView* view, const DrawPrimitiveParams& params, int32_t mode, float radius, float start, float end);
void DrawCurve(RenderView* view, const DrawPrimitiveParams& params, const Vector3 coefficients[4]);
void DrawArrow(RenderView* view, const DrawPrimitiveParams& params, float size);
void DrawAxis(RenderView* view, const DrawPrimitiveParams& params, float size);
void DrawLines(RenderView* view, const DrawPrimitiveParams& params, const Line3D* lines, int32_t count);
void DrawTriangles(RenderView* view, const DrawPrimitiveParams& params, const Triangle3D* triangles, int32_t count);

// The cursors of the game window's play mode: a visible cursor's texture, position, size,
// hotspot and colour, supplied by the window area (none until it installs a source).
struct DebugDrawCursor
{
    R3Texture* mpTexture = nullptr;
    float mX = 0.0f;
    float mY = 0.0f;
    float mHotspotX = 0.0f;
    float mHotspotY = 0.0f;
    float mSize = 32.0f;
    Color mColor = Color(1.0f, 1.0f, 1.0f, 1.0f);
};
using CursorSource = int32_t (*)(DebugDrawCursor* out, int32_t capacity);
void SetCursorSource(CursorSource source);
