// The screen outline of a selectable's box (cached once per frame) and the occlusion test: is
// the agent's box hidden behind the box of another game-selectable agent of its scene?
#include <cmath>

#include "core/Transform.h"
#include "navigation/Selectable.h"
#include "platform/FrameClock.h"
#include "scene/Agent.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/Scene.h"

namespace
{
// The comparison is exact, without tolerance; ConvexHull2D relies on this order to find the
// leftmost point first and the rightmost last.
bool ScreenPointLess(const Vector3& a, const Vector3& b)
{
    return a.x < b.x || (a.x == b.x && a.y < b.y);
}

// Twice the signed area of the triangle o, a, b: above zero for a counter-clockwise turn with y
// up, zero when the three are in line. (0,0), (1,0), (1,1) gives 1.
float Turn(const Vector3& o, const Vector3& a, const Vector3& b)
{
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

Transform SelectableOcclusionNodeTransform(Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetGlobalTransform() : Transform();
}

// Undoes p * mRot + mTrans; the conjugate is the inverse only of a unit rotation. Nothing is
// scaled, so a parameter along a segment means the same in both frames.
Vector3 SelectableOcclusionToLocal(const Transform& xf, const Vector3& p)
{
    return (p - xf.mTrans) * xf.mRot.Conjugate();
}

bool SceneHidden(Agent* pAgent)
{
    Scene* pScene = pAgent->GetScene();
    return pScene && pScene->mbHidden;
}
} // namespace

void SortScreenPoints(Vector3* points, int32_t count)
{
    for (int32_t i = 1; i < count; ++i)
    {
        const Vector3 value = points[i];
        int32_t j = i - 1;
        while (j >= 0 && ScreenPointLess(value, points[j]))
        {
            points[j + 1] = points[j];
            --j;
        }
        points[j + 1] = value;
    }
}

// The sorted corners (0,0), (0,1), (1,0), (1,1) give the lower chain (0,0), (1,0), (1,1); the way
// back adds (0,1) and (0,0), so the answer is 5.
int32_t ConvexHull2D(const Vector3* sorted, int32_t count, Vector3* out)
{
    if (count <= 0)
        return 0;
    if (sorted[0].x == sorted[count - 1].x)
    {
        // All on one vertical line: lowest, highest when it differs, lowest again.
        int32_t n = 0;
        out[n++] = sorted[0];
        if (sorted[count - 1].y != sorted[0].y)
            out[n++] = sorted[count - 1];
        out[n++] = sorted[0];
        return n;
    }
    // Lower chain left to right, then the upper chain back; at most count + 1 points.
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // A turn of zero pops as well, so repeated points and points in the middle of an edge drop
        // out of the outline.
        while (n >= 2 && !(Turn(out[n - 2], out[n - 1], sorted[i]) > 0.0f))
            --n;
        out[n++] = sorted[i];
    }
    // Keeps the rightmost point, where the lower chain ended, from being popped by the upper
    // chain.
    const int32_t lower = n + 1;
    for (int32_t i = count - 2; i >= 0; --i)
    {
        while (n >= lower && !(Turn(out[n - 2], out[n - 1], sorted[i]) > 0.0f))
            --n;
        out[n++] = sorted[i];
    }
    return n;
}

bool PointInPolygon2D(const Vector3& point, const Vector3* polygon, int32_t count)
{
    bool inside = false;
    for (int32_t i = 0, j = count - 1; i < count; j = i++)
    {
        const Vector3& a = polygon[i];
        const Vector3& b = polygon[j];
        // The two y tests differ only when the edge spans point.y, so b.y - a.y is never zero in
        // the division and level edges are skipped. The repeated first point adds an edge of no
        // length, which changes nothing.
        if ((point.y < a.y) != (point.y < b.y) && point.x < (b.x - a.x) * (point.y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

void Selectable::UpdateScreenHull()
{
    const int32_t frame = FrameClock::GetFrameNumber();
    if (mScreenHullFrame == frame)
        return;
    Agent* pAgent = mpAgent.Get();
    Camera* pCamera = pAgent ? pAgent->GetCamera() : nullptr;
    // Cleared before the early returns, so an agent without a camera or out of view keeps no
    // outline from an earlier frame.
    mScreenHullCount = 0;
    mbOnScreen = false;
    if (!pCamera)
        return;
    const Transform& xf = pAgent->GetWorldTransform();
    mbOnScreen = pCamera->IsBoxVisible(mBoundingBox, xf, Vector3(1.0f, 1.0f, 1.0f));
    if (!mbOnScreen)
        return;

    const Vector3 wmin = mBoundingBox.mMin * xf.mRot + xf.mTrans;
    const Vector3 wmax = mBoundingBox.mMax * xf.mRot + xf.mTrans;
    const Transform& cameraXf = pCamera->GetTransform();
    const Vector3 f = Vector3(0.0f, 0.0f, 1.0f) * cameraXf.mRot;
    const Vector3 e = cameraXf.mTrans;
    const float ff = Dot(f, f);
    Vector3 points[8];
    for (int i = 0; i < 8; ++i)
    {
        Vector3 p((i & 1) ? wmin.x : wmax.x, (i & 2) ? wmin.y : wmax.y, (i & 4) ? wmin.z : wmax.z);
        const float d = Dot(f, p) - Dot(f, e);
        // With f of length 1 and d = -3, the corner moves 3 forward onto the camera's plane and
        // then 0.01 past it.
        if (d < -0.000001f)
        {
            // Behind the camera: projected as if just in front of it.
            if (ff != 0.0f)
                p = p - f * (d / ff);
            p = p + f * 0.01f;
        }
        points[i] = pCamera->GetScreenPosFromWorldPos(p);
    }
    SortScreenPoints(points, 8);
    // The size ConvexHull2D asks for while it builds; the finished outline of 8 points has at most
    // 9, which fits mScreenHull.
    Vector3 hull[2 * 8 + 1];
    const int32_t count = ConvexHull2D(points, 8, hull);
    mScreenHullCount = count < kMaxHullPoints ? count : kMaxHullPoints;
    for (int32_t i = 0; i < mScreenHullCount; ++i)
        mScreenHull[i] = hull[i];
    // Reached only with a finished outline; after an early return the next call works everything
    // out again.
    mScreenHullFrame = frame;
}

int32_t Selectable::GetScreenHull(Vector3* points)
{
    UpdateScreenHull();
    for (int32_t i = 0; i < mScreenHullCount; ++i)
        points[i] = mScreenHull[i];
    return mScreenHullCount;
}

bool Selectable::IsOnScreen()
{
    UpdateScreenHull();
    return mScreenHullCount > 0;
}

bool Selectable::IsSelectionOccluded(Agent* pAgent)
{
    Selectable* pOwn = Find(pAgent);
    if (!pOwn)
        return false;
    // A hidden agent, or one in a hidden scene, counts as occluded without a look at the other
    // boxes.
    if (pAgent->mbHidden || SceneHidden(pAgent))
        return true;
    Vector3 own[kMaxHullPoints];
    const int32_t ownCount = pOwn->GetScreenHull(own);

    Scene* pScene = pAgent->GetScene();
    Camera* pCamera = pAgent->GetCamera();
    if (!pCamera)
        return false;
    Agent* pCameraAgent = pCamera->mpAgent.Get();
    const Vector3 e = pCameraAgent && pCameraAgent->mpNode ? pCameraAgent->mpNode->GetGlobalTransform().mTrans
                                                           : pCamera->GetTransform().mTrans;
    const Transform ownXf = SelectableOcclusionNodeTransform(pAgent);
    const Vector3 centre = (pOwn->mBoundingBox.mMin + pOwn->mBoundingBox.mMax) * 0.5f * ownXf.mRot + ownXf.mTrans;
    // The segment runs as far beyond the box centre as the eye is before it, so the centre lies at
    // 0.5 and the box is crossed well inside the segment.
    const Vector3 end = e + (centre - e) * 2.0f;

    float t0 = 0.0f;
    // Missing its own box (float error at an edge, or a box turned inside out by a later key)
    // leaves the agent's depth unknown: it then counts as not occluded.
    if (!SegmentHitsBox(pOwn->mBoundingBox, SelectableOcclusionToLocal(ownXf, e), SelectableOcclusionToLocal(ownXf, end), true, t0))
        return false;

    for (Selectable* pEntry = GetList().GetHead(); pEntry; pEntry = pEntry->mpNext)
    {
        // The list holds game-selectable entries first, so the first one that is not ends the
        // scan; no later entry could hide the agent.
        if (!pEntry->mbGameSelectable)
            return false;
        Agent* pOther = pEntry->mpAgent.Get();
        if (!pOther || pOther == pAgent || pOther->mbHidden || SceneHidden(pOther))
            continue;
        Scene* pOtherScene = pOther->GetScene();
        if (pScene && pOtherScene != pScene)
            continue;
        Camera* pOtherCamera = pOther->GetCamera();
        // The agent that carries the camera hides nothing, nor does one in a scene that takes no
        // input.
        if (!pOtherCamera || pOtherCamera->mpAgent.Get() == pOther || (pOtherScene && !pOtherScene->mbInputEnabled))
            continue;
        pEntry->UpdateScreenHull();
        if (pEntry->mScreenHullCount == 0)
            continue;
        // Each outline is convex, so when all of the agent's outline points lie inside the other
        // outline, the whole of it does. One point outside is enough to leave the agent visible.
        bool covered = true;
        for (int32_t i = 0; i < ownCount && covered; ++i)
            covered = PointInPolygon2D(own[i], pEntry->mScreenHull, pEntry->mScreenHullCount);
        if (!covered)
            continue;
        const Transform otherXf = SelectableOcclusionNodeTransform(pOther);
        float t = 0.0f;
        if (!SegmentHitsBox(pEntry->mBoundingBox, SelectableOcclusionToLocal(otherXf, e), SelectableOcclusionToLocal(otherXf, end), true, t) || t == 1.0f)
            continue;
        // Both values are measured along the same world segment and so compare directly: 0.25
        // against a t0 of 0.4 hides the agent. An eye inside the agent's own box gives t0 = 0, and
        // nothing comes before that.
        if (t < t0)
            return true;
    }
    return false;
}
