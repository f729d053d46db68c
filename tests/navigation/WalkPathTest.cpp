// Path segments, walk paths and node editing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "animation/PathSegment.h"
#include "animation/WalkPath.h"
#include "EngineTestPaths.h"
#include "meta/Map.h"
#include "support/ObjectImage.h"

namespace
{
// Checks each component on its own, so a failure names the axis that is off. The tolerance is
// absolute; callers widen it for results that come from a curve's sampled distance table.
void ExpectNear(const Vector3& got, const Vector3& want, float tolerance = 1e-5f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// Returns a bare heap segment that nothing here deletes; its callers hand it straight to
// WalkPath::AddSegment.
PathSegment* Straight(const Vector3& a, const Vector3& b)
{
    auto* p = new PathSegment();
    p->SetStart(a);
    p->SetEnd(b);
    return p;
}

// The curve comes back with its distance table not yet built (mbDirty is still set), so the first
// length or distance query does that work.
HermiteCurvePathSegment Curve(const Vector3& p0, const Vector3& p1, const Vector3& t0, const Vector3& t1)
{
    HermiteCurvePathSegment c;
    c.SetStart(p0);
    c.SetEnd(p1);
    c.SetStartDirection(t0);
    c.SetEndDirection(t1);
    return c;
}

// A path of straight segments through the given points, built the way the search builds it.
void BuildStraight(WalkPath& path, std::initializer_list<Vector3> points)
{
    // Copied into a vector because the loop below walks by index from the back. At least one point
    // is needed: on an empty list size() - 1 would wrap to a huge index.
    std::vector<Vector3> p(points);
    path.Clear();
    // AddSegment puts its segment at the front of the path, so the pairs go in last to first. With
    // three points, i = 2 adds p1-p2, then i = 1 adds p0-p1 before it.
    for (size_t i = p.size() - 1; i > 0; --i)
        path.AddSegment(Straight(p[i - 1], p[i]));
    // ExpectConsistent compares these stored ends with the outer points of the first and last
    // segments, so they must be the same points the segments were built from.
    path.SetEnds(p.front(), p.back());
}

// Every invariant node editing keeps: list and index agree, the ends match the segments.
void ExpectConsistent(const WalkPath& path)
{
    // Counts by following mNext alone, which gives a number independent of GetNumSegments and of
    // the index it is compared with.
    int32_t count = 0;
    const PathBase* pPrev = nullptr;
    for (const PathBase* p = path.mpFirstSegment; p; p = p->mNext, ++count)
    {
        // Each back link must name the segment just visited, which is null for the first one.
        EXPECT_EQ(p->mPrev, pPrev);
        pPrev = p;
    }
    // On an empty path the loop never runs, so the last segment must be null too.
    EXPECT_EQ(pPrev, path.mpLastSegment);
    // Asserted rather than expected: the index loop below steps p exactly count times and relies
    // on the sizes agreeing. A failed assert leaves only this helper, not the test that called it.
    ASSERT_EQ(count, path.GetNumSegments());
    ASSERT_EQ(int32_t(path.mSegmentIndex.size()), count);
    const PathBase* p = path.mpFirstSegment;
    for (int32_t i = 0; i < count; ++i, p = p->mNext)
        EXPECT_EQ(path.GetSegment(i), p);
    // An empty path has no first or last segment to dereference, so its ends are not checked.
    if (count > 0)
    {
        ExpectNear(path.mPathStart, path.mpFirstSegment->GetStart());
        ExpectNear(path.mPathEnd, path.mpLastSegment->GetEnd());
    }
}
} // namespace

// ---- Segments ----

TEST(PathSegmentTest, StraightSegmentMeasuresAndClampsDistances)
{
    PathSegment s;
    s.SetStart(Vector3(0, 0, 0));
    s.SetEnd(Vector3(3, 4, 0));
    EXPECT_FLOAT_EQ(s.GetLength(), 5.0f);
    // The length is 5, so 2.5 lands halfway at (1.5, 2, 0). Distances below 0 or above 5 clamp to
    // the start or the end, and exactly 5 is the end itself.
    const struct
    {
        float distance;
        Vector3 want;
    } cases[] = {{2.5f, {1.5f, 2, 0}}, {-1.0f, {0, 0, 0}}, {7.0f, {3, 4, 0}}, {5.0f, {3, 4, 0}}};
    for (const auto& c : cases)
        ExpectNear(s.GetPointAtDistance(c.distance), c.want);

    // With both ends equal the length is 0, and dividing a distance by it would give no usable
    // number. Either query has to answer with the one point there is.
    PathSegment zero;
    zero.SetStart(Vector3(1, 2, 3));
    zero.SetEnd(Vector3(1, 2, 3));
    ExpectNear(zero.GetPointAtDistance(0.0f), Vector3(1, 2, 3));
    ExpectNear(zero.GetPointAtDistance(1.0f), Vector3(1, 2, 3));
}

TEST(PathSegmentTest, StraightEndDirectionIsThatOfTheFollowingSegment)
{
    WalkPath path;
    BuildStraight(path, {Vector3(0, 0, 0), Vector3(2, 0, 0), Vector3(2, 0, 3)});
    // Segment 0 itself runs along (2, 0, 0), but its end direction is the chord of segment 1: (2,
    // 0, 3) - (2, 0, 0) = (0, 0, 3).
    ExpectNear(path.GetSegment(0)->GetEndDirection(), Vector3(0, 0, 3));
    // The last segment has no follower and answers with its own chord.
    ExpectNear(path.GetSegment(1)->GetEndDirection(), Vector3(0, 0, 3));
    // A straight segment ignores direction setters, also for the segment before it.
    path.GetSegment(1)->SetStartDirection(Vector3(9, 9, 9));
    ExpectNear(path.GetSegment(0)->GetEndDirection(), Vector3(0, 0, 3));
}

TEST(PathSegmentTest, HermiteWithChordTangentsIsTheStraightLineAtEvenSpeed)
{
    const Vector3 p0(1, 0, 2);
    const Vector3 p1(4, 0, 6);
    // With both tangents equal to p1 - p0 the Hermite cubic reduces to p0 + t (p1 - p0). The chord
    // (3, 0, 4) gives length 5, and distance 2.5 is the midpoint.
    HermiteCurvePathSegment c = Curve(p0, p1, p1 - p0, p1 - p0);
    EXPECT_NEAR(c.GetLength(), 5.0f, 1e-4f);
    ExpectNear(c.GetPointAtDistance(2.5f), (p0 + p1) * 0.5f, 1e-4f);
    ExpectNear(c.GetPointAtDistance(-3.0f), p0);
    ExpectNear(c.GetPointAtDistance(50.0f), p1, 1e-5f);
    // A curve that is really a line still gets at least 33 samples; flatness does not shrink the
    // table below that.
    EXPECT_GE(c.mDistanceToParam.mSamples.GetSize(), 33);
}

TEST(PathSegmentTest, HermiteWithZeroTangentsStillStepsEvenly)
{
    // With zero tangents x(t) = 10 (3t² - 2t³), so t = 0.1 reaches only x = 0.28. Reaching x = 1
    // at distance 1 therefore depends on the table that turns a distance into a parameter.
    HermiteCurvePathSegment c = Curve(Vector3(0, 0, 0), Vector3(10, 0, 0), Vector3(), Vector3());
    EXPECT_NEAR(c.GetLength(), 10.0f, 1e-3f);
    // In the parameter the ends are slow; by distance the steps are equal.
    for (int i = 0; i <= 10; ++i)
        EXPECT_NEAR(c.GetPointAtDistance(float(i)).x, float(i), 0.02f) << i;
}

TEST(PathSegmentTest, HermiteOnACoarseFloatGridKeepsABoundedTable)
{
    // A tangent far larger than the chord, or ends far apart in scale, leaves the points rounded to
    // a coarse float grid, so chords keep straying from the curve at every depth: damaged paths like
    // these split their segment into hundreds of thousands of samples (up to 2^25). A smooth curve
    // keeps its usual small table.
    struct Case
    {
        Vector3 p0, p1, t0, t1;
        // Upper limit for the number of samples this row's curve may store.
        int32_t most;
    };
    // The first row pairs a chord of 2 with an end tangent in the millions, the second has a chord
    // of almost nothing, and the third starts at x = 2^43, where neighbouring floats are 2^20
    // apart. The last is an ordinary bend and gets the tighter limit.
    const Case cases[] = {
        {Vector3(2, 0, 0), Vector3(2, 0, 2), Vector3(2, 0, 0), Vector3(-0x1p+19f, -0x1.939392p+20f, -0x1.939392p+20f), 2048 + 32},
        {Vector3(2, 0, 0), Vector3(2, 0, 0x1p-125f), Vector3(0x1.613fbp+2f, 0, 2), Vector3(), 2048 + 32},
        {Vector3(0x1p+43f, 0x1.ca94e2p+15f, 0), Vector3(2, 0, 2), Vector3(2, 0, 0), Vector3(), 2048 + 32},
        {Vector3(0, 0, 0), Vector3(10, 0, 0), Vector3(0, 0, 10), Vector3(0, 0, -10), 1024},
    };
    for (const Case& test : cases)
    {
        HermiteCurvePathSegment c = Curve(test.p0, test.p1, test.t0, test.t1);
        // The length query builds the table, so it has to run before the samples are looked at.
        const float length = c.GetLength();
        const DCArray<KeyframedSample<float>>& samples = c.mDistanceToParam.mSamples;
        EXPECT_TRUE(std::isfinite(length)) << test.p0.x;
        EXPECT_GE(samples.GetSize(), 33) << test.p0.x;
        EXPECT_LE(samples.GetSize(), test.most) << test.p0.x;
        // The table still runs from the start to the end of the curve, in order.
        EXPECT_EQ(samples[0].mValue, 0.0f);
        // Exact comparison on purpose: mValue is the curve parameter, and a last sample slightly
        // below 1 would leave the end point unreachable by distance.
        EXPECT_EQ(samples[samples.GetSize() - 1].mValue, 1.0f);
        // Equal neighbours are allowed, falling ones are not. The assert stops at the first bad
        // pair instead of reporting up to thousands of them.
        for (int32_t i = 1; i < samples.GetSize(); ++i)
            ASSERT_GE(samples[i].mValue, samples[i - 1].mValue) << i;
    }
}

TEST(PathSegmentTest, HermiteRebuildsInsideTheQueryAfterAnyChange)
{
    HermiteCurvePathSegment c = Curve(Vector3(0, 0, 0), Vector3(3, 0, 0), Vector3(3, 0, 0), Vector3(3, 0, 0));
    // This query builds the table for the 3-unit curve, so that the setters below have something
    // to make stale.
    EXPECT_NEAR(c.GetLength(), 3.0f, 1e-4f);
    c.SetEnd(Vector3(6, 0, 0));
    c.SetEndDirection(Vector3(6, 0, 0));
    c.SetStartDirection(Vector3(6, 0, 0));
    // The setters only mark the curve dirty. The next length query rebuilds the table, clears the
    // flag and sees all three changes at once: a straight run of 6.
    EXPECT_TRUE(c.mbDirty);
    EXPECT_NEAR(c.GetLength(), 6.0f, 1e-4f);
    EXPECT_FALSE(c.mbDirty);
}

TEST(PathSegmentTest, RayTestHitsWithinATenthAndNotBeyondTheRayLength)
{
    PathSegment s;
    s.SetStart(Vector3(0, 0, 0));
    s.SetEnd(Vector3(10, 0, 0));
    // Heights 0.09 and 0.11 lie on either side of the 0.1 hit limit. The third ray would cross the
    // segment exactly, but only 1500 units along its way.
    const struct
    {
        Vector3 origin;
        Vector3 direction;
        bool hit;
    } cases[] = {
        {{5, 0.09f, -5}, {0, 0, 1}, true},
        {{5, 0.11f, -5}, {0, 0, 1}, false},
        {{5, 0.0f, -1500}, {0, 0, 1}, false}, // nearest approach beyond 1000 units
    };
    for (const auto& c : cases)
    {
        // Start values no hit could produce, so that a miss can be seen to leave the distance
        // unwritten.
        float distance = -1.0f;
        Vector3 point(9, 9, 9);
        EXPECT_EQ(s.IntersectRay(c.origin, c.direction, distance, point), c.hit) << c.origin.y << " " << c.origin.z;
        if (c.hit)
        {
            // The reported distance is the gap between ray and segment, not the way travelled
            // along the ray: 0.09 for the first row, although the ray runs 5 units to get there.
            EXPECT_NEAR(distance, c.origin.y, 1e-4f);
            ExpectNear(point, Vector3(5, 0, 0), 1e-4f);
        }
        else
        {
            EXPECT_EQ(distance, -1.0f);
        }
    }
    // A curve bent in the xz plane: a vertical ray through its middle hits, one beside misses.
    HermiteCurvePathSegment c = Curve(Vector3(0, 0, 0), Vector3(10, 0, 0), Vector3(0, 0, 10), Vector3(0, 0, -10));
    // The curve is symmetric, so half its length is t = 0.5. There z = (10 + 10) / 8 = 2.5, which
    // makes the middle (5, 0, 2.5).
    const Vector3 middle = c.GetPointAtDistance(c.GetLength() * 0.5f);
    float distance = 0.0f;
    Vector3 point;
    // At its middle the curve runs along x, so shifting a vertical ray by 0.05 in z makes the gap
    // 0.05, within the limit; the shift of 0.5 below is outside it.
    EXPECT_TRUE(c.IntersectRay(middle + Vector3(0, 5, 0.05f), Vector3(0, -1, 0), distance, point));
    EXPECT_NEAR(distance, 0.05f, 0.01f);
    EXPECT_FALSE(c.IntersectRay(middle + Vector3(0, 5, 0.5f), Vector3(0, -1, 0), distance, point));
    // A ray in the curve's plane never meets it.
    EXPECT_FALSE(c.IntersectRay(Vector3(5, 0, -5), Vector3(0, 0, 1), distance, point));
    // A curve not measured yet (just made or read, its length still 0) takes its plane through
    // the true middle too, so the same ray hits.
    HermiteCurvePathSegment fresh = Curve(Vector3(0, 0, 0), Vector3(10, 0, 0), Vector3(0, 0, 10), Vector3(0, 0, -10));
    // Guards the case itself: if the curve had already been measured, the ray test after it would
    // only repeat the one above.
    ASSERT_TRUE(fresh.mbDirty);
    EXPECT_TRUE(fresh.IntersectRay(middle + Vector3(0, 5, 0.05f), Vector3(0, -1, 0), distance, point));
}

TEST(PathSegmentTest, ClosestPointProjectsAndClamps)
{
    PathSegment s;
    s.SetStart(Vector3(0, 0, 0));
    s.SetEnd(Vector3(4, 0, 0));
    // The first query projects inside the segment. The second falls before the start and clamps to
    // it, with a gap of 5 from the sides 3 and 4. The third clamps to the end, 4 along and 3 away.
    const struct
    {
        Vector3 query;
        Vector3 point;
        float distance;
        float along;
    } cases[] = {{{1, 2, 0}, {1, 0, 0}, 2, 1}, {{-3, 0, 4}, {0, 0, 0}, 5, 0}, {{7, 0, 0}, {4, 0, 0}, 3, 4}};
    for (const auto& c : cases)
    {
        float distance = 0.0f;
        float along = 0.0f;
        ExpectNear(s.FindClosestPoint(c.query, distance, along, Vector3()), c.point);
        EXPECT_NEAR(distance, c.distance, 1e-5f);
        EXPECT_NEAR(along, c.along, 1e-5f);
    }
    // Chord tangents make this curve a straight line, so the expected answer can be read off: (3,
    // 0, 1) projects to (3, 0, 0), 1 away and 3 along.
    HermiteCurvePathSegment c = Curve(Vector3(0, 0, 0), Vector3(4, 0, 0), Vector3(4, 0, 0), Vector3(4, 0, 0));
    float distance = 0.0f;
    float along = 0.0f;
    ExpectNear(c.FindClosestPoint(Vector3(3, 0, 1), distance, along, Vector3()), Vector3(3, 0, 0), 1e-3f);
    EXPECT_NEAR(distance, 1.0f, 1e-3f);
    EXPECT_NEAR(along, 3.0f, 1e-3f);
}

// A straight segment read from a stream: whole, it measures the points read; cut inside its
// members, the read reports the failure (a cut file must not load as a good one).
TEST(PathSegmentTest, AReadRecomputesTheLengthAndACutReadFails)
{
    PathSegment source;
    source.SetStart(Vector3(1, 0, 0));
    source.SetEnd(Vector3(1, 3, 4));
    source.mStartNodeId = 7;
    source.mEndNodeId = 9;
    const std::string image = testsupport::WriteImage(&source, GetMetaClassDescription<PathSegment>());
    ASSERT_FALSE(image.empty());
    // cut is the number of bytes taken off the end of the image. Four bytes remove the end node
    // id; twenty remove the end point (three floats, 12 bytes) and both ids.
    const struct
    {
        const char* name;
        size_t cut;
        bool ok;
    } rows[] = {{"whole", 0, true}, {"end node id cut", 4, false}, {"end point and ids cut", 20, false}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        // A new segment for each row, so nothing read by an earlier row can make a later one look
        // right.
        PathSegment read;
        EXPECT_EQ(testsupport::ReadImage(image.substr(0, image.size() - r.cut), &read,
                                         GetMetaClassDescription<PathSegment>()),
                  r.ok);
        // After a failed read only the result counts; what the segment then holds is not specified
        // here.
        if (r.ok)
        {
            EXPECT_FLOAT_EQ(read.GetLength(), 5.0f);
            EXPECT_EQ(read.mEndNodeId, 9u);
        }
    }
}

TEST(PathSegmentTest, CreateAndCloneKeepTheKind)
{
    // Kind 1 makes a straight segment and kind 2 a Hermite curve; AppendNode and InsertNode take
    // the same numbers.
    std::unique_ptr<PathBase> straight(CreatePathSegment(1));
    std::unique_ptr<PathBase> curve(CreatePathSegment(2));
    EXPECT_EQ(straight->GetMetaClassDescription(), GetMetaClassDescription<PathSegment>());
    EXPECT_EQ(curve->GetMetaClassDescription(), GetMetaClassDescription<HermiteCurvePathSegment>());
    // The cast is valid because the description check above has shown that kind 1 really is a
    // PathSegment.
    static_cast<PathSegment*>(straight.get())->SetWalkBoxTri(7);
    straight->SetEnd(Vector3(0, 0, 2));
    std::unique_ptr<PathBase> copy(ClonePathSegment(straight.get()));
    EXPECT_EQ(static_cast<PathSegment*>(copy.get())->GetWalkBoxTri(), 7);
    EXPECT_FLOAT_EQ(copy->GetLength(), 2.0f);
    EXPECT_EQ(ClonePathSegment(nullptr), nullptr);
}

// ---- Paths ----

TEST(WalkPathTest, DistanceAtAJointIsTakenFromTheFollowingSegment)
{
    WalkPath path;
    BuildStraight(path, {Vector3(0, 0, 0), Vector3(3, 0, 0), Vector3(3, 0, 4)});
    ExpectConsistent(path);
    EXPECT_FLOAT_EQ(path.GetLength(), 7.0f);
    int32_t segment = -1;
    // Distance 3 is both the end of segment 0 and the start of segment 1; the point is the same,
    // but the index reported is 1.
    ExpectNear(path.GetPositionAtDistance(3.0f, &segment), Vector3(3, 0, 0));
    EXPECT_EQ(segment, 1);
    ExpectNear(path.GetPositionAtDistance(1.0f, &segment), Vector3(1, 0, 0));
    EXPECT_EQ(segment, 0);
    // Past the end the point clamps to the last node, while the index becomes the number of
    // segments, 2. That is one more than the last valid index, so a caller must check it before
    // passing it to GetSegment.
    ExpectNear(path.GetPositionAtDistance(100.0f, &segment), Vector3(3, 0, 4));
    EXPECT_EQ(segment, 2);
    // The index output is optional and can be left out.
    ExpectNear(path.GetPositionAtDistance(-2.0f), Vector3(0, 0, 0));
    EXPECT_FLOAT_EQ(path.GetLengthOfFirstSegments(1), 3.0f);
    // The count is clamped at both ends: a negative one sums nothing, and one beyond the path sums
    // all of it.
    EXPECT_FLOAT_EQ(path.GetLengthOfFirstSegments(-1), 0.0f);
    EXPECT_FLOAT_EQ(path.GetLengthOfFirstSegments(9), 7.0f);
    EXPECT_EQ(path.GetNumNodes(), 3);
    ExpectNear(path.GetNodePosition(2), Vector3(3, 0, 4));
    // Past the last node the node queries answer with the last segment's start.
    ExpectNear(path.GetNodePosition(5), Vector3(3, 0, 0));
    // An empty path answers with the zero vector and has 0 nodes, so the rule of one node more
    // than segments holds only once there is a segment.
    WalkPath empty;
    ExpectNear(empty.GetPositionAtDistance(1.0f), Vector3());
    EXPECT_EQ(empty.GetNumNodes(), 0);
}

TEST(WalkPathTest, ReachesTheDestinationWithinOneHundredth)
{
    for (const auto& c : {std::pair<float, bool>{0.009f, true}, {0.011f, false}})
    {
        WalkPath path;
        // The requested ends are where the path was asked to go, the ends set next are where it
        // really goes. Only the z of the end differs, so the gap is exactly the tested value.
        path.SetRequestedEnds(Vector3(0, 0, 0), Vector3(5, 0, 0));
        path.SetEnds(Vector3(0, 0, 0), Vector3(5, 0, c.first));
        EXPECT_EQ(path.DoesPathReachDestination(), c.second) << c.first;
    }
}

TEST(WalkPathTest, SearchSegmentsRecordTheirTrianglesUntilCleared)
{
    WalkPath path;
    PathSegment* a = Straight(Vector3(1, 0, 0), Vector3(2, 0, 0));
    a->SetWalkBoxTri(4);
    PathSegment* b = Straight(Vector3(0, 0, 0), Vector3(1, 0, 0));
    b->SetWalkBoxTri(2);
    path.AddSegment(a);
    path.AddSegment(b);
    // Null is ignored by both ways of adding: the checks below still find b first and just the two
    // triangles.
    path.AddSegmentUnrecorded(nullptr);
    path.AddSegment(nullptr);
    EXPECT_EQ(path.GetSegment(0), b);
    // The triangles come out as 2, 4 although 4 was added first.
    EXPECT_EQ(std::vector<int>(path.GetWalkBoxTrisBegin(), path.GetWalkBoxTrisEnd()), (std::vector<int>{2, 4}));
    path.Clear();
    EXPECT_TRUE(path.IsEmpty());
    EXPECT_EQ(path.GetWalkBoxTrisBegin(), path.GetWalkBoxTrisEnd());
}

TEST(WalkPathTest, WrittenAndReadBackKeepsSegmentsAndRecomputesEnds)
{
    WalkPath path;
    path.SetName("route");
    // Three appended nodes make two segments: the first append makes a tiny placeholder, the
    // second stretches it to (2, 0, 0), and the third adds the curve.
    path.AppendNode(Vector3(0, 0, 0), Vector3(), 1);
    path.AppendNode(Vector3(2, 0, 0), Vector3(), 1);
    path.AppendNode(Vector3(2, 0, 2), Vector3(0, 0, 4), 2);
    // The requested ends and the triangle set are filled only to show that they are not stored:
    // the path read back has a zero requested end and no triangles.
    path.SetRequestedEnds(Vector3(5, 5, 5), Vector3(6, 6, 6));
    path.mWalkBoxTris.insert(3);
    ASSERT_EQ(path.GetNumSegments(), 2);
    const std::string image = testsupport::WriteImage(&path, GetMetaClassDescription<WalkPath>());
    ASSERT_FALSE(image.empty());

    WalkPath read;
    ASSERT_TRUE(testsupport::ReadImage(image, &read, GetMetaClassDescription<WalkPath>()));
    ExpectConsistent(read);
    EXPECT_EQ(std::string(read.mName.c_str()), "route");
    ASSERT_EQ(read.GetNumSegments(), 2);
    EXPECT_EQ(read.GetSegment(0)->GetMetaClassDescription(), GetMetaClassDescription<PathSegment>());
    EXPECT_EQ(read.GetSegment(1)->GetMetaClassDescription(), GetMetaClassDescription<HermiteCurvePathSegment>());
    EXPECT_FLOAT_EQ(read.GetSegment(0)->GetLength(), 2.0f);
    EXPECT_NEAR(read.GetSegment(1)->GetLength(), path.GetSegment(1)->GetLength(), 1e-5f);
    // The end direction agrees with the last segment's end tangent, which was given when its node
    // was appended.
    ExpectNear(read.mPathEndDir, Vector3(0, 0, 4));
    ExpectNear(read.mRequestedEnd, Vector3());
    EXPECT_EQ(read.GetWalkBoxTrisBegin(), read.GetWalkBoxTrisEnd());
}

TEST(WalkPathTest, AStoredTypeThatIsNoSegmentOrAnOversizedCountFailsTheRead)
{
    WalkPath path;
    BuildStraight(path, {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0)});
    const std::string image = testsupport::WriteImage(&path, GetMetaClassDescription<WalkPath>());
    ASSERT_FALSE(image.empty());
    const uint64_t segmentHash = GetMetaClassDescription<PathSegment>()->mHash.mCrc64;
    // The image holds a segment's type as the 8 bytes of its hash. Both segments are of the same
    // type, so the last match belongs to the second one's record.
    const size_t second = image.rfind(std::string(reinterpret_cast<const char*>(&segmentHash), 8));
    ASSERT_NE(second, std::string::npos);

    // The second segment names a described type that is not a segment.
    std::string foreign = image;
    const uint64_t stringHash = GetMetaClassDescription<String>()->mHash.mCrc64;
    std::memcpy(&foreign[second], &stringHash, 8);
    WalkPath read;
    EXPECT_FALSE(testsupport::ReadImage(foreign, &read, GetMetaClassDescription<WalkPath>()));
    ExpectConsistent(read);
    // The segment read before the bad record stays in the path, properly linked.
    EXPECT_EQ(read.GetNumSegments(), 1);

    // The count, stored before the first segment's symbol, claims more than the bytes left.
    // (The stream header lists the type too, so the first record is the one before the second.)
    const size_t first = image.rfind(std::string(reinterpret_cast<const char*>(&segmentHash), 8), second - 1);
    const int32_t stored = 2;
    const size_t countAt = first - 4;
    // Proves that the four bytes before the first record are the count. If the layout changed, the
    // patch below would damage something else and the test would pass or fail for the wrong
    // reason.
    ASSERT_EQ(std::memcmp(&image[countAt], &stored, 4), 0);
    std::string oversized = image;
    // 0x10000000 is 268,435,456 segments. At 8 bytes for the type hash alone that would take 2
    // GiB, so the count can be refused before any segment is read.
    const int32_t huge = 0x10000000;
    std::memcpy(&oversized[countAt], &huge, 4);
    WalkPath read2;
    EXPECT_FALSE(testsupport::ReadImage(oversized, &read2, GetMetaClassDescription<WalkPath>()));
    ExpectConsistent(read2);
    EXPECT_TRUE(read2.IsEmpty());

    // Every cut of the image reads without a crash and leaves the path consistent.
    for (size_t cut = 0; cut < image.size(); ++cut)
    {
        // The read's result is not checked here; only the links, index and ends left behind
        // matter.
        WalkPath partial;
        testsupport::ReadImage(image.substr(0, cut), &partial, GetMetaClassDescription<WalkPath>());
        ExpectConsistent(partial);
    }
}

TEST(WalkPathTest, CopiesAreDeep)
{
    WalkPath source;
    BuildStraight(source, {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0)});
    source.mWalkBoxTris.insert(5);
    WalkPath copy(source);
    ExpectConsistent(copy);
    ASSERT_EQ(copy.GetNumSegments(), 2);
    // Different addresses show that the copy made its own segments; moving a node in the copy then
    // proves that the source does not follow.
    EXPECT_NE(copy.GetSegment(0), source.GetSegment(0));
    copy.SetNodePosition(1, Vector3(1, 0, 5));
    ExpectNear(source.GetNodePosition(1), Vector3(1, 0, 0));
    ExpectNear(copy.GetNodePosition(1), Vector3(1, 0, 5));
    EXPECT_EQ(copy.mWalkBoxTris.count(5), 1u);
    WalkPath assigned;
    assigned = copy;
    ExpectNear(assigned.GetNodePosition(1), Vector3(1, 0, 5));
}

// ---- Editing ----

TEST(WalkPathEditTest, TheFirstNodeIsATinySegmentAndTheSecondExtendsIt)
{
    for (int32_t kind : {1, 2})
    {
        WalkPath path;
        // A zero direction leaves the choice to the path: (0, 0, 1) for the first node, the chord
        // for the next one.
        path.AppendNode(Vector3(1, 0, 0), Vector3(), kind);
        ASSERT_EQ(path.GetNumSegments(), 1);
        EXPECT_EQ(path.GetNumNodes(), 2);
        ExpectNear(path.GetSegment(0)->GetEnd(), Vector3(1.000001f, 0.000001f, 0.000001f), 1e-7f);
        ExpectNear(path.mPathStartDir, Vector3(0, 0, 1));
        ExpectNear(path.mPathEndDir, Vector3(0, 0, 1));
        // Remembered to show that a second node of the same kind stretches this very object
        // instead of replacing it.
        PathBase* pFirst = path.GetSegment(0);
        path.AppendNode(Vector3(4, 0, 0), Vector3(), kind);
        ExpectConsistent(path);
        ASSERT_EQ(path.GetNumSegments(), 1);
        EXPECT_EQ(path.GetSegment(0), pFirst);
        ExpectNear(path.mPathEnd, Vector3(4, 0, 0));
        // The end direction becomes the new chord, (4, 0, 0) - (1, 0, 0).
        ExpectNear(path.mPathEndDir, Vector3(3, 0, 0));
        if (kind == 2)
            ExpectNear(path.GetSegment(0)->GetEndDirection(), Vector3(3, 0, 0));
    }
    // The other kind replaces the segment.
    WalkPath path;
    path.AppendNode(Vector3(1, 0, 0), Vector3(), 1);
    path.AppendNode(Vector3(4, 0, 0), Vector3(), 2);
    ExpectConsistent(path);
    EXPECT_EQ(path.GetSegment(0)->GetMetaClassDescription(), GetMetaClassDescription<HermiteCurvePathSegment>());
    ExpectNear(path.GetSegment(0)->GetStart(), Vector3(1, 0, 0));
    // The start direction of the tiny first segment is carried over to the curve that replaces it.
    ExpectNear(path.GetSegment(0)->GetStartDirection(), Vector3(0, 0, 1));
}

TEST(WalkPathEditTest, InsertingSplitsAndRemovingJoins)
{
    WalkPath path;
    path.AppendNode(Vector3(0, 0, 0), Vector3(), 1);
    path.AppendNode(Vector3(4, 0, 0), Vector3(), 1);
    path.AppendNode(Vector3(4, 0, 4), Vector3(), 1);
    ASSERT_EQ(path.GetNumNodes(), 3);
    // Splits the first segment at x = 1 into lengths 1 and 3. Kind 0 names neither segment kind,
    // and the new piece comes out straight like the one it was cut from.
    path.InsertNode(1, Vector3(1, 0, 0), Vector3(), 0);
    ExpectConsistent(path);
    EXPECT_EQ(path.GetNumNodes(), 4);
    ExpectNear(path.GetNodePosition(1), Vector3(1, 0, 0));
    EXPECT_FLOAT_EQ(path.GetSegment(0)->GetLength() + path.GetSegment(1)->GetLength(), 4.0f);
    EXPECT_EQ(path.GetSegment(1)->GetMetaClassDescription(), GetMetaClassDescription<PathSegment>());

    path.RemoveNode(1);
    ExpectConsistent(path);
    EXPECT_EQ(path.GetNumNodes(), 3);
    ExpectNear(path.GetSegment(0)->GetStart(), Vector3(0, 0, 0));
    ExpectNear(path.GetSegment(0)->GetEnd(), Vector3(4, 0, 0));

    // Node 1 is now the corner at (4, 0, 0); without it the two sides join into one diagonal from
    // the origin to (4, 0, 4).
    path.RemoveNode(1);
    ExpectConsistent(path);
    ASSERT_EQ(path.GetNumSegments(), 1);
    ExpectNear(path.GetSegment(0)->GetEnd(), Vector3(4, 0, 4));

    // Out-of-range removals change nothing.
    path.RemoveNode(-1);
    // With one segment left the valid nodes are 0 and 1.
    path.RemoveNode(5);
    EXPECT_EQ(path.GetNumSegments(), 1);
}

TEST(WalkPathEditTest, FrontInsertAndEndRemovalsKeepTheEnds)
{
    WalkPath path;
    path.AppendNode(Vector3(0, 0, 0), Vector3(), 1);
    path.AppendNode(Vector3(2, 0, 0), Vector3(), 1);
    path.AppendNode(Vector3(2, 0, 3), Vector3(), 1);
    // A negative index inserts before the first node, so the path's start and start direction have
    // to move with it.
    path.InsertNode(-4, Vector3(-1, 0, 0), Vector3(), 1);
    ExpectConsistent(path);
    ExpectNear(path.mPathStart, Vector3(-1, 0, 0));
    ExpectNear(path.mPathStartDir, Vector3(1, 0, 0));

    path.RemoveNode(0);
    ExpectConsistent(path);
    ExpectNear(path.mPathStart, Vector3(0, 0, 0));
    ExpectNear(path.mPathStartDir, Vector3(2, 0, 0));

    // The last node's index equals the number of segments: two segments here, so node 2.
    path.RemoveNode(path.GetNumSegments());
    ExpectConsistent(path);
    ExpectNear(path.mPathEnd, Vector3(2, 0, 0));
}

TEST(WalkPathEditTest, MovingAndTurningANodeMovesBothSegments)
{
    WalkPath path;
    path.AppendNode(Vector3(0, 0, 0), Vector3(), 2);
    path.AppendNode(Vector3(2, 0, 0), Vector3(), 2);
    path.AppendNode(Vector3(4, 0, 0), Vector3(), 2);
    const float before0 = path.GetSegment(0)->GetLength();
    // An inner node is the end of one segment and the start of the next, so both have to move or
    // the path would come apart. The chord of segment 0 grows from 2 to about 2.83.
    path.SetNodePosition(1, Vector3(2, 0, 2));
    ExpectConsistent(path);
    ExpectNear(path.GetSegment(0)->GetEnd(), Vector3(2, 0, 2));
    ExpectNear(path.GetSegment(1)->GetStart(), Vector3(2, 0, 2));
    EXPECT_GT(path.GetSegment(0)->GetLength(), before0);

    path.SetNodeDirection(1, Vector3(0, 0, 5));
    ExpectNear(path.GetSegment(0)->GetEndDirection(), Vector3(0, 0, 5));
    ExpectNear(path.GetSegment(1)->GetStartDirection(), Vector3(0, 0, 5));
    // The last node has no segment after it; its direction shows up as the path's end direction
    // instead.
    path.SetNodeDirection(2, Vector3(1, 0, 0));
    ExpectNear(path.mPathEndDir, Vector3(1, 0, 0));
    path.SetNodePosition(2, Vector3(5, 0, 0));
    ExpectConsistent(path);
    ExpectNear(path.mPathEnd, Vector3(5, 0, 0));
    // There is no node 9, so the call changes nothing.
    path.SetNodePosition(9, Vector3(7, 7, 7));
    ExpectNear(path.mPathEnd, Vector3(5, 0, 0));
}

// Writes the seed corpus of the walk-path fuzz target (run by hand with
// --gtest_also_run_disabled_tests after a change of the stored form).
TEST(WalkPathTest, DISABLED_WriteWalkPathFuzzSeeds)
{
    const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/WalkPath/";
    // The streams below do not report a failed open, so without the folder the seeds would
    // silently not be written.
    std::filesystem::create_directories(dir);
    auto seed = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir + name, std::ios::binary) << bytes;
    };
    WalkPath path;
    path.SetName("route");
    path.AppendNode(Vector3(0, 0, 0), Vector3(), 1);
    path.AppendNode(Vector3(2, 0, 0), Vector3(), 1);
    path.AppendNode(Vector3(2, 0, 2), Vector3(0, 0, 4), 2);
    const std::string image = testsupport::WriteImage(&path, GetMetaClassDescription<WalkPath>());
    seed("mixed_path", image);
    // Multiplying before dividing matters in integers: 2 / 3 on its own would be 0 and give an
    // empty seed.
    seed("truncated_path", image.substr(0, image.size() * 2 / 3));
    Map<Symbol, WalkPath> paths;
    paths[Symbol("route")] = path;
    // An empty path beside a filled one covers a stored segment count of 0 within the map.
    paths[Symbol("empty")] = WalkPath();
    seed("chore_paths", testsupport::WriteImage(&paths, GetMetaClassDescription<Map<Symbol, WalkPath>>()));
}
