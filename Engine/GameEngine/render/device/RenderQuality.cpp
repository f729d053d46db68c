/*
 * Keeps one RenderQuality instance that answers whether an optional render feature is on. A
 * feature is on when its bit is set in the current level's mask and clear in the mask of
 * switched-off features, so a level change leaves the script switches as they were. Create fills
 * the level masks from the device's capabilities, so those have to be known by then. Before Create
 * and after Destroy, setting the level, the scale or a feature does nothing and the queries answer
 * fixed defaults.
 */
#include "render/device/RenderQuality.h"

#include "core/Seams.h"
#include "render/device/RenderDevice.h"
#include "scene/Scene.h"

namespace
{
RenderQuality* sQuality = nullptr;
RenderQuality::LevelChangeStep sLevelChangeStep = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sRenderQualitySeams("RenderQuality", {
    SEAM_VARIABLE("SetLevelChangeStep", sLevelChangeStep),
});
// The index here is the bit number in the masks: "dof" is found at 3, and 3 is the bit to ask
// IsFeatureEnabled about. A change of order has to be matched by the bits set in Create.
const char* const kFeatureNames[RenderQuality::kFeatureCount] = {
    "normalmap", "shadows", "shadowshq", "dof", "glow", "motionblur", "brush", "lowresalpha", "lineardepth",
    "shadowlineardepth", "particlelineardepth"};
} // namespace

void RenderQuality::Create()
{
    if (sQuality)
        return;
    RenderQuality* q = new RenderQuality();
    for (int32_t i = 0; i < kFeatureCount; ++i)
        q->mFeatureNames[i] = Symbol(kFeatureNames[i]);
    q->mLevelMasks[0] = 0xFFu; // bits 0-7
    if (RenderDevice::HasCapability(RenderDevice::eCap_IntzDepth))
        q->mLevelMasks[0] |= 1u << 8;
    q->mLevelMasks[1] = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 7);
    if (RenderDevice::HasCapability(18))
        q->mLevelMasks[1] |= (1u << 9) | (1u << 10);
    if (RenderDevice::HasCapability(RenderDevice::eCap_IndependentTargetDepths))
        q->mLevelMasks[1] |= 1u << 6;
    // Bit n of an entry allows level n: 3 allows both levels, 1 allows level 0 alone and 2 allows
    // level 1 alone. Platforms not listed keep 0, which allows none.
    const int32_t both[] = {ePlatform_PC, ePlatform_Mac, ePlatform_Linux};
    const int32_t zero[] = {ePlatform_Xbox, ePlatform_PS3, ePlatform_PS4, ePlatform_XBOne, ePlatform_WiiU};
    const int32_t one[] = {ePlatform_iPhone, ePlatform_Android, ePlatform_Vita};
    for (int32_t p : both)
        q->mAllowed[p] = 3;
    for (int32_t p : zero)
        q->mAllowed[p] = 1;
    for (int32_t p : one)
        q->mAllowed[p] = 2;
    // Installed before the level is chosen, since SetCurQualityLevel returns at once without an
    // instance. The PC entry is 3, so the loop takes level 0 and stops. The level starts at -1, so
    // this first choice counts as a change and runs the step if one is set.
    sQuality = q;
    const uint32_t allowed = q->mAllowed[ePlatform_PC];
    for (int32_t level = 0; level < 2; ++level)
        if (allowed & (1u << level))
        {
            SetCurQualityLevel(level);
            break;
        }
}

void RenderQuality::Destroy()
{
    delete sQuality;
    sQuality = nullptr;
}

bool RenderQuality::Exists()
{
    return sQuality != nullptr;
}

int32_t RenderQuality::GetCurQualityLevel()
{
    return sQuality ? sQuality->mCurrentLevel : -1;
}

void RenderQuality::SetCurQualityLevel(int32_t level)
{
    if (!sQuality || sQuality->mCurrentLevel == level)
        return;
    sQuality->mCurrentLevel = level;
    // The render targets and post-effect passes differ per level.
    if (sLevelChangeStep)
        sLevelChangeStep(level);
}

void RenderQuality::SetLevelChangeStep(LevelChangeStep step)
{
    sLevelChangeStep = step;
}

uint32_t RenderQuality::GetLevelMask(int32_t level)
{
    if (!sQuality || level < 0 || level > 1)
        return 0;
    return sQuality->mLevelMasks[level];
}

bool RenderQuality::IsFeatureEnabled(int32_t bit)
{
    if (!sQuality || bit < 0 || bit >= kFeatureCount)
        return false;
    const int32_t level = sQuality->mCurrentLevel;
    if (level < 0 || level > 1)
        return false;
    return (sQuality->mLevelMasks[level] & (1u << bit)) && !(sQuality->mDisabled & (1u << bit));
}

void RenderQuality::SetFeatureEnabled(int32_t bit, bool enabled)
{
    if (!sQuality || bit < 0 || bit >= kFeatureCount)
        return;
    const bool disabled = (sQuality->mDisabled & (1u << bit)) != 0;
    // The two flags are opposites: not disabled (false) and asked to enable (true) differ, so
    // there is nothing to change and the scene is not marked dirty.
    if (disabled != enabled)
        return; // already as asked
    if (enabled)
        sQuality->mDisabled &= ~(1u << bit);
    else
        sQuality->mDisabled |= 1u << bit;
    // Render objects re-evaluate their features when next drawn.
    Scene::SetRenderDirtyAll(0xFF);
}

int32_t RenderQuality::FindFeature(const Symbol& name)
{
    if (!sQuality)
        return -1;
    for (int32_t i = 0; i < kFeatureCount; ++i)
        if (sQuality->mFeatureNames[i] == name)
            return i;
    return -1;
}

float RenderQuality::GetScale()
{
    return sQuality ? sQuality->mScale : 1.0f;
}

bool RenderQuality::IsScaled()
{
    return GetScale() < 1.0f;
}

void RenderQuality::SetScale(float scale)
{
    if (sQuality)
        sQuality->mScale = scale;
}

uint32_t RenderQuality::GetAllowedLevels(int32_t platform)
{
    if (!sQuality || platform < 0 || platform >= kPlatformCount)
        return 0;
    return sQuality->mAllowed[platform];
}

uint32_t RenderQuality::GetAllowedLevelsForPlatform()
{
    return GetAllowedLevels(ePlatform_PC);
}

bool RenderQuality::IsAlternateLevel()
{
    return GetCurQualityLevel() != 0;
}

