// Overlays driven by their chore through the chore area's start-up install: each element follows
// the curves of the chore agent carrying its name, the time wraps at the chore's length, and an
// element without an agent, or a key without a curve, keeps its own value.
#include <gtest/gtest.h>

#include "animation/AnimationEngineSteps.h"
#include "animation/KeyframedValue.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "render/frame/R3OverlayInstance.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "streams/TypeRegistrar.h"

namespace
{
// Recorded::Draw ignores its view argument, so the tests pass null where UpdateAndDraw asks for a
// view.
RenderView* const kNoView = nullptr;

// An element that draws nothing but counts its draws and keeps the parameters of the last one, so
// a test can read what the overlay worked out for it. While an element is hidden the count stands
// still and mLast stays that of the frame before.
struct Recorded : R3OverlayObject
{
    explicit Recorded(const char* name) : R3OverlayObject(eKind_Sprite, Symbol(name)) {}
    void Draw(RenderView*, const OverlayDrawParams& params) override
    {
        ++mDraws;
        mLast = params;
    }
    int mDraws = 0;
    OverlayDrawParams mLast;
};

// Adds one named curve to an agent's control animation. The value is allocated here and handed
// over through AddValue; the callers never see it. The knot keys give a straight course between
// two keys: 0 to 1 over 2 s is 0.25 at 0.5 s, which the expected numbers rely on.
template <class T>
void AddCurve(Animation& animation, const char* key, std::initializer_list<std::pair<float, T>> keys)
{
    auto* value = new KeyframedValue<T>();
    value->mName = Symbol(key);
    for (const auto& [time, v] : keys)
        value->AddKey(time, v, eTangentKnot);
    // An ASSERT in a helper returns from the helper alone, so a refused curve marks the test
    // failed while MakeChore runs on.
    ASSERT_TRUE(animation.AddValue(value));
}

class ChoreOverlayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InstallChoreServices();
    }
    void TearDown() override
    {
        // The handle is emptied before the cache and the handle table go. Left to the fixture's
        // destructor, it would be released after Destroy.
        mChore = Handle<Chore>();
        delete mpCache;
        HandleObjectInfoTable::Destroy();
    }

    // A 2-second chore with an agent "logo" whose curves move it right, fade it in and hide it
    // after 1.5 s; the agent "caption" has no curves.
    void MakeChore()
    {
        auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
        pChore->mName = "title.chore";
        pChore->mLength = 2.0f;
        for (const char* agent : {"logo", "caption"})
        {
            const int32_t index = pChore->AddAgent(agent);
            // The resource is created in the chore's own list and then attached to the agent by
            // its index. It is made as the agent's own resource, which GetAgentResource returns
            // below and whose control animation holds the overlay curves.
            const int32_t resource = pChore->FindOrCreateResource(Symbol(agent), nullptr, Chore::eCreate_AgentResource);
            ASSERT_GE(resource, 0);
            pChore->GetAgent(index)->AddResource(resource);
        }
        Animation& logo = pChore->GetAgent(pChore->FindAgent(Symbol("logo")))->GetAgentResource()->GetControlAnimation();
        AddCurve<Vector3>(logo, "Overlay - Position", {{0.0f, Vector3(0.0f, 0.5f, 0.0f)}, {2.0f, Vector3(1.0f, 0.5f, 0.0f)}});
        // The alpha curve ends at 1 s although the chore runs for 2 s, so 0.5 s reads 0.5 and 0.3
        // s reads 0.3.
        AddCurve<float>(logo, "Overlay - Alpha", {{0.0f, 0.0f}, {1.0f, 1.0f}});
        AddCurve<bool>(logo, "Overlay - Visible", {{0.0f, true}, {1.5f, false}});
        mChore = HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Chore>(), pChore, true,
                                                                ResourceAddress(Symbol("title.chore"), eResourceScheme_Locator));
        pChore->SetRuntimeHandle(mChore);
    }

    ObjectCache* mpCache = nullptr;
    Handle<Chore> mChore;
};
} // namespace

TEST_F(ChoreOverlayTest, ElementsFollowTheirAgentsCurvesAndTheChoreLength)
{
    MakeChore();
    R3OverlayInstance overlay;
    overlay.mhChore = mChore;
    auto* logo = new Recorded("logo");
    auto* caption = new Recorded("caption");
    auto* stray = new Recorded("stray");
    // A position set by hand, so that a caption keeping its own value can be told from one moved
    // by a curve.
    caption->mPosition = Vector3(0.25f, 0.75f, 0.0f);
    for (Recorded* object : {logo, caption, stray})
        overlay.mObjects.AddTail(object);
    // Load looks up the agents by the elements' names, so both the elements and the chore handle
    // have to be in place before it.
    overlay.Load();
    EXPECT_FLOAT_EQ(overlay.mChoreLength, 2.0f);
    for (int32_t key : {R3OverlayObject::eKey_Position, R3OverlayObject::eKey_Alpha, R3OverlayObject::eKey_Visible})
        EXPECT_NE(logo->mpValues[key], nullptr) << key;
    for (int32_t key : {R3OverlayObject::eKey_Scale, R3OverlayObject::eKey_Color, R3OverlayObject::eKey_Rotation})
        EXPECT_EQ(logo->mpValues[key], nullptr) << "no curve for key " << key;
    // Two ways to stay unbound: caption has an agent without curves, stray has no agent at all.
    // Both end with null in each key's slot.
    for (R3OverlayObject* unbound : {static_cast<R3OverlayObject*>(caption), static_cast<R3OverlayObject*>(stray)})
        for (R3OverlayAnimatedValue* value : unbound->mpValues)
            EXPECT_EQ(value, nullptr);

    overlay.SetHold(true);
    ASSERT_TRUE(overlay.UpdateAndDraw(kNoView, 0.5f, 1.0f, 1.0f));
    // A quarter of the 2 s has passed, so x is 0.25 of the way from 0 to 1. The last two arguments
    // of UpdateAndDraw are 1.0, so the position comes out unscaled.
    EXPECT_NEAR(logo->mLast.mX, 0.25f, 1e-5f);
    EXPECT_NEAR(logo->mLast.mY, 0.5f, 1e-5f);
    EXPECT_NEAR(logo->mLast.mColor.a, 0.5f, 1e-5f);
    EXPECT_NEAR(caption->mLast.mX, 0.25f, 1e-6f) << "no agent curves: its own position";
    EXPECT_NEAR(caption->mLast.mY, 0.75f, 1e-6f);

    // The display time adds up over the calls: 0.5 + 1.2 = 1.7 s, past the key at 1.5 s that turns
    // the element off.
    ASSERT_TRUE(overlay.UpdateAndDraw(kNoView, 1.2f, 1.0f, 1.0f));
    EXPECT_EQ(logo->mVisible, 0) << "hidden from 1.5 s";
    EXPECT_EQ(logo->mDraws, 1);
    // 2.3 s of display wraps to 0.3 s of the chore: shown again, alpha 0.3.
    ASSERT_TRUE(overlay.UpdateAndDraw(kNoView, 0.6f, 1.0f, 1.0f));
    EXPECT_EQ(logo->mVisible, 1);
    EXPECT_EQ(logo->mDraws, 2);
    EXPECT_NEAR(logo->mLast.mColor.a, 0.3f, 1e-5f);
    // The position wraps with the same time as the alpha: 0.3 s of 2 s gives 0.15.
    EXPECT_NEAR(logo->mLast.mX, 0.15f, 1e-5f);
    overlay.Unload();
    for (R3OverlayAnimatedValue* value : logo->mpValues)
        EXPECT_EQ(value, nullptr);
}

TEST_F(ChoreOverlayTest, WithoutALoadableChoreElementsKeepTheirValues)
{
    R3OverlayInstance overlay;
    // No chore is registered under this name, so Load finds no agents and leaves the element
    // unbound; the update below still succeeds and draws it.
    overlay.mhChore = Handle<Chore>(Symbol("missing.chore"));
    auto* logo = new Recorded("logo");
    overlay.mObjects.AddTail(logo);
    overlay.Load();
    for (R3OverlayAnimatedValue* value : logo->mpValues)
        EXPECT_EQ(value, nullptr);
    overlay.SetHold(true);
    ASSERT_TRUE(overlay.UpdateAndDraw(kNoView, 0.5f, 1.0f, 1.0f));
    EXPECT_EQ(logo->mDraws, 1);
    overlay.Unload();
}

// A colour curve of the element's agent gives the element's colour, all four channels.
TEST_F(ChoreOverlayTest, AColourCurveGivesTheElementsColour)
{
    MakeChore();
    Chore* pChore = mChore.GetObject();
    ASSERT_NE(pChore, nullptr);
    Animation& caption = pChore->GetAgent(pChore->FindAgent(Symbol("caption")))->GetAgentResource()->GetControlAnimation();
    // The fixture's caption agent has no curves, so this one is added before Load, which binds
    // what it finds at that moment.
    AddCurve<Color>(caption, "Overlay - Color", {{0.0f, Color(1.0f, 0.0f, 0.0f, 1.0f)}, {1.0f, Color(0.0f, 0.0f, 1.0f, 0.5f)}});
    R3OverlayInstance overlay;
    overlay.mhChore = mChore;
    auto* pCaption = new Recorded("caption");
    overlay.mObjects.AddTail(pCaption);
    overlay.Load();
    EXPECT_NE(pCaption->mpValues[R3OverlayObject::eKey_Color], nullptr);
    overlay.SetHold(true);
    ASSERT_TRUE(overlay.UpdateAndDraw(kNoView, 0.5f, 1.0f, 1.0f));
    // Halfway between the keys each channel is the mean of its ends: red 1 to 0 and blue 0 to 1
    // give 0.5, alpha 1 to 0.5 gives 0.75, and green stays 0.
    EXPECT_NEAR(pCaption->mColor.r, 0.5f, 1e-5f);
    EXPECT_NEAR(pCaption->mColor.g, 0.0f, 1e-5f);
    EXPECT_NEAR(pCaption->mColor.b, 0.5f, 1e-5f);
    EXPECT_NEAR(pCaption->mColor.a, 0.75f, 1e-5f);
    EXPECT_NEAR(pCaption->mLast.mColor.r, 0.5f, 1e-5f);
    overlay.Unload();
}
