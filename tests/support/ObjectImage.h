#pragma once
// Scratch folders and the bytes of an object as the engine writes and reads it, for tests that
// build their fixtures with the engine's own serialiser.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "meta/Meta.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStream_JSON.h"

namespace testsupport
{
// A new empty folder under /tmp named after the test area, with a trailing slash.
inline std::string MakeTempFolder(const char* area)
{
    std::string pattern = std::string("/tmp/") + area + "XXXXXX";
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) + "/" : std::string();
}

inline std::string WriteImage(void* pObject, MetaClassDescription* pType)
{
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr))
        return std::string();
    if (MetaSerialize::SerializeObject(stream, pObject, pType) != eMetaOp_Succeed)
        return std::string();
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    if (!image)
        return std::string();
    std::string bytes(size_t(image->GetSize()), '\0');
    DataStreamOp op;
    op.mOffset = 0;
    op.mpBuffer = bytes.data();
    op.mSize = uint32_t(bytes.size());
    if (!image->Read(op) || op.mCompleted != bytes.size())
        return std::string();
    return bytes;
}

// Reads an image written by WriteImage into an existing object.
inline bool ReadImage(const std::string& bytes, void* pObject, MetaClassDescription* pType)
{
    Ptr<DataStream> stream = CreateMemoryStream(Symbol("test.image"), 0x10000, eMemoryPages_Heap);
    DataStreamOp op;
    op.mpBuffer = const_cast<char*>(bytes.data());
    op.mSize = uint32_t(bytes.size());
    if (!stream->Write(op))
        return false;
    MetaStream meta;
    if (!meta.Attach(stream, eMetaStreamMode_Read, nullptr))
        return false;
    return MetaSerialize::SerializeObject(meta, pObject, pType) == eMetaOp_Succeed;
}

// The JSON document the engine writes for an object (the versioned form), or "" on failure.
inline std::string WriteJsonImage(void* pObject, MetaClassDescription* pType)
{
    Ptr<DataStream> target = CreateMemoryStream(Symbol("test.json"), 0x10000, eMemoryPages_Heap);
    MetaStream_JSON stream(eMetaStreamJSON_Versioned);
    if (!stream.Attach(target, eMetaStreamMode_Write, nullptr) ||
        MetaSerialize::SerializeObject(stream, pObject, pType) != eMetaOp_Succeed)
        return std::string();
    if (stream.Close() == kMetaStreamCloseFailed)
        return std::string();
    const String& text = stream.GetText();
    return std::string(text.data(), text.size());
}

// Reads a document written by WriteJsonImage into an existing object: the serialiser's result.
inline int32_t ReadJsonImage(const std::string& text, void* pObject, MetaClassDescription* pType)
{
    Ptr<DataStream> source = CreateMemoryStream(Symbol("test.json"), 0x10000, eMemoryPages_Heap);
    DataStreamOp op;
    op.mpBuffer = const_cast<char*>(text.data());
    op.mSize = uint32_t(text.size());
    if (text.empty() || !source->Write(op))
        return -1;
    MetaStream_JSON stream(eMetaStreamJSON_Versioned);
    if (!stream.Attach(source, eMetaStreamMode_Read, nullptr))
        return -1;
    return MetaSerialize::SerializeObject(stream, pObject, pType);
}
} // namespace testsupport
