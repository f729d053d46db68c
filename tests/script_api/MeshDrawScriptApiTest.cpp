// Script changes to a mesh resource (its triangle sets' outline colours and alpha mode) reach
// the next frame of every object that draws the mesh, as a frame after a full rebuild shows them.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "../../tools/MeshBuilder.h"
#include "LuaResultsTestUtil.h"
#include "core/LinearHeap.h"
#include "platform/GameLogic.h"
#include "render/device/R3RenderStateBlock.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/frame/R3DrawCall.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/frame/RenderFrame.h"
#include "render/objects/D3DMesh.h"
#include "render/objects/RenderAgentModules.h"
#include "render/objects/RenderObject_Mesh.h"
#include "scene/Camera.h"
#include "scene/SceneScript.h"
#include "scene/SceneTestUtil.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiRegistration.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
constexpr int32_t kOutlineBuffer = 8;
// The pass kinds of the test view: pre-pass, main with shadows, opaque main, alpha main.
constexpr std::array<int32_t, 4> kKinds = {0, 3, 4, 5};

// One frame with one view of a camera, the objects drawn into it.
struct DrawnFrame
{
    LinearHeap mHeap;
    RenderFrameUpdateList mUpdates{&mHeap, 1};
    RenderFrame mFrame{&mHeap, 1, &mUpdates};
    RenderTargetUsage mUsage;
    RenderView* mpView = nullptr;
    RenderObjectViewBlock mBlock;
    RenderObjectViews mViews;

    DrawnFrame(Camera* camera, std::initializer_list<RenderObject_Mesh*> objects)
    {
        RenderViewDesc desc;
        desc.mpCamera = camera;
        mpView = mFrame.AddView(mFrame.AddBareScene(), desc);
        for (int32_t kind : kKinds)
        {
            RenderPassDesc pass;
            pass.mKind = kind;
            pass.mbBackBuffer = 1;
            mpView->AddPass(pass, mUsage);
            mpView->mKindMask |= 1u << kind;
        }
        mBlock.mViews[0] = mpView;
        mViews.mCount = 1;
        mViews.mpFirst = mViews.mpLast = &mBlock;
        for (RenderObject_Mesh* pObject : objects)
            pObject->Render(mViews, &mFrame);
    }
    ~DrawnFrame()
    {
        mUpdates.Finish();
        mFrame.Release();
    }
    const DrawCall* First(int32_t kind) const { return mpView->GetPass(kind) ? mpView->GetPass(kind)->mpFirstDraw : nullptr; }
    // The render states of every draw, pass by pass.
    std::vector<std::vector<R3RenderStateBlock>> States() const
    {
        std::vector<std::vector<R3RenderStateBlock>> states;
        for (int32_t kind : kKinds)
        {
            states.emplace_back();
            for (const DrawCall* d = First(kind); d; d = d->mpNext)
                states.back().push_back(d->mRenderState);
        }
        return states;
    }
    int32_t Draws(int32_t kind) const { return mpView->GetPass(kind) ? mpView->GetPass(kind)->mDrawCount : 0; }
};

// The values of a shared block in a draw's parameter list (the first group that supplies the
// type), or null.
const float* BlockValues(const DrawCall* pDraw, int32_t id)
{
    for (const R3EffectParameterGroupList* link = &pDraw->mParameters; link; link = link->mpNext)
    {
        const R3EffectParameterGroup* pGroup = link->mpHead;
        const int32_t i = pGroup ? pGroup->FindEntry(id) : -1;
        if (i < 0 || pGroup->GetEntry(i).mKind != R3EffectParameterGroup::eKind_BufferOwner)
            continue;
        const R3ParameterWord* data = pGroup->EntryData(i);
        const auto* pOwner = reinterpret_cast<const R3EffectParameterBuffer*>(data[0]);
        const R3ParameterBlockCache* pCache = R3SharedParameterBlocks::GetCache(id);
        return pCache ? static_cast<const float*>(pCache->FindValues(pOwner, int32_t(data[1]))) : nullptr;
    }
    return nullptr;
}

class MeshDrawScriptApiTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        R3SharedParameterBlocks::Create();
        R3RenderStateBlock::InitializeFieldTable();
        RenderAgentModules::Install();
        ASSERT_GT(RegisterAgentModules(mLocation.Get()), 36);
        SceneScript::InstallScriptHooks();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        // The diffuse texture loads (the outline functions name it); empty, it binds no sampler.
        mpCache->AddObject(ResourceAddress(Symbol("skin.d3dtx"), eResourceScheme_Locator), new R3Texture(),
                           GetMetaClassDescription<R3Texture>());
        // One triangle set with a new-style outline.
        D3DMesh toon;
        toon.mName = "toon.d3dmesh";
        MeshBuilder::FillBox(toon, 0.5f, "skin.d3dtx");
        toon.mTriangleSets[0].mFlags.mFlags |= 0x300000;
        WriteFile("toon.d3dmesh", MeshBuilder::Write(toon, "toon.d3dmesh"));

        mScene.mName = "room";
        mScene.AddAgentInfo("room", GetAgentModuleHandle(eAgentModule_Scene));
        mScene.AddAgentInfo("cam", GetAgentModuleHandle(eAgentModule_Camera));
        mScene.AddAgentInfo("box", GetAgentModuleHandle(eAgentModule_Renderable));
        mScene.AddAgentInfo("twin", GetAgentModuleHandle(eAgentModule_Renderable));
        mScene.Open();
        PropertySet::RunDeferredCallbacks();
        // Both agents draw the one mesh.
        for (RenderObject_Mesh*& pObject : mObjects)
        {
            const char* name = &pObject == &mObjects[0] ? "box" : "twin";
            Ptr<Agent> agent = Agent::FindAgent(Symbol(name));
            ASSERT_TRUE(agent);
            agent->GetAgentProps()->SetKeyValue(Symbol("D3D Mesh"), Handle<D3DMesh>(Symbol("toon.d3dmesh")), true);
            PropertySet::RunDeferredCallbacks();
            pObject = agent->mpNode->GetObjData<RenderObject_Mesh>(Symbol());
            ASSERT_NE(pObject, nullptr);
            pObject->PrepareToDraw();
            PropertySet::RunDeferredCallbacks();
        }
        mpCamera = GetAgentCamera(Agent::FindAgent(Symbol("cam")).Get());
        ASSERT_NE(mpCamera, nullptr);
        mpCamera->SetPositionAndTarget(Vector3(0, 0, -5), Vector3(0, 0, 0));
    }
    void TearDown() override
    {
        ScriptManager::Shutdown();
        ClearGameLogicHandle();
        mScene.Close();
        R3SharedParameterBlocks::Destroy();
        SceneFixture::TearDown();
    }
    void WriteFile(const char* name, const std::vector<uint8_t>& bytes)
    {
        ResourceAddressRegistry::NameSymbol(name);
        Ptr<DataStream> out = mLocation->CreateStream(String(name), eResourceStream_Write);
        ASSERT_TRUE(out);
        DataStreamOp op;
        op.mpBuffer = const_cast<uint8_t*>(bytes.data());
        op.mSize = uint32_t(bytes.size());
        op.mOffset = 0;
        ASSERT_TRUE(out->Write(op));
    }
    static std::vector<std::string> Run(const std::string& code)
    {
        std::vector<std::string> results = luaresults::Run(ScriptManager::GetState(), code);
        PropertySet::RunDeferredCallbacks();
        return results;
    }
    DrawnFrame* Draw() { return new DrawnFrame(mpCamera, {mObjects[0], mObjects[1]}); }
    // The outline colours of the frame's opaque outline draws (they sort first: priority -32768).
    static std::vector<Color> OutlineColours(const DrawnFrame& f)
    {
        std::vector<Color> colours;
        for (const DrawCall* d = f.First(4); d; d = d->mpNext)
            if (DrawSortKey::GetPriority(d->mSortKey) == -32768)
                if (const float* block = BlockValues(d, kOutlineBuffer))
                    colours.emplace_back(block[0], block[1], block[2], block[3]);
        return colours;
    }

    Scene mScene;
    RenderObject_Mesh* mObjects[2] = {};
    Camera* mpCamera = nullptr;
};
} // namespace

// Each outline function changes the colour that the next frame's outline draws of both objects
// read from their outline block.
TEST_F(MeshDrawScriptApiTest, OutlineColoursSetByScriptReachTheNextFramesOutlineBlocks)
{
    {
        std::unique_ptr<DrawnFrame> f(Draw());
        EXPECT_EQ(OutlineColours(*f), std::vector<Color>(2, Color(1, 0, 0, 1))) << "the set's own colour";
    }
    struct Row
    {
        const char* code;
        Color colour;
    };
    const Row rows[] = {
        {"ShaderSetToonOutlineColor('box', 'skin.d3dtx', {r = 0, g = 1, b = 0, a = 1})", Color(0, 1, 0, 1)},
        {"saved = ShaderOverrideAllToonOutlineColors('box', {r = 0, g = 0, b = 1, a = 1})", Color(0, 0, 1, 1)},
        {"ShaderRestoreAllToonOutlineColorsFromTable('twin', saved)", Color(0, 1, 0, 1)},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.code);
        Run(row.code);
        std::unique_ptr<DrawnFrame> f(Draw());
        EXPECT_EQ(OutlineColours(*f), std::vector<Color>(2, row.colour));
    }
}

// After MeshSetAlphaMode the next frame draws both objects with the render states of the new
// mode: the states a frame after a full rebuild gives.
TEST_F(MeshDrawScriptApiTest, AnAlphaModeSetByScriptReachesTheNextFramesRenderStates)
{
    {
        std::unique_ptr<DrawnFrame> f(Draw());
        EXPECT_EQ(f->Draws(5), 0) << "opaque";
    }
    struct Row
    {
        const char* code;
        int32_t mainKind; // where the objects' main draws go
    };
    const Row rows[] = {
        {"MeshSetAlphaMode('toon.d3dmesh', 1)", 5},
        {"MeshSetAlphaMode('toon.d3dmesh')", 4},
        {"MeshSetAlphaMode('toon.d3dmesh', 5)", 5},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.code);
        Run(row.code);
        std::vector<std::vector<R3RenderStateBlock>> next, rebuilt;
        uint32_t nextFeatures = 0, rebuiltFeatures = 0;
        {
            std::unique_ptr<DrawnFrame> f(Draw());
            EXPECT_GT(f->Draws(row.mainKind), 0);
            next = f->States();
            nextFeatures = mObjects[1]->mBaseMeshInstance.mTriangleSets[0].mFeatures;
        }
        for (RenderObject_Mesh* pObject : mObjects)
            pObject->SetRenderDirty(0xFF);
        {
            std::unique_ptr<DrawnFrame> f(Draw());
            rebuilt = f->States();
            rebuiltFeatures = mObjects[1]->mBaseMeshInstance.mTriangleSets[0].mFeatures;
        }
        EXPECT_TRUE(next == rebuilt) << "the next frame's render states are those of the new mode";
        EXPECT_EQ(nextFeatures, rebuiltFeatures) << "and so are the set's blend features";
    }
}
