#pragma once
// Our shader package builder's core (the build-time tool and the tests use it): turns GLSL
// effect stages into shader blobs whose constants follow the parameter registry, and lays
// programs and blobs out as a package in a container stream.
#include <cstdint>
#include <string>
#include <vector>

#include "render/device/R3EffectParameters.h"
#include "render/device/R3EffectTables.h"

struct R3ShaderBlobInfo
{
    struct Binding
    {
        uint32_t mId = 0;
        uint32_t mRegister = 0;
        uint32_t mCount = 0;
    };
    std::vector<Binding> mBindings;
    R3EffectParameterMask mMask;
    uint32_t mAttributeMask = 0;
    std::string mSource; // the whole GLSL text
};

class R3ShaderPackageWriter
{
public:
    struct Pass
    {
        uint32_t mStateValue[3] = {};
        uint32_t mStateMask[3] = {};
        int32_t mVertex = -1;
        int32_t mPixel = -1;
    };
    struct Override
    {
        uint32_t mSlot = 0;
        uint32_t mValue = 0;
        uint32_t mMask = 0;
    };

    // The GLSL of one stage: version, defines, the accessors of every registry value, sampler
    // and vertex attribute the body names, then the body. Registers are given in buffer order.
    static R3ShaderBlobInfo ComposeStage(uint32_t kind, const std::string& body, const std::vector<std::string>& defines);
    // The blob of a composed stage: header, bindings, then the token stream around the GLSL.
    static std::vector<uint8_t> MakeBlob(uint32_t kind, const R3ShaderBlobInfo& info);
    // The defines of a variant: its feature macros, the effect's extra macro, the quality macro.
    static std::vector<std::string> VariantDefines(int32_t effectType, const R3EffectFeatureSet& features, int32_t quality);

    // Adds a blob to the shader table (an equal blob already there is shared); its index.
    int32_t AddShader(uint32_t kind, const std::vector<uint8_t>& blob, const R3EffectParameterMask& mask);
    void AddProgram(int32_t effectType, const R3EffectFeatureSet& features, int32_t quality,
                    const std::vector<Pass>& passes, const std::vector<Override>& overrides = {});
    // The package content (header, shader table, programs, blobs) and its container form.
    std::vector<uint8_t> BuildContent() const;
    static std::vector<uint8_t> WrapInContainer(const std::vector<uint8_t>& content, bool compress);

private:
    struct Shader
    {
        uint32_t mKind = 0;
        R3EffectParameterMask mMask;
        std::vector<uint8_t> mBlob;
    };
    struct Program
    {
        int32_t mEffectType = 0;
        R3EffectFeatureSet mFeatures;
        int32_t mQuality = 0;
        std::vector<Pass> mPasses;
        std::vector<Override> mOverrides;
    };
    std::vector<Shader> mShaders;
    std::vector<Program> mPrograms;
};
