#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "scene/LocationInfo.h"
#include "scene/Node.h"

namespace
{
Quaternion AboutY(float degrees)
{
    const float half = degrees * 3.14159265358979f / 360.0f;
    return Quaternion(0.0f, std::sin(half), 0.0f, std::cos(half));
}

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
    EXPECT_EQ(node->GetGlobalTransform(), node->GetLocalTransform());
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
        AttachNode(child.Get(), parent.Get(), false);
        ExpectNear(child->GetGlobalTransform().mTrans, c.mExpected, c.mName);
        Node::Detach(child.Get(), false);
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
    ExpectNear(b->GetGlobalTransform().mTrans, Vector3(1, 1, 0), "before");
    root->SetLocalTransform(Transform(Quaternion(), Vector3(10, 0, 0)));
    root->Invalidate();
    EXPECT_FALSE(root->IsGlobalCurrent());
    EXPECT_FALSE(a->IsGlobalCurrent());
    EXPECT_FALSE(b->IsGlobalCurrent());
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
    AttachNode(child.Get(), parent.Get(), true);
    ExpectNear(child->GetGlobalTransform().mTrans, Vector3(4, 1, 0), "world kept");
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
    EXPECT_EQ(pFound->GetRefCount(), 1);
    EXPECT_EQ(root->FindNode(Symbol("missing")), nullptr);
    EXPECT_EQ(root->FindNode(Symbol("root")), root.Get());
}

TEST(NodeTest, FacePosTurnsTheNodeTowardsThePoint)
{
    Ptr<Node> node;
    Node::Create(node);
    node->FacePos(Vector3(1, 0, 0));
    ExpectNear(Vector3(0, 0, 1) * node->GetGlobalTransform().mRot, Vector3(1, 0, 0), "looks along +x");
}

TEST(LocationInfoTest, UnattachedLocationsResolveToNothingAndKeepTheirTransform)
{
    LocationInfo info(String("nobody"), Symbol(), Transform(AboutY(90.0f), Vector3(1, 2, 3)));
    EXPECT_FALSE(info.ResolveNode());
    EXPECT_EQ(info.GetWorldTransform(), info.mInitialLocalTransform);
    LocationInfo empty;
    EXPECT_FALSE(empty.ResolveNode());
}

TEST(LocationInfoTest, StartPositionAndRotationReplaceOnlyTheirHalf)
{
    LocationInfo info(String(), Symbol(), Transform(AboutY(45.0f), Vector3(1, 2, 3)));
    info.SetInitialLocalPosition(Vector3(7, 8, 9));
    EXPECT_EQ(info.mInitialLocalTransform.mRot, AboutY(45.0f));
    info.SetInitialLocalRotation(AboutY(10.0f));
    EXPECT_EQ(info.mInitialLocalTransform.mTrans, Vector3(7, 8, 9));
}
