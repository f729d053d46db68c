// A character's shadow: an agent of its own named "<name>_shadow", made from "Shadow
// Properties", attached to the character and hidden and shown with it.
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/WalkAnimator.h"

namespace
{
// Both methods below rely on this one spelling, since the name is how a character's shadow is
// found again: "Hero" has "Hero_shadow".
String ShadowName(const Agent& agent)
{
    return agent.GetName() + String("_shadow");
}
} // namespace

Ptr<Agent> WalkAnimator::GetShadowAgent() const
{
    return mpAgent ? Agent::FindAgent(Symbol(ShadowName(*mpAgent))) : Ptr<Agent>();
}

void WalkAnimator::OnShadowPropertiesChanged(const HandleBase& props)
{
    Agent* pAgent = mpAgent.Get();
    // The handle arrives untyped, so anything that is not a property set is turned away before a
    // typed handle is made from it.
    if (!pAgent || props.IsEmpty() || props.GetTypeDescription() != GetMetaClassDescription<PropertySet>())
        return;
    PropertySet* pShadowProps = GetPropertySetOf(Handle<PropertySet>(props));
    if (!pShadowProps)
        return;
    const String name = ShadowName(*pAgent);
    // While the shadow exists a further notification ends here, so no second agent is created
    // under the same name.
    if (Agent::FindAgent(Symbol(name)))
        return;
    Scene* pScene = pAgent->GetScene();
    if (!pScene)
        return;
    Vector3 offset(0.0f, 0.001f, 0.0f);
    pShadowProps->GetKeyValue(Symbol("Shadow Offset"), offset, true);
    Ptr<Agent> shadow = pScene->CreateAgent(name, Handle<PropertySet>(props), offset, Quaternion(), false, false);
    if (!shadow)
        return;
    // Without a node on the character the shadow is still created, but stays unattached.
    if (mpAgent && mpAgent->mpNode)
        shadow->AttachToNode(mpAgent->mpNode.Get(), false);
    PropertySet* pShadowRuntime = GetPropertySetOf(pScene->GetAgentRuntimeProperties(name));
    PropertySet* pRuntime = GetPropertySetOf(pScene->GetAgentRuntimeProperties(pAgent->GetName()));
    if (pShadowRuntime && pRuntime)
    {
        bool visible = false;
        pRuntime->GetKeyValue(SceneKeys::RuntimeVisible(), visible, true);
        // Copies the character's visibility once, so both start out alike.
        pShadowRuntime->SetKeyValue(SceneKeys::RuntimeVisible(), visible, true);
    }
}
