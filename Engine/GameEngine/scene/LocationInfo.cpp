/*
 * Turns an attachment, given as agent name, joint name and local transform, into a node and a
 * world transform. ResolveNode looks the agent up by name on each call, so no node pointer is kept
 * here. Joint lookup goes through one function pointer shared by all instances, which must be
 * installed before joints can be found.
 */
#include "scene/LocationInfo.h"

#include "core/Seams.h"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "scene/Agent.h"
#include "scene/Node.h"

namespace
{
LocationInfo::JointResolver sJointResolver = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sLocationInfoSeams("LocationInfo", {
    SEAM_VARIABLE("SetJointResolver", sJointResolver),
});
} // namespace

META_DESCRIBE(LocationInfo)
{
    b.Name("LocationInfo");
    b.Member("mAttachmentAgent", &LocationInfo::mAttachmentAgent, MemberFlag_0x1000);
    b.Member("mAttachmentNode", &LocationInfo::mAttachmentNode);
    b.Member("mInitialLocalTransform", &LocationInfo::mInitialLocalTransform);
}

void LocationInfo::SetJointResolver(JointResolver resolver)
{
    sJointResolver = resolver;
}

Node* LocationInfo::ResolveJoint(Agent* pAgent, const Symbol& joint)
{
    return sJointResolver && pAgent ? sJointResolver(pAgent, joint) : nullptr;
}

Ptr<Node> LocationInfo::ResolveNode() const
{
    if (mAttachmentAgent.empty())
        return nullptr;
    Ptr<Agent> agent = Agent::FindAgent(Symbol(mAttachmentAgent));
    if (!agent)
        return nullptr;
    Node* pNode = agent->mpNode.Get();
    if (!mAttachmentNode.IsEmpty())
        if (Node* pJoint = ResolveJoint(agent.Get(), mAttachmentNode))
            pNode = pJoint;
    return pNode;
}

Transform LocationInfo::GetWorldTransform() const
{
    Ptr<Node> node = ResolveNode();
    if (!node)
        return mInitialLocalTransform;
    // The node's transform is the parent: with an unrotated node at (10,0,0), a local offset of
    // (1,0,0) gives (11,0,0).
    return ComposeTransform(node->GetGlobalTransform(), mInitialLocalTransform);
}
