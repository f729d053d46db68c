// Build-time tool: writes the sample game's scene assets with the engine's own writers.
//   SampleAssets <output folder>
// "sample.wbox": the floor of the sample scene, two unit quads side by side (authored as quads,
// so loading turns them into four triangles).
#include <cstdio>
#include <string>

#include "core/String.h"
#include "meta/Meta.h"
#include "scene/WalkBoxes.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace
{
WalkBoxes::Vert Vert(float x, float z)
{
    WalkBoxes::Vert v;
    v.mPos = Vector3(x, 0.0f, z);
    return v;
}

WalkBoxes::Quad Quad(int p, int q, int r, int s)
{
    WalkBoxes::Quad quad;
    quad.mVerts[0] = p;
    quad.mVerts[1] = q;
    quad.mVerts[2] = r;
    quad.mVerts[3] = s;
    return quad;
}

bool WriteObject(void* pObject, MetaClassDescription* pType, const std::string& path)
{
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr))
        return false;
    if (MetaSerialize::SerializeObject(stream, pObject, pType) != eMetaOp_Succeed)
        return false;
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    if (!image)
        return false;
    std::string bytes(size_t(image->GetSize()), '\0');
    DataStreamOp op;
    op.mOffset = 0;
    op.mpBuffer = bytes.data();
    op.mSize = uint32_t(bytes.size());
    if (!image->Read(op) || op.mCompleted != bytes.size())
        return false;
    FILE* pFile = std::fopen(path.c_str(), "wb");
    if (!pFile)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), pFile) == bytes.size();
    return std::fclose(pFile) == 0 && written;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output folder>\n", argc > 0 ? argv[0] : "SampleAssets");
        return 2;
    }
    std::string folder = argv[1];
    if (folder.empty() || folder.back() != '/')
        folder += '/';

    WalkBoxes floor;
    for (float x : {0.0f, 1.0f, 2.0f})
    {
        floor.mVerts.Add(Vert(x, 0.0f));
        floor.mVerts.Add(Vert(x, 1.0f));
    }
    floor.mQuads.Add(Quad(0, 2, 1, 3));
    floor.mQuads.Add(Quad(2, 4, 3, 5));
    // The writer converts the object in memory after writing; the file keeps the quads.
    if (!WriteObject(&floor, GetMetaClassDescription<WalkBoxes>(), folder + "sample.wbox"))
    {
        std::fprintf(stderr, "cannot write %ssample.wbox\n", folder.c_str());
        return 1;
    }
    return 0;
}
