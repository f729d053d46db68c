/*
 * Keeps a run of 48-byte samples in one heap block and blends neighbours to give twelve values at
 * a chosen time. Resize frees the old block before it allocates, and sets pointer and count
 * together once the new one is ready. Loading uses the same path: the count is read, checked
 * against the stream and passed to Resize, and then the raw samples are filled in.
 */
#include "particles/ParticlePropertySamples.h"

#include <cmath>
#include <cstring>

#include "core/Heap.h"
#include "meta/Meta.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamCounts.h"

ParticlePropertySamples::~ParticlePropertySamples() { Free(); }

void ParticlePropertySamples::Free()
{
    if (mpSampleData)
        Heap::Free(mpSampleData);
    mpSampleData = nullptr;
    mSampleCount = 0;
}

bool ParticlePropertySamples::Resize(int32_t count)
{
    Free();
    // The product is taken in 64 bits so that it cannot wrap. 89,478,485 samples need
    // 4,294,967,280 bytes and pass; one more needs 4,294,967,328 and is refused.
    const uint64_t bytes = uint64_t(uint32_t(count)) * kSampleBytes;
    if (count < 0 || bytes > 0xffffffffull)
        return false;
    if (count == 0)
        return true;
    void* storage = Heap::Allocate(size_t(bytes), 32);
    if (!storage)
        return false;
    std::memset(storage, 0, size_t(bytes));
    mpSampleData = static_cast<ParticlePropertySample*>(storage);
    mSampleCount = count;
    return true;
}

void ParticlePropertySamples::Neutral(float* out)
{
    static constexpr float kNeutral[12] = {0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1};
    std::memcpy(out, kNeutral, sizeof(kNeutral));
}

void ParticlePropertySamples::Evaluate(float* out, float time) const
{
    if (mSampleCount <= 0 || !mpSampleData)
    {
        Neutral(out);
        return;
    }
    float t = time >= 0.0f ? time : 0.0f; // NaN too
    const float last = float(mSampleCount - 1);
    if (t > last)
        t = last;
    int32_t i = int32_t(std::floor(t));
    // A float cannot hold every large count: with 16,777,220 samples, last rounds from 16,777,219
    // up to 16,777,220, one past the end.
    if (i > mSampleCount - 1)
        i = mSampleCount - 1;
    // With 5 samples, time 2.25 gives i = 2, j = 3 and f = 0.25, a quarter of the way to sample 3.
    // Time 9 is cut to 4, so i and j are both 4 and the last sample comes back unchanged.
    const int32_t j = i + 1 < mSampleCount - 1 ? i + 1 : mSampleCount - 1;
    const float f = t - float(i);
    const float* a = mpSampleData[i].mValues;
    const float* b = mpSampleData[j].mValues;
    for (int k = 0; k < 12; ++k)
        out[k] = a[k] + (b[k] - a[k]) * f;
}

int32_t ParticlePropertySamples::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc,
                                                         MetaMemberDescription* pMember, void* pUserData)
{
    auto& self = *static_cast<ParticlePropertySamples*>(pObj);
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    if (stream.IsRead())
        self.Free();
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (stream.IsRead())
    {
        // The count comes from the file: its samples must still be there (bytes, or the one
        // text of a JSON document).
        const int32_t count = self.mSampleCount;
        // The default pass has put the file's count into the member while there is no storage.
        // Zeroing it leaves a valid empty block if the checks refuse; Resize sets it again on
        // success.
        self.mSampleCount = 0;
        if (result != eMetaOp_Succeed || count < 0 || !MetaStreamBytesFit(stream, uint64_t(count) * kSampleBytes) ||
            !self.Resize(count))
            return eMetaOp_Fail;
    }
    if (self.mSampleCount > 0 && self.mpSampleData)
        stream.SerializeBytes(self.mpSampleData, uint32_t(self.mSampleCount) * kSampleBytes);
    return result;
}

META_DESCRIBE(ParticlePropertySamples)
{
    b.Name("ParticlePropertySamples");
    b.Member("mSampleCount", &ParticlePropertySamples::mSampleCount);
    b.Operation(eMetaOpSerialize, &ParticlePropertySamples::MetaOperation_Serialize);
}
