// Overlay instances: display timers, the sprite frame rectangle, animated values, fades, and
// the sprite and overlay records (defaults, a write and read back).
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "meta/Meta.h"
#include "render/device/BlendMode.h"
#include "render/frame/R3OverlayData.h"
#include "render/frame/R3OverlayInstance.h"
#include "support/ObjectImage.h"

namespace
{
// Feeds overlays hand-picked frame times without a render view and checks what would be drawn,
// then checks the records that overlays are made from. Counting notes the draw calls that reach an
// element, and Fixed supplies constant animated values, so every expected number can be worked out
// by hand. The arguments of UpdateAndDraw after the view are the frame time, the object fade and
// the background fade. The record tests write an overlay to an image, read it back and build an
// instance from it; the fuzz seed uses the same image format.
RenderView* const kNoView = nullptr;

// Tests create these with new, hand them to an overlay's mObjects and do not delete them.
struct Counting : R3OverlayObject
{
    explicit Counting(int32_t kind) : R3OverlayObject(kind, Symbol("counted")) {}
    // Keeps only the latest parameters. A skipped element leaves both members alone, so mLast can
    // date from an earlier frame and is best read together with mDraws.
    void Draw(RenderView*, const OverlayDrawParams& params) override
    {
        ++mDraws;
        mLast = params;
    }
    int mDraws = 0;
    OverlayDrawParams mLast;
};

struct Fixed : R3OverlayAnimatedValue
{
    Fixed(float v, float contribution) : mValue(v), mContribution(contribution) {}
    // Ignores the time and adds nothing, so the blended result depends only on the value and its
    // contribution.
    void Evaluate(float, float value[4], float additive[4], float& contribution) override
    {
        for (int i = 0; i < 4; ++i)
        {
            value[i] = mValue;
            additive[i] = 0.0f;
        }
        contribution = mContribution;
    }
    float mValue;
    float mContribution;
};

// The edges are left, top, right and bottom, as fractions of the sheet.
void ExpectRect(const float rect[4], float l, float t, float r, float b, const char* what)
{
    EXPECT_FLOAT_EQ(rect[0], l) << what;
    EXPECT_FLOAT_EQ(rect[1], t) << what;
    EXPECT_FLOAT_EQ(rect[2], r) << what;
    EXPECT_FLOAT_EQ(rect[3], b) << what;
}
} // namespace

TEST(OverlayInstanceTest, MinimumDisplayTimeDrawsThenStopsHoldKeepsDrawingHideStops)
{
    R3OverlayInstance overlay;
    overlay.mMinDisplayTime = 2.0f;
    auto* counted = new Counting(R3OverlayObject::eKind_Sprite);
    overlay.mObjects.AddTail(counted);
    overlay.StartDisplay();
    EXPECT_FLOAT_EQ(overlay.mRemaining, 2.0f);
    int drawn = 0;
    // Each frame takes 0.25 from 2.0. Seven frames leave 0.25 and draw; the eighth reaches zero
    // and does not. 0.25 is exact in binary, so no rounding can shift the count.
    for (int frame = 0; frame < 8; ++frame)
        drawn += overlay.UpdateAndDraw(kNoView, 0.25f, 1.0f, 1.0f) ? 1 : 0;
    EXPECT_EQ(drawn, 7) << "2.0 s of frame time; the frame that uses the rest up draws nothing";
    EXPECT_EQ(counted->mDraws, 7);
    EXPECT_FLOAT_EQ(overlay.mElapsed, 1.75f) << "no advance once stopped";
    EXPECT_FALSE(overlay.IsActive());
    overlay.SetHold(true);
    // Forty frames are ten seconds, far past the two-second minimum, so only the hold keeps it
    // drawing.
    for (int frame = 0; frame < 40; ++frame)
        EXPECT_TRUE(overlay.UpdateAndDraw(kNoView, 0.25f, 1.0f, 1.0f));
    EXPECT_TRUE(overlay.IsHeld());
    overlay.Hide();
    EXPECT_FALSE(overlay.UpdateAndDraw(kNoView, 0.25f, 1.0f, 1.0f));
    // The overlay is stopped here, and the result is 2.0, neither 0.5 nor 2.5: the extension is
    // not added on top of the minimum.
    overlay.ExtendDisplay(0.5f);
    EXPECT_FLOAT_EQ(overlay.mRemaining, 2.0f) << "extending starts the minimum first";
}

TEST(OverlayInstanceTest, SpriteFramesFollowSpeedAndLooping)
{
    float rect[4];
    // 8 frames on a 4 x 2 sheet at 10 frames a second.
    R3OverlayObject_Sprite::GetFrameRect(4, 2, 0, 8, 10.0f, false, 0.69f, rect);
    ExpectRect(rect, 0.5f, 0.5f, 0.75f, 1.0f, "frame 6 before 0.7 s");
    // 0.7f lies slightly under 0.7, yet frame 7 must already be showing.
    R3OverlayObject_Sprite::GetFrameRect(4, 2, 0, 8, 10.0f, false, 0.7f, rect);
    ExpectRect(rect, 0.75f, 0.5f, 1.0f, 1.0f, "frame 7 from 0.7 s");
    R3OverlayObject_Sprite::GetFrameRect(4, 2, 0, 8, 10.0f, false, 30.0f, rect);
    ExpectRect(rect, 0.75f, 0.5f, 1.0f, 1.0f, "frame 7 for ever");
    // 0.85 s gives 8.5, so frame 8, which wraps to 0 because there are 8 frames.
    R3OverlayObject_Sprite::GetFrameRect(4, 2, 0, 8, 10.0f, true, 0.85f, rect);
    ExpectRect(rect, 0.0f, 0.0f, 0.25f, 0.5f, "looping: frame 0 again after 0.8 s");
    // One frame starting at cell 5: 5 is one full row of 4 plus 1, hence row 1, column 1.
    R3OverlayObject_Sprite::GetFrameRect(4, 2, 5, 1, 0.0f, false, 0.0f, rect);
    ExpectRect(rect, 0.25f, 0.5f, 0.5f, 1.0f, "cell 5 of a 4 x 2 sheet");
    // Zero columns, rows and frames must give the whole sheet without a division by zero. Speed
    // times time is 1e60, which overflows a float to infinity.
    R3OverlayObject_Sprite::GetFrameRect(0, 0, 0, 0, 1e30f, true, 1e30f, rect);
    ExpectRect(rect, 0.0f, 0.0f, 1.0f, 1.0f, "degenerate sheets and times stay on the sheet");
}

TEST(OverlayInstanceTest, AVisibleKeyBelowHalfAContributionLeavesTheVisibility)
{
    R3OverlayInstance overlay;
    auto* counted = new Counting(R3OverlayObject::eKind_Text);
    overlay.mObjects.AddTail(counted);
    Fixed hidden(0.0f, 0.4f);
    counted->mpValues[R3OverlayObject::eKey_Visible] = &hidden;
    // Held, so that the display time plays no part in whether the element is drawn.
    overlay.SetHold(true);
    overlay.UpdateAndDraw(kNoView, 0.1f, 1.0f, 1.0f);
    // The value says hidden, but a contribution of 0.4 is too weak to count.
    EXPECT_EQ(counted->mVisible, 1);
    EXPECT_EQ(counted->mDraws, 1);
    // Exactly one half is already enough to take the value over.
    hidden.mContribution = 0.5f;
    overlay.UpdateAndDraw(kNoView, 0.1f, 1.0f, 1.0f);
    EXPECT_EQ(counted->mVisible, 0);
    EXPECT_EQ(counted->mDraws, 1);
    // The overlay is declared before the animated value and so is destroyed after it. Unhooking
    // keeps the element from pointing at a dead local.
    counted->mpValues[R3OverlayObject::eKey_Visible] = nullptr;
}

TEST(OverlayInstanceTest, AnimatedValuesBlendByContributionAndFadesPickTheirElements)
{
    R3OverlayInstance overlay;
    auto* sprite = new Counting(R3OverlayObject::eKind_Sprite);
    auto* background = new Counting(R3OverlayObject::eKind_Background);
    overlay.mObjects.AddTail(background);
    overlay.mObjects.AddTail(sprite);
    // Halfway from the element's scale of 1 to 3 gives the 2 expected below.
    Fixed scale(3.0f, 0.5f);
    sprite->mpValues[R3OverlayObject::eKey_Scale] = &scale;
    // Set in degrees; the draw parameters carry radians, so 90 arrives as half of pi.
    sprite->mRotation = 90.0f;
    overlay.SetHold(true);
    overlay.UpdateAndDraw(kNoView, 0.1f, 0.5f, 0.25f);
    EXPECT_FLOAT_EQ(sprite->mScale, 2.0f);
    EXPECT_FLOAT_EQ(sprite->mLast.mSizeX, 2.0f);
    EXPECT_FLOAT_EQ(sprite->mLast.mColor.a, 0.5f) << "the object fade";
    EXPECT_NEAR(sprite->mLast.mRotation, 1.5707963f, 1e-6f);
    EXPECT_FLOAT_EQ(background->mLast.mColor.a, 0.25f) << "the background fade";
    // An element whose drawn alpha is at most 1e-6 is not drawn.
    overlay.UpdateAndDraw(kNoView, 0.1f, 0.0f, 1.0f);
    EXPECT_EQ(sprite->mDraws, 1);
    EXPECT_EQ(background->mDraws, 2);
    sprite->mpValues[R3OverlayObject::eKey_Scale] = nullptr;
}

TEST(OverlayInstanceTest, RecordsTakeTheirDefaults)
{
    ParticleSprite sprite;
    EXPECT_EQ(sprite.mTextureX, 1);
    EXPECT_EQ(sprite.mTextureY, 1);
    EXPECT_EQ(sprite.mSpriteSize, Vector2(1.0f, 1.0f));
    EXPECT_EQ(sprite.mBlendMode.mVal, BlendMode::eAlpha);
    EXPECT_EQ(sprite.FindAnimationIndex(Symbol("walk")), -1);
    ParticleSprite::Animation walk;
    walk.mName = Symbol("walk");
    sprite.mAnimations.Add(walk);
    // Adding the same name twice keeps both entries, and the search returns the first.
    sprite.mAnimations.Add(walk);
    EXPECT_EQ(sprite.FindAnimationIndex(Symbol("walk")), 0);
    R3OverlayData data;
    EXPECT_FLOAT_EQ(data.mParams.mMinDisplayTime, 0.0f);
    EXPECT_FLOAT_EQ(data.mParams.mFadeTime, 0.5f);
    R3OverlayObjectData_Sprite element;
    EXPECT_EQ(element.mParams.mSize, Vector2(1.0f, 1.0f));
    EXPECT_FLOAT_EQ(element.mParams.mAnimationSpeed, 1.0f);
    EXPECT_EQ(element.mParams.mFlags.mFlags, 0u);
    R3OverlayObjectData_Text text;
    EXPECT_TRUE(text.mParams.mText.empty());
    EXPECT_EQ(text.mParams.mInitialPosition, Vector2(0.0f, 0.0f));
}

TEST(OverlayInstanceTest, BlendModesConvertToAndFromTheirStoredNames)
{
    static const std::pair<const char*, int32_t> kModes[] = {
        {"Default", -1}, {"Normal", 0}, {"Alpha", 1}, {"Alpha Alpha Test", 2}, {"Alpha Test", 3},
        {"Inverse Alpha Test", 4}, {"Add", 5}, {"Multiply", 6}, {"Inverse Multiply", 7}, {"Alpha Add", 8},
        {"Alpha Subtract", 9}, {"Alpha Inverse Alpha Test", 10}, {"Add Alpha Test", 11},
        {"Add Inverse Alpha Test", 12}, {"Multiply Alpha Test", 13}, {"Multiply Inverse Alpha Test", 14}};
    MetaClassDescription* pDesc = GetMetaClassDescription<BlendMode>();
    EXPECT_STREQ(pDesc->GetName(), "BlendMode");
    // Only these two bits are required; others may be set as well.
    EXPECT_EQ(pDesc->GetFlags() & 0x8008u, 0x8008u);
    EXPECT_EQ(BlendMode().mVal, -1);
    for (const auto& [name, value] : kModes)
    {
        BlendMode mode;
        // A new BlendMode already holds -1, so without this the "Default" row would pass even if
        // FromString wrote nothing.
        mode.mVal = -1000;
        EXPECT_EQ(Meta::FromString(&mode, pDesc, String(name)), eMetaOp_Succeed) << name;
        EXPECT_EQ(mode.mVal, value) << name;
        String text;
        EXPECT_EQ(Meta::ToString(&mode, pDesc, text), eMetaOp_Succeed) << name;
        // The name must come back exactly, with the same capitals and spaces.
        EXPECT_EQ(text, String(name));
    }
}

TEST(OverlayInstanceTest, AnOverlayRecordReadsBackAsWrittenAndMissingElementsAreDropped)
{
    // Called before any of the overlay descriptions are used to write or read.
    RegisterOverlayDataTypes();
    R3OverlayData data;
    data.mName = "loading.overlay";
    data.mParams.mMinDisplayTime = 2.0f;
    R3OverlayObjectData_Sprite sprite;
    sprite.mName = Symbol("spinner");
    sprite.mParams.mAnimationSpeed = 10.0f;
    sprite.mParams.mFlags.mFlags = eOverlaySprite_AnimationLoop;
    data.mSpriteObjects.Add(sprite);
    R3OverlayObjectData_Text text;
    text.mName = Symbol("caption");
    text.mParams.mText = "Loading";
    data.mTextObjects.Add(text);
    const std::string image = testsupport::WriteImage(&data, GetMetaClassDescription<R3OverlayData>());
    ASSERT_FALSE(image.empty());
    R3OverlayData back;
    ASSERT_TRUE(testsupport::ReadImage(image, &back, GetMetaClassDescription<R3OverlayData>()));
    EXPECT_EQ(back.mName, data.mName);
    ASSERT_EQ(back.mSpriteObjects.GetSize(), 1);
    EXPECT_FLOAT_EQ(back.mSpriteObjects[0].mParams.mAnimationSpeed, 10.0f);
    // Compared with the number and not the constant, which also pins the stored value of the loop
    // flag.
    EXPECT_EQ(back.mSpriteObjects[0].mParams.mFlags.mFlags, 1u);
    ASSERT_EQ(back.mTextObjects.GetSize(), 1);
    EXPECT_EQ(back.mTextObjects[0].mParams.mText, "Loading");
    EXPECT_FLOAT_EQ(back.mParams.mMinDisplayTime, 2.0f);
    // Neither the sprite sheet nor the font can be had: both elements are dropped.
    std::unique_ptr<R3OverlayInstance> instance(R3OverlayInstance::CreateFromRecord(back, Handle<R3OverlayData>()));
    ASSERT_NE(instance, nullptr);
    // A dropped element does not fail the whole overlay: the name and minimum time still come
    // through.
    EXPECT_EQ(instance->mObjects.GetCount(), 0);
    EXPECT_EQ(instance->mName, Symbol("loading.overlay"));
    EXPECT_FLOAT_EQ(instance->mMinDisplayTime, 2.0f);
    EXPECT_FALSE(instance->WantsFullscreenFade());
    // With no elements left there is nothing to check but that both calls return.
    instance->Load();
    instance->Unload();
}

namespace
{
std::string OverlaySeedPath()
{
    // Built from the source directory, so the working directory of the test run does not matter.
    return std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/SceneFrame/overlay";
}

// The seed of fuzz/SceneFrame.cpp's overlay half: a selector byte (odd: overlay), then an
// overlay image with one sprite and one text element.
std::string OverlaySeed()
{
    RegisterOverlayDataTypes();
    R3OverlayData data;
    data.mName = "seed.overlay";
    data.mParams.mMinDisplayTime = 1.0f;
    R3OverlayObjectData_Sprite sprite;
    sprite.mName = Symbol("spinner");
    data.mSpriteObjects.Add(sprite);
    R3OverlayObjectData_Text text;
    text.mName = Symbol("caption");
    text.mParams.mText = "Loading";
    data.mTextObjects.Add(text);
    // The selector is not part of the image, so a reader has to skip it first, as the test below
    // does with substr(1).
    return std::string(1, '\x01') + testsupport::WriteImage(&data, GetMetaClassDescription<R3OverlayData>());
}
} // namespace

// Run by hand to refresh the committed seed.
TEST(OverlayInstanceTest, DISABLED_WriteTheFuzzSeed)
{
    // GoogleTest skips names that start with DISABLED_ unless told to run them. Opening the stream
    // replaces the old file, and binary mode keeps the bytes free of newline translation.
    std::ofstream(OverlaySeedPath(), std::ios::binary) << OverlaySeed();
}

TEST(OverlayInstanceTest, TheCommittedFuzzSeedStillReads)
{
    std::ifstream file(OverlaySeedPath(), std::ios::binary);
    ASSERT_TRUE(file);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string seed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // At least one byte must follow the selector, or there would be no image to read.
    ASSERT_GT(seed.size(), 1u);
    R3OverlayData back;
    // The committed bytes only have to be readable; they are not compared with what OverlaySeed
    // would write now.
    ASSERT_TRUE(testsupport::ReadImage(seed.substr(1), &back, GetMetaClassDescription<R3OverlayData>()));
    EXPECT_EQ(back.mName, "seed.overlay");
    EXPECT_EQ(back.mSpriteObjects.GetSize(), 1);
}
