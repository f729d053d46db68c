#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/CriticalSection.h"
#include "streams/DataStream.h"

class ContainerCacheEntry;
struct ContainerChunk;

// Container stream magics, packed with the first character most significant (so a file starts
// with the characters in reverse order).
inline constexpr uint32_t kContainerMagicPlain = 0x4B52434E;      // "KRCN"
inline constexpr uint32_t kContainerMagicCompressed = 0x4B52435A; // "KRCZ"
inline constexpr uint32_t kContainerMagicEncrypted = 0x4B524345;  // "KRCE"
inline constexpr uint32_t kContainerMaxChunkSize = 0xFFFFF;
inline constexpr uint32_t kContainerMaxChunkCount = 0xFFFFF;
inline constexpr uint32_t kContainerDefaultChunkSize = 0x10000;

// The disk cache that copies container sources into cache files. Not built yet: with no hooks
// installed, caching to disk is never accepted.
struct ContainerDiskCacheHooks
{
    bool (*mpRegister)(class DataStreamContainerImpl* impl, const Ptr<DataStream>& source, const Symbol& name,
                       int32_t mode) = nullptr;
    void (*mpUnregister)(DataStreamContainerImpl* impl) = nullptr;
    bool (*mpIsPending)(DataStreamContainerImpl* impl) = nullptr;
    void (*mpMakeSynchronous)(DataStreamContainerImpl* impl) = nullptr;
};
void SetContainerDiskCacheHooks(const ContainerDiskCacheHooks& hooks);

// One opened container, shared by every container stream that windows it and by the cache
// entries holding its chunks.
class DataStreamContainerImpl
{
public:
    DATA_STREAM_POOLED("DataStreamContainerImpl")

    DataStreamContainerImpl(const Ptr<DataStream>& source, uint64_t baseOffset, uint32_t chunkSize, bool encrypted);
    ~DataStreamContainerImpl();

    void AddRef() { mRefCount.fetch_add(1); }
    void Release();

    uint32_t GetChunkCount() const { return mChunkSize ? uint32_t(mChunkOffsets.size() - 1) : 0; }
    uint64_t GetPayloadSize() const;
    Ptr<DataStream> GetCurrentSource();
    // Takes over the current source's device kind and sort key base.
    void RefreshSourceInfo();

    // Reads size bytes of payload at position into buffer; adds to completed. A reader on a job
    // worker passes it, so that its waits for the source give its queue slot away.
    bool ReadPayload(void* buffer, uint64_t position, uint32_t size, uint32_t& completed, JobThread* waitContext);
    // Inflates chunk i (deciphering first when enciphered) into dest, exactly chunk-size bytes.
    bool FetchChunk(uint32_t index, void* dest, JobThread* waitContext);

    std::shared_ptr<ContainerChunk> LookupChunk(uint32_t index);
    // A chunk missing from the cache: inflated by one reader, shared with readers asking meanwhile.
    std::shared_ptr<ContainerChunk> FetchShared(uint32_t index, JobThread* waitContext);
    std::shared_ptr<ContainerChunk> InstallChunk(uint32_t index, std::shared_ptr<ContainerChunk> chunk);
    // The last stream on this container is gone: cached chunks lose their owner.
    void ReleaseCachedChunks();

    bool StartCaching(int32_t mode);
    bool StopCaching();

    std::atomic<int32_t> mRefCount{0};
    Ptr<DataStream> mpSource;
    Ptr<DataStream> mpCurrentSource;
    int32_t mDeviceKind = -1;
    uint64_t mSortKeyBase = 0;
    uint64_t mBaseOffset;
    uint32_t mChunkSize;
    std::vector<uint64_t> mChunkOffsets;
    bool mbEncrypted;
    uint64_t mPlainPayloadSize = 0;
    std::atomic<int32_t> mStreamCount{0};
    int32_t mCacheState = -1;
    std::vector<ContainerCacheEntry*> mChunkCache;
    std::vector<uint8_t> mChunkFetching; // 1 while a reader inflates the chunk; under mLock
    CriticalSection mLock;

    // Chunks inflated so far; lets tests and tools see cache behaviour.
    std::atomic<uint64_t> mInflateCount{0};
};

// A window (offset, size; size 0 = to the end) on the payload of a container. Read-only: a
// container is read through Read and never written.
class DataStream_Container : public DataStream
{
public:
    DATA_STREAM_POOLED("DataStream_Container")

    DataStream_Container(const ResourceAddress& name, DataStreamContainerImpl* impl, uint64_t offset, uint64_t size);
    ~DataStream_Container() override;

    using DataStream::Copy;
    using DataStream::GetSubStream;

    bool Read(DataStreamOp& op) override;
    // The plain form's request goes to the source's AsyncRead; a chunked read is a job that reads
    // and inflates its chunks on a worker. The job's output record is its copy of the request,
    // with a buffer of its own when the request had none.
    JobHandle AsyncRead(const DataStreamOp& op) override;
    bool DoRead(DataStreamOp& op) override;
    bool DoWrite(DataStreamOp& op) override;
    void GetInfo(DataStreamInfo& info, uint32_t mask) override;
    Ptr<DataStream> GetSubStream(const DataStreamRange& range) override;

    // Reads the container header at offset 0 of the source (a window on the stored container)
    // and returns a stream on the whole payload; null when the source holds no valid container.
    // payloadSize receives the plain form's payload size or the chunked form's stored size.
    static Ptr<DataStream> Open(const Ptr<DataStream>& source, uint64_t* payloadSize = nullptr);
    // Writes the whole source as a container at the start of destination; returns its size, 0
    // on failure. With neither flag the plain form is written. Chunks are always stored
    // deflated (an incompressible chunk comes out a little larger than it went in).
    static uint64_t WriteContainer(const Ptr<DataStream>& destination, const Ptr<DataStream>& source, uint32_t chunkSize,
                                   bool compress, bool encipher);

    // Queries on any stream; a stream that is not a container answers as bracketed.
    static uint64_t GetStoredSize(const Ptr<DataStream>& stream, uint64_t offset, uint64_t size); // [size]
    static bool IsCompressed(const Ptr<DataStream>& stream);                                      // [false]
    static bool IsEncrypted(const Ptr<DataStream>& stream);                                       // [false]
    static bool StartCaching(const Ptr<DataStream>& stream, int32_t mode);                        // [false]
    static bool StopCaching(const Ptr<DataStream>& stream);                                       // [false]
    static bool IsCaching(const Ptr<DataStream>& stream);                                         // [false]
    static bool MakeCachingSynchronous(const Ptr<DataStream>& stream);                            // [false]
    static DataStreamContainerImpl* GetImpl(const Ptr<DataStream>& stream);

    DataStreamContainerImpl* mpImpl;
    uint64_t mOffset;
    uint64_t mSize;
};

// Puts the container reader and writer back as MetaStream's section containers (chunk size as
// asked, compressed, not enciphered). They are its default; this undoes a replacement.
void RegisterContainerStreamHooks();

// The state every container stream shares, beyond the chunk cache.
namespace ContainerStream
{
// Engine shutdown: the disk cache's hooks are dropped and the MetaStream's section containers
// are this reader and writer again, so nothing of the ended life is reached from a stream.
void Shutdown();
} // namespace ContainerStream

// The process-wide least-recently-used cache of inflated chunks that partial reads go through.
namespace ContainerCache
{
inline constexpr int32_t kDefaultEntryCount = 50;
// Engine initialise; also made on first use with the default size.
void Create(int32_t entryCount = kDefaultEntryCount);
// Engine shutdown: every entry leaves its container and is freed.
void Destroy();
int32_t GetEntryCount();
} // namespace ContainerCache
