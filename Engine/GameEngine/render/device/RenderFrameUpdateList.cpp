#include "render/device/RenderFrameUpdateList.h"

#include "core/Thread.h"
#include "render/device/R3RenderResource.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <new>
#include <thread>
#include <type_traits>

#include "core/JobScheduler.h"
#include "core/LinearHeap.h"
#include "platform/DeviceAllocation.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/R3Texture.h"
#include "render/device/R3VertexBuffer.h"
#include "script/JobCallbackQueues.h"

namespace
{
struct ParameterWrite final : RenderFrameUpdateList::Upload
{
    ParameterWrite() { mUploadKind = Kind::eParameterWrite; }
    R3EffectParameterBuffer* mpBuffer = nullptr;
    void* mpStaging = nullptr;
    int32_t mOffset = 0;
    int32_t mSize = 0;
    int32_t Run(int32_t[2]) override
    {
        mpBuffer->Write(mOffset, mSize, mpStaging);
        return RenderFrameUpdateList::eApply_Done;
    }
};

struct VertexData final : RenderFrameUpdateList::Upload
{
    VertexData() { mUploadKind = Kind::eVertexData; }
    R3VertexBuffer* mpBuffer = nullptr;
    R3VertexArray* mpArray = nullptr;
    void* mpStaging = nullptr;
    int32_t mCount = 0;
    int32_t mVertexSize = 0;
    int32_t mUsage = 0;
    int32_t mUsed = 0;
    int32_t Run(int32_t needed[2]) override
    {
        R3VertexBuffer& b = *mpBuffer;
        const size_t bytes = static_cast<size_t>(mUsed) * static_cast<size_t>(mVertexSize);
        if (b.mpD3DBuffer && b.mNumVerts >= mCount && b.mVertSize == mVertexSize && b.mUsage == mUsage)
        {
            if (!b.Lock(false))
                return RenderFrameUpdateList::eApply_OutOfMemory;
            if (b.GetLockedData())
                std::memcpy(b.GetLockedData(), mpStaging, bytes);
            b.Unlock();
            return RenderFrameUpdateList::eApply_Done;
        }
        if (b.mNumVerts > 0 && mpArray)
            mpArray->DropProgramData();
        if (b.Create(mCount, mVertexSize, mUsage, mpStaging))
            return RenderFrameUpdateList::eApply_Done;
        needed[1] += static_cast<int32_t>(std::min<uint64_t>(TakeDeviceAllocationFailures(), INT32_MAX / 2));
        return RenderFrameUpdateList::eApply_OutOfMemory;
    }
};

struct IndexData final : RenderFrameUpdateList::Upload
{
    IndexData() { mUploadKind = Kind::eIndexData; }
    R3IndexBuffer* mpBuffer = nullptr;
    R3VertexArray* mpArray = nullptr;
    void* mpStaging = nullptr;
    int32_t mCount = 0;
    int32_t mUsage = 0;
    int32_t Run(int32_t needed[2]) override
    {
        R3IndexBuffer& b = *mpBuffer;
        if (b.mpD3DBuffer && b.mNumIndicies >= mCount && b.mFormat == 101 && b.mUsage == mUsage)
        {
            if (!b.Lock())
                return RenderFrameUpdateList::eApply_OutOfMemory;
            for (int32_t i = 0; i < mCount; ++i)
                b.SetIndex(i, static_cast<const uint16_t*>(mpStaging)[i]);
            b.Unlock();
            return RenderFrameUpdateList::eApply_Done;
        }
        if (b.mNumIndicies > 0 && mpArray)
            mpArray->DropProgramData();
        if (b.Create(mCount, 101, mUsage, mpStaging))
            return RenderFrameUpdateList::eApply_Done;
        needed[1] += static_cast<int32_t>(std::min<uint64_t>(TakeDeviceAllocationFailures(), INT32_MAX / 2));
        return RenderFrameUpdateList::eApply_OutOfMemory;
    }
};

template <class T>
struct BufferUpload final : RenderFrameUpdateList::Upload
{
    BufferUpload()
    {
        mUploadKind = std::is_same_v<T, R3VertexBuffer> ? Kind::eVertexBufferUpload : Kind::eIndexBufferUpload;
    }
    T* mpBuffer = nullptr;
    int32_t Run(int32_t needed[2]) override
    {
        // A buffer drawn again before the render thread reached its first upload is recorded
        // twice (in one frame or in the frames queued behind it): the first node took the copy
        // to the device, so there is nothing left to do here. Failing would resend the frame
        // until it is dropped.
        if (!mpBuffer->HasCPUData() && mpBuffer->mpD3DBuffer)
            return RenderFrameUpdateList::eApply_Done;
        if (mpBuffer->Upload())
            return RenderFrameUpdateList::eApply_Done;
        // Ask for what the device refused (at least 64 KB).
        needed[1] += static_cast<int32_t>(std::clamp<uint64_t>(TakeDeviceAllocationFailures(), 64 * 1024, INT32_MAX / 2));
        return RenderFrameUpdateList::eApply_OutOfMemory;
    }
};

inline void CpuPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

template <class T>
T* MakeNode(LinearHeap* heap)
{
    void* memory = heap ? heap->Allocate(sizeof(T), alignof(T)) : nullptr;
    return memory ? new (memory) T() : nullptr;
}
} // namespace

void* RenderFrameUpdateList::RecordParameterWrite(R3EffectParameterBuffer* buffer, int32_t offset, int32_t size,
                                                  int32_t category)
{
    auto* node = MakeNode<ParameterWrite>(mpHeap);
    void* staging = node && size > 0 ? mpHeap->Allocate(static_cast<size_t>(size), 16) : nullptr;
    if (!staging || !buffer)
        return nullptr;
    node->mpBuffer = buffer;
    node->mpResource = buffer;
    node->mpStaging = staging;
    node->mOffset = offset;
    node->mSize = size;
    mStagedBytes += size;
    if (category >= 0 && category < kParameterCategories)
        mParameterBytes[category] += size;
    AddUpload(node);
    return staging;
}

void* RenderFrameUpdateList::ReserveParameterCopy(R3EffectParameterBuffer* owner, int32_t byteOffset, int32_t byteSize,
                                                  int32_t id)
{
    if (!owner || byteOffset < 0 || byteSize <= 0)
        return nullptr;
    return RecordParameterWrite(owner, byteOffset, byteSize, id);
}

void* RenderFrameUpdateList::RecordVertexData(R3VertexBuffer* buffer, R3VertexArray* array, int32_t count,
                                              int32_t vertexSize, int32_t usage, int32_t used)
{
    if (!buffer)
        return nullptr;
    if (count == 0)
        count = buffer->mNumVerts;
    if (vertexSize == 0)
        vertexSize = buffer->mVertSize;
    const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(vertexSize);
    auto* node = MakeNode<VertexData>(mpHeap);
    void* staging = node && bytes ? mpHeap->Allocate(bytes, 16) : nullptr;
    if (!staging)
        return nullptr;
    node->mpBuffer = buffer;
    node->mpArray = array;
    node->mpResource = buffer;
    node->mpOtherResource = array;
    node->mpStaging = staging;
    node->mCount = count;
    node->mVertexSize = vertexSize;
    node->mUsage = usage;
    node->mUsed = used >= 0 && used < count ? used : count;
    mStagedBytes += static_cast<int64_t>(bytes);
    AddUpload(node);
    return staging;
}

void* RenderFrameUpdateList::RecordIndexData(R3IndexBuffer* buffer, R3VertexArray* array, int32_t count, int32_t usage)
{
    if (!buffer)
        return nullptr;
    if (count == 0)
        count = buffer->mNumIndicies;
    const size_t bytes = static_cast<size_t>(count) * 2;
    auto* node = MakeNode<IndexData>(mpHeap);
    void* staging = node && bytes ? mpHeap->Allocate(bytes, 16) : nullptr;
    if (!staging)
        return nullptr;
    node->mpBuffer = buffer;
    node->mpArray = array;
    node->mpResource = buffer;
    node->mpOtherResource = array;
    node->mpStaging = staging;
    node->mCount = count;
    node->mUsage = usage;
    mStagedBytes += static_cast<int64_t>(bytes);
    AddUpload(node);
    return staging;
}

void RenderFrameUpdateList::RecordVertexBufferUpload(R3VertexBuffer* buffer)
{
    if (!buffer || !buffer->HasCPUData())
        return;
    if (auto* node = MakeNode<BufferUpload<R3VertexBuffer>>(mpHeap))
    {
        node->mpBuffer = buffer;
        node->mpResource = buffer;
        AddUpload(node);
    }
}

void RenderFrameUpdateList::RecordIndexBufferUpload(R3IndexBuffer* buffer)
{
    if (!buffer || !buffer->HasCPUData())
        return;
    if (auto* node = MakeNode<BufferUpload<R3IndexBuffer>>(mpHeap))
    {
        node->mpBuffer = buffer;
        node->mpResource = buffer;
        AddUpload(node);
    }
}

void RenderFrameUpdateList::AddUpload(Upload* upload)
{
    if (!upload)
        return;
    upload->mpNext = nullptr;
    if (mpLast)
        mpLast->mpNext = upload;
    else
        mpFirst = upload;
    mpLast = upload;
    ++mUploadCount;
    ++mListChanges;
    R3RenderResource::SetLastUsedFrame(upload->mpResource, static_cast<uint32_t>(mFrameNumber));
}

void RenderFrameUpdateList::UseResource(R3RenderResource* resource)
{
    R3RenderResource::SetLastUsedFrame(resource, static_cast<uint32_t>(mFrameNumber));
}

namespace
{
struct TextureUse final : RenderFrameUpdateList::Upload
{
    TextureUse() { mUploadKind = Kind::eTextureUse; }
    R3Texture* mpTexture = nullptr;
    int32_t mKind = 0;
    float mValue = 0.0f;
    bool mbIssued = false;
    int32_t Run(int32_t[2]) override
    {
        if (!mpTexture)
            return RenderFrameUpdateList::eApply_Done; // a use without texture is dropped
        R3Texture& t = *mpTexture;
        bool ok = true;
        switch (mKind)
        {
        case 0:
            ok = t.RequestOptionalMipLevel(mValue);
            break;
        case 1:
            t.MarkUsedThisFrame();
            ok = t.RequestMipLevel(mValue);
            break;
        case 2:
            // Everything must be there before the frame draws with it: the issued-use wait
            // holds the frame back until the reads are done.
            t.MarkUsedThisFrame();
            ok = t.RequestAllSurfaces();
            break;
        default:
            return RenderFrameUpdateList::eApply_OutOfMemory; // no such use: the frame gives up
        }
        if (!ok)
            return RenderFrameUpdateList::eApply_OutOfMemory;
        mbIssued = true;
        return RenderFrameUpdateList::eApply_Done;
    }
};

// A gradient the render thread makes in a texture: the device is the render thread's while
// the frame is built.
struct GradientCreation final : RenderFrameUpdateList::Upload
{
    GradientCreation() { mUploadKind = Kind::eGradient; }
    R3Texture* mpTexture = nullptr;
    Color mFrom;
    Color mTo;
    int32_t mSteps = 0;
    int32_t Run(int32_t[2]) override
    {
        mpTexture->CreateGradient(mFrom, mTo, mSteps);
        return RenderFrameUpdateList::eApply_Done;
    }
};

// Build jobs the frame's draws wait for (effect programs).
struct EffectJob final : RenderFrameUpdateList::Upload
{
    EffectJob() { mUploadKind = Kind::eEffectJob; }
    JobHandle mJob;
    EffectJob* mpNextJob = nullptr;
    int32_t Run(int32_t[2]) override
    {
        if (!JobScheduler::IsDone(mJob))
        {
            if (!mbBlocking)
                return RenderFrameUpdateList::eApply_NotReady;
            JobScheduler::Get()->Wait(mJob);
        }
        return RenderFrameUpdateList::eApply_Done;
    }
    bool mbBlocking = false;
};
} // namespace

void RenderFrameUpdateList::RecordTextureUse(R3Texture* texture, int32_t kind, float value)
{
    // Only a texture that still streams has anything to ask for.
    if (!texture || !mpHeap || !texture->HasStreamData())
        return;
    void* memory = mpHeap->Allocate(sizeof(TextureUse), alignof(TextureUse));
    if (!memory)
        return;
    auto* use = new (memory) TextureUse();
    use->mpTexture = texture;
    use->mpResource = texture;
    use->mKind = kind;
    use->mValue = value;
    UseResource(texture);
    AddUpload(use);
}

void RenderFrameUpdateList::RemoveTextureUses(R3Texture* texture)
{
    // Uses not yet issued only: an issued one is finished with the frame.
    if (!texture)
        return;
    RemoveUploadsIf([texture](const Upload& upload) {
        return upload.mUploadKind == Upload::Kind::eTextureUse && !upload.mbDone &&
               static_cast<const TextureUse&>(upload).mpTexture == texture;
    });
}

void RenderFrameUpdateList::RecordGradient(R3Texture* texture, const Color& from, const Color& to, int32_t steps)
{
    auto* node = texture ? MakeNode<GradientCreation>(mpHeap) : nullptr;
    if (!node)
        return;
    node->mpTexture = texture;
    node->mpResource = texture;
    node->mFrom = from;
    node->mTo = to;
    node->mSteps = steps;
    AddUpload(node);
}

void RenderFrameUpdateList::AddEffectJob(const JobHandle& job)
{
    if (job.GetCount() == 0)
        return;
    // Every draw of a program asks; the frame waits for each job once.
    for (auto* known = static_cast<EffectJob*>(mpEffectJobs); known; known = known->mpNextJob)
        if (known->mJob == job)
            return;
    auto* node = MakeNode<EffectJob>(mpHeap);
    if (!node)
        return;
    node->mJob = job;
    node->mpNextJob = static_cast<EffectJob*>(mpEffectJobs);
    mpEffectJobs = node;
    AddUpload(node);
    mbHasEffectJobs = true;
}

void RenderFrameUpdateList::FinishTextureUses(int32_t frameNumber)
{
    (void)frameNumber;
    // One stream frame per applied list: uses of this frame count against it.
    if (mbApplied)
        R3Texture::AdvanceStreamFrame();
    mbApplied = false;
    for (Upload* upload = mpFirst; upload; upload = upload->mpNext)
    {
        if (upload->mUploadKind != Upload::Kind::eTextureUse)
            continue;
        auto* use = static_cast<TextureUse*>(upload);
        if (!use->mbIssued)
            continue;
        use->mbIssued = false;
        if (use->mKind == 2)
            use->mpTexture->WaitForPendingRead();
        else
            use->mpTexture->ContinueStreaming();
    }
}

int32_t RenderFrameUpdateList::WaitForIssuedUses(int32_t mode)
{
    // Only a read in flight can bring a missing device texture or its data: a texture without one
    // and without a read would hold the frame back for ever.
    const auto pending = [](const TextureUse* use) {
        return use->mbIssued && use->mpTexture && use->mpTexture->HasPendingRead();
    };
    const auto start = std::chrono::steady_clock::now();
    for (Upload* upload = mpFirst; upload; upload = upload->mpNext)
    {
        if (upload->mUploadKind != Upload::Kind::eTextureUse)
            continue;
        auto* use = static_cast<TextureUse*>(upload);
        if (!pending(use))
            continue;
        if (mode != eMode_Wait)
            return eApply_NotReady;
        // Escalates from processor pauses to yields, to zero sleeps, to 1 ms sleeps; each round
        // lets the finished reads complete on this thread.
        for (int32_t round = 0; pending(use); ++round)
        {
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > kIssuedUseWaitSeconds)
                return eApply_OutOfMemory;
            if (round < 1000)
                CpuPause();
            else if (round < 1010)
                std::this_thread::yield();
            else
                Thread::Sleep(round < 1020 ? 0 : 1);
            if (JobCallbackQueues* queues = JobCallbackQueues::Get())
                queues->RunCallbacks(1);
        }
    }
    return eApply_Done;
}

int32_t RenderFrameUpdateList::Process(int32_t neededBytes[2], int32_t mode)
{
    using Kind = Upload::Kind;
    // The fixed order of the steps; the issued-use wait sits between the effect jobs and the
    // buffer uploads.
    static constexpr Kind kSteps[] = {Kind::eTextureUse,    Kind::eEffectJob,        Kind::eOther /* issued wait */,
                                      Kind::eVertexBufferUpload, Kind::eIndexBufferUpload, Kind::eGradient,
                                      Kind::eParameterWrite, Kind::eVertexData,      Kind::eIndexData,
                                      Kind::eOther};
    mbApplied = true;
    // Where each kind's uploads still to run lie in the list, looked over once past the wait (a
    // frame that is not ready returns before): while no upload comes or goes, a step walks only
    // from the first of its kind to the last (a frame holds hundreds of uploads, and six steps).
    constexpr size_t kKinds = static_cast<size_t>(Kind::eOther) + 1;
    struct Span
    {
        Upload* mpFirst = nullptr;
        Upload* mpLast = nullptr;
    } spans[kKinds];
    bool spansKnown = false;
    uint32_t looked = 0;
    size_t firstStep = 0;
    Upload* resumeAt = nullptr;
    if (mResumeStep >= 0 && mResumeChanges == mListChanges)
    {
        firstStep = static_cast<size_t>(mResumeStep);
        resumeAt = mpResumeAt;
    }
    mResumeStep = -1;
    mpResumeAt = nullptr;
    for (size_t step = firstStep; step < std::size(kSteps); ++step)
    {
        if (step == 2)
        {
            if (const int32_t waited = WaitForIssuedUses(mode); waited != eApply_Done)
            {
                if (waited == eApply_NotReady)
                {
                    mResumeStep = 2;
                    mResumeChanges = mListChanges;
                }
                return waited;
            }
            looked = mListChanges;
            for (Upload* upload = mpFirst; upload; upload = upload->mpNext)
                if (!upload->mbDone)
                {
                    const auto kind = static_cast<size_t>(upload->mUploadKind);
                    if (kind < kKinds)
                    {
                        if (!spans[kind].mpFirst)
                            spans[kind].mpFirst = upload;
                        spans[kind].mpLast = upload;
                    }
                }
            spansKnown = true;
            continue;
        }
        // A try that stopped in this step left everything before its upload done.
        Upload* begin = step == firstStep && resumeAt ? resumeAt : mpFirst;
        const Upload* end = nullptr;
        const bool spanned = spansKnown && mListChanges == looked;
        if (spanned)
        {
            const Span& span = spans[static_cast<size_t>(kSteps[step])];
            if (!span.mpFirst)
                continue;
            begin = span.mpFirst;
            end = span.mpLast;
        }
        for (Upload* upload = begin; upload; upload = upload->mpNext)
        {
            // Past the last of the kind nothing is left for the step, unless the list changed.
            if (upload->mbDone || upload->mUploadKind != kSteps[step])
            {
                if (upload == end && mListChanges == looked)
                    break;
                continue;
            }
            if (upload->mUploadKind == Kind::eEffectJob)
                static_cast<EffectJob*>(upload)->mbBlocking = mode == eMode_Wait;
            int32_t result = upload->Run(neededBytes);
            // Uploads of other kinds may answer not ready: a waiting frame polls them, bounded
            // so a stuck one cannot hang the render thread (about two seconds).
            for (int32_t tries = 0; result == eApply_NotReady && mode == eMode_Wait && tries < 2000; ++tries)
            {
                Thread::Sleep(1);
                result = upload->Run(neededBytes);
            }
            if (result == eApply_OutOfMemory)
                return eApply_OutOfMemory;
            if (result == eApply_NotReady)
            {
                if (step < 2)
                {
                    mResumeStep = static_cast<int32_t>(step);
                    mpResumeAt = upload;
                    mResumeChanges = mListChanges;
                }
                return eApply_NotReady;
            }
            upload->mbDone = true;
            if (upload == end && mListChanges == looked)
                break;
        }
    }
    return eApply_Done;
}

void RenderFrameUpdateList::Finish()
{
    // Nodes live in the frame heap: their handles go before the heap is reset.
    for (Upload* upload = mpFirst; upload;)
    {
        Upload* next = upload->mpNext; // a destroyed node's fields are gone
        upload->~Upload();
        upload = next;
    }
    mbHasEffectJobs = false;
    mpEffectJobs = nullptr;
    mpFirst = mpLast = nullptr;
    mUploadCount = 0;
    mResumeStep = -1;
    mpResumeAt = nullptr;
}

void RenderFrameUpdateList::RemoveResource(R3RenderResource* resource)
{
    if (!resource)
        return; // nodes without a resource (effect jobs) belong to no resource
    RemoveUploadsIf([resource](const Upload& upload) {
        return upload.mpResource == resource || upload.mpOtherResource == resource;
    });
}
