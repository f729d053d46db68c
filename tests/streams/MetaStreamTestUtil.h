#pragma once
// Helpers shared by the MetaStream tests: byte images in and out of memory streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStream_JSON.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

using Bytes = std::vector<uint8_t>;

inline Bytes ReadAll(const Ptr<DataStream>& stream)
{
    Bytes out;
    if (!stream)
        return out;
    uint64_t size = stream->GetSize();
    out.resize(size);
    if (size == 0)
        return out;
    DataStreamOp op;
    op.mpBuffer = out.data();
    op.mSize = uint32_t(size);
    op.mOffset = 0;
    if (!stream->Read(op))
        out.clear();
    else
        out.resize(op.mCompleted);
    return out;
}

// A stream over a private copy of the bytes.
inline Ptr<DataStream> StreamOf(const Bytes& bytes, const char* name = "test.bin")
{
    auto copy = std::make_shared<Bytes>(bytes);
    if (copy->empty())
        copy->push_back(0); // CreateBufferStream wants a block; the window below is empty
    Ptr<DataStream> stream = CreateBufferStream(ResourceAddress(Symbol(name), eResourceScheme_Memory), copy->data(),
                                                bytes.size(), std::shared_ptr<void>(copy, copy.get()));
    return stream;
}

inline void PutU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

inline void PutU64(Bytes& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

inline uint32_t GetU32(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(b[at + i]) << (8 * i);
    return v;
}

inline uint64_t GetU64(const Bytes& b, size_t at)
{
    return uint64_t(GetU32(b, at)) | (uint64_t(GetU32(b, at + 4)) << 32);
}

// Writes with the routine and returns the finished image.
template <class F>
Bytes WriteImage(F&& body, bool compress = false)
{
    MetaStream stream;
    MetaStreamParams params;
    params.mbCompress = compress;
    stream.OpenForWrite(nullptr, &params);
    body(stream);
    Ptr<DataStream> out;
    stream.CloseAndGetStream(out);
    return ReadAll(out);
}

namespace metastreamtest
{
// The image of an object written through its description (which must succeed).
template <class T>
Bytes WriteObject(T& value)
{
    return WriteImage([&](MetaStream& s) {
        EXPECT_EQ(MetaSerialize::SerializeObject(s, &value, GetMetaClassDescription<T>()), eMetaOp_Succeed);
    });
}

// Reads an image into value; the serializer's result, or -1 when the image does not open.
// pFlags, when given, takes the stream's flags.
template <class T>
int32_t ReadObject(const Bytes& image, T& value, uint32_t* pFlags = nullptr)
{
    MetaStream r;
    if (!r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
        return -1;
    const int32_t result = MetaSerialize::SerializeObject(r, &value, GetMetaClassDescription<T>());
    if (pFlags)
        *pFlags = r.GetFlags();
    return result;
}

// The JSON text of an object written through its description (which must succeed).
template <class T>
std::string WriteObjectJson(T& value, int32_t option = eMetaStreamJSON_Versioned)
{
    Ptr<DataStream> target = CreateMemoryStream(Symbol("out.json"), 0x10000, 1);
    MetaStream_JSON s(option);
    EXPECT_TRUE(s.Attach(target, eMetaStreamMode_Write, nullptr));
    EXPECT_EQ(MetaSerialize::SerializeObject(s, &value, GetMetaClassDescription<T>()), eMetaOp_Succeed);
    s.Close();
    Bytes bytes = ReadAll(target);
    return std::string(bytes.begin(), bytes.end());
}

// Reads JSON text into value with the stream option; the serializer's result, or -1 when the
// text does not open.
template <class T>
int32_t ReadObjectJson(const std::string& text, T& value, int32_t option = eMetaStreamJSON_Plain)
{
    MetaStream_JSON r(option);
    if (!r.Attach(StreamOf(Bytes(text.begin(), text.end()), "in.json"), eMetaStreamMode_Read, nullptr))
        return -1;
    return MetaSerialize::SerializeObject(r, &value, GetMetaClassDescription<T>());
}
} // namespace metastreamtest

// A folder held in memory: each resource is a memory stream that writers fill and readers see.
class MemoryFolder : public ResourceConcreteLocation
{
public:
    explicit MemoryFolder(const char* folder)
        : ResourceConcreteLocation(ResourceAddressRegistry::NameSymbol(folder), 1),
          mAddress(ResourceAddressRegistry::NameSymbol(std::string("/memory/") + folder + "/"), eResourceScheme_File)
    {
    }

    bool GetResourceSymbols(ResourceSymbolSet& out, const String*) override
    {
        for (auto& entry : mFiles)
            out.insert(entry.first);
        return true;
    }
    const ResourceAddress& GetAddress() override { return mAddress; }
    bool HasResource(const Symbol& name) override { return mFiles.count(name) != 0; }
    int32_t GetResourceAccess(const Symbol& name) override { return HasResource(name) ? 3 : 0; }
    bool SetResourceAccess(const Symbol&, int32_t) override { return false; }
    bool MakeResourceWritable(const Symbol&) override { return false; }
    bool GetResourceInfo(const Symbol& name, ResourceLocationInfo& info) override
    {
        auto it = mFiles.find(name);
        if (it == mFiles.end())
            return false;
        info.mSize = it->second->GetSize();
        return true;
    }
    String GetResourceName(const Symbol& name) override { return ResourceAddressRegistry::GetNameText(name); }
    Ptr<DataStream> OpenStream(const Symbol& name, int32_t mode, int32_t) override
    {
        mLastOpenMode = mode;
        auto it = mFiles.find(name);
        return it == mFiles.end() ? Ptr<DataStream>() : it->second->GetSubStream(0, 0);
    }
    bool DeleteResource(const Symbol& name) override { return mFiles.erase(name) != 0; }
    Ptr<DataStream> DoCreateStream(const String& name, int32_t mode) override
    {
        mLastCreateMode = mode;
        mLastCreatedName = name;
        Ptr<DataStream> stream = CreateMemoryStream(ResourceAddressMakeChild(mAddress, std::string_view(name)), 0x1000, 1);
        mFiles[Symbol(name)] = stream;
        return stream;
    }

    ResourceAddress mAddress;
    std::map<Symbol, Ptr<DataStream>> mFiles;
    int32_t mLastOpenMode = 0;
    int32_t mLastCreateMode = 0;
    String mLastCreatedName;
};
