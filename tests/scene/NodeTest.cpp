/*
 * Exercises scene nodes: how local transforms compose into cached world transforms, how changes
 * reach listeners, and how attaching, detaching and destruction treat parents and references. A
 * world query brings a node and its ancestors up to date; Invalidate marks a current node and its
 * subtree stale and notifies their listeners. A node that is already stale is skipped, so tests
 * that count notifications read a world transform first. The last two tests check the starting
 * transform kept by a LocationInfo that has no node to resolve to.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "SceneTestUtil.h"
#include "scene/LocationInfo.h"
#include "scene/Node.h"

namespace
{
using scenetest::AboutY;

// Compares per component, so a failure shows which axis is off. The reported line lies inside this
// helper, so the text passed as what is needed to tell which call or table row failed.
void ExpectNear(const Vector3& v, const Vector3& expected, const char* what)
{
    EXPECT_NEAR(v.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(v.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(v.z, expected.z, 1e-5f) << what;
}

struct CountingListener : NodeListener
{
    void NodeChanged() override { ++mCalls; }
    int mCalls = 0;
};
} // namespace

TEST(NodeTest, ANewNodeIsIdentityAndItsWorldIsItsLocal)
{
    Ptr<Node> node;
    Node::Create(node);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->GetRefCount(), 1);
    EXPECT_EQ(node->mFlags, 0u);
    EXPECT_EQ(node->GetLocalTransform(), Transform());
    node->SetLocalTransform(Transform(AboutY(30.0f), Vector3(1.5f, -2.0f, 7.0f)));
    // Without a parent nothing is multiplied in, so the comparison can be exact instead of using a
    // tolerance.
    EXPECT_EQ(node->GetGlobalTransform(), node->GetLocalTransform());
    // The query above is what made the cached world transform current.
    EXPECT_TRUE(node->IsGlobalCurrent());
}

TEST(NodeTest, ChildPositionsComposeWithTheParentRotationOnTheLeft)
{
    struct Case
    {
        const char* mName;
        Transform mParent;
        Vector3 mChild;
        Vector3 mExpected;
    };
    // A turn of 90 about y maps (x, y, z) to (z, y, -x), so (1, 0, 0) becomes (0, 0, -1). The
    // second row fixes the order: rotate, then add (5, 1, 0), giving (5, 1, -1). Adding first
    // would turn (6, 1, 0) into (0, 1, -6).
    const Case kCases[] = {
        {"90 about y", Transform(AboutY(90.0f), Vector3()), Vector3(1, 0, 0), Vector3(0, 0, -1)},
        {"90 about y, moved", Transform(AboutY(90.0f), Vector3(5, 1, 0)), Vector3(1, 0, 0), Vector3(5, 1, -1)},
        {"180 about y", Transform(AboutY(180.0f), Vector3()), Vector3(1, 0, 2), Vector3(-1, 0, -2)},
        {"identity", Transform(), Vector3(3, 4, 5), Vector3(3, 4, 5)},
    };
    for (const Case& c : kCases)
    {
        Ptr<Node> parent, child;
        Node::Create(parent);
        Node::Create(child);
        parent->SetLocalTransform(c.mParent);
        child->SetLocalTransform(Transform(Quaternion(), c.mChild));
        // Passing false leaves the child's local transform alone, so mChild is read in the
        // parent's space.
        AttachNode(child.Get(), parent.Get(), false);
        ExpectNear(child->GetGlobalTransform().mTrans, c.mExpected, c.mName);
        Node::Detach(child.Get(), false);
    }
}

// A world transform is the scalar product and rotation, bit for bit (the composition runs four
// lanes at a time): unit and unnormalised rotations, signed zeros, large and tiny values.
TEST(NodeTest, ComposedTransformsHaveTheBitsOfTheScalarFormula)
{
    // A fixed seed and wrapping unsigned arithmetic repeat the same number sequence on every run.
    uint32_t seed = 12345u;
    auto next = [&]() {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which are centred to -8388608..8388607 and divided by 1048576,
        // giving values from -8 up to just under 8. Integers of that size fit a float exactly, so
        // no rounding enters here.
        return float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 20);
    };
    std::vector<Transform> cases = {
        Transform(),
        Transform(Quaternion(-0.0f, 0.0f, -0.0f, 1.0f), Vector3(-0.0f, 0.0f, -0.0f)),
        Transform(Quaternion(0.5f, -0.5f, 0.5f, -0.5f), Vector3(1e30f, -1e-30f, 3.0f)),
        Transform(AboutY(37.0f), Vector3(0.25f, -7.5f, 1e-8f)),
    };
    // C++ leaves the evaluation order of the arguments open, so compilers may place the numbers in
    // different components. The check doesn't depend on it, since both results are computed from
    // the same stored pair.
    for (int i = 0; i < 200; ++i)
        cases.push_back(Transform(Quaternion(next(), next(), next(), next()), Vector3(next(), next(), next())));
    // Every one of the 204 transforms serves as the parent, but just each seventh as the child (0,
    // 7, ... 203). That makes 204 * 30 = 6120 pairs instead of 41616.
    for (const Transform& a : cases)
        for (size_t j = 0; j < cases.size(); j += 7)
        {
            const Transform& b = cases[j];
            const Transform want(a.mRot * b.mRot, a.mTrans + b.mTrans * a.mRot);
            const Transform got = ComposeTransform(a, b);
            // A byte comparison tells -0.0 from 0.0, which == would treat as equal.
            EXPECT_EQ(std::memcmp(&got, &want, sizeof(Transform)), 0);
        }
}

TEST(NodeTest, MovingTheRootRecomputesTheChainOnTheNextQuery)
{
    Ptr<Node> root, a, b;
    Node::Create(root);
    Node::Create(a);
    Node::Create(b);
    a->SetLocalTransform(Transform(Quaternion(), Vector3(1, 0, 0)));
    b->SetLocalTransform(Transform(Quaternion(), Vector3(0, 1, 0)));
    AttachNode(a.Get(), root.Get(), false);
    AttachNode(b.Get(), a.Get(), false);
    // This query also makes root and a current, so the stale flags checked below come from the
    // Invalidate call.
    ExpectNear(b->GetGlobalTransform().mTrans, Vector3(1, 1, 0), "before");
    root->SetLocalTransform(Transform(Quaternion(), Vector3(10, 0, 0)));
    root->Invalidate();
    EXPECT_FALSE(root->IsGlobalCurrent());
    EXPECT_FALSE(a->IsGlobalCurrent());
    EXPECT_FALSE(b->IsGlobalCurrent());
    // The offsets add up along the chain: 10 + 1 in x and 1 in y. To answer for b, its ancestors
    // are recomputed too, which the next two checks confirm.
    ExpectNear(b->GetGlobalTransform().mTrans, Vector3(11, 1, 0), "after");
    EXPECT_TRUE(root->IsGlobalCurrent());
    EXPECT_TRUE(a->IsGlobalCurrent());
    Node::Detach(b.Get(), false);
    Node::Detach(a.Get(), false);
}

TEST(NodeTest, InvalidationStopsAtAnAlreadyStaleSubtree)
{
    Ptr<Node> root, child;
    Node::Create(root);
    Node::Create(child);
    AttachNode(child.Get(), root.Get(), false);
    CountingListener rootListener, childListener;
    root->AddListener(&rootListener);
    child->AddListener(&childListener);
    (void)child->GetGlobalTransform();
    // Both nodes are current after the child query, so one call on the root reaches both
    // listeners.
    root->Invalidate();
    EXPECT_EQ(rootListener.mCalls, 1);
    EXPECT_EQ(childListener.mCalls, 1);
    // Stale already: neither the listeners nor the children are visited again.
    root->Invalidate();
    EXPECT_EQ(rootListener.mCalls, 1);
    EXPECT_EQ(childListener.mCalls, 1);
    // Only the queried chain becomes current; a child query makes both current again.
    (void)child->GetGlobalTransform();
    root->Invalidate();
    EXPECT_EQ(rootListener.mCalls, 2);
    EXPECT_EQ(childListener.mCalls, 2);
    Node::Detach(child.Get(), false);
}

TEST(NodeTest, AListenerThatLeavesDuringItsCallIsSafe)
{
    struct Leaving : NodeListener
    {
        // GetNode must be read before the removal, because leaving resets it to null. The counter
        // can still be raised afterwards, since the listener belongs to the test and not to the
        // node.
        void NodeChanged() override { GetNode()->RemoveListener(this); ++mCalls; }
        int mCalls = 0;
    };
    Ptr<Node> node;
    Node::Create(node);
    Leaving first;
    CountingListener second;
    node->AddListener(&second);
    node->AddListener(&first);
    (void)node->GetGlobalTransform();
    // One listener unlinks itself while the node is walking its listeners; the other must still be
    // called exactly once.
    node->Invalidate();
    EXPECT_EQ(first.mCalls, 1);
    EXPECT_EQ(second.mCalls, 1);
    EXPECT_EQ(first.GetNode(), nullptr);
}

TEST(NodeTest, AttachKeepingTheWorldTransformRewritesTheLocalOne)
{
    Ptr<Node> parent, child;
    Node::Create(parent);
    Node::Create(child);
    parent->SetLocalTransform(Transform(AboutY(90.0f), Vector3(2, 0, 0)));
    child->SetLocalTransform(Transform(Quaternion(), Vector3(4, 1, 0)));
    // To stay at (4, 1, 0) the child needs a new local position: subtracting the parent's (2, 0,
    // 0) gives (2, 1, 0), and turning that back by 90 about y gives (0, 1, 2).
    AttachNode(child.Get(), parent.Get(), true);
    ExpectNear(child->GetGlobalTransform().mTrans, Vector3(4, 1, 0), "world kept");
    // Detaching with true writes the world transform back into the local one, so the local
    // position reads (4, 1, 0) again.
    Node::Detach(child.Get(), true);
    ExpectNear(child->GetLocalTransform().mTrans, Vector3(4, 1, 0), "detached keeps world");
    EXPECT_EQ(child->GetParent(), nullptr);
}

TEST(NodeTest, AParentInsideTheNodesOwnSubtreeIsRefused)
{
    Ptr<Node> a, b;
    Node::Create(a);
    Node::Create(b);
    AttachNode(b.Get(), a.Get(), false);
    // b already hangs under a, so accepting this would close a loop. The existing link from b to a
    // has to survive the refusal.
    AttachNode(a.Get(), b.Get(), false);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(b->GetParent(), a.Get());
    Node::Detach(b.Get(), false);
}

TEST(NodeTest, TheParentHoldsItsChildrenAndFindNodeSearchesTheSubtree)
{
    Ptr<Node> root;
    Node::Create(root);
    root->SetName(Symbol("root"));
    {
        // These references end with the block, leaving the tree as the sole owner of both nodes.
        Ptr<Node> child, grandchild;
        Node::Create(child);
        Node::Create(grandchild);
        child->SetName(Symbol("child"));
        grandchild->SetName(Symbol("grandchild"));
        AttachNode(child.Get(), root.Get(), false);
        AttachNode(grandchild.Get(), child.Get(), false);
    }
    Node* pFound = root->FindNode(Symbol("grandchild"));
    ASSERT_NE(pFound, nullptr);
    // The one reference is the parent's; FindNode returns a plain pointer and adds none.
    EXPECT_EQ(pFound->GetRefCount(), 1);
    EXPECT_EQ(root->FindNode(Symbol("missing")), nullptr);
    EXPECT_EQ(root->FindNode(Symbol("root")), root.Get());
}

TEST(NodeTest, FacePosTurnsTheNodeTowardsThePoint)
{
    Ptr<Node> node;
    Node::Create(node);
    node->FacePos(Vector3(1, 0, 0));
    // The local +z axis is the facing direction, so rotating it must give the unit vector from the
    // origin to the point.
    ExpectNear(Vector3(0, 0, 1) * node->GetGlobalTransform().mRot, Vector3(1, 0, 0), "looks along +x");
}

TEST(NodeListenerTest, AListenerAddedToAnotherNodeLeavesItsOldNode)
{
    Ptr<Node> first, second;
    Node::Create(first);
    Node::Create(second);
    CountingListener listener;
    first->AddListener(&listener);
    second->AddListener(&listener);
    EXPECT_EQ(listener.GetNode(), second.Get());
    (void)first->GetGlobalTransform();
    // The node was made current just before, so a count of zero can't be explained by the stale
    // check.
    first->Invalidate();
    EXPECT_EQ(listener.mCalls, 0) << "the old node no longer holds it";
    listener.Detach();
    EXPECT_EQ(listener.GetNode(), nullptr);
    // The listener has already left, so this removal finds nothing to do; the call just has to
    // return.
    second->RemoveListener(&listener);
}

TEST(NodeListenerTest, TwoChangesWithoutAReadNotifyOnce)
{
    Ptr<Node> node;
    Node::Create(node);
    CountingListener listener;
    node->AddListener(&listener);
    (void)node->GetGlobalTransform();
    node->FacePos(Vector3(1, 0, 0));
    // The first turn left the node stale, so this one adds no notification. After the next read, a
    // further turn counts again.
    node->FacePos(Vector3(0, 0, 5));
    EXPECT_EQ(listener.mCalls, 1);
    (void)node->GetGlobalTransform();
    node->FacePos(Vector3(1, 0, 0));
    EXPECT_EQ(listener.mCalls, 2);
}

TEST(NodeListenerTest, AttachingUnderItsOwnDescendantOrItselfLeavesTheNodeParentless)
{
    Ptr<Node> root, a, b;
    Node::Create(root);
    Node::Create(a);
    Node::Create(b);
    AttachNode(a.Get(), root.Get(), false);
    AttachNode(b.Get(), a.Get(), false);
    // Unlike a plain refusal, a has a parent here: it is taken off root before the new parent is
    // rejected, and so ends up with none.
    a->AttachTo(b.Get(), false);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(root->GetFirstChild(), nullptr);
    EXPECT_EQ(b->GetParent(), a.Get());
    EXPECT_EQ(b->GetFirstChild(), nullptr) << "no cycle";
    AttachNode(a.Get(), root.Get(), false);
    a->AttachTo(a.Get(), false);
    EXPECT_EQ(a->GetParent(), nullptr);
    // A count of 1 shows that root gave up its reference and that a took none on itself.
    EXPECT_EQ(a->GetRefCount(), 1) << "the test's own reference only";
    Node::Detach(b.Get(), false);
}

TEST(NodeListenerTest, KeepWorldAttachUnderARotatedMovedParentKeepsTheWorldTransform)
{
    Ptr<Node> parent, child;
    Node::Create(parent);
    Node::Create(child);
    parent->SetLocalTransform(Transform(AboutY(90.0f), Vector3(3, -1, 2)));
    const Transform start(AboutY(30.0f), Vector3(1, 2, 3));
    child->SetLocalTransform(start);
    child->AttachTo(parent.Get(), true);
    const Transform& world = child->GetGlobalTransform();
    ExpectNear(world.mTrans, start.mTrans, "position kept");
    // A quaternion and its negative describe the same rotation, so the absolute dot product is
    // compared with 1.
    EXPECT_NEAR(std::fabs(world.mRot.x * start.mRot.x + world.mRot.y * start.mRot.y + world.mRot.z * start.mRot.z +
                          world.mRot.w * start.mRot.w),
                1.0f, 1e-5f);
    EXPECT_EQ(child->GetParent(), parent.Get());
    child->AttachTo(parent.Get(), false);
    EXPECT_EQ(child->GetParent(), parent.Get()) << "the current parent changes nothing";
    Node::Detach(child.Get(), false);
}

TEST(NodeListenerTest, FacePosAtItsOwnPositionIsTheIdentity)
{
    Ptr<Node> node;
    Node::Create(node);
    node->SetLocalTransform(Transform(AboutY(45.0f), Vector3(2, 3, 4)));
    // The direction to the point has zero length here. The earlier turn of 45 is replaced by the
    // identity, not kept.
    node->FacePos(Vector3(2, 3, 4));
    const Quaternion& r = node->GetLocalTransform().mRot;
    EXPECT_FLOAT_EQ(r.x, 0.0f);
    EXPECT_FLOAT_EQ(r.y, 0.0f);
    EXPECT_FLOAT_EQ(r.z, 0.0f);
    EXPECT_FLOAT_EQ(r.w, 1.0f);
    ExpectNear(node->GetLocalTransform().mTrans, Vector3(2, 3, 4), "position unchanged");
}

TEST(NodeListenerTest, FindNodeFindsTheMostRecentlyAttachedOfTwoAlikeAndContainsComparesIdentity)
{
    Ptr<Node> root, older, newer, stranger;
    Node::Create(root);
    Node::Create(older);
    Node::Create(newer);
    Node::Create(stranger);
    older->SetName(Symbol("twin"));
    newer->SetName(Symbol("twin"));
    AttachNode(older.Get(), root.Get(), false);
    AttachNode(newer.Get(), root.Get(), false);
    EXPECT_EQ(root->FindNode(Symbol("twin")), newer.Get());
    // The older twin is still in the subtree although the search by name stops at the newer one.
    EXPECT_TRUE(root->Contains(older.Get()));
    EXPECT_FALSE(root->Contains(stranger.Get()));
    Node::Detach(older.Get(), false);
    Node::Detach(newer.Get(), false);
}

TEST(NodeListenerTest, DestroyingANodeTellsListenersOnlyThroughDetachesAndUnlinksTheRestQuietly)
{
    // Declared outside the block, so the listeners outlive the parent and their counts can be read
    // after its destruction.
    CountingListener onParent, onCurrentChild, onStaleChild;
    Ptr<Node> current, stale;
    {
        Ptr<Node> parent;
        Node::Create(parent);
        Node::Create(current);
        Node::Create(stale);
        AttachNode(current.Get(), parent.Get(), false);
        AttachNode(stale.Get(), parent.Get(), false);
        parent->AddListener(&onParent);
        current->AddListener(&onCurrentChild);
        stale->AddListener(&onStaleChild);
        (void)current->GetGlobalTransform();
    }
    EXPECT_EQ(onParent.mCalls, 0) << "the final unlinking tells nobody";
    EXPECT_EQ(onParent.GetNode(), nullptr);
    EXPECT_EQ(onCurrentChild.mCalls, 1) << "the child's detach tells its listener";
    // The query on current refreshed that node and the parent but not this sibling, so its detach
    // finds it stale and stays silent.
    EXPECT_EQ(onStaleChild.mCalls, 0);
    EXPECT_EQ(current->GetParent(), nullptr);
    EXPECT_EQ(stale->GetParent(), nullptr);
    EXPECT_EQ(current->GetRefCount(), 1);
}

TEST(LocationInfoTest, UnattachedLocationsResolveToNothingAndKeepTheirTransform)
{
    LocationInfo info(String("nobody"), Symbol(), Transform(AboutY(90.0f), Vector3(1, 2, 3)));
    EXPECT_FALSE(info.ResolveNode());
    // With no node to follow, the initial local transform itself is returned as the world
    // transform.
    EXPECT_EQ(info.GetWorldTransform(), info.mInitialLocalTransform);
    LocationInfo empty;
    EXPECT_FALSE(empty.ResolveNode());
}

TEST(LocationInfoTest, StartPositionAndRotationReplaceOnlyTheirHalf)
{
    LocationInfo info(String(), Symbol(), Transform(AboutY(45.0f), Vector3(1, 2, 3)));
    // After each setter the check reads the half that was not written: first the rotation, then
    // the position.
    info.SetInitialLocalPosition(Vector3(7, 8, 9));
    EXPECT_EQ(info.mInitialLocalTransform.mRot, AboutY(45.0f));
    info.SetInitialLocalRotation(AboutY(10.0f));
    EXPECT_EQ(info.mInitialLocalTransform.mTrans, Vector3(7, 8, 9));
}
