#pragma once
// A frame's resource work: the uploads the render thread carries out before it draws the
// frame, and the render resources the frame uses (stamped with its number so they outlive it).
#include <cstdint>

#include "core/Color.h"
#include "core/Job.h"

class LinearHeap;
class R3EffectParameterBuffer;
class R3IndexBuffer;
class R3RenderResource;
class R3Texture;
class R3VertexArray;
class R3VertexBuffer;

class RenderFrameUpdateList
{
public:
    enum ApplyResult : int32_t
    {
        eApply_OutOfMemory = -1,
        eApply_Done = 0,
        eApply_NotReady = 1,
    };
    // Mode 0: a resource that is not ready postpones the frame; mode 1 waits for it.
    enum ApplyMode : int32_t
    {
        eMode_Postpone = 0,
        eMode_Wait = 1,
    };

    // One piece of device work, made in the frame heap. Run answers an ApplyResult; out of
    // memory it reports the bytes it lacked (general, render).
    struct Upload
    {
        virtual ~Upload() = default;
        virtual int32_t Run(int32_t neededBytes[2]) = 0;
        Upload* mpNext = nullptr;
        R3RenderResource* mpResource = nullptr;
        R3RenderResource* mpOtherResource = nullptr; // a vertex array the data is bound through
        bool mbDone = false;
        // The kinds the list itself looks for after running them (a tag, not a type query: the
        // list is walked every frame).
        // Processing runs the kinds in this order (within a kind, in recording order); uploads of
        // other kinds come last.
        enum class Kind : uint8_t
        {
            eTextureUse,
            eEffectJob,
            eVertexBufferUpload,
            eIndexBufferUpload,
            eGradient,
            eParameterWrite,
            eVertexData,
            eIndexData,
            eOther,
        };
        Kind mUploadKind = Kind::eOther;
    };

    RenderFrameUpdateList(LinearHeap* heap, int32_t frameNumber) : mpHeap(heap), mFrameNumber(frameNumber) {}

    LinearHeap* GetHeap() const { return mpHeap; }
    int32_t GetFrameNumber() const { return mFrameNumber; }
    void AddUpload(Upload* upload);
    // The frame draws with the resource: it lives at least until the frame is finished.
    void UseResource(R3RenderResource* resource);

    // Device data the frame stages: the caller fills the returned memory (16-byte aligned, in
    // the frame heap). Null when the heap is exhausted.
    // The category is the parameter-buffer id the bytes count against (-1 none).
    void* RecordParameterWrite(R3EffectParameterBuffer* buffer, int32_t offset, int32_t size, int32_t category = -1);
    // Frame memory the caller fills now that reaches the owner's data at the byte offset when
    // the frame is applied (id: the parameter buffer the bytes are for).
    void* ReserveParameterCopy(R3EffectParameterBuffer* owner, int32_t byteOffset, int32_t byteSize, int32_t id);
    int64_t GetParameterBytes(int32_t category) const
    {
        return category >= 0 && category < kParameterCategories ? mParameterBytes[category] : 0;
    }
    // A count of 0 stages the buffer's current vertex count, a size of 0 its vertex size. Only the
    // first used vertices (all when negative) go to a buffer that is already there; a buffer made
    // anew takes the whole count.
    void* RecordVertexData(R3VertexBuffer* buffer, R3VertexArray* array, int32_t count, int32_t vertexSize, int32_t usage,
                           int32_t used = -1);
    void* RecordIndexData(R3IndexBuffer* buffer, R3VertexArray* array, int32_t count, int32_t usage);
    // The buffer's CPU copy goes to the device before the frame draws.
    void RecordVertexBufferUpload(R3VertexBuffer* buffer);
    void RecordIndexBufferUpload(R3IndexBuffer* buffer);
    int64_t GetStagedBytes() const { return mStagedBytes; }
    // A texture the frame draws with, and how much of it must be there (kind 0 optional
    // detail, 1 detail needed now, 2 everything; the value counts mips from the smallest).
    // Served on the render thread before the frame draws.
    void RecordTextureUse(R3Texture* texture, int32_t kind, float value);
    void RemoveTextureUses(R3Texture* texture);
    // The render thread fills the texture with the gradient before the frame draws.
    void RecordGradient(R3Texture* texture, const Color& from, const Color& to, int32_t steps);
    // A job the frame's draws need finished: a postponing frame waits for the next try, a
    // waiting one waits here.
    void AddEffectJob(const JobHandle& job);
    // After the frame was drawn: the stream frame advances and the issued texture uses go on
    // streaming (everything-now uses make sure their read is done).
    void FinishTextureUses(int32_t frameNumber);

    // Runs the uploads not yet done. Out of memory answers -1 with the lacking bytes added to
    // neededBytes; work already done is not repeated when the frame is applied again.
    int32_t Process(int32_t neededBytes[2], int32_t mode);
    // The longest a waiting frame spins for the issued texture uses' reads before it gives up.
    static constexpr double kIssuedUseWaitSeconds = 0.25;
    void Finish();
    // Drops every entry that names the resource.
    void RemoveResource(R3RenderResource* resource);
    int32_t GetUploadCount() const { return mUploadCount; }

private:
    // Unlinks every upload the predicate picks, keeping the others in order. The nodes stay in
    // the frame's heap.
    template <class Pick>
    void RemoveUploadsIf(Pick pick)
    {
        Upload* previous = nullptr;
        for (Upload* upload = mpFirst; upload;)
        {
            Upload* next = upload->mpNext;
            if (pick(*upload))
            {
                if (previous)
                    previous->mpNext = next;
                else
                    mpFirst = next;
                if (mpLast == upload)
                    mpLast = previous;
                --mUploadCount;
                ++mListChanges;
            }
            else
                previous = upload;
            upload = next;
        }
    }

    // Issued texture uses whose texture has no device texture yet or a read still pending: a
    // postponing frame answers not ready, a waiting one spins (bounded) until they are there.
    int32_t WaitForIssuedUses(int32_t mode);

    LinearHeap* mpHeap;
    int32_t mFrameNumber;
    Upload* mpFirst = nullptr;
    Upload* mpLast = nullptr;
    int32_t mUploadCount = 0;
    // Counts the uploads added and removed: Process knows whether the list it looked over holds.
    uint32_t mListChanges = 0;
    // Where a try that was not ready stopped before the issued-use wait (its step, and the upload
    // that answered, if one did), with the list's change count then: while the list holds, the
    // next try starts there, since everything before it is done. A postponing frame is tried
    // again at every turn of the render thread until its build jobs end.
    int32_t mResumeStep = -1;
    Upload* mpResumeAt = nullptr;
    uint32_t mResumeChanges = 0;
    int64_t mStagedBytes = 0;
    static constexpr int32_t kParameterCategories = 14;
    int64_t mParameterBytes[kParameterCategories] = {};
    bool mbApplied = false;
    bool mbHasEffectJobs = false;
    Upload* mpEffectJobs = nullptr; // the effect-job nodes, newest first
};
