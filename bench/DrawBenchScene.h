/*
 * Builds the input for timing draw calls, in two steps that must run in order. BuildPrograms
 * composes a shader package in memory, loads it into the effect cache and keeps the program
 * pointers it looks up. BuildDraws then indexes those pointers while it fills the draw list. The
 * draws refer to the scene's vertex array and heap by plain pointer, so the scene must stay in
 * place and outlive their use.
 */
#pragma once
// The draw-list scene two benches share: 20 programs from a small shader package of our own,
// 100 materials, and a list of draws cycling through both on one triangle.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/LinearHeap.h"
#include "render/device/R3EffectCache.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3ShaderPackageWriter.h"
#include "render/device/R3VertexBuffer.h"
#include "render/frame/R3DrawCall.h"
#include "streams/DataStreamMemory.h"

namespace drawbench
{
constexpr int32_t kPrograms = 20;
constexpr int32_t kMaterials = 100;

// Members are destroyed in reverse order, so mArray goes before the mBuffer it refers to, and
// mHeap, which holds the draws, goes last.
struct DrawScene
{
    LinearHeap mHeap{1 << 20};
    std::vector<R3EffectCacheProgram*> mPrograms;
    R3VertexBuffer mBuffer;
    R3VertexArray mArray;
    std::vector<DrawCall*> mDraws;
};

inline void BuildPrograms(DrawScene& scene)
{
    R3ShaderPackageWriter writer;
    const std::vector<std::string> defines = {"R3_TECH_HIGH"};
    const R3ShaderBlobInfo vertex = R3ShaderPackageWriter::ComposeStage(
        0, "void main() { gl_Position = sViewProjectionMatrix * vec4(aPosition.xyz, 1.0); }\n", defines);
    const R3ShaderBlobInfo pixel = R3ShaderPackageWriter::ComposeStage(
        1, "out vec4 o;\nvoid main() { o = sMaterialDiffuseColor * sSimpleColor; }\n", defines);
    R3ShaderPackageWriter::Pass pass;
    pass.mVertex = writer.AddShader(0, R3ShaderPackageWriter::MakeBlob(0, vertex), vertex.mMask);
    pass.mPixel = writer.AddShader(1, R3ShaderPackageWriter::MakeBlob(1, pixel), pixel.mMask);
    // The programs differ only in their feature word and share one pass, so two shaders serve all
    // 20. For i = 3 the word is 48.
    for (int32_t i = 0; i < kPrograms; ++i)
    {
        R3EffectFeatureSet features;
        features.mWords[0] = static_cast<uint32_t>(i) << 4;
        writer.AddProgram(0, features, 0, {pass});
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>(R3ShaderPackageWriter::WrapInContainer(writer.BuildContent(), true));
    void* data = bytes->data();
    // The shared_ptr points at the bytes but owns the whole vector, which therefore lives as long
    // as a copy of that pointer does.
    R3EffectCache::Get()->LoadShaderPackage(CreateBufferStream(ResourceAddress(Symbol("bench"), eResourceScheme_Memory), data,
                                                               bytes->size(), std::shared_ptr<void>(bytes, data)));
    for (int32_t i = 0; i < kPrograms; ++i)
    {
        R3EffectFeatureSet features;
        // Has to be the same word AddProgram was given, as the lookup goes by it.
        features.mWords[0] = static_cast<uint32_t>(i) << 4;
        R3EffectCacheProgram* program = R3EffectCache::Get()->GetProgramForEffect(
            nullptr, 1, 0, R3EffectTables::ToStaticFeatures(features), R3EffectDynamicFeatureSet(), 0);
        R3EffectCache::Get()->GetPassProgram(program, 0);
        scene.mPrograms.push_back(program);
    }
}

// Draws of program i % 20 and material (i / 20) % 100; sorted by program then material when
// asked (the order a pass's sort gives), else in that cycling order.
inline void BuildDraws(DrawScene& scene, int32_t draws, const std::vector<float>& vertices, bool sorted)
{
    const int32_t stride = scene.mBuffer.SetAttribute(eVertexAttribute_Position, 0, 3, eVTypeFloat);
    // Takes the stride SetAttribute returned, so the attribute comes first. Three vertices of
    // three floats mean vertices must hold at least nine.
    scene.mBuffer.Create(3, stride, R3VertexBuffer::eUsage_Static, vertices.data());
    scene.mArray.SetVertexBuffer(&scene.mBuffer);
    R3EffectParameterMask camera;
    camera.Set(0);
    camera.Set(11);
    R3EffectParameterGroupList pass;
    pass.AddGroup(scene.mHeap, camera);
    std::vector<R3EffectParameterGroupList> materials(kMaterials, pass);
    R3EffectParameterMask material;
    material.Set(5);
    for (int32_t m = 0; m < kMaterials; ++m)
        materials[static_cast<size_t>(m)].AddGroup(scene.mHeap, material)->GetData(5)[4] = static_cast<float>(m) / kMaterials;
    for (int32_t i = 0; i < draws; ++i)
    {
        auto* draw = static_cast<DrawCall*>(scene.mHeap.Allocate(sizeof(DrawCall), 8));
        new (draw) DrawCall();
        const int32_t program = i % kPrograms;
        // Draw 45 gets program 5 and material 2; a pair comes round again after 20 * 100 = 2000
        // draws.
        const int32_t m = (i / kPrograms) % kMaterials;
        draw->mpProgram = scene.mPrograms[static_cast<size_t>(program)];
        draw->mpVertexArray = &scene.mArray;
        draw->mParameters = materials[static_cast<size_t>(m)];
        draw->mRenderState = R3RenderStateBlock::GetDefault();
        draw->mPrimitiveType = 4;
        draw->mPrimitiveCount = 1;
        // The program sits in the high half, so it outranks the material when sorting: program 5
        // with material 2 gives 0x500000002.
        draw->mSortKey = (uint64_t(program) << 32) | uint64_t(m);
        scene.mDraws.push_back(draw);
    }
    if (sorted)
        std::sort(scene.mDraws.begin(), scene.mDraws.end(),
                  [](const DrawCall* a, const DrawCall* b) { return a->mSortKey < b->mSortKey; });
}
} // namespace drawbench
