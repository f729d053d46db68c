#pragma once
// Geometry made anew every frame (debug and 2D drawing, screen-cell quads): records of a vertex
// buffer, an optional index buffer and the vertex array binding them, recycled through one
// process-wide cache. A frame gives its records back after the render thread drew it; records
// idle for 900 frames, or asked for by memory pressure, are destroyed.
#include <cstdint>

class R3IndexBuffer;
class R3VertexArray;
class R3VertexBuffer;
class RenderFrameUpdateList;

struct DynamicDrawData
{
    DynamicDrawData* mpPrev = nullptr;
    DynamicDrawData* mpNext = nullptr;
    R3VertexBuffer* mpVertexBuffer = nullptr;
    R3IndexBuffer* mpIndexBuffer = nullptr;
    R3VertexArray* mpVertexArray = nullptr;
    int32_t mFormat = 0;
    int32_t mIndexKind = 0;
    int32_t mExtraStream = 0;
    int32_t mLastUsedFrame = 0;
    int32_t mReleaseStamp = 0;
    int32_t mVertexCapacity = 0;
    int32_t mIndexCapacity = 0;
    int32_t mVertexSize = 0;

    // Fills the handle: the record (appended to the frame's list), its vertex array and the
    // staging memory for the whole capacity. Returns the vertex staging pointer.
    static void* Acquire(DynamicDrawData*& frameList, struct DynamicDrawHandle& handle, int32_t format,
                         int32_t vertexCount, int32_t indexCount, int32_t indexKind, int32_t extraStream,
                         RenderFrameUpdateList* updates, int32_t frameNumber);
    // Without own indices (index kind 0, or 1: the built-in quad indices).
    static void* AcquireVertices(DynamicDrawData*& frameList, struct DynamicDrawHandle& handle,
                                 RenderFrameUpdateList* updates, int32_t format, int32_t vertexCount, int32_t indexKind,
                                 int32_t frameNumber, int32_t extraStream = 0);
    // With an index buffer of its own (index kind 2); the handle's index staging is filled too.
    static void* AcquireIndexed(DynamicDrawData*& frameList, struct DynamicDrawHandle& handle,
                                RenderFrameUpdateList* updates, int32_t format, int32_t vertexCount, int32_t indexCount,
                                int32_t frameNumber, int32_t extraStream = 0);
    // The vertex array a draw call is given; the handle forgets its record.
    static R3VertexArray* TakeVertexArray(struct DynamicDrawHandle& handle);
};

struct DynamicDrawHandle
{
    DynamicDrawData* mpRecord = nullptr;
    R3VertexArray* mpVertexArray = nullptr;
    void* mpVertices = nullptr;
    void* mpIndices = nullptr;
};

namespace DynamicVertexFormat
{
// Sets the format's components on the buffer; the vertex size (0 for an unknown format).
int32_t Apply(R3VertexBuffer& buffer, int32_t format);
} // namespace DynamicVertexFormat

namespace DynamicDrawDataCache
{
void Initialize();
void Shutdown();
bool Exists();
// Render thread, once per drawn frame: records idle for 900 frames go, the counter advances.
void EndFrame(int32_t currentFrame);
// Destroys free records idle for at least minimumAge frames until byteLimit (<= 0: none) is
// reached; the bytes freed.
int64_t Trim(int32_t currentFrame, int32_t minimumAge, int64_t byteLimit);
int64_t ReleaseForMemoryPressure(int64_t byteLimit, int32_t currentFrame);
void FreeAll();
int32_t GetFreeCount();
int32_t GetFrameCounter();
} // namespace DynamicDrawDataCache

// Thin buffer operations of dynamic geometry (static usage, no initial data). The lock forms
// answer the CPU data to fill (null when the buffer could not be made or locked).
bool CreateDynamicVertexBuffer(R3VertexBuffer& buffer, int32_t format, int32_t count);
void* CreateAndLockVertexBuffer(R3VertexBuffer& buffer, int32_t format, int32_t count);
void UnlockVertexBuffer(R3VertexBuffer& buffer);
void* CreateAndLockIndexBuffer(R3IndexBuffer& buffer, int32_t count);
void UnlockIndexBuffer(R3IndexBuffer& buffer);
// Stages count vertices of the format for the buffer in the frame (usage static).
void* RecordDynamicVertexData(R3VertexBuffer* buffer, RenderFrameUpdateList* updates, int32_t format, int32_t count,
                              R3VertexArray* array);

// Gives every record of a frame's list back to the cache and empties the list.
void ReleaseDynamicDrawList(DynamicDrawData*& frameList);
