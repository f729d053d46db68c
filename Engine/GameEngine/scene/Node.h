#pragma once
// One element of a scene's transform hierarchy. A node keeps its transform relative to its
// parent and a cached world transform that is recomputed on demand; changing a node marks its
// whole subtree stale and tells the node's listeners. Main thread only: even queries write the
// cache.
#include <cstddef>
#include <cstdint>

#include "core/MemoryPool.h"
#include "core/Ptr.h"
#include "core/Transform.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "scene/ObjOwner.h"

class Agent;
class Node;

// Told when the node it listens to changes (moved, re-parented, or a parent did).
class NodeListener
{
public:
    NodeListener() = default;
    NodeListener(const NodeListener&) = delete;
    NodeListener& operator=(const NodeListener&) = delete;
    virtual ~NodeListener();
    virtual void NodeChanged() {}

    Node* GetNode() const { return mpListenedNode; }
    // Leaves the node it listens to, if any.
    void Detach();

private:
    friend class Node;
    Node* mpListenedNode = nullptr;
    NodeListener* mpNextListener = nullptr;
};

class Node : public ObjOwner
{
public:
    ENGINE_POOLED_CLASS(Node)

    enum NodeFlags : uint32_t
    {
        eFlag_GlobalCurrent = 0x1,
    };

    Node();
    virtual ~Node();

    // A new node from the "Node" pool, held by out.
    static void Create(Ptr<Node>& out);

    // Marks this node's world transform stale, then its listeners and its whole subtree; stops
    // at once on a node that is already stale (its subtree is stale too).
    // (The check inline: most calls find the node already stale.)
    void Invalidate()
    {
        if (mFlags & eFlag_GlobalCurrent)
            InvalidateCurrent();
    }
    // (The check inline: most calls find the world transform current.)
    const Transform& GetGlobalTransform()
    {
        if (mFlags & eFlag_GlobalCurrent)
            return mGlobalXform;
        return UpdateStaleGlobal();
    }
    void UpdateGlobalTransform() { (void)GetGlobalTransform(); }
    bool IsGlobalCurrent() const { return (mFlags & eFlag_GlobalCurrent) != 0; }

    const Transform& GetLocalTransform() const { return mLocalXform; }
    // Sets the local transform; the caller invalidates.
    void SetLocalTransform(const Transform& local) { mLocalXform = local; }

    Agent* GetAgent() const { return mpAgent; }
    void SetAgent(Agent* pAgent) { mpAgent = pAgent; }
    const Symbol& GetName() const { return mName; }
    void SetName(const Symbol& name) { mName = name; }

    Node* GetParent() const { return mpParent; }
    Node* GetFirstChild() const { return mpFirstChild; }
    Node* GetNextSibling() const { return mpNextSibling; }
    Node* GetPrevSibling() const { return mpPrevSibling; }
    // True when ancestor is this node or above it.
    bool IsDescendantOf(const Node* pAncestor) const;

    // This node when it has the name, else the first match in the first child's subtree, then
    // in the next sibling's subtree (this node's siblings included, as the search is by link).
    Node* FindNode(const Symbol& name);

    // The same walk as FindNode, comparing identity.
    bool Contains(const Node* pOther) const;

    // Removes the node from its parent; with keepWorld its local transform becomes its world one.
    static void Detach(Node* pNode, bool keepWorld);
    // AttachNode with this node as the child.
    void AttachTo(Node* pParent, bool keepWorld);
    // Turns the node to face a world position (no roll).
    void FacePos(const Vector3& worldPosition);

    void AddListener(NodeListener* pListener);
    void RemoveListener(NodeListener* pListener);

    int32_t AdjustRefCount(int32_t delta);
    int32_t GetRefCount() const { return mRefCount; }

    Symbol mName;
    uint32_t mFlags = 0;
    Transform mLocalXform;
    Transform mGlobalXform;

private:
    friend void AttachNode(Node* pNode, Node* pParent, bool keepWorld);
    // Invalidate of a node whose world transform is current.
    void InvalidateCurrent();
    // GetGlobalTransform of a node whose world transform is stale.
    const Transform& UpdateStaleGlobal();
    // Takes the node out of its parent's child list; the parent's reference is not dropped.
    void UnlinkFromParent();

    int32_t mRefCount = 0;
    Agent* mpAgent = nullptr; // agents keep no count in their pointers
    Node* mpParent = nullptr;
    Node* mpFirstChild = nullptr;
    Node* mpPrevSibling = nullptr;
    Node* mpNextSibling = nullptr;
    NodeListener* mpFirstListener = nullptr;
};

META_DESCRIBED(Node);

// The parent holds one reference on each child; the node is deleted when its count reaches 0.
void PtrAdjustRefCount(Node* pNode, int delta);

// Makes pParent the node's parent (as its new first child) and invalidates the node; with
// keepWorld the local transform is rewritten so the world transform stays. A null parent
// detaches; the current parent changes nothing. The node leaves its old parent first, so a
// parent inside the node's own subtree (or the node itself) leaves it without a parent: no
// cycle is made.
void AttachNode(Node* pNode, Node* pParent, bool keepWorld);

// Transform helpers shared by the scene code.
// parent * local: rotation parent.rot x local.rot, translation parent.trans + local.trans rotated.
Transform ComposeTransform(const Transform& parent, const Transform& local);
// The local transform that gives world under parent.
Transform RelativeTransform(const Transform& parent, const Transform& world);
