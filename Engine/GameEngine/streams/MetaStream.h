#pragma once
// The versioned serialiser every described object is read from and written to. One routine
// both reads and writes: the mode decides the direction, and every typed operation takes a
// pointer to the value, filled in read mode and taken from in write mode.
#include <cstdint>
#include <vector>

#include "core/Ptr.h"
#include "core/String.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"

class DataStream;
class Blowfish;
class ResourceAddress;
struct SerializedVersionInfo;
struct SerializedVersionMemberInfo;

enum MetaStreamMode : int32_t
{
    eMetaStreamMode_Closed = 0,
    eMetaStreamMode_Read = 1,
    eMetaStreamMode_Write = 2,
};

enum MetaStreamSection : int32_t
{
    eMetaSection_Header = 0,
    eMetaSection_Main = 1,
    eMetaSection_Debug = 2,
    eMetaSection_Async = 3,
    eMetaSection_Count = 4,
};

enum MetaStreamFlags : uint32_t
{
    eMetaStreamFlag_Converted = 0x1,
    eMetaStreamFlag_VersionsMatch = 0x2,
};

// Header magics, read as a little-endian uint32 (first character most significant).
enum MetaStreamMagic : uint32_t
{
    kMetaMagic_MBES = 0x4D424553,
    kMetaMagic_MBIN = 0x4D42494E,
    kMetaMagic_Enc2a = 0xFB4A1764,
    kMetaMagic_Enc2b = 0xEB794091,
    kMetaMagic_Enc2c = 0x64AFDEFB,
    kMetaMagic_MTRE = 0x4D545245,
    kMetaMagic_Enc3 = 0x64AFDEAA,
    kMetaMagic_MCOM = 0x4D434F4D,
    kMetaMagic_Enc3Word = 0x64AFDEBB,
    kMetaMagic_MSV4 = 0x4D535634,
    kMetaMagic_MSV5 = 0x4D535635,
};

inline constexpr int32_t kMetaStreamMaxVersionRecords = 1000;
inline constexpr uint64_t kMetaStreamCompressThreshold = 0x8000;
inline constexpr uint32_t kMetaStreamContainerChunkSize = 0x10000;
inline constexpr uint64_t kMetaStreamPageSize = 0x40000;
inline constexpr uint32_t kMetaStreamSizeCompressedBit = 0x80000000u;
// What Close answers when the finished image could not be written whole.
inline constexpr uint64_t kMetaStreamCloseFailed = ~0ull;

// One type's entry in a stream header: the type's symbol and the CRC of its serialised layout.
struct MetaVersionInfo
{
    uint64_t mTypeSymbolCrc = 0;
    uint32_t mVersionCrc = 0;
};
META_DESCRIBED(MetaVersionInfo);

struct MetaStreamParams
{
    bool mbCompress = false;
};

struct MetaStreamSectionInfo
{
    MetaStreamSectionInfo();
    ~MetaStreamSectionInfo();
    MetaStreamSectionInfo(const MetaStreamSectionInfo&) = delete;
    MetaStreamSectionInfo& operator=(const MetaStreamSectionInfo&) = delete;

    uint64_t GetLogicalPos() const { return mStreamPosition + mBufferPos - mBufferEnd; }
    // Moves the fetch position back to the logical one and forgets the buffered bytes.
    void DropReadBuffer()
    {
        mStreamPosition = GetLogicalPos();
        mBufferPos = mBufferEnd = 0;
    }

    Ptr<DataStream> mpStream;
    uint64_t mStreamOffset = 0;
    uint64_t mStreamSize = 0;
    uint64_t mStreamPosition = 0;
    uint64_t mStoredSize = 0;
    std::vector<int32_t> mBlockStack;
    bool mbEnabled = true;
    bool mbCompressed = false;
    uint32_t mBufferPos = 0;
    uint32_t mBufferEnd = 0;
    uint8_t mBuffer[512];
};

struct MetaStreamContext
{
    MetaStreamSectionInfo mSection[eMetaSection_Count];
    std::vector<MetaVersionInfo> mVersionInfo;
    bool mbCompress = false;
    MetaStreamSection mCurrentSection = eMetaSection_Header;
    // A section or a copy into the target failed while writing.
    bool mbWriteFailed = false;
};

struct MetaStreamMessage
{
    int32_t mbWarning = 0;
    String mText;
};

// Asked about a stored member that has no place in the running type; true when it consumed it.
using MetaStreamCallbackFn = bool (*)(class MetaStream* pStream, const void* pArgument, void* pUserData);

struct MetaStreamCallback
{
    MetaStreamCallbackFn mpFunction = nullptr;
    void* mpUserData = nullptr;
};

class MetaStream
{
public:
    MetaStream();
    explicit MetaStream(Blowfish* pCipher);
    MetaStream(const MetaStream&) = delete;
    MetaStream& operator=(const MetaStream&) = delete;

    virtual ~MetaStream();
    virtual int32_t GetStreamType();
    // Opens a resource at the concrete location that holds it (read: its stream; write: a new
    // resource there) and attaches to it. The address must be concrete: a name under a folder,
    // archive or bundle; locator and logical addresses are resolved by the resource system first.
    virtual bool Open(const ResourceAddress& address, MetaStreamMode mode, const MetaStreamParams* pParams);
    virtual bool Attach(const Ptr<DataStream>& stream, MetaStreamMode mode, const MetaStreamParams* pParams);
    virtual bool OpenForWrite(const ResourceAddress* pAddress, const MetaStreamParams* pParams);
    virtual uint64_t Close();
    virtual void CloseAndGetStream(Ptr<DataStream>& out);
    virtual const Symbol& GetName();
    virtual const MetaVersionInfo* GetStreamVersion(const MetaClassDescription* pDescription);
    virtual const MetaVersionInfo* GetStreamVersion(uint64_t typeSymbolCrc);
    virtual uint32_t ReadData(void* pDst, uint32_t n);
    // The next n bytes of a read, where the stream holds them in memory: moves past them and
    // answers where they are (valid while the stream is attached). Null, with nothing moved,
    // when they are not all there or not in memory; ReadData then copies them.
    const uint8_t* ReadInPlace(uint32_t n);
    virtual uint32_t WriteData(const void* pSrc, uint32_t n);
    virtual Ptr<DataStream> ReadDataStream(uint64_t n);
    virtual bool BeginAsyncSection();
    virtual void EndAsyncSection();
    virtual bool HasAsyncSection();
    virtual bool BeginDebugSection();
    virtual void EndDebugSection();
    virtual bool HasDebugSection();
    virtual uint64_t GetSize();
    virtual uint64_t GetPos();
    virtual uint64_t SetPos(uint64_t pos);
    virtual void Advance(int32_t n);
    virtual void BeginBlock();
    virtual void EndBlock();
    virtual void SkipToEndOfBlock();
    virtual int32_t BeginTypedBlock(void* pObj, MetaClassDescription* pType, MetaMemberDescription* pMember);
    virtual void BeginObject(const char* name, int32_t extra);
    virtual void BeginObject(const Symbol& name, int32_t extra);
    virtual void EndTypedBlock(void* pObj, MetaClassDescription* pType, MetaMemberDescription* pMember);
    virtual void EndObject(const char* name);
    virtual void EndObject(const Symbol& name);
    virtual int32_t BeginAnonObject(int32_t extra);
    virtual void EndAnonObject(int32_t id);
    virtual void SetObjectAsArrayType();
    virtual void AddVersionInfo(const SerializedVersionInfo* pInfo);
    virtual void SerializeFloat(float* p);
    virtual void SerializeDouble(double* p);
    virtual void SerializeInt(int32_t* p);
    virtual void SerializeUInt(uint32_t* p);
    virtual void SerializeInt8(int8_t* p);
    virtual void SerializeUInt8(uint8_t* p);
    virtual void SerializeInt16(int16_t* p);
    virtual void SerializeUInt16(uint16_t* p);
    virtual void SerializeInt32(int32_t* p);
    virtual void SerializeUInt32(uint32_t* p);
    virtual void SerializeInt64(int64_t* p);
    virtual void SerializeUInt64(uint64_t* p);
    virtual void SerializeString(String* p);
    virtual void SerializeSymbol(Symbol* p);
    virtual void SerializeBool(bool* p);
    virtual void SerializeBytes(void* p, uint32_t n);

    void PushSerializeCallback(MetaStreamCallbackFn fn, void* pUserData);
    void PopSerializeCallback();
    bool InvokeSerializeCallback(const void* pArgument);
    void AddMessage(int32_t isWarning, const String& text);
    // True when the list held an error; the list is emptied.
    bool ReportMessages();
    bool BeginEmbeddedStream();
    void EndEmbeddedStream();
    // Reading a stream whose beginning arrives first; *pNeeded is set to the bytes still
    // missing from the head (0 once the sections are laid out). A refused header whose
    // sections reach past the complete stream also leaves *pNeeded above 0: a file cut short.
    bool AttachSplit(const Ptr<DataStream>& head, const Ptr<DataStream>& complete, uint64_t* pNeeded);
    uint64_t GetSizeBeforeAsyncSection();
    void DropDebugSection();

    MetaStreamMode GetMode() const { return mMode; }
    bool IsRead() const { return mMode == eMetaStreamMode_Read; }
    bool IsWrite() const { return mMode == eMetaStreamMode_Write; }
    uint32_t GetFlags() const { return mFlags; }
    void SetFlags(uint32_t flags) { mFlags |= flags; }
    void ClearFlags(uint32_t flags) { mFlags &= ~flags; }
    const std::vector<MetaStreamMessage>& GetMessages() const { return mMessages; }
    // The report composed by the last ReportMessages that had messages.
    const String& GetLastReport() const { return mLastReport; }
    // The first error of the last report (the text after "ERROR: "), or empty.
    String GetLastReportFirstError() const;
    int32_t GetContextCount() const { return static_cast<int32_t>(mContexts.size()); }
    MetaStreamContext* GetTopContext() { return mContexts.empty() ? nullptr : mContexts.back(); }

    int32_t mStreamVersion = 0;
    const ResourceAddress* mpAddress;
    std::vector<MetaStreamContext*> mContexts;
    Ptr<DataStream> mpTarget;
    MetaStreamMode mMode = eMetaStreamMode_Closed;
    Blowfish* mpCipher = nullptr;
    uint32_t mFlags = 0;
    std::vector<MetaStreamCallback> mCallbacks;
    std::vector<MetaStreamMessage> mMessages;
    int32_t mReadPriority = 1;
    float mReadTime = 0.0f;
    uint32_t mReadFlags = 0;

protected:
    MetaStreamSectionInfo* CurrentSection();
    bool SwitchToSection(MetaStreamContext* pContext, MetaStreamSection section);
    // The debug and async sections are entered only from the main one and left back to it.
    bool BeginSideSection(MetaStreamSection section);
    void EndSideSection(MetaStreamSection section);
    bool HasSideSection(MetaStreamSection section);
    bool ReadHeader(MetaStreamContext* pContext, const Ptr<DataStream>& stream, uint64_t expectedTotal,
                    uint64_t* pNeeded);
    bool LayOutSections(MetaStreamContext* pContext, const Ptr<DataStream>& base, bool keepDebug, bool windows);
    bool FinishContext(MetaStreamContext* pContext);
    void DestroyContexts();
    // Nested streams still open when the stream closes are dropped.
    void DiscardNestedContexts();
    void ReleaseCipher();

    String mLastReport;
};

// Compressed sections are container streams: DataStream_Container reads and writes them unless
// another pair is put in its place (tests do). Without a writer sections are stored plain;
// without a reader a compressed section cannot be opened.
struct MetaStreamContainerHooks
{
    // A stream presenting the raw bytes of the container held in source, or null.
    Ptr<DataStream> (*Open)(const Ptr<DataStream>& source) = nullptr;
    // Writes the container of source into dest; returns the bytes written, 0 on failure.
    uint64_t (*Write)(const Ptr<DataStream>& dest, const Ptr<DataStream>& source, uint32_t chunkSize) = nullptr;
};
void SetMetaStreamContainerHooks(const MetaStreamContainerHooks& hooks);
const MetaStreamContainerHooks& GetMetaStreamContainerHooks();
