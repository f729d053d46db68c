// Reads arbitrary bytes as a "d3dmesh" mesh, then uploads its index buffer and every vertex
// stream into the recording device and decodes every attribute of every stream. Any outcome is
// allowed except a crash, a hang or an access outside the data or a buffer.
#include <algorithm>
#include <vector>

#include "FuzzMetaObject.h"
#include "FuzzRenderDevice.h"
#include "render/D3DMesh.h"
#include "render/R3VertexBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!FuzzStartRecordingDevice())
        return 0;
    return FuzzReadMetaObject(data, size, "fuzz.d3dmesh", [](MetaStream& meta) {
        D3DMesh mesh;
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
    });
}
