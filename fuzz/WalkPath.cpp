// Reads arbitrary bytes as a walk path and as a chore's map of walk paths; a path that loads is
// measured, sampled, edited, copied and written again. Any outcome is allowed except a crash, a
// hang or a read or write outside the data.
#include "FuzzMetaObject.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/WalkPath.h"
#include "chore/Chore.h"
#include "meta/Map.h"
#include "streams/TypeRegistrar.h"

namespace
{
// Every segment is resampled by arc length a few times over (measure, edit, copy), so a long
// path costs many times a short one while reaching the same code.
constexpr int32_t kMaxExercisedSegments = 8;
constexpr int32_t kMaxExercisedPaths = 2;

void Exercise(WalkPath& path)
{
    if (path.GetNumSegments() > kMaxExercisedSegments)
        return;
    const float length = path.GetLength();
    int32_t segment = 0;
    for (float d : {-1.0f, 0.0f, length * 0.5f, length, length + 1.0f})
        path.GetPositionAtDistance(d, &segment);
    path.DoesPathReachDestination();
    for (int32_t i = 0; i <= path.GetNumSegments() + 1; ++i)
    {
        path.GetNodePosition(i);
        path.GetNodeDirection(i);
    }
    for (PathBase* p = path.mpFirstSegment; p; p = p->mNext)
    {
        float distance = 0.0f;
        float along = 0.0f;
        Vector3 point;
        p->FindClosestPoint(Vector3(1, 2, 3), distance, along, Vector3(0, 0, 1));
        p->IntersectRay(Vector3(0, 5, 0), Vector3(0, -1, 0), distance, point);
    }
    WalkPath copy(path);
    copy.InsertNode(1, Vector3(0.5f, 0, 0.5f), Vector3(), 0);
    copy.SetNodePosition(0, Vector3(1, 0, 0));
    copy.SetNodeDirection(copy.GetNumSegments(), Vector3(0, 0, 1));
    copy.RemoveNode(copy.GetNumSegments());
    copy.RemoveNode(0);
    MetaStream out;
    if (out.OpenForWrite(nullptr, nullptr))
    {
        MetaSerialize::SerializeObject(out, &copy, GetMetaClassDescription<WalkPath>());
        Ptr<DataStream> image;
        out.CloseAndGetStream(image);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool sRegistered = [] {
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        return true;
    }();
    (void)sRegistered;
    FuzzReadMetaObject(data, size, "fuzz.walkpath", [](MetaStream& meta) {
        WalkPath path;
        MetaSerialize::SerializeObject(meta, &path, GetMetaClassDescription<WalkPath>());
        Exercise(path);
    });
    return FuzzReadMetaObject(data, size, "fuzz.walkpaths", [](MetaStream& meta) {
        Map<Symbol, WalkPath> paths;
        MetaSerialize::SerializeObject(meta, &paths, GetMetaClassDescription<Map<Symbol, WalkPath>>());
        int32_t exercised = 0;
        for (auto& entry : paths)
        {
            if (++exercised > kMaxExercisedPaths)
                break;
            Exercise(entry.second);
        }
    });
}
