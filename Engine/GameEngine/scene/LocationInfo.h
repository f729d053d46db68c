#pragma once
// Where an agent sits: the agent it hangs under (empty: not attached), optionally a joint of
// that agent's skeleton, and a transform relative to that point.
#include "core/Ptr.h"
#include "core/String.h"
#include "core/Transform.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"

class Agent;
class Node;

struct LocationInfo
{
    LocationInfo() = default;
    LocationInfo(const String& agent, const Symbol& node, const Transform& local)
        : mAttachmentAgent(agent), mAttachmentNode(node), mInitialLocalTransform(local)
    {
    }

    void SetInitialLocalTransform(const Transform& local) { mInitialLocalTransform = local; }
    void SetInitialLocalPosition(const Vector3& position) { mInitialLocalTransform.mTrans = position; }
    void SetInitialLocalRotation(const Quaternion& rotation) { mInitialLocalTransform.mRot = rotation; }

    // The attachment agent's node, or its skeleton's joint node when the joint is known; null
    // when not attached or when the agent does not exist.
    Ptr<Node> ResolveNode() const;
    // The local transform placed at the resolved node, or the local transform itself.
    Transform GetWorldTransform() const;

    bool operator==(const LocationInfo& o) const
    {
        return mAttachmentAgent == o.mAttachmentAgent && mAttachmentNode == o.mAttachmentNode &&
               mInitialLocalTransform == o.mInitialLocalTransform;
    }

    String mAttachmentAgent;
    Symbol mAttachmentNode;
    Transform mInitialLocalTransform;

    // Skeleton joints live above this layer: the skeleton code installs the lookup of an
    // agent's joint node by name (null: the joint is unknown). Without it joints resolve to the
    // agent's own node.
    using JointResolver = Node* (*)(Agent* pAgent, const Symbol& joint);
    static void SetJointResolver(JointResolver resolver);
    static Node* ResolveJoint(Agent* pAgent, const Symbol& joint);
};

META_DESCRIBED(LocationInfo);
