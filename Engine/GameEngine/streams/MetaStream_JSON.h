#pragma once
#include <cstddef>
// The JSON form of the serialiser. The whole document is a tree in memory: writing grows the
// tree and Close prints it; reading parses the whole text on Attach and the typed operations
// take values out of it. Keys are the decimal text of the names' symbols; 64-bit numbers,
// symbols and raw bytes travel as Base64 strings.
#include <cstdint>
#include <memory>
#include <vector>

#include "streams/MetaStream.h"

struct MetaStreamJSONState;

enum MetaStreamJSONOption : int32_t
{
    eMetaStreamJSON_Versioned = 1, // every node's values and the "_metaVersionInfo" records
    eMetaStreamJSON_Plain = 2,     // only single values of leaf nodes; no version records
};

class MetaStream_JSON : public MetaStream
{
public:
    explicit MetaStream_JSON(int32_t option);
    ~MetaStream_JSON() override;

    // The allocator of every yajl parser and generator the serialiser opens: blocks come from
    // the engine heap (and count in its total); the context is unused.
    static void* YajlMalloc(void* pContext, size_t size);
    static void* YajlRealloc(void* pContext, void* pBlock, size_t size);
    static void YajlFree(void* pContext, void* pBlock);
    // A JSON null makes no node: a member whose value is null reads as absent. Answers 1 so the
    // parse goes on.
    static int OnJsonNull(void* pContext);

    // Whether the text read on Attach was not JSON (malformed, cut, or nested too deep).
    bool HasParseError() const;
    int32_t GetStreamType() override;
    bool Attach(const Ptr<DataStream>& stream, MetaStreamMode mode, const MetaStreamParams* pParams) override;
    uint64_t Close() override;
    const Symbol& GetName() override;
    const MetaVersionInfo* GetStreamVersion(const MetaClassDescription* pDescription) override;
    const MetaVersionInfo* GetStreamVersion(uint64_t typeSymbolCrc) override;
    uint32_t ReadData(void* pDst, uint32_t n) override;
    uint32_t WriteData(const void* pSrc, uint32_t n) override;
    Ptr<DataStream> ReadDataStream(uint64_t n) override;
    bool BeginAsyncSection() override;
    void EndAsyncSection() override;
    bool HasAsyncSection() override;
    bool BeginDebugSection() override;
    void EndDebugSection() override;
    bool HasDebugSection() override;
    uint64_t GetSize() override;
    uint64_t GetPos() override;
    uint64_t SetPos(uint64_t pos) override;
    void Advance(int32_t n) override;
    void BeginBlock() override;
    void EndBlock() override;
    int32_t BeginTypedBlock(void* pObj, MetaClassDescription* pType, MetaMemberDescription* pMember) override;
    void BeginObject(const char* name, int32_t extra) override;
    void BeginObject(const Symbol& name, int32_t extra) override;
    void EndTypedBlock(void* pObj, MetaClassDescription* pType, MetaMemberDescription* pMember) override;
    void EndObject(const char* name) override;
    void EndObject(const Symbol& name) override;
    int32_t BeginAnonObject(int32_t extra) override;
    void EndAnonObject(int32_t id) override;
    void SetObjectAsArrayType() override;
    void AddVersionInfo(const SerializedVersionInfo* pInfo) override;
    void SerializeFloat(float* p) override;
    void SerializeDouble(double* p) override;
    void SerializeInt(int32_t* p) override;
    void SerializeUInt(uint32_t* p) override;
    void SerializeInt8(int8_t* p) override;
    void SerializeUInt8(uint8_t* p) override;
    void SerializeInt16(int16_t* p) override;
    void SerializeUInt16(uint16_t* p) override;
    void SerializeInt32(int32_t* p) override;
    void SerializeUInt32(uint32_t* p) override;
    void SerializeInt64(int64_t* p) override;
    void SerializeUInt64(uint64_t* p) override;
    void SerializeString(String* p) override;
    void SerializeSymbol(Symbol* p) override;
    void SerializeBool(bool* p) override;
    void SerializeBytes(void* p, uint32_t n) override;

    int32_t GetOption() const;
    // Values and children the current node still holds in read mode: the most elements a count
    // read there can stand for.
    int32_t GetEntriesLeft() const;
    // In read mode, the most raw bytes the next value of the current node can give (raw data is
    // one Base64 text); 0 when the node has no next value or it is not a text.
    uint64_t GetNextRawBytes() const;
    const std::vector<MetaVersionInfo>& GetVersionInfo() const;
    // The text the last Close printed (write mode).
    const String& GetText() const;

private:
    std::unique_ptr<MetaStreamJSONState> mpState;
};
