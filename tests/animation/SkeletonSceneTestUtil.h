#pragma once
// A fixture of the tests that run on a skeleton instance: an active scene "room" with agents
// of one class, and a skeleton built bone by bone.
#include <memory>

#include "animation/AnimationEngineSteps.h"
#include "animation/PlaybackController.h"
#include "animation/SkeletonPoseValues.h"
#include "core/FastTempStack.h"
#include "resources/PropertySet.h"
#include "scene/SceneTestUtil.h"
#include "scene/Skeleton.h"

class SkeletonSceneFixture : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterAnimationGameTypes();
        RegisterSkeletonPoseTypes();
        InitializeContributionOnes();
        if (!FastTempStack::HasStack())
            FastTempStack::Create(1 << 20);
        mpClassProps = std::make_unique<PropertySet>();
        mpScene = new Scene();
        mpScene->mName = "room";
        mpScene->mbActive = true;
    }
    // A test lets go of its agents and controllers before this.
    void TearDown() override
    {
        mpScene->Close();
        delete mpScene;
        PlaybackController::KillAll();
        AfterControllersEnd();
        mpClassProps.reset();
        SceneFixture::TearDown();
    }
    // What goes once no controller is left.
    virtual void AfterControllersEnd() {}

    Ptr<Agent> AddAgent(const char* name)
    {
        return mpScene->CreateAgent(name, mpClassProps->GetHandle(), Vector3(), Quaternion(), false, false);
    }
    void Bone(const char* name, int32_t parent, Vector3 pos)
    {
        Skeleton::Entry* e = mSkeleton.mEntries.AddDefault();
        e->mJointName = Symbol(name);
        e->mParentIndex = parent;
        e->mLocalPos = pos;
    }
    // The instance of the bones added so far, on agent's node.
    SkeletonInstance* MakeInstance(Agent* agent)
    {
        SkeletonInstance::PrepareSkeleton(mSkeleton);
        return SkeletonInstance::Create(&mSkeleton, agent, agent->mpNode.Get(), Handle<Skeleton>());
    }

    std::unique_ptr<PropertySet> mpClassProps;
    Scene* mpScene = nullptr;
    Skeleton mSkeleton;
};
