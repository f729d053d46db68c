// A character playing a chore with procedural resources: an "ik" resource brings the hand to the
// pose of a target animation and a "look" resource turns the head toward the active camera,
// through the chore's own start records, controllers and the skeleton instance's updates.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "animation/AnimationEngineSteps.h"

#include "animation/AnimationManager.h"
#include "animation/InverseKinematics.h"
#include "animation/KeyframedValue.h"
#include "animation/PlaybackController.h"
#include "animation/ProceduralLookAt.h"
#include "animation/SkeletonPoseValues.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/ChoreInst.h"
#include "core/FastTempStack.h"
#include "platform/FrameClock.h"
#include "resources/HandleObjectInfo.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/SceneTestUtil.h"
#include "scene/Skeleton.h"
#include "streams/TypeRegistrar.h"
#include "support/ConsoleLines.h"

namespace
{
// Simulated time in milliseconds. SetUp() puts it at 1000 and each Frame() adds 100, so a test's
// time depends on its frame count and not on the machine. It sits at file scope because FrameClock
// takes a plain function as its time source.
uint32_t sNow = 0;
uint32_t FakeMilliseconds() { return sNow; }

// A turn of angle radians about Z, as x, y, z, w with the half angle: 0.4 gives z = sin 0.2, about
// 0.199, and w = cos 0.2, about 0.980.
Quaternion AboutZ(float angle) { return Quaternion(0.0f, 0.0f, std::sin(angle * 0.5f), std::cos(angle * 0.5f)); }

// One scene with a six-bone hero at the origin and a viewer that carries the active camera. A test
// fills mIK, mLook or mTarget, publishes them through Hold(), puts them in a chore with
// AddPlayedResource(), starts mController and steps with Frame(). The chores are locals of the
// test while the fixture owns the items they play, so a test has to call EndPlayback() before its
// body ends.
class ProceduralChoreTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterSkeletonPoseTypes();
        RegisterChoreTypes();
        InstallChoreServices();
        InitializeContributionOnes();
        // Made only when there is none: the fixture never destroys the stack, so later tests find
        // the one that is already there.
        if (!FastTempStack::HasStack())
            FastTempStack::Create(1 << 20);
        FrameClock::ResetState();
        FrameClock::SetTimeSource(&FakeMilliseconds);
        sNow = 1000;
        // One reading at 1000 before any Frame(), whose first reading is then 1100.
        FrameClock::Tick();
        mpClassProps = std::make_unique<PropertySet>();
        mpScene = new Scene();
        mpScene->mName = "room";
        mHero = mpScene->CreateAgent("hero", mpClassProps->GetHandle(), Vector3(), Quaternion(), false, false);
        mViewer = mpScene->CreateAgent("viewer", mpClassProps->GetHandle(), Vector3(), Quaternion(), false, false);
        mpScene->Open();
        mpScene->PushCameraLayer("room", 0);
        mpCamera = new Camera();
        mpCamera->SetAgent(mViewer);
        // The camera hangs on the viewer's node, so the tests aim it by moving mViewer.
        mViewer->mpNode->AddObjData(mpCamera, Symbol());
        mpScene->PushCamera(mpCamera);

        // The parent argument is the index of an earlier call, so the order of these lines
        // matters. Offsets are relative to the parent: at rest the hand is at (2, 1, 0) and the
        // head at (0, 1.7, 0).
        Bone("root", -1, Vector3(0, 0, 0));
        Bone("shoulder", 0, Vector3(0, 1, 0));
        Bone("elbow", 1, Vector3(1, 0, 0));
        Bone("hand", 2, Vector3(1, 0, 0));
        Bone("neck", 0, Vector3(0, 1.5f, 0));
        Bone("head", 4, Vector3(0, 0.2f, 0));
        // Runs once all the bones are in and before an instance is created from the skeleton.
        SkeletonInstance::PrepareSkeleton(mSkeleton);
        mpInstance = SkeletonInstance::Create(&mSkeleton, mHero.Get(), mHero->mpNode.Get(), Handle<Skeleton>());
        ASSERT_NE(mpInstance, nullptr);
    }
    // What plays a chore and the procedural items it holds go before the chore: the tests' chores
    // live on their stack and end with the test body.
    void EndPlayback()
    {
        // The fixture's own reference goes first, then the remaining controllers are killed, and
        // only then does DeleteUnreferenced() run, since it can free only what nothing refers to
        // any more.
        if (mController)
            mController->Kill();
        mController = nullptr;
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        for (HandleBase& h : mHandles)
            h.GetHandleObjectInfo()->SetObject(nullptr);
        // By now the handles' infos point at nothing, so the items freed below can't be reached
        // through a handle. Freeing them first would leave the infos pointing at dead objects.
        mHandles.clear();
        mIK.reset();
        mLook.reset();
        mTarget.reset();
    }
    void TearDown() override
    {
        // The playback part repeats EndPlayback(). After a test that called it, the controller,
        // the handles and the items are already empty and these steps do nothing.
        if (mController)
            mController->Kill();
        mController = nullptr;
        // The camera leaves the scene's list and the agent references are dropped while the scene
        // still exists; closing and deleting it come after.
        mpScene->RemoveCamera(mpCamera);
        mHero = nullptr;
        mViewer = nullptr;
        mpScene->Close();
        delete mpScene;
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        for (HandleBase& h : mHandles)
            h.GetHandleObjectInfo()->SetObject(nullptr);
        mHandles.clear();
        mIK.reset();
        mLook.reset();
        mTarget.reset();
        // FrameClock is shared by the whole process, so the fake source is taken out again before
        // the next fixture uses the clock.
        FrameClock::SetTimeSource(nullptr);
        FrameClock::ResetState();
        // Outlives the scene, whose agents were created with its handle.
        mpClassProps.reset();
        SceneFixture::TearDown();
    }
    // Appends one joint; parent is the index of an entry, -1 for the root, and pos is the offset
    // from that parent.
    void Bone(const char* name, int32_t parent, Vector3 pos)
    {
        Skeleton::Entry* e = mSkeleton.mEntries.AddDefault();
        e->mJointName = Symbol(name);
        e->mParentIndex = parent;
        e->mLocalPos = pos;
    }
    template <class T>
    Handle<T> Hold(const char* name, T* pObject)
    {
        // Binds a named handle to an object that stays owned by the caller. The copy kept in
        // mHandles is what lets the cleanup clear the handle's object before the owner frees it.
        Handle<T> h{Symbol(name)};
        h.GetHandleObjectInfo()->SetObject(pObject);
        mHandles.push_back(h);
        return h;
    }
    // A one-key animation posing the arm as at rest but with these rotations.
    Animation* ArmPose(const Quaternion& shoulder, const Quaternion& elbow)
    {
        // mTarget keeps the animation, so the returned pointer is good until mTarget is next
        // replaced or reset.
        mTarget = std::make_unique<Animation>();
        const char* names[4] = {"root", "shoulder", "elbow", "hand"};
        const Quaternion rots[4] = {Quaternion(), shoulder, elbow, Quaternion()};
        for (int i = 0; i < 4; ++i)
        {
            // The names above are in the order in which SetUp() adds the bones, so index i picks
            // the same joint in both. Taking the translation from the instance keeps the bone
            // lengths, and only the rotations differ from rest.
            const SklNodeData& node = mpInstance->mNodes[i];
            auto* pValue = new KeyframedValue<Transform>();
            pValue->AddKey(0.0f, Transform(rots[i], node.mAnimXform.mTrans), eTangentKnot);
            pValue->mName = Symbol(names[i]);
            pValue->SetKind(3);
            pValue->mFlags |= eAnimValue_NoNameCollection; // the bone's own (homogeneous) pose space
            mTarget->AddValue(pValue);
        }
        mTarget->mLength = 5.0f;
        return mTarget.get();
    }
    void Frame()
    {
        // The order matters: the clock gives the step, the controllers advance by it, the chore
        // instances follow, and the pose is computed last, so WorldOf() afterwards sees this
        // frame. Move the viewer before the call, not after it.
        sNow += 100;
        FrameClock::Tick();
        PlaybackController::UpdateAll(FrameClock::GetFrameTime(), FrameClock::GetRawStep());
        ChoreInst::UpdateAll();
        mpInstance->UpdatePose(false, true);
    }
    // The bone has to be a joint of mSkeleton, as the result of FindNode() is used directly.
    Vector3 WorldOf(const char* bone) { return mpInstance->FindNode(Symbol(bone))->mNode.GetGlobalTransform().mTrans; }
    // A resource of the chore's first agent that plays object over length seconds, with the
    // control curves a chore file carries: time through the resource, full weight.
    static ChoreResource* AddPlayedResource(Chore& chore, const char* name, HandleBase object, float length)
    {
        // The chore needs its first agent before this call. Indices follow the order of the calls:
        // in a new chore the first resource is 0 and the second is 1, which is how the tests fetch
        // them again.
        const int32_t index = chore.FindOrCreateResource(Symbol(name), nullptr, 0);
        ChoreResource* pResource = chore.GetResource(index);
        pResource->mhObject = object;
        pResource->mResLength = length;
        // Starts from an empty control animation, so the two curves below are the only ones in it.
        pResource->mControlAnimation.ClearValues();
        const std::pair<const char*, std::pair<float, float>> curves[] = {{"time", {0.0f, 1.0f}}, {"contribution", {1.0f, 1.0f}}};
        for (const auto& [curve, values] : curves)
        {
            // The time curve holds a fraction, not seconds: over a 5 s resource it runs from 0 at
            // 0 s to 1 at 5 s.
            auto* pCurve = static_cast<KeyframedValue<float>*>(pResource->AddControlValue(Symbol(curve), 0));
            pCurve->AddKey(0.0f, values.first, eTangentKnot);
            pCurve->AddKey(length, values.second, eTangentKnot);
        }
        chore.GetAgent(0)->AddResource(index);
        return pResource;
    }

    std::unique_ptr<PropertySet> mpClassProps;
    Scene* mpScene = nullptr;
    Ptr<Agent> mHero;
    Ptr<Agent> mViewer;
    Camera* mpCamera = nullptr;
    Skeleton mSkeleton;
    SkeletonInstance* mpInstance = nullptr;
    Ptr<PlaybackController> mController;
    std::vector<HandleBase> mHandles;
    std::unique_ptr<Animation> mTarget;
    std::unique_ptr<InverseKinematics> mIK;
    std::unique_ptr<Procedural_LookAt> mLook;
};
} // namespace

// Plays both procedural items at once for ten frames, then checks the hand against a goal worked
// out by hand and the head against the direction of the camera. A last frame with the camera far
// aside checks the limit.
TEST_F(ProceduralChoreTest, TheHandReachesItsGoalAndTheHeadFacesTheCamera)
{
    // The camera 20 degrees to +x and a little above the head.
    mViewer->mpNode->mLocalXform.mTrans = Vector3(4.0f * std::sin(0.349066f), 2.2f, 4.0f * std::cos(0.349066f));
    // The local transform was written directly, so the node has to be told that its global
    // transform is out of date.
    mViewer->mpNode->Invalidate();

    const Quaternion shoulder = AboutZ(0.4f), elbow = AboutZ(1.1f);
    mIK = std::make_unique<InverseKinematics>();
    mIK->mhTargetAnimation = HandleLock<Animation>(Hold("reach.anm", ArmPose(shoulder, elbow)));
    mLook = std::make_unique<Procedural_LookAt>();

    Chore chore;
    chore.mName = "greet.chore";
    chore.mLength = 5.0f;
    chore.AddAgent("hero");
    AddPlayedResource(chore, "reach.ik", Hold("reach.ik", mIK.get()), 5.0f);
    AddPlayedResource(chore, "watch.look", Hold("watch.look", mLook.get()), 5.0f);
    PropertySet& ikProps = chore.GetResource(0)->mResourceProperties;
    // The defaults go in first, so that the keys set after them are the ones that count.
    InverseKinematics::WriteModuleDefaults(ikProps);
    ikProps.SetKeyValue(Symbol("Target Node"), Symbol("hand"));
    ikProps.SetKeyValue(Symbol("Chain Length"), int32_t(3));
    PropertySet& lookProps = chore.GetResource(1)->mResourceProperties;
    Procedural_LookAt::WriteModuleDefaults(lookProps);
    lookProps.SetKeyValue(Symbol("Host Agent Node"), String("head"));
    // No agent of the scene has this name; the head follows the camera that SetUp() pushed.
    lookProps.SetKeyValue(Symbol("Target Agent"), String("cam"));
    lookProps.SetKeyValue(Symbol("Target Agent Node"), String(""));

    mController = Ptr<PlaybackController>(new PlaybackController());
    ChoreInst* pInst = ChoreInstance::Create(chore, 100, nullptr, mController.Get(), false, true);
    ASSERT_NE(pInst, nullptr);
    mController->Play();
    // Checked before the first Frame(): creating and starting the chore is enough to attach the IK
    // and to make the look-at value.
    EXPECT_EQ(mpInstance->mIKAttachmentCount, 1);
    ASSERT_NE(mLook->GetLookAtValue(), nullptr);

    // Ten frames of 100 ms make 1 s, well inside the 5 s chore.
    for (int frame = 0; frame < 10; ++frame)
        Frame();

    // The hand on the goal: where the target animation puts it.
    Transform goal;
    // Goes down the arm one bone at a time. Both arguments read the old goal, so a bone's offset
    // is turned by its parent's rotation and not by its own. Both turns are about Z and add up, so
    // the forearm stands at 0.4 + 1.1 = 1.5 radians.
    goal = Transform(goal.mRot * shoulder, goal.mTrans + Vector3(0, 1, 0) * goal.mRot);
    goal = Transform(goal.mRot * elbow, goal.mTrans + Vector3(1, 0, 0) * goal.mRot);
    goal = Transform(goal.mRot, goal.mTrans + Vector3(1, 0, 0) * goal.mRot);
    EXPECT_LT(std::sqrt((WorldOf("hand") - goal.mTrans).LengthSquared()), 1e-3f);

    // The head looks along the line from its private node to the camera, inside the default
    // constraint (left-right within 30, up-down within -20..35).
    Symbol privateName("head");
    // The look-at measures from a node of its own, named after the head bone with this suffix, so
    // the expected direction has to start there as well.
    privateName.Append(":procedural look");
    SklAdditionalNode* pPrivate = mpInstance->GetAdditionalNode(privateName, false);
    ASSERT_NE(pPrivate, nullptr);
    const Vector3 from = pPrivate->mData.mNode.GetGlobalTransform().mTrans;
    Vector3 toCamera = mViewer->mpNode->GetGlobalTransform().mTrans - from;
    // Scaled to length 1, so the dot product below is a cosine: above 0.99999 means less than
    // about 0.26 degrees off.
    toCamera = toCamera * (1.0f / std::sqrt(toCamera.LengthSquared()));
    const Vector3 facing = Vector3(0, 0, 1) * mpInstance->FindNode(Symbol("head"))->mNode.GetGlobalTransform().mRot;
    EXPECT_GT(Dot(facing, toCamera), 0.99999f);
    // The camera was placed at 0.349066 radians, which is 20 degrees, and higher than the node,
    // hence the positive up-down angle.
    EXPECT_NEAR(mLook->mLastLRAngle, 20.0f, 0.5f);
    EXPECT_GT(mLook->mLastUDAngle, 0.0f);
    EXPECT_LT(mLook->mLastUDAngle, 35.0f);

    // Beyond the constraint the head stops at its edge.
    mViewer->mpNode->mLocalXform.mTrans = Vector3(4.0f, 1.5f, 0.0f); // 90 degrees aside, level with the node
    mViewer->mpNode->Invalidate();
    Frame();
    const Vector3 edge = Vector3(0, 0, 1) * mpInstance->FindNode(Symbol("head"))->mNode.GetGlobalTransform().mRot;
    // The head faces +z at rest, so atan2(x, z) is its left-right angle, here turned into degrees.
    // The camera asks for 90 and the constraint allows 30.
    EXPECT_NEAR(std::atan2(edge.x, edge.z) * 57.29578f, 30.0f, 1e-2f);
    EndPlayback();
}

// The left-right angle over its limit of 30 degrees, held to -1..1, is the weight, and the weight
// picks the time in the 2 s item as weight + 1. So 20 degrees gives 2/3 and time 5/3, while 90
// degrees is held to 1 and gives time 2.
TEST_F(ProceduralChoreTest, AnAxisChoreFollowsTheLeftRightWeight)
{
    // The left-right axis item is a chore: its "default" agent plays a neck pose turning from
    // rest (time 0) to 60 degrees about Y (time 2).
    const Quaternion turned(0.0f, 0.5f, 0.0f, 0.8660254f);
    // The rotation above is (sin 30, cos 30) about Y, the half-angle form of 60 degrees.
    auto* pNeck = new KeyframedValue<Transform>();
    pNeck->AddKey(0.0f, Transform(Quaternion(), Vector3(0, 1, 0)), eTangentKnot); // one neck length up
    pNeck->AddKey(2.0f, Transform(turned, Vector3(0, 1, 0)), eTangentKnot);
    pNeck->mName = Symbol("neck");
    pNeck->SetKind(3);
    pNeck->mFlags |= eAnimValue_NoNameCollection;
    pNeck->mFlags |= eAnimValue_OwnedByMixer;
    auto* pPose = new SkeletonPoseCompoundValue();
    pPose->mName = Symbol("SkeletonPose");
    pPose->SetKind(8);
    // The neck curve goes into the compound pose, and only the pose is added to the animation
    // below.
    pPose->AddEntry(pNeck, 1.0f);
    mTarget = std::make_unique<Animation>();
    mTarget->AddValue(pPose);
    mTarget->mLength = 2.0f;
    Handle<Animation> neckAnim = Hold("neck_lr.anm", mTarget.get());

    // This chore and the one below are locals, and the playing controllers use both until
    // EndPlayback().
    auto axisChore = std::make_unique<Chore>();
    axisChore->mName = "neck_lr.chore";
    axisChore->mLength = 2.0f;
    axisChore->AddAgent("default");
    AddPlayedResource(*axisChore, "neck_lr.anm", neckAnim, 2.0f);
    Handle<Chore> hAxis = Hold("neck_lr.chore", axisChore.get());

    mLook = std::make_unique<Procedural_LookAt>();
    Chore chore;
    chore.mName = "watch.chore";
    chore.mLength = 5.0f;
    chore.AddAgent("hero");
    ChoreResource* pResource = AddPlayedResource(chore, "watch.look", Hold("watch.look", mLook.get()), 5.0f);
    PropertySet& props = pResource->mResourceProperties;
    Procedural_LookAt::WriteModuleDefaults(props);
    props.SetKeyValue(Symbol("Host Agent Node"), String("head"));
    props.SetKeyValue(Symbol("Target Agent"), String("cam"));
    props.SetKeyValue(Symbol("Target Agent Node"), String(""));
    AnimOrChore axis;
    axis.SetChore(hAxis);
    props.SetKeyValue(Symbol("X Axis Chore"), axis);

    mController = Ptr<PlaybackController>(new PlaybackController());
    ASSERT_NE(ChoreInstance::Create(chore, 100, nullptr, mController.Get(), false, true), nullptr);
    mController->Play();
    // The look resource is the chore's only one, so the first child controller is the one that
    // carries its instance data.
    Procedural_LookAt_InstanceData* pData = Procedural_LookAt_InstanceData::Find(mController->GetFirstChild());
    ASSERT_NE(pData, nullptr);
    Procedural_AnimatedLookAt_Value* pAxis = pData->mpAnimatedValue;
    ASSERT_NE(pAxis, nullptr);
    // The chore item plays through its own agent instance for the hero, under the axis controller.
    auto* pAgentInst = static_cast<ChoreAgentInst*>(pAxis->mpXAxisChoreAgentInst);
    ASSERT_NE(pAgentInst, nullptr);
    EXPECT_EQ(pAgentInst->mpAgent.Get(), mHero.Get());
    PlaybackController* pX = pAxis->mpXAxisController.Get();
    ASSERT_NE(pX, nullptr);
    // The axis controller has the length of the item, 2 s, not that of the 5 s chore, so the times
    // below lie in 0 to 2. No Y item was set, hence no Y controller.
    EXPECT_EQ(pX->mLength, 2.0f);
    EXPECT_EQ(pAxis->mpYAxisController.Get(), nullptr);

    // Camera far to one side: weight +1, the item's end; far to the other: -1, its start; 20
    // degrees aside: weight 2/3, time 5/3.
    struct Case
    {
        float mDegrees, mTime;
        // Compared only for the two end times; the third row's value is not read.
        Quaternion mNeck;
    } cases[] = {{90.0f, 2.0f, turned}, {-90.0f, 0.0f, Quaternion()}, {20.0f, 5.0f / 3.0f, Quaternion()}};
    for (const Case& c : cases)
    {
        const float radians = c.mDegrees * 0.017453292f;
        // At the rest height of the head, 1.5 + 0.2, and 40 units away, so a small offset of the
        // node hardly changes the angle.
        mViewer->mpNode->mLocalXform.mTrans = Vector3(40.0f * std::sin(radians), 1.7f, 40.0f * std::cos(radians));
        mViewer->mpNode->Invalidate();
        Frame();
        EXPECT_NEAR(pX->mTime, c.mTime, 2e-3f) << c.mDegrees;
        if (c.mTime == 2.0f || c.mTime == 0.0f)
        {
            const Quaternion neck = mpInstance->FindNode(Symbol("neck"))->mNode.GetGlobalTransform().mRot;
            // A quaternion and its negative are the same rotation, so the sign of the dot product
            // is dropped.
            EXPECT_GT(std::fabs(Dot(neck, c.mNeck)), 0.9999f) << c.mDegrees;
        }
    }
    // The chores go before the fixture: stop what plays them first.
    EndPlayback();
}

// The look-at's axis chore plays for the host under the name the resource's agent remap gives
// it; a remap that changes the name says so on the console, at level 3.
TEST_F(ProceduralChoreTest, AnAxisChoresAgentRemapIsNamedOnTheConsole)
{
    const struct
    {
        const char* mpTo;
        // Lines expected on the console: one when hero becomes default, none when hero is mapped
        // to itself.
        size_t mLines;
    } rows[] = {{"default", 1}, {"hero", 0}};
    // The recorder makes the process console when there is none; later tests expect none.
    const bool hadConsole = GetConsole() != nullptr;
    for (const auto& row : rows)
    {
        auto axisChore = std::make_unique<Chore>();
        axisChore->mName = "glance.chore";
        axisChore->mLength = 1.0f;
        axisChore->AddAgent("default");
        AnimOrChore axis;
        axis.SetChore(Hold("glance.chore", axisChore.get()));
        mLook = std::make_unique<Procedural_LookAt>();
        Chore chore;
        chore.mName = "watch.chore";
        chore.mLength = 5.0f;
        chore.AddAgent("hero");
        PropertySet& props = AddPlayedResource(chore, "watch.look", Hold("watch.look", mLook.get()), 5.0f)->mResourceProperties;
        Procedural_LookAt::WriteModuleDefaults(props);
        props.SetKeyValue(Symbol("Host Agent Node"), String("head"));
        props.SetKeyValue(Symbol("X Axis Chore"), axis);
        Map<String, String> remap;
        // The key is the agent's name in the chore and the value is the name that the axis chore
        // is asked to play for.
        remap["hero"] = row.mpTo;
        props.SetKeyValue(ChoreKeys::kAgentNameRemap, remap);

        // Has to exist before the chore instance is created, because the remap is reported during
        // that call; Play() is never called here. A new recorder for each row keeps the first
        // row's line out of the second row's count.
        TestConsole::Recorder console;
        mController = Ptr<PlaybackController>(new PlaybackController());
        ASSERT_NE(ChoreInstance::Create(chore, 100, nullptr, mController.Get(), false, true), nullptr);
        Procedural_LookAt_InstanceData* pData = Procedural_LookAt_InstanceData::Find(mController->GetFirstChild());
        ASSERT_NE(pData, nullptr);
        ASSERT_NE(pData->mpAnimatedValue, nullptr);
        // The remap changes only what is reported: the axis chore gets its agent instance in both
        // rows.
        EXPECT_NE(pData->mpAnimatedValue->mpXAxisChoreAgentInst, nullptr) << row.mpTo;
        const std::vector<TestConsole::Line> lines = console.Find("hero -> default");
        ASSERT_EQ(lines.size(), row.mLines) << console.All();
        for (const TestConsole::Line& line : lines)
            EXPECT_EQ(line.mLevel, 3);
        // Runs in each row, as both chores end with the loop body and the next row holds the same
        // names again.
        EndPlayback();
    }
    // Removes the console only if this test brought it about; one that was there before stays.
    if (!hadConsole)
        DestroyConsole();
}
