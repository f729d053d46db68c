// The animation script functions through Lua on a real scene agent and animation resource:
// which priority, looping and mirrored bits each play function gives, the wait that ends in the
// frame the animation ends, and the animation queries.
#include "AgentSceneScriptApiTestUtil.h"

namespace
{
using Results = std::vector<std::string>;

class AnimationScriptApiTest : public AgentSceneScriptApiFixture
{
};

// The expected priority shows how the number is cut: 7.9 arrives as 7. The last boolean means a
// different thing in two of the functions: after PlayAnimationLooping it turns mirroring on, after
// PlayAnimationMirrored it turns looping on. The row with 'wave' expects the same controller name,
// wave.anm, as the rows that write the extension.
TEST_F(AnimationScriptApiTest, EachPlayFunctionSetsItsBits)
{
    constexpr uint32_t kLoop = PlaybackController::eFlagLooping, kMirror = PlaybackController::eFlagMirrored;
    const struct
    {
        const char* mpCall;
        int32_t mPriority;
        uint32_t mBits;
    } cases[] = {
        {"PlayAnimation('hero', 'wave.anm')", 0, 0},
        {"PlayAnimation('hero', 'wave.anm', 7.9, true)", 7, kLoop},
        {"PlayAnimation('hero', 'wave.anm', -3, false, true)", -3, kMirror},
        {"PlayAnimationLooping('hero', 'wave.anm')", 0, kLoop},
        {"PlayAnimationLooping('hero', 'wave.anm', true)", 0, kLoop | kMirror},
        {"PlayAnimationMirrored('hero', 'wave.anm')", 0, kMirror},
        {"PlayAnimationMirrored('hero', 'wave')", 0, kMirror},
        {"PlayAnimationMirrored('hero', 'wave.anm', true)", 0, kLoop | kMirror},
    };
    for (const auto& c : cases)
    {
        // The length is the single-precision 0.2 printed with fourteen digits, so the text is
        // compared exactly. The script keeps the controller in the global c.
        EXPECT_EQ(Run(std::string("c = ") + c.mpCall + " return ControllerIsPlaying(c), ControllerGetLength(c)"),
                  (Results{"true", "0.20000000298023"}))
            << c.mpCall;
        PlaybackController* pController = Newest();
        ASSERT_NE(pController, nullptr);
        EXPECT_EQ(pController->mName, Symbol("wave.anm")) << c.mpCall;
        EXPECT_EQ(pController->mPriority, c.mPriority) << c.mpCall;
        // The mask leaves other flag bits out of the comparison, so a row states just the two bits
        // under test.
        EXPECT_EQ(pController->mFlags & (kLoop | kMirror), c.mBits) << c.mpCall;
    }
    ASSERT_NE(AnimationManager::Find(mHero.Get()), nullptr);
    // An unknown agent, an unknown animation and a nil argument each answer nil. The waiting
    // variant does so too and returns to its caller at once.
    EXPECT_EQ(Run("return PlayAnimation('nobody', 'wave.anm'), PlayAnimation('hero', 'missing.anm'), "
                  "PlayAnimationLooping(nil, 'wave.anm'), PlayAnimationAndWait('hero', nil)"),
              (Results{"nil", "nil", "nil", "nil"}));
}

// With four arguments the priority is not read; a thread waiting on the animation goes on in the
// frame the animation ends.
TEST_F(AnimationScriptApiTest, PlayAndWaitResumesInTheFrameTheAnimationEnds)
{
    ScriptManager::RunTextAsThread("PlayAnimationAndWait('hero', 'wave.anm', 9, true) first = true");
    // The reference keeps the controller alive after it ends, so IsActive can still be asked in
    // the loop below.
    Ptr<PlaybackController> four(Newest());
    ScriptManager::RunTextAsThread("PlayAnimationAndWait('hero', 'wave.anm', 9) second = true");
    Ptr<PlaybackController> three(Newest());
    ASSERT_NE(four, nullptr);
    ASSERT_NE(four, three);
    EXPECT_EQ(four->mPriority, 0);
    EXPECT_EQ(three->mPriority, 9);
    // The trailing true of the four-argument call must not make the animation loop, or the wait
    // would not end.
    EXPECT_EQ(four->mFlags & PlaybackController::eFlagLooping, 0u);
    lua_State* L = ScriptManager::GetState();
    int frame = 0;
    for (; frame < 20; ++frame)
    {
        // Controllers advance before the script threads. The other way round, a waiting thread
        // would see the end one frame late and the check below would fail.
        PlaybackController::UpdateAll(0.033f, 0.033f);
        UpdateScriptThreads(L);
        const std::string expected = four->IsActive() ? "nil" : "true";
        EXPECT_EQ(Run("return first, second"), (Results{expected, expected})) << "frame " << frame;
        if (!four->IsActive())
            break;
    }
    // A length of 0.2 at 0.033 a step takes about seven steps, so twenty leave room. Without the
    // break, frame reaches 20 and this fails.
    EXPECT_LT(frame, 20) << "the animation never ended";
}

TEST_F(AnimationScriptApiTest, AnimationQueries)
{
    EXPECT_EQ(Run("return AnimationGetLength('wave.anm'), AnimationGetLength('missing.anm'), AnimationCreate('x', 1)"),
              (Results{"0.20000000298023", "0", "false"}));
    EXPECT_EQ(Run("return AnimationGetName('wave.anm') ~= nil, AnimationGetName('missing.anm')"), (Results{"true", "nil"}));
    // Only a missing animation refuses: a description that is no table reads as one without
    // fields (no name, no type, kind 0).
    EXPECT_EQ(Run("return AnimationAddLuaEntry('wave.anm', {name = 'blink', data_type = 'float', type = 1, behaviour = 1}), "
                  "AnimationAddLuaEntry('missing.anm', {}), AnimationAddLuaEntry('wave.anm', 5), "
                  "AnimationAddLuaEntry('wave.anm')"),
              (Results{"true", "false", "true", "true"}));
    // Four calls leave three values: blink, one for the 5 and one for the omitted description. The
    // call on the missing animation adds nothing here.
    ASSERT_EQ(mpAnimation->mValues.GetSize(), 3);
    EXPECT_EQ(mpAnimation->mValues[0]->mName, Symbol("blink"));
    for (int32_t i = 1; i < 3; ++i)
    {
        EXPECT_EQ(mpAnimation->mValues[i]->mName, Symbol()) << i;
        EXPECT_EQ(mpAnimation->mValues[i]->GetValueMetaClassDescription(), nullptr) << i;
        EXPECT_EQ(mpAnimation->mValues[i]->mFlags & (eAnimValue_RuntimeProperty | eAnimValue_TransientProperty), 0) << i;
    }
    EXPECT_EQ(Run("return AnimationClear('wave.anm'), AnimationClear('missing.anm')"), (Results{"true", "false"}));
    EXPECT_EQ(mpAnimation->mValues.GetSize(), 0);
}
} // namespace
