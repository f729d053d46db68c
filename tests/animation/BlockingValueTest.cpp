// The blocking value over agents of a scene: the attachment the offset is kept to, the name an
// agent's attachment goes by, copies through the description, and a value destroyed before its
// controller completes.
#include <gtest/gtest.h>

#include <memory>

#include "AnimationTestUtil.h"
#include "animation/BlockingValue.h"
#include "animation/PlaybackController.h"
#include "meta/ComputedValueTransform.h"
#include "scene/Node.h"
#include "scene/SceneTestUtil.h"

namespace
{
// The placement the blocking value wraps, at full weight.
class BlockedPlacement final : public AnimatedValueInterface<Transform>
{
public:
    // Ignores the controller, the time and the contribution it is passed, so a result that differs
    // from mPlacement can only come from the blocking value.
    void ComputeValue(void* pOut, PlaybackController*, float, const float*) override
    {
        auto& r = *static_cast<ComputedValue<Transform>*>(pOut);
        r.mValue = mPlacement;
        SetComputedValueContribution(r, 1.0f);
    }
    Transform mPlacement;
};

// A blocking offset: its additive part, and the time it was asked at.
class BlockingOffset final : public AnimatedValueInterface<Transform>
{
public:
    void ComputeValue(void* pOut, PlaybackController* pController, float time, const float*) override
    {
        // Only the additive part is written; the value and the contributions in the record stay as
        // the caller left them.
        static_cast<ComputedValue<Transform>*>(pOut)->mAdditiveValue = mOffset;
        mpAskedController = pController;
        mAskedTime = time;
    }
    Transform mOffset;
    PlaybackController* mpAskedController = nullptr;
    // No row expects -1, so it marks an offset that has not been asked yet.
    float mAskedTime = -1.0f;
};

// Half of 90 degrees has sine and cosine 0.70710677, so this turns (1, 0, 0) into (0, 1, 0).
const Quaternion kQuarterTurnZ(0.0f, 0.0f, 0.70710677f, 0.70710677f);

// One scene with three agents, plus a chore controller whose parent controller runs at a different
// time. The base and offset values are members, so they outlive the blocking values that the tests
// create as locals and that keep pointers to them.
class BlockingValueTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        RegisterAnimationGameTypes();
        InitializeContributionOnes();
        mpClassProps = std::make_unique<PropertySet>();
        mpScene = new Scene();
        mpScene->mName = "room";
        mWalker = Make("walker", Vector3());
        // The holder alone is placed away from the origin. Its node therefore counts as moved,
        // while the walker and the middle agent contribute nothing to a chain until a test moves
        // them.
        mHolder = Make("holder", Vector3(0.0f, 0.0f, 3.0f));
        mMiddle = Make("middle", Vector3());
        mpScene->Open();
        mBase.mPlacement = Transform(Quaternion(), Vector3(1.0f, 0.0f, 0.0f));
        // With the offset applied the base translation (1, 0, 0) turns to (0, 1, 0), and adding
        // (0, 2, 0) gives y = 3. Without it x stays 1, so the two outcomes cannot be confused.
        mOffset.mOffset = Transform(kQuarterTurnZ, Vector3(0.0f, 2.0f, 0.0f));
        mParent = Ptr<PlaybackController>(new PlaybackController());
        mChore = Ptr<PlaybackController>(new PlaybackController());
        mParent->SetLength(10.0f);
        mChore->SetLength(10.0f);
        mChore->SetParent(mParent.Get());
        // Deliberately unlike the 0.25 that Evaluate passes: an offset asked at 4.5 shows that the
        // time came from the parent controller and not from the caller.
        mParent->mSyncTime = 4.5f;
    }
    void TearDown() override
    {
        // The fixture's references go first, so that neither the scene's closing nor
        // DeleteUnreferenced finds agents or controllers still held from here.
        mWalker = mHolder = mMiddle = nullptr;
        mParent = mChore = nullptr;
        mpScene->Close();
        delete mpScene;
        PlaybackController::KillAll();
        PlaybackController::DeleteUnreferenced();
        // The agents were created with this set's handle, so it is kept until the scene is
        // deleted.
        mpClassProps.reset();
        SceneFixture::TearDown();
    }
    Ptr<Agent> Make(const char* name, const Vector3& position)
    {
        return mpScene->CreateAgent(name, mpClassProps->GetHandle(), position, Quaternion(), false, false);
    }
    // The attachment value: one key holding the symbol's 64-bit value.
    static KeyframedValue<uint64_t> Names(const Symbol& name)
    {
        // With a single stepped key the track gives the same name at whatever time it is asked.
        return MakeKeyframed<uint64_t>({{0.0f, name.GetCRC(), eTangentStepped}});
    }
    // Inside the fixture this member hides the Evaluate template of the shared test header. It
    // passes the chore controller, not its parent.
    ComputedValue<Transform> Evaluate(BlockingValue& blocking)
    {
        ComputedValue<Transform> out{};
        blocking.ComputeValue(&out, mChore.Get(), 0.25f, kContributionOnes);
        return out;
    }

    std::unique_ptr<PropertySet> mpClassProps;
    Scene* mpScene = nullptr;
    Ptr<Agent> mWalker, mHolder, mMiddle;
    BlockedPlacement mBase;
    BlockingOffset mOffset;
    Ptr<PlaybackController> mParent, mChore;
};
} // namespace

TEST_F(BlockingValueTest, TheOffsetHoldsOnlyUnderTheAttachmentItNames)
{
    // The walker hangs under the holder, whose node is moved: the attachment is the holder node's
    // name extended by its agent's name.
    mWalker->mpNode->AttachTo(mHolder->mpNode.Get(), false);
    const KeyframedValue<uint64_t> underHolder = Names(Symbol("holderholder"));
    const KeyframedValue<uint64_t> elsewhere = Names(Symbol("elsewhere"));
    // The empty symbol is a real value to compare with, unlike a null attachment, which leaves
    // nothing to compare.
    const KeyframedValue<uint64_t> none = Names(Symbol());
    struct Row
    {
        const char* mpName;
        const char* mpAgent; // null: a name no agent has
        const KeyframedValue<uint64_t>* mpAttachment;
        bool mAttachedToHolder;
        bool mOffsetApplies;
    } const rows[] = {
        {"the named attachment", "walker", &underHolder, true, true},
        {"another attachment", "walker", &elsewhere, true, false},
        {"no attachment value", "walker", nullptr, true, true},
        {"no agent of the name", nullptr, &elsewhere, true, true},
        {"free, named an attachment", "walker", &underHolder, false, false},
        {"free, named none", "walker", &none, false, true},
    };
    for (const Row& row : rows)
    {
        // Each row sets the attachment afresh, so it does not depend on where the row before left
        // the walker. Detached, the walker's chain is all identities and its attachment is the
        // empty symbol: that matches "none" and fails "holderholder".
        if (row.mAttachedToHolder)
            mWalker->mpNode->AttachTo(mHolder->mpNode.Get(), false);
        else
            Node::Detach(mWalker->mpNode.Get(), false);
        // Declared before the blocking value, which keeps its address, so it is destroyed after
        // it.
        KeyframedValue<uint64_t> attachment = row.mpAttachment ? *row.mpAttachment : KeyframedValue<uint64_t>();
        BlockingValue blocking;
        // A null attachment or a name that finds no agent leaves nothing to check, and the offset
        // then applies; the "nobody" row shows this even with a name that would not match.
        blocking.Setup(String(row.mpAgent ? row.mpAgent : "nobody"), &mBase, &mOffset,
                       row.mpAttachment ? &attachment : nullptr, mChore);
        const ComputedValue<Transform> out = Evaluate(blocking);
        SCOPED_TRACE(row.mpName);
        // The offset is asked even in the rows where it ends up not being applied.
        EXPECT_EQ(mOffset.mpAskedController, mParent.Get());
        EXPECT_EQ(mOffset.mAskedTime, 4.5f);
        if (row.mOffsetApplies)
        {
            // R x base rotation, and T + the base translation turned by R.
            EXPECT_NEAR(out.mValue.mRot.z, kQuarterTurnZ.z, 1e-6f);
            EXPECT_NEAR(out.mValue.mRot.w, kQuarterTurnZ.w, 1e-6f);
            EXPECT_NEAR(out.mValue.mTrans.x, 0.0f, 1e-6f);
            EXPECT_NEAR(out.mValue.mTrans.y, 3.0f, 1e-6f);
        }
        else
        {
            EXPECT_EQ(out.mValue.mRot, Quaternion());
            EXPECT_EQ(out.mValue.mTrans, Vector3(1.0f, 0.0f, 0.0f));
        }
        EXPECT_EQ(out.mTransContribution, 1.0f);
        // Cleared so that the next row cannot pass on what this one recorded.
        mOffset.mpAskedController = nullptr;
        mOffset.mAskedTime = -1.0f;
    }

    // A symbol-valued attachment names it the same way.
    mWalker->mpNode->AttachTo(mHolder->mpNode.Get(), false);
    KeyframedValue<Symbol> symbols = MakeKeyframed<Symbol>({{0.0f, Symbol("holderholder"), eTangentStepped}});
    BlockingValue blocking;
    blocking.Setup(String("walker"), &mBase, &mOffset, &symbols, mChore);
    EXPECT_NEAR(Evaluate(blocking).mValue.mTrans.y, 3.0f, 1e-6f);
    // The track is replaced in place without a second Setup: the blocking value reads it through
    // its pointer on each evaluation.
    symbols = MakeKeyframed<Symbol>({{0.0f, Symbol("elsewhere"), eTangentStepped}});
    EXPECT_EQ(Evaluate(blocking).mValue.mTrans, Vector3(1.0f, 0.0f, 0.0f));
}

TEST_F(BlockingValueTest, TheAttachmentIsTheStartNodesNameWhicheverNodeOfTheChainMoved)
{
    // middle (not moved) hangs under holder (moved): the name is still middle's.
    mMiddle->mpNode->AttachTo(mHolder->mpNode.Get(), false);
    EXPECT_EQ(BlockingValue::GetNodeAttachmentSymbol(mMiddle->mpNode.Get()), Symbol("middlemiddle"));
    // A chain of identities gives the empty symbol; so does no node.
    Node::Detach(mMiddle->mpNode.Get(), false);
    EXPECT_EQ(BlockingValue::GetNodeAttachmentSymbol(mMiddle->mpNode.Get()), Symbol());
    EXPECT_EQ(BlockingValue::GetNodeAttachmentSymbol(nullptr), Symbol());
    // A translation counts from a squared distance of 1e-8; any turn counts.
    Transform nearly;
    // Squared, 0.00009 is 8.1e-9 and stays under the limit, while 0.00011 is 1.21e-8 and passes
    // it.
    nearly.mTrans = Vector3(0.00009f, 0.0f, 0.0f);
    mMiddle->mpNode->SetLocalTransform(nearly);
    EXPECT_EQ(BlockingValue::GetNodeAttachmentSymbol(mMiddle->mpNode.Get()), Symbol());
    nearly.mTrans = Vector3(0.00011f, 0.0f, 0.0f);
    mMiddle->mpNode->SetLocalTransform(nearly);
    EXPECT_EQ(BlockingValue::GetNodeAttachmentSymbol(mMiddle->mpNode.Get()), Symbol("middlemiddle"));
    // This is the same orientation as the identity with its sign flipped, yet it counts as a turn:
    // the test is on the components, not on the angle.
    mMiddle->mpNode->SetLocalTransform(Transform(Quaternion(0.0f, 0.0f, 0.0f, -1.0f), Vector3()));
    EXPECT_EQ(BlockingValue::GetNodeAttachmentSymbol(mMiddle->mpNode.Get()), Symbol("middlemiddle"));
}

TEST_F(BlockingValueTest, ACopyTakesItsOwnReferencesAndTheOriginalsName)
{
    KeyframedValue<uint64_t> attachment = Names(Symbol("holderholder"));
    mBase.mName = Symbol("absoluteNode");
    // Setup takes over the base value's name and flags but drops the mixer-ownership and
    // needs-sort bits, so only 0x10000 is left.
    mBase.mFlags = 0x10000u | eAnimValue_OwnedByMixer | eAnimValue_NeedsSort;
    BlockingValue blocking;
    blocking.Setup(String("walker"), &mBase, &mOffset, &attachment, mChore);
    EXPECT_EQ(blocking.mName, Symbol("absoluteNode"));
    EXPECT_EQ(blocking.mFlags, 0x10000u);
    // Read after Setup, so the original's own reference is already counted and the copy must add
    // exactly one.
    const int32_t parentCount = mParent->mRefCount.load();
    MetaClassDescription* pDesc = GetMetaClassDescription<BlockingValue>();
    // Raw aligned storage, because the description constructs the copy in place; nothing destroys
    // it automatically, hence the explicit Destroy below.
    alignas(BlockingValue) unsigned char storage[sizeof(BlockingValue)];
    pDesc->CopyConstruct(storage, &blocking);
    auto* pCopy = reinterpret_cast<BlockingValue*>(storage);
    EXPECT_EQ(pCopy->mName, blocking.mName);
    EXPECT_EQ(pCopy->mFlags, blocking.mFlags);
    // The three values are shared by address, not cloned; the parent controller and the agent are
    // held through counted pointers.
    EXPECT_EQ(pCopy->mpBaseValue, &mBase);
    EXPECT_EQ(pCopy->mpBlockingOffset, &mOffset);
    EXPECT_EQ(pCopy->mpAttachmentValue, &attachment);
    EXPECT_EQ(pCopy->mpParentController.Get(), mParent.Get());
    EXPECT_EQ(pCopy->mpTargetAgent.Get(), mWalker.Get());
    EXPECT_EQ(mParent->mRefCount.load(), parentCount + 1);
    pDesc->Destroy(storage);
    EXPECT_EQ(mParent->mRefCount.load(), parentCount);
}

// The controller's completion list would otherwise call into the value after it is gone.
TEST_F(BlockingValueTest, AValueDestroyedBeforeItsControllerCompletesLeavesNoCallback)
{
    // Counts are compared with this baseline, so callbacks the controller may already have do not
    // matter.
    const int32_t before = mChore->mCompleteCallbacks.Count();
    {
        BlockingValue blocking;
        blocking.Setup(String("walker"), &mBase, &mOffset, nullptr, mChore);
        EXPECT_EQ(mChore->mCompleteCallbacks.Count(), before + 1);
    }
    EXPECT_EQ(mChore->mCompleteCallbacks.Count(), before);
    mChore->Finish();
}
