// Reads arbitrary bytes as a "wbox" (prepared by the navigation rebuild), then asks every walk-box
// query of the result at points taken from the mesh itself and a few fixed ones, with triangle
// indices in and out of range. Any outcome is allowed except a crash, a hang or a read outside
// the data.
#include "FuzzMetaObject.h"
#include "core/BoundingBox.h"
#include "core/Transform.h"
#include "meta/Set.h"
#include "navigation/NavigationEngineSteps.h"
#include "scene/WalkBoxes.h"

namespace
{
void Ask(WalkBoxes& boxes, const Vector3& p)
{
    Vector3 out;
    (void)boxes.GetTriangleAtPos(p);
    for (float radius : {0.0f, 0.1f, 0.5f})
    {
        (void)boxes.GetPosOnWalkBoxes(p, radius, &out, false, -1.0f);
        (void)boxes.GetPosOnWalkBoxes(p, radius, &out, true, 2.0f);
        (void)boxes.IntersectRay(p, Vector3(0.0f, -1.0f, 0.0f), radius, &out, false, -1.0f);
        (void)boxes.IntersectRay(p, Vector3(0.3f, -1.0f, 0.2f), radius, &out, true, 1.0f);
    }
    (void)boxes.PickTri(p, Vector3(0.0f, -1.0f, 0.0f));
    (void)boxes.PickVert(p, Vector3(0.0f, -1.0f, 0.0f));
    (void)boxes.PickEdgeVerts(p, Vector3(0.0f, -1.0f, 0.0f));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The rebuild is linear in the mesh; the queries are linear per point. Keep runs short.
    if (size > 64 * 1024)
        return 0;
    static bool sInstalled = [] {
        InstallNavigation();
        return true;
    }();
    (void)sInstalled;
    FuzzReadMetaObject(data, size, "fuzz.wbox", [](MetaStream& meta) {
        WalkBoxes boxes;
        MetaSerialize::SerializeObject(meta, &boxes, GetMetaClassDescription<WalkBoxes>());
        const int32_t tris = boxes.mTris.GetSize();
        const int32_t points = boxes.mVerts.GetSize() < 16 ? boxes.mVerts.GetSize() : 16;
        for (int32_t i = 0; i < points; ++i)
            Ask(boxes, boxes.mVerts[i].mPos + Vector3(0.01f, 0.5f, 0.01f));
        Ask(boxes, Vector3());
        Ask(boxes, Vector3(1e30f, -1e30f, 3.0f));
        for (int32_t t = -1; t <= tris && t < 64; ++t)
        {
            Vector3 out, a, b;
            (void)boxes.TestPointOnTri(t, Vector3(0.2f, 1.0f, 0.2f), 0.1f, &out, false);
            (void)boxes.TestPointOnTri(t, Vector3(0.2f, 1.0f, 0.2f), 0.0f, &out, true);
            for (int32_t e = -1; e <= 3; ++e)
            {
                (void)boxes.GetInsetEdge(t, e, 0.1f, a, b);
                (void)boxes.GetEdgeClosestPoints(t, e, 0.1f, Vector3(), Vector3(1.0f, 0.0f, 1.0f));
            }
            (void)boxes.TestPointInPrism(t, Vector3(0.2f, 1.0f, 0.2f));
            (void)boxes.SetTriDisabled(t, t % 2 == 0);
            boxes.SelectTri(t, false);
        }
        Transform xf;
        xf.mTrans = Vector3(0.5f, 0.0f, 0.5f);
        boxes.SetAreaEnabled(BoundingBox(Vector3(-1.0f, -1.0f, -1.0f), Vector3(1.0f, 1.0f, 1.0f)), xf, false);
        Ask(boxes, Vector3(0.5f, 1.0f, 0.5f));
        boxes.EnableAll();
        (void)boxes.GetSelectedTris();
        (void)boxes.GetVertsOfSelectedTris();
        if (tris < 256)
        {
            boxes.SelectTrisOfSelectedVerts();
            Vector3 offset(0.01f, 0.0f, 0.0f);
            boxes.SnapSelectionOffset(offset, true);
        }
    });
    return 0;
}
