#pragma once
// A frame's resource work: the uploads the render thread carries out before it draws the
// frame, and the render resources the frame uses (stamped with its number so they outlive it).
#include <cstdint>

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
    };

    RenderFrameUpdateList(LinearHeap* heap, int32_t frameNumber) : mpHeap(heap), mFrameNumber(frameNumber) {}

    LinearHeap* GetHeap() const { return mpHeap; }
    int32_t GetFrameNumber() const { return mFrameNumber; }
    void AddUpload(Upload* upload);
    // The frame draws with the resource: it lives at least until the frame is finished.
    void UseResource(R3RenderResource* resource);

    // Device data the frame stages: the caller fills the returned memory (16-byte aligned, in
    // the frame heap). Null when the heap is exhausted.
    void* RecordParameterWrite(R3EffectParameterBuffer* buffer, int32_t offset, int32_t size);
    // A count of 0 stages the buffer's current vertex count, a size of 0 its vertex size.
    void* RecordVertexData(R3VertexBuffer* buffer, R3VertexArray* array, int32_t count, int32_t vertexSize, int32_t usage);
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

    // Runs the uploads not yet done. Out of memory answers -1 with the lacking bytes added to
    // neededBytes; work already done is not repeated when the frame is applied again.
    int32_t Apply(int32_t mode, int32_t neededBytes[2]);
    void Finish();
    // Drops every entry that names the resource.
    void RemoveResource(R3RenderResource* resource);
    int32_t GetUploadCount() const { return mUploadCount; }

private:
    LinearHeap* mpHeap;
    int32_t mFrameNumber;
    Upload* mpFirst = nullptr;
    Upload* mpLast = nullptr;
    int32_t mUploadCount = 0;
    int64_t mStagedBytes = 0;
    bool mbStreamFrameAdvanced = false;
};
