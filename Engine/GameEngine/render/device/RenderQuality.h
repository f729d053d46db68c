#pragma once
// Which optional render features are on: two quality levels (each a mask of eleven named
// features), the current level, features switched off by scripts, the levels each platform
// allows, and the render scale.
#include <cstdint>

#include "meta/Symbol.h"

enum RenderPlatform : int32_t
{
    ePlatform_None = 0,
    ePlatform_All = 1,
    ePlatform_PC = 2,
    ePlatform_Wii = 3,
    ePlatform_Xbox = 4,
    ePlatform_PS3 = 5,
    ePlatform_Mac = 6,
    ePlatform_iPhone = 7,
    ePlatform_Android = 8,
    ePlatform_Vita = 9,
    ePlatform_Linux = 10,
    ePlatform_PS4 = 11,
    ePlatform_XBOne = 12,
    ePlatform_WiiU = 13,
};

class RenderQuality
{
public:
    static constexpr int32_t kFeatureCount = 11;
    static constexpr int32_t kPlatformCount = 14;

    static void Create();
    static void Destroy();
    static bool Exists();
    static int32_t GetCurQualityLevel();
    // The shader tier drawn with at a quality level: 0 for level 0, else 1.
    static int32_t GetShaderTier(int32_t level) { return level == 0 ? 0 : 1; }
    static void SetCurQualityLevel(int32_t level);
    // What a new current level rebuilds: the post-effect passes install their builder when
    // the program holds them (PostEffectPasses.cpp, at start-up).
    using LevelChangeStep = void (*)(int32_t level);
    static void SetLevelChangeStep(LevelChangeStep step);
    static bool IsFeatureEnabled(int32_t bit);
    static void SetFeatureEnabled(int32_t bit, bool enabled);
    static int32_t FindFeature(const Symbol& name);
    static float GetScale();
    static bool IsScaled();
    static void SetScale(float scale);
    static uint32_t GetAllowedLevels(int32_t platform);
    static uint32_t GetAllowedLevelsForPlatform();
    static bool IsAlternateLevel();
    static bool IsAlternateLevelValue(int32_t level) { return level != 0; }
    static uint32_t GetLevelMask(int32_t level);

private:
    uint32_t mLevelMasks[2] = {0, 0};
    uint32_t mDisabled = 0;
    Symbol mFeatureNames[kFeatureCount];
    int32_t mCurrentLevel = -1;
    float mScale = 1.0f;
    uint32_t mAllowed[kPlatformCount] = {};
};
