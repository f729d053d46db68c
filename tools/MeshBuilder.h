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
#include "render/objects/D3DMesh.h"
#include "render/device/R3VertexBuffer.h"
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

// The blend streams of a skinned mesh: three weights and four palette indices a vertex.
inline void SetBlendStreams(D3DMesh& mesh, const std::vector<float>& weights, const std::vector<uint8_t>& bones)
{
    const int32_t count = static_cast<int32_t>(bones.size() / 4);
    auto* pWeights = new R3VertexBuffer();
    pWeights->mNumVerts = count;
    pWeights->mVertSize = pWeights->SetAttribute(eVertexAttribute_BlendWeight, 0, 3, eVTypeFloat);
    pWeights->AllocateCPUData();
    pWeights->Lock(false);
    std::memcpy(pWeights->GetLockedData(), weights.data(), weights.size() * sizeof(float));
    pWeights->Unlock();
    mesh.SetStream(D3DMesh::eStream_BlendWeight, pWeights);
    auto* pBones = new R3VertexBuffer();
    pBones->mNumVerts = count;
    pBones->mVertSize = pBones->SetAttribute(eVertexAttribute_BlendIndex, 0, 4, eVTypeU8);
    pBones->AllocateCPUData();
    pBones->Lock(false);
    std::memcpy(pBones->GetLockedData(), bones.data(), bones.size());
    pBones->Unlock();
    mesh.SetStream(D3DMesh::eStream_BlendIndex, pBones);
}

// A bar skinned to two bones: square section of the given half width from y = 0 to y = height,
// cut into rings, four textured sides (v runs along the bar) and two caps. Bone 0 of the
// palette is "root" (at the origin), bone 1 "tip" (at half height); the weights blend from root
// to tip over the middle fifth of the bar. The mesh is deformable, its one triangle set uses
// palette 0.
inline void FillSkinnedBar(D3DMesh& mesh, float half, float height, int32_t rings, const char* diffuse)
{
    std::vector<Vertex> verts;
    std::vector<uint16_t> indices;
    std::vector<float> weights; // three a vertex
    std::vector<uint8_t> bones; // four a vertex
    const float mid = height * 0.5f;
    auto add = [&](const Vector3& p, const Vector3& n, float u, float v) {
        verts.push_back({{p.x, p.y, p.z}, {n.x, n.y, n.z}, {u, v}});
        const float t = std::clamp((p.y - (mid - 0.1f * height)) / (0.2f * height), 0.0f, 1.0f);
        weights.insert(weights.end(), {1.0f - t, t, 0.0f});
        bones.insert(bones.end(), {0, 1, 0, 0});
    };
    const float sides[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (const auto& f : sides)
    {
        const Vector3 n(f[0], 0.0f, f[1]);
        const Vector3 across(f[1], 0.0f, -f[0]); // across x up = n
        const uint16_t first = static_cast<uint16_t>(verts.size());
        for (int32_t r = 0; r <= rings; ++r)
        {
            const float v = float(r) / float(rings);
            for (int32_t c = 0; c < 2; ++c)
            {
                const float s = c == 0 ? -1.0f : 1.0f;
                add(n * half + across * (s * half) + Vector3(0.0f, v * height, 0.0f), n, float(c), 1.0f - v);
            }
        }
        for (int32_t r = 0; r < rings; ++r)
        {
            const uint16_t a = static_cast<uint16_t>(first + r * 2);
            const uint16_t quad[6] = {a, uint16_t(a + 3), uint16_t(a + 1), a, uint16_t(a + 2), uint16_t(a + 3)};
            indices.insert(indices.end(), quad, quad + 6);
        }
    }
    for (int32_t cap = 0; cap < 2; ++cap)
    {
        const float y = cap == 0 ? 0.0f : height;
        const Vector3 n(0.0f, cap == 0 ? -1.0f : 1.0f, 0.0f);
        const uint16_t first = static_cast<uint16_t>(verts.size());
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners)
            add(Vector3(c[0] * half, y, c[1] * half), n, (c[0] + 1) * 0.5f, (c[1] + 1) * 0.5f);
        // Clockwise seen from outside, as the box's faces.
        const uint16_t bottom[6] = {0, 2, 1, 0, 3, 2};
        const uint16_t top[6] = {0, 1, 2, 0, 2, 3};
        for (uint16_t q : cap == 0 ? bottom : top)
            indices.push_back(static_cast<uint16_t>(first + q));
    }
    Fill(mesh, verts, indices, diffuse);
    SetBlendStreams(mesh, weights, bones);

    mesh.mFlags.mFlags |= D3DMesh::eDeformable;
    DCArray<D3DMesh::PaletteEntry> palette;
    const char* names[2] = {"root", "tip"};
    for (int32_t b = 0; b < 2; ++b)
    {
        D3DMesh::PaletteEntry entry;
        entry.mBoneName = Symbol(names[b]);
        const float y0 = b == 0 ? 0.0f : mid, y1 = b == 0 ? mid : height;
        entry.mBoundingBox.mMin = Vector3(-half, y0, -half);
        entry.mBoundingBox.mMax = Vector3(half, y1, half);
        const Vector3 centre(0.0f, (y0 + y1) * 0.5f, 0.0f);
        entry.mBoundingSphere = Sphere(centre, (entry.mBoundingBox.mMax - centre).Length());
        entry.mNumVerts = static_cast<int32_t>(verts.size());
        palette.Add(entry);
    }
    mesh.mBonePalettes.Add(palette);
    mesh.mTriangleSets[mesh.mTriangleSets.GetSize() - 1].mBonePaletteIndex = 0;
}

// One box of a figure made of boxes: its corners in the mesh's rest pose, the palette entry
// (bone) that moves it whole, and the texture coordinate every one of its vertices takes (a
// texel of one colour).
struct SkinnedPart
{
    Vector3 mMin;
    Vector3 mMax;
    int32_t mBone = 0;
    float mU = 0.5f;
    float mV = 0.5f;
};

// A figure of boxes, each skinned wholly to its bone: faces as FillBox's, one triangle set on
// palette 0, whose entries are the bones in the order given (a vertex's blend index is its
// part's mBone). Each entry's bounds are those of its bone's boxes.
inline void FillSkinnedParts(D3DMesh& mesh, const std::vector<SkinnedPart>& parts, const std::vector<const char*>& boneNames,
                             const char* diffuse)
{
    std::vector<Vertex> verts;
    std::vector<uint16_t> indices;
    std::vector<float> weights;
    std::vector<uint8_t> bones;
    const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const SkinnedPart& part : parts)
    {
        const Vector3 centre = (part.mMin + part.mMax) * 0.5f;
        const Vector3 half = (part.mMax - part.mMin) * 0.5f;
        for (const auto& f : n)
        {
            const Vector3 normal(f[0], f[1], f[2]);
            const Vector3 up = std::fabs(normal.y) > 0.5f ? Vector3(0, 0, 1) : Vector3(0, 1, 0);
            const Vector3 u = Cross(up, normal);
            const Vector3 v = Cross(normal, u);
            const uint16_t first = static_cast<uint16_t>(verts.size());
            const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (const auto& c : corners)
            {
                const Vector3 d = normal + u * c[0] + v * c[1];
                const Vector3 p(centre.x + d.x * half.x, centre.y + d.y * half.y, centre.z + d.z * half.z);
                verts.push_back({{p.x, p.y, p.z}, {normal.x, normal.y, normal.z}, {part.mU, part.mV}});
                weights.insert(weights.end(), {1.0f, 0.0f, 0.0f});
                bones.insert(bones.end(), {static_cast<uint8_t>(part.mBone), 0, 0, 0});
            }
            const uint16_t quad[6] = {0, 2, 1, 0, 3, 2};
            for (uint16_t q : quad)
                indices.push_back(static_cast<uint16_t>(first + q));
        }
    }
    Fill(mesh, verts, indices, diffuse);
    SetBlendStreams(mesh, weights, bones);

    mesh.mFlags.mFlags |= D3DMesh::eDeformable;
    DCArray<D3DMesh::PaletteEntry> palette;
    for (size_t b = 0; b < boneNames.size(); ++b)
    {
        D3DMesh::PaletteEntry entry;
        entry.mBoneName = Symbol(boneNames[b]);
        BoundingBox box;
        box.mMin = Vector3(1e30f, 1e30f, 1e30f);
        box.mMax = Vector3(-1e30f, -1e30f, -1e30f);
        int32_t count = 0;
        for (const SkinnedPart& part : parts)
        {
            if (part.mBone != static_cast<int32_t>(b))
                continue;
            box.mMin = Vector3(std::min(box.mMin.x, part.mMin.x), std::min(box.mMin.y, part.mMin.y), std::min(box.mMin.z, part.mMin.z));
            box.mMax = Vector3(std::max(box.mMax.x, part.mMax.x), std::max(box.mMax.y, part.mMax.y), std::max(box.mMax.z, part.mMax.z));
            count += 24;
        }
        if (count == 0)
            box.mMin = box.mMax = Vector3();
        entry.mBoundingBox = box;
        const Vector3 centre = (box.mMin + box.mMax) * 0.5f;
        entry.mBoundingSphere = Sphere(centre, (box.mMax - centre).Length());
        entry.mNumVerts = count;
        palette.Add(entry);
    }
    mesh.mBonePalettes.Add(palette);
    mesh.mTriangleSets[mesh.mTriangleSets.GetSize() - 1].mBonePaletteIndex = 0;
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
