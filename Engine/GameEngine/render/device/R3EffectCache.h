#pragma once
// Every shader program the renderer can draw with, read from the shader packages at start-up.
// Reading a package records where each shader's code lies; device objects are made on demand
// by a build job, or on the render thread at the first draw, and given back by programs not
// drawn for 600 frames.
#include <atomic>
#include <cstdint>
#include <list>
#include <vector>

#include "core/CriticalSection.h"
#include "core/Job.h"
#include "core/JobTrigger.h"
#include "core/LinearHeap.h"
#include "core/Ptr.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/R3EffectTables.h"
#include "render/device/R3RenderStateBlock.h"

class DataStream;
class R3DrawBindingCache;
struct DrawCall;
class R3ShaderObject;
class R3ProgramObject;
class RenderFrameUpdateList;
struct R3EffectCacheBucket;
struct R3EffectCacheProgram;

struct R3EffectCacheShader
{
    R3EffectCacheShader* mpPrev = nullptr;
    R3EffectCacheShader* mpNext = nullptr;
    R3ShaderObject* mpDeviceShader = nullptr;
    R3EffectParameterMask mMask;
    uint32_t mKind = 0;
    uint32_t mOffset = 0;
    uint32_t mSize = 0;
    std::atomic<int32_t> mUseCount{0};
    // The running creation job of the device shader (empty otherwise).
    JobHandle mHandle;
};

struct R3EffectCachePass
{
    // Written under the program lock; the drawing thread reads it without the lock
    // (DeviceProgram) once it is there.
    R3ProgramObject* mpDeviceProgram = nullptr;
    R3ProgramObject* DeviceProgram() { return std::atomic_ref<R3ProgramObject*>(mpDeviceProgram).load(std::memory_order_acquire); }
    void PublishDeviceProgram(R3ProgramObject* program)
    {
        std::atomic_ref<R3ProgramObject*>(mpDeviceProgram).store(program, std::memory_order_release);
    }
    R3EffectCacheShader* mpVertexShader = nullptr;
    R3EffectCacheShader* mpPixelShader = nullptr;
    R3EffectParameterMask mMask;
    R3RenderStateBlock mStateValue;
    R3RenderStateBlock mStateMask;
};

struct R3EffectCacheSamplerOverride
{
    uint32_t mSlot = 0;
    uint32_t mValue = 0;
    uint32_t mMask = 0;
};

struct R3EffectCacheProgramKey
{
    R3EffectCacheProgram* mpProgram = nullptr;
    uint32_t mKey = 0;
};

struct R3EffectCacheBucketKey
{
    uint64_t mKey = 0;
    R3EffectCacheBucket* mpBucket = nullptr;
};

struct R3EffectCacheBucket
{
    R3EffectCacheBucket* mpPrev = nullptr;
    R3EffectCacheBucket* mpNext = nullptr;
    R3EffectStaticFeatureSet mStaticFeatures;
    int32_t mEffectType = 0;
    int32_t mQualityLevel = 0;
    std::vector<R3EffectCacheProgramKey> mPrograms;
};

struct R3EffectCacheProgram
{
    enum State : int32_t
    {
        eState_None = -1,
        eState_Failed = 1,
        eState_Building = 4,
        eState_Loaded = 5,
        eState_Ready = 6,
    };
    R3EffectCacheProgram* mpPrev = nullptr;
    R3EffectCacheProgram* mpNext = nullptr;
    Ptr<DataStream> mpStream;
    R3EffectCacheBucket* mpBucket = nullptr;
    uint32_t mKey = 0;
    R3EffectParameterMask mMask;
    R3EffectCachePass* mpPasses = nullptr;
    int32_t mPassCount = 0;
    R3EffectCacheSamplerOverride* mpOverrides = nullptr;
    int32_t mOverrideCount = 0;
    // Written by the build job under the program lock, read unlocked by the render thread.
    std::atomic<int32_t> mState{eState_None};
    std::atomic<uint32_t> mLastUsedFrame{0};
    // While a build runs: the trigger its program job finishes, and the handle callers wait on.
    JobTrigger<void*>::MyJob* mpTrigger = nullptr;
    JobHandle mHandle;
};

class R3EffectCache
{
public:
    static constexpr int32_t kEvictAfterFrames = 600;
    static constexpr int32_t kEvictPerCall = 50;
    // Recently used programs an eviction moves behind the others before it stops.
    static constexpr int32_t kEvictPassesPerCall = 8;
    static constexpr uint32_t kPackageMagic = 0x844FF3C8u;
    static constexpr uint32_t kPackageVersion = 13;

    template <class T>
    struct List
    {
        int32_t mCount = 0;
        T* mpHead = nullptr;
        T* mpTail = nullptr;
    };

    static void Create();
    static void Shutdown();
    static R3EffectCache* Get();
    static bool ArePackagesLoaded();
    // Different for every cache made: a program kept from this cache is valid while it matches.
    uint32_t GetGeneration() const { return mGeneration; }

    // False when nothing of the package could be taken; pWhy (when given) then says why.
    bool LoadShaderPackage(const Ptr<DataStream>& stream, const char** pWhy = nullptr);

    R3EffectCacheBucket* FindOrCreateBucket(int32_t effectType, const R3EffectStaticFeatureSet& features,
                                            int32_t qualityLevel, bool create);
    R3EffectCacheBucket* FindBucket(int32_t effectType, const R3EffectStaticFeatureSet& features, int32_t qualityLevel);
    R3EffectCacheProgram* FindProgram(R3EffectCacheBucket* bucket, const R3EffectDynamicFeatureSet& features);
    R3EffectCacheProgram* GetProgram(std::list<R3EffectCacheProgram*>* pending, uint32_t frame,
                                     R3EffectCacheBucket* bucket, const R3EffectDynamicFeatureSet& features);
    R3EffectCacheProgram* GetProgramForEffect(std::list<R3EffectCacheProgram*>* pending, uint32_t frame,
                                              int32_t effectType, const R3EffectStaticFeatureSet& staticFeatures,
                                              const R3EffectDynamicFeatureSet& dynamicFeatures, int32_t qualityLevel);
    // As above, with the program whose build the caller waits on in building (null: none);
    // nothing is allocated, so the frame's draws use these. pState (when given) receives the
    // program's state as the request left it.
    R3EffectCacheProgram* GetProgram(R3EffectCacheProgram*& building, uint32_t frame, R3EffectCacheBucket* bucket,
                                     const R3EffectDynamicFeatureSet& features, int32_t* pState = nullptr);
    R3EffectCacheProgram* GetProgramForEffect(R3EffectCacheProgram*& building, uint32_t frame, int32_t effectType,
                                              const R3EffectStaticFeatureSet& staticFeatures,
                                              const R3EffectDynamicFeatureSet& dynamicFeatures, int32_t qualityLevel,
                                              int32_t* pState = nullptr);
    // The program only once it can be drawn: while it builds, or when it failed or is not in
    // any package, null. The build is started when needed and handed to the frame's pending work
    // (when given), so a later frame finds it ready; meanwhile the caller leaves out what needs it.
    R3EffectCacheProgram* RequestProgram(RenderFrameUpdateList* pending, uint32_t frame, int32_t effectType,
                                         const R3EffectStaticFeatureSet& staticFeatures,
                                         const R3EffectDynamicFeatureSet& dynamicFeatures, int32_t qualityLevel);
    // A program a caller kept from an earlier request and draws again: the use a running effect
    // preload recording lists, as the request itself would have recorded it.
    static void RecordKeptProgramUse(const R3EffectCacheProgram* program, const R3EffectDynamicFeatureSet& features);
    void RequestBuild(R3EffectCacheProgram* program, std::list<R3EffectCacheProgram*>* pending);
    // Starts the program's build when it is loaded; true when it has a build to wait on. pState
    // (when given) receives the program's state right after, under the same lock.
    bool RequestBuild(R3EffectCacheProgram* program, int32_t* pState = nullptr);
    void PreloadProgram(int32_t effectType, const R3EffectFeatureSet& features, int32_t qualityLevel);
    void WaitForProgram(R3EffectCacheProgram* program);
    bool GetProgramInfo(R3EffectCacheProgram* program, R3EffectParameterMask& mask, int32_t& passCount);
    bool IsProgramPending(R3EffectCacheProgram* program);

    // Render thread. Drawing one pass of a program is the device's draw-call execution.
    bool DrawPass(const DrawCall& draw, R3DrawBindingCache& cache);
    R3ProgramObject* GetPassProgram(R3EffectCacheProgram* program, int32_t pass);
    void EvictUnused(uint32_t frame);
    void DebugListShaders(const char* pattern);

    // Every program in state order (Failed, Building, Loaded, Ready).
    void GetPrograms(std::vector<R3EffectCacheProgram*>& out);
    // Figures for tests.
    int32_t GetBucketIndexSize();
    int32_t GetProgramCount(int32_t state);
    int32_t GetShaderCount() const { return mShaders.mCount; }
    static uint64_t BucketKey(int32_t effectType, const R3EffectStaticFeatureSet& features, int32_t qualityLevel);
    // The quality level a request of -1 means.
    static int32_t ResolveQuality(int32_t qualityLevel);

private:
    bool LoadShaderPackageContent(const Ptr<DataStream>& source, const char*& why);
    R3EffectCache() = default;
    ~R3EffectCache();
    uint32_t mGeneration = 0;
    void* AllocateRecord(size_t bytes, size_t alignment);
    friend class R3EffectCacheCreateShaderJob;
    friend class R3EffectCacheCreateProgramJob;
    void StartBuild(R3EffectCacheProgram* program);
    void MoveToState(R3EffectCacheProgram* program, int32_t state);
    List<R3EffectCacheProgram>& StateList(int32_t state);

    LinearHeap mHeap{0x40000};
    std::vector<R3EffectCacheBucketKey> mBucketIndex;
    List<R3EffectCacheBucket> mBuckets;
    List<R3EffectCacheProgram> mFailed, mBuilding, mLoaded, mReady;
    List<R3EffectCacheShader> mShaders;
    CriticalSection mHeapLock, mBucketLock, mProgramLock;
};

// Reads every "*.r3fxpack" resource the resource system knows into the cache, in the order of
// their names' symbols; each prints one console line. Sets the loaded flag.
void LoadShaderPackages();
