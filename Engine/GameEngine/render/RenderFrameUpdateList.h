#pragma once
// A frame's resource work: the uploads the render thread carries out before it draws the
// frame, and the render resources the frame uses (stamped with its number so they outlive it).
#include <cstdint>

class LinearHeap;
class R3RenderResource;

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
        bool mbDone = false;
    };

    RenderFrameUpdateList(LinearHeap* heap, int32_t frameNumber) : mpHeap(heap), mFrameNumber(frameNumber) {}

    LinearHeap* GetHeap() const { return mpHeap; }
    int32_t GetFrameNumber() const { return mFrameNumber; }
    void AddUpload(Upload* upload);
    // The frame draws with the resource: it lives at least until the frame is finished.
    void UseResource(R3RenderResource* resource);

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
};
