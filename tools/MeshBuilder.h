#pragma once
// Builds meshes for the sample data and the tests: separate position, normal and UV streams,
// one 16-bit index buffer and one triangle set per call, written with the engine's own mesh
// serialisation.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "meta/Symbol.h"
#include "render/D3DMesh.h"
#include "render/R3VertexBuffer.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace MeshBuilder
{
struct Vertex
{
    float mPos[3];
    float mNormal[3];
    float mUV[2];
};

inline R3VertexBuffer* MakeStream(const std::vector<Vertex>& verts, int32_t slot, int32_t count, size_t offset)
{
    R3VertexBuffer* pBuffer = new R3VertexBuffer();
    pBuffer->mNumVerts = static_cast<int32_t>(verts.size());
    pBuffer->mVertSize = pBuffer->SetAttribute(slot, 0, static_cast<uint32_t>(count), eVTypeFloat);
    pBuffer->AllocateCPUData();
    pBuffer->Lock(false);
    uint8_t* pDst = static_cast<uint8_t*>(pBuffer->GetLockedData());
    for (size_t i = 0; i < verts.size(); ++i)
        std::memcpy(pDst + i * size_t(pBuffer->mVertSize), reinterpret_cast<const uint8_t*>(&verts[i]) + offset,
                    size_t(pBuffer->mVertSize));
    pBuffer->Unlock();
    return pBuffer;
}

// Fills the mesh's streams, index buffer and one triangle set (with a diffuse texture when one
// is named) from the vertices and indices; bounds come from the positions.
inline void Fill(D3DMesh& mesh, const std::vector<Vertex>& verts, const std::vector<uint16_t>& indices,
                 const char* diffuse)
{
    mesh.SetStream(D3DMesh::eStream_Position, MakeStream(verts, eVertexAttribute_Position, 3, offsetof(Vertex, mPos)));
    mesh.SetStream(D3DMesh::eStream_Normal, MakeStream(verts, eVertexAttribute_Normal, 3, offsetof(Vertex, mNormal)));
    mesh.SetStream(D3DMesh::eStream_UV1, MakeStream(verts, eVertexAttribute_TexCoord0, 2, offsetof(Vertex, mUV)));
    R3IndexBuffer* pIndices = new R3IndexBuffer();
    pIndices->mNumIndicies = static_cast<int32_t>(indices.size());
    pIndices->mFormat = 101;
    pIndices->AllocateCPUData();
    pIndices->Lock();
    for (size_t i = 0; i < indices.size(); ++i)
        pIndices->SetIndex(static_cast<int32_t>(i), indices[i]);
    pIndices->Unlock();
    mesh.SetIndexBuffer(pIndices);

    BoundingBox box;
    box.mMin = Vector3(1e30f, 1e30f, 1e30f);
    box.mMax = Vector3(-1e30f, -1e30f, -1e30f);
    for (const Vertex& v : verts)
    {
        box.mMin = Vector3(std::min(box.mMin.x, v.mPos[0]), std::min(box.mMin.y, v.mPos[1]), std::min(box.mMin.z, v.mPos[2]));
        box.mMax = Vector3(std::max(box.mMax.x, v.mPos[0]), std::max(box.mMax.y, v.mPos[1]), std::max(box.mMax.z, v.mPos[2]));
    }
    mesh.mBoundingBox = box;
    const Vector3 centre = (box.mMin + box.mMax) * 0.5f;
    mesh.mBoundingSphere = Sphere(centre, (box.mMax - centre).Length());

    D3DMesh::TriangleSet set;
    set.mMinVertIndex = 0;
    set.mMaxVertIndex = static_cast<int32_t>(verts.size()) - 1;
    set.mStartIndex = 0;
    set.mNumPrimitives = static_cast<int32_t>(indices.size() / 3);
    set.mNumTotalIndices = static_cast<int32_t>(indices.size());
    set.mBoundingBox = mesh.mBoundingBox;
    set.mBoundingSphere = mesh.mBoundingSphere;
    if (diffuse)
    {
        D3DMesh::Texture texture;
        texture.mName = Handle<R3Texture>(Symbol(diffuse));
        texture.mNameSymbol = Symbol(diffuse);
        texture.mFlags.mFlags = D3DMesh::Texture::eFlagHasNonLightmap;
        texture.mBoundingBox = mesh.mBoundingBox;
        texture.mBoundingSphere = mesh.mBoundingSphere;
        set.mTxIndex[0] = mesh.mTextures[0].GetSize();
        mesh.mTextures[0].Add(texture);
    }
    mesh.mTriangleSets.Add(set);
}

// A cube of the given half size about the origin: 24 vertices (four a face, outward normals,
// UVs 0..1 on every face) and 36 indices, triangles clockwise seen from outside.
inline void FillBox(D3DMesh& mesh, float half, const char* diffuse)
{
    std::vector<Vertex> verts;
    std::vector<uint16_t> indices;
    const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& f : n)
    {
        const Vector3 normal(f[0], f[1], f[2]);
        // Two axes spanning the face, chosen so (u x v) points along the normal.
        const Vector3 up = std::fabs(normal.y) > 0.5f ? Vector3(0, 0, 1) : Vector3(0, 1, 0);
        const Vector3 u = Cross(up, normal);
        const Vector3 v = Cross(normal, u);
        const uint16_t first = static_cast<uint16_t>(verts.size());
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners)
        {
            const Vector3 p = (normal + u * c[0] + v * c[1]) * half;
            verts.push_back({{p.x, p.y, p.z}, {normal.x, normal.y, normal.z}, {(c[0] + 1) * 0.5f, (1 - c[1]) * 0.5f}});
        }
        const uint16_t quad[6] = {0, 2, 1, 0, 3, 2};
        for (uint16_t q : quad)
            indices.push_back(static_cast<uint16_t>(first + q));
    }
    Fill(mesh, verts, indices, diffuse);
}

// The mesh's file image (the engine's writer).
inline std::vector<uint8_t> Write(D3DMesh& mesh, const char* name)
{
    Ptr<DataStream> stream = CreateMemoryStream(Symbol(name), 0x10000, eMemoryPages_Heap);
    {
        MetaStream meta;
        if (!meta.Attach(stream, eMetaStreamMode_Write, nullptr))
            return {};
        if (MetaSerialize::SerializeObject(meta, &mesh, GetMetaClassDescription<D3DMesh>()) != eMetaOp_Succeed)
            return {};
        meta.Close();
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(stream->GetSize()));
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = static_cast<uint32_t>(bytes.size());
    op.mOffset = 0;
    if (!bytes.empty() && !stream->Read(op))
        return {};
    return bytes;
}
} // namespace MeshBuilder
