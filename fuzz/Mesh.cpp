// Reads arbitrary bytes as a "d3dmesh" mesh, uploads its index buffer and every vertex stream
// into the recording device and decodes every attribute of every stream; then draws it once:
// a mesh render object (no agent) with the mesh, bound to a two-bone skeleton named after the
// mesh's first palette entries, builds its bone-palette blocks and skinned box and adds its
// draw calls to one frame whose view has every mesh pass kind. Any outcome is allowed except a
// crash, a hang or an access outside the data or a buffer.
#include <algorithm>
#include <memory>
#include <vector>

#include "FuzzConsole.h"
#include "FuzzMetaObject.h"
#include "FuzzRenderDevice.h"
#include "core/LinearHeap.h"
#include "render/objects/D3DMesh.h"
#include "render/device/R3EffectTables.h"
#include "render/device/R3RenderStateBlock.h"
#include "render/device/R3VertexBuffer.h"
#include "render/frame/RenderFrame.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/frame/R3SharedParameterBlocks.h"
#include "render/objects/RenderObject_Mesh.h"
#include "render/device/RenderQuality.h"
#include "scene/Skeleton.h"

namespace
{
bool MeshStart()
{
    static const bool sStarted = [] {
        if (!FuzzStartRecordingDevice())
            return false;
        R3EffectTables::Initialize();
        RenderQuality::Create();
        R3RenderStateBlock::InitializeFieldTable();
        // The triangle sets share their material, texture and outline blocks through it.
        R3SharedParameterBlocks::Create();
        return true;
    }();
    return sStarted;
}

void DrawOnce(std::unique_ptr<D3DMesh> owned)
{
    // The mesh joins the handle table as a run-time object (still ours) so the render object
    // can name it; the record leaves with the last handle, before the mesh goes.
    D3DMesh* pMesh = owned.get();
    HandleBase handle = HandleObjectInfoTable::Get()->AddRuntimeObject(
        GetMetaClassDescription<D3DMesh>(), pMesh, false, ResourceAddress(Symbol("fuzz_draw.d3dmesh"), eResourceScheme_KrCache));
    if (!handle.GetHandleObjectInfo() || handle.GetHandleObjectInfo()->GetObjectPointer() != pMesh)
        return;
    {
        auto object = std::make_unique<RenderObject_Mesh>(Ptr<Scene>());
        Handle<D3DMesh> hMesh;
        hMesh = handle;
        object->SetMesh(hMesh);
        object->PrepareToDraw();

        Skeleton skeleton;
        for (int32_t b = 0; b < 2; ++b)
        {
            Skeleton::Entry* pEntry = skeleton.mEntries.AddDefault();
            const bool named = pMesh->mBonePalettes.GetSize() > 0 && b < pMesh->mBonePalettes[0].GetSize();
            pEntry->mJointName = named ? pMesh->mBonePalettes[0][b].mBoneName : Symbol(b ? "tip" : "root");
            pEntry->mParentIndex = b - 1;
            pEntry->mLocalPos = Vector3(0.0f, float(b), 0.0f);
        }
        Ptr<Node> root;
        Node::Create(root);
        SkeletonInstance::PrepareSkeleton(skeleton);
        std::unique_ptr<SkeletonInstance> pSkeleton(SkeletonInstance::Create(&skeleton, nullptr, root.Get(), Handle<Skeleton>()));
        LinearHeap heap;
        if (pSkeleton)
        {
            pSkeleton->UpdatePose(false, true);
            RenderObject_Mesh::MeshInstance& instance = object->mBaseMeshInstance;
            object->BindSkeleton(instance, HandleBase(), &skeleton);
            BoundingBox box;
            object->AddSkinnedBounds(instance, *pSkeleton, box);
            int32_t count = 0;
            object->BuildBonePaletteParameters(heap, instance, *pMesh, *pSkeleton, count);
        }

        RenderFrameUpdateList updates(&heap, 1);
        RenderFrame frame(&heap, 1, &updates);
        RenderTargetUsage usage;
        RenderViewDesc desc;
        RenderView* pView = frame.AddView(frame.AddBareScene(), desc);
        if (pView)
        {
            for (int32_t kind : {0, 2, 3, 4, 5, 6, 8, 9, 10, 11})
            {
                RenderPassDesc pass;
                pass.mKind = kind;
                pass.mbBackBuffer = 1;
                pView->AddPass(pass, usage);
                pView->mKindMask |= 1u << kind;
            }
            RenderObjectViewBlock block;
            block.mViews[0] = pView;
            RenderObjectViews views;
            views.mCount = 1;
            views.mpFirst = views.mpLast = &block;
            object->Render(views, &frame);
            object->mbConstantAlpha = true;
            object->mAlphaStreamValue = 0.5f;
            object->Render(views, &frame);
        }
        frame.Release();
    }
    // The last outside handle takes the auto-release record out of the table.
    handle.Clear();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzLogToConsole();
    if (!MeshStart())
        return 0;
    return FuzzReadMetaObject(data, size, "fuzz.d3dmesh", [](MetaStream& meta) {
        auto owned = std::make_unique<D3DMesh>();
        D3DMesh& mesh = *owned;
        if (MetaSerialize::SerializeObject(meta, &mesh, GetMetaClassDescription<D3DMesh>()) != eMetaOp_Succeed)
            return;
        std::vector<float> values;
        for (int32_t s = 0; s < D3DMesh::eStream_Count; ++s)
            if (R3VertexBuffer* pBuffer = mesh.GetStream(s))
            {
                values.assign(size_t(std::max(pBuffer->mNumVerts, 0)) * 4u + 4u, 0.0f);
                for (int32_t slot = 0; slot < eVertexAttribute_Count; ++slot)
                    pBuffer->GetAttributeData(values.data(), 16, pBuffer->mNumVerts, slot, 0);
                pBuffer->Upload();
            }
        if (R3IndexBuffer* pIndices = mesh.GetIndexBuffer())
            pIndices->Upload();
        DrawOnce(std::move(owned));
    });
}
