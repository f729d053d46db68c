#include "scene/Node.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/Lanes.h"
#include "core/MemoryCategory.h"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"

ENGINE_DEFINE_POOLED_CLASS(Node, "Node", 2048, 512, ePoolCategory)

namespace
{
// Nodes are made by agents alone: what the description makes (a value a property file names
// this type for) is storage nothing built, so its Destroy leaves it alone as Construct did.
constexpr MetaLifecycleTable kNodeLifecycle = {
    &Meta::NullNew,      MetaLifecycle<Node>::kTable.Delete, &Meta::EmptyRoutine,
    &Meta::EmptyCopy,    &Meta::EmptyRoutine,                MetaLifecycle<Node>::kTable.CastToConcreteObject,
};
} // namespace

META_DESCRIBE(Node)
{
    b.Name("Node");
    b.Lifecycle(&kNodeLifecycle);
    b.Member("mName", &Node::mName);
    b.Member("mFlags", &Node::mFlags);
    b.Member("mLocalXform", &Node::mLocalXform);
    b.Member("mGlobalXform", &Node::mGlobalXform);
}

NodeListener::~NodeListener()
{
    Detach();
}

void NodeListener::Detach()
{
    if (mpListenedNode)
        mpListenedNode->RemoveListener(this);
}

Node::Node() = default;

Node::~Node()
{
    // Modules first: they may still look at the node and its children.
    DestroyAllObjects();
    // Leaving the parent and losing the children tell the listeners (when their transforms
    // were current); the reference the parent held on this node is already gone.
    if (mpParent)
    {
        UnlinkFromParent();
        Invalidate();
    }
    while (mpFirstChild)
        Detach(mpFirstChild, false);
    while (mpFirstListener)
    {
        NodeListener* pListener = mpFirstListener;
        mpFirstListener = pListener->mpNextListener;
        pListener->mpListenedNode = nullptr;
        pListener->mpNextListener = nullptr;
    }
    mpAgent = nullptr;
}

void Node::Create(Ptr<Node>& out)
{
    out = new Node();
}

int32_t Node::AdjustRefCount(int32_t delta)
{
    mRefCount += delta;
    return mRefCount;
}

void PtrAdjustRefCount(Node* pNode, int delta)
{
    if (pNode && pNode->AdjustRefCount(delta) <= 0 && delta < 0)
        delete pNode;
}

void Node::InvalidateCurrent()
{
    mFlags &= ~eFlag_GlobalCurrent;
    for (NodeListener* pListener = mpFirstListener; pListener;)
    {
        NodeListener* pNext = pListener->mpNextListener;
        pListener->NodeChanged();
        pListener = pNext;
    }
    for (Node* pChild = mpFirstChild; pChild; pChild = pChild->mpNextSibling)
        pChild->Invalidate();
}

namespace
{
// The scalar parent.rot * local.rot and parent.trans + local.trans * parent.rot, four lanes at a
// time: each lane does the scalar operations in their order (a - b is a + -b, and -(a * b) is
// (-a) * b, bit for bit), so the result is the same. Every input is read before out is written.
// (Inline where a node's world transform is made: it goes straight into the node.)
inline __attribute__((always_inline)) void ComposeInto(Transform& out, const Transform& parent, const Transform& local)
{
    const __m128 a = _mm_loadu_ps(&parent.mRot.x);
    const __m128 rot = QuaternionProductLanes(a, _mm_loadu_ps(&local.mRot.x));
    // Translation: the local one turned by the parent's rotation, then the parent's added.
    const __m128 trans = _mm_add_ps(TranslationLanes(parent), RotateLanes(TranslationLanes(local), a));
    _mm_storeu_ps(&out.mRot.x, rot);
    StoreVector3Lanes(out.mTrans, trans);
}
} // namespace

Transform ComposeTransform(const Transform& parent, const Transform& local)
{
    Transform out;
    ComposeInto(out, parent, local);
    return out;
}

Transform RelativeTransform(const Transform& parent, const Transform& world)
{
    const Quaternion inverse = parent.mRot.Conjugate();
    return Transform(inverse * world.mRot, (world.mTrans - parent.mTrans) * inverse);
}

const Transform& Node::UpdateStaleGlobal()
{
    if (mpParent)
        ComposeInto(mGlobalXform, mpParent->GetGlobalTransform(), mLocalXform);
    else
        mGlobalXform = mLocalXform;
    mFlags |= eFlag_GlobalCurrent;
    return mGlobalXform;
}

bool Node::IsDescendantOf(const Node* pAncestor) const
{
    for (const Node* p = this; p; p = p->mpParent)
        if (p == pAncestor)
            return true;
    return false;
}

Node* Node::FindNode(const Symbol& name)
{
    // Iterative over the sibling chain so that long child lists do not deepen the stack.
    for (Node* p = this; p; p = p->mpNextSibling)
    {
        if (p->mName == name)
            return p;
        if (p->mpFirstChild)
            if (Node* pFound = p->mpFirstChild->FindNode(name))
                return pFound;
    }
    return nullptr;
}

bool Node::Contains(const Node* pOther) const
{
    for (const Node* p = this; p; p = p->mpNextSibling)
    {
        if (p == pOther)
            return true;
        if (p->mpFirstChild && p->mpFirstChild->Contains(pOther))
            return true;
    }
    return false;
}

void Node::UnlinkFromParent()
{
    Node* pParent = mpParent;
    if (!pParent)
        return;
    (mpPrevSibling ? mpPrevSibling->mpNextSibling : pParent->mpFirstChild) = mpNextSibling;
    if (mpNextSibling)
        mpNextSibling->mpPrevSibling = mpPrevSibling;
    mpParent = nullptr;
    mpPrevSibling = nullptr;
    mpNextSibling = nullptr;
}

void Node::AttachTo(Node* pParent, bool keepWorld)
{
    AttachNode(this, pParent, keepWorld);
}

void AttachNode(Node* pNode, Node* pParent, bool keepWorld)
{
    if (!pNode || pParent == pNode->mpParent)
        return;
    if (!pParent)
    {
        Node::Detach(pNode, keepWorld);
        return;
    }
    // Held across the detach, then handed to the new parent.
    PtrAdjustRefCount(pNode, 1);
    if (pNode->mpParent)
        Node::Detach(pNode, keepWorld);
    if (pParent->IsDescendantOf(pNode))
    {
        // The node itself or one of its descendants: it stays detached.
        PtrAdjustRefCount(pNode, -1);
        return;
    }
    Transform world;
    if (keepWorld)
        world = pNode->GetGlobalTransform();
    pNode->mpParent = pParent;
    pNode->mpPrevSibling = nullptr;
    pNode->mpNextSibling = pParent->mpFirstChild;
    if (pParent->mpFirstChild)
        pParent->mpFirstChild->mpPrevSibling = pNode;
    pParent->mpFirstChild = pNode;
    pNode->Invalidate();
    if (keepWorld)
    {
        pNode->mLocalXform = RelativeTransform(pParent->GetGlobalTransform(), world);
        pNode->Invalidate();
    }
}

void Node::Detach(Node* pNode, bool keepWorld)
{
    if (!pNode || !pNode->mpParent)
        return;
    Transform world;
    if (keepWorld)
        world = pNode->GetGlobalTransform();
    pNode->UnlinkFromParent();
    if (keepWorld)
        pNode->mLocalXform = world;
    pNode->Invalidate();
    PtrAdjustRefCount(pNode, -1);
}

void Node::FacePos(const Vector3& worldPosition)
{
    Vector3 local = worldPosition;
    if (mpParent)
    {
        const Transform& parent = mpParent->GetGlobalTransform();
        local = (worldPosition - parent.mTrans) * parent.mRot.Conjugate();
    }
    Vector3 direction = local - mLocalXform.mTrans;
    const float squared = direction.x * direction.x + direction.y * direction.y + direction.z * direction.z;
    if (squared >= 1e-20f)
        direction = direction / std::sqrt(squared);
    Quaternion rotation;
    rotation.SetDirection(direction);
    mLocalXform.mRot = rotation;
    Invalidate();
}

void Node::AddListener(NodeListener* pListener)
{
    if (!pListener || pListener->mpListenedNode == this)
        return;
    if (pListener->mpListenedNode)
        pListener->mpListenedNode->RemoveListener(pListener);
    pListener->mpListenedNode = this;
    pListener->mpNextListener = mpFirstListener;
    mpFirstListener = pListener;
}

void Node::RemoveListener(NodeListener* pListener)
{
    for (NodeListener** pp = &mpFirstListener; *pp; pp = &(*pp)->mpNextListener)
    {
        if (*pp != pListener)
            continue;
        *pp = pListener->mpNextListener;
        pListener->mpNextListener = nullptr;
        pListener->mpListenedNode = nullptr;
        return;
    }
}
