#include "animation/VertexAnimationMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "animation/AnimationManager.h"
#include "animation/AnimationMixing.h"
#include "animation/PlaybackController.h"
#include "core/FastTempStack.h"
#include "meta/ComputedValue.h"
#include "render/objects/RenderObject_Mesh.h"
#include "scene/Agent.h"
#include "scene/Node.h"
#include "scene/Skeleton.h"

// ---- the mix ----

namespace
{
R3FastTempAllocator sFastTemp;

// One layer: the values of one priority with their normalised weights, kept (not summed) until
// the end, where every output element is made in one pass over all layers.
template <class Sample>
struct Layer
{
    std::vector<Sample> mValues;
    std::vector<float> mWeights;
    float mContribution = 0.0f;
};

// Two layers of one or two values each laid in one pass: the lower one (copied when it is the base,
// else laid over d by ta), then the upper one over that by tb; the operations of two passes.
template <int32_t NA, int32_t NB, bool TakeA, bool TakeB, bool Base>
void LayTwoVertexLayers(const float* const* a, const float* wa, const float* const* b, const float* wb, float ta,
                        float tb, float* d, int32_t length)
{
    const float* a0 = a[0];
    const float* a1 = NA > 1 ? a[1] : a[0];
    const float* b0 = b[0];
    const float* b1 = NB > 1 ? b[1] : b[0];
    const float ha0 = wa[0], ha1 = NA > 1 ? wa[1] : 0.0f, hb0 = wb[0], hb1 = NB > 1 ? wb[1] : 0.0f;
    for (int32_t j = 0; j < length; ++j)
    {
        float va = TakeA ? a0[j] : 0.0f + a0[j] * ha0;
        if constexpr (NA > 1)
            va = va + a1[j] * ha1;
        float vb = TakeB ? b0[j] : 0.0f + b0[j] * hb0;
        if constexpr (NB > 1)
            vb = vb + b1[j] * hb1;
        float out = Base ? va : d[j] + (va - d[j]) * ta;
        out = out + (vb - out) * tb;
        d[j] = out;
    }
}

template <int32_t NA, int32_t NB>
void LayTwoVertexLayers(const float* const* a, const float* wa, bool takeA, const float* const* b, const float* wb,
                        bool takeB, bool base, float ta, float tb, float* d, int32_t length)
{
    const int32_t which = (takeA ? 4 : 0) | (takeB ? 2 : 0) | (base ? 1 : 0);
    switch (which)
    {
    case 0: LayTwoVertexLayers<NA, NB, false, false, false>(a, wa, b, wb, ta, tb, d, length); break;
    case 1: LayTwoVertexLayers<NA, NB, false, false, true>(a, wa, b, wb, ta, tb, d, length); break;
    case 2: LayTwoVertexLayers<NA, NB, false, true, false>(a, wa, b, wb, ta, tb, d, length); break;
    case 3: LayTwoVertexLayers<NA, NB, false, true, true>(a, wa, b, wb, ta, tb, d, length); break;
    case 4: LayTwoVertexLayers<NA, NB, true, false, false>(a, wa, b, wb, ta, tb, d, length); break;
    case 5: LayTwoVertexLayers<NA, NB, true, false, true>(a, wa, b, wb, ta, tb, d, length); break;
    case 6: LayTwoVertexLayers<NA, NB, true, true, false>(a, wa, b, wb, ta, tb, d, length); break;
    default: LayTwoVertexLayers<NA, NB, true, true, true>(a, wa, b, wb, ta, tb, d, length); break;
    }
}

// Lays the layers into the output's n floats with the operations of laying them one by one: a
// layer's sample is 0 plus each value times its weight in turn (the first value taken as it is
// when its weight is above 0.999999); the output starts as the lowest layer's sample (0 past it)
// and every higher layer, from the lowest up, moves the elements it has toward its sample by its
// contribution over the largest (x + (y - x) t). Done a tile of elements at a time, so the sums
// stay in the first cache level and every element sees the same operations in the same order.
// d = one layer's sample over [0, length) (the base layer) or d moved toward it by t: the sample is
// the first value as it is (Take: its weight is above 0.999999) or 0 plus it times its weight,
// then each further value times its weight added in turn.
template <int32_t N, bool Take>
void LayVertexLayer(const float* const* src, const float* weight, bool base, float t, float* d, int32_t length)
{
    const float* s0 = src[0];
    const float* s1 = N > 1 ? src[1] : nullptr;
    const float* s2 = N > 2 ? src[2] : nullptr;
    const float* s3 = N > 3 ? src[3] : nullptr;
    const float h0 = weight[0], h1 = N > 1 ? weight[1] : 0.0f, h2 = N > 2 ? weight[2] : 0.0f,
                h3 = N > 3 ? weight[3] : 0.0f;
    auto sum = [&](int32_t j) {
        float v = Take ? s0[j] : 0.0f + s0[j] * h0;
        if constexpr (N > 1)
            v = v + s1[j] * h1;
        if constexpr (N > 2)
            v = v + s2[j] * h2;
        if constexpr (N > 3)
            v = v + s3[j] * h3;
        return v;
    };
    if (base)
        for (int32_t j = 0; j < length; ++j)
            d[j] = sum(j);
    else
        for (int32_t j = 0; j < length; ++j)
            d[j] = d[j] + (sum(j) - d[j]) * t;
}

template <int32_t N>
void LayVertexLayer(const float* const* src, const float* weight, bool take, bool base, float t, float* d,
                    int32_t length)
{
    if (take)
        LayVertexLayer<N, true>(src, weight, base, t, d, length);
    else
        LayVertexLayer<N, false>(src, weight, base, t, d, length);
}

// Lays the layers into the output's n floats with the operations of laying them one by one: a
// layer's sample is 0 plus each value times its weight in turn (the first value taken as it is
// when its weight is above 0.999999; a value shorter than the layer adds nothing past its end);
// the output starts as the lowest layer's sample (0 past it) and every higher layer, from the
// lowest up, moves the elements it has toward its sample by its contribution over the largest
// (x + (y - x) t). Every element sees the same operations in the same order. The work goes a tile
// at a time, so each layer's pass over a tile finds it in the first cache level, and the elements
// that all of a layer's values have (usually all) take one fused pass per layer.
template <class Sample>
void LayVertexLayers(const std::vector<Layer<Sample>>& layers, float inv, float* o, int32_t n)
{
    constexpr int32_t kTile = 2048;
    for (int32_t i0 = 0; i0 < n; i0 += kTile)
    {
        const int32_t tile = std::min(kTile, n - i0);
        float* d = o + i0;
        // Whether every value of a layer covers the whole tile; with one or two values such a layer
        // and the one above it can go in one pass.
        auto covers = [&](const Layer<Sample>& layer) {
            if (layer.mValues.empty() || layer.mValues.size() > 2)
                return false;
            for (const Sample& v : layer.mValues)
                if (v.Get()->mNumVerts * 3 - i0 < tile)
                    return false;
            return true;
        };
        for (size_t l = layers.size(); l-- > 0;)
        {
            const Layer<Sample>& layer = layers[l];
            const bool base = l + 1 == layers.size();
            const float t = base ? 1.0f : layer.mContribution * inv;
            if (l > 0 && covers(layer) && covers(layers[l - 1]))
            {
                const Layer<Sample>& upper = layers[l - 1];
                const float* a[2] = {layer.mValues[0].Get()->GetFloats() + i0,
                                     layer.mValues.back().Get()->GetFloats() + i0};
                const float* b[2] = {upper.mValues[0].Get()->GetFloats() + i0,
                                     upper.mValues.back().Get()->GetFloats() + i0};
                const bool takeA = layer.mWeights[0] > 0.999999f, takeB = upper.mWeights[0] > 0.999999f;
                const float tb = upper.mContribution * inv;
                const int32_t code = int32_t(layer.mValues.size()) * 2 + int32_t(upper.mValues.size());
                switch (code)
                {
                case 3: LayTwoVertexLayers<1, 1>(a, layer.mWeights.data(), takeA, b, upper.mWeights.data(), takeB, base, t, tb, d, tile); break;
                case 4: LayTwoVertexLayers<1, 2>(a, layer.mWeights.data(), takeA, b, upper.mWeights.data(), takeB, base, t, tb, d, tile); break;
                case 5: LayTwoVertexLayers<2, 1>(a, layer.mWeights.data(), takeA, b, upper.mWeights.data(), takeB, base, t, tb, d, tile); break;
                default: LayTwoVertexLayers<2, 2>(a, layer.mWeights.data(), takeA, b, upper.mWeights.data(), takeB, base, t, tb, d, tile); break;
                }
                --l;
                continue;
            }
            const int32_t values = int32_t(layer.mValues.size());
            int32_t length = 0, common = values > 0 ? tile : 0;
            for (const Sample& v : layer.mValues)
            {
                const int32_t c = std::clamp(v.Get()->mNumVerts * 3 - i0, 0, tile);
                length = std::max(length, c);
                common = std::min(common, c);
            }
            const bool take = values > 0 && layer.mWeights[0] > 0.999999f;
            int32_t done = 0;
            if (values > 0 && values <= 4)
            {
                const float* src[4] = {};
                for (int32_t k = 0; k < values; ++k)
                    src[k] = layer.mValues[size_t(k)].Get()->GetFloats() + i0;
                const float* weight = layer.mWeights.data();
                switch (values)
                {
                case 1: LayVertexLayer<1>(src, weight, take, base, t, d, common); break;
                case 2: LayVertexLayer<2>(src, weight, take, base, t, d, common); break;
                case 3: LayVertexLayer<3>(src, weight, take, base, t, d, common); break;
                default: LayVertexLayer<4>(src, weight, take, base, t, d, common); break;
                }
                done = common;
            }
            // The rest element by element: more than four values, or values of other lengths.
            for (int32_t j = done; j < length; ++j)
            {
                float v = 0.0f;
                for (int32_t k = 0; k < values; ++k)
                {
                    const R3VertexSampleDataBase* p = layer.mValues[size_t(k)].Get();
                    if (i0 + j >= p->mNumVerts * 3)
                        continue;
                    const float s = p->GetFloats()[i0 + j];
                    const float h = layer.mWeights[size_t(k)];
                    v = k == 0 ? (take ? s : 0.0f + s * h) : v + s * h;
                }
                d[j] = base ? v : d[j] + (v - d[j]) * t;
            }
            if (base)
                std::fill(d + length, d + tile, 0.0f);
        }
    }
}

template <class Sample>
void MixVertices(AnimationMixerBase& mixer, ComputedValue<Sample>& out, float f, bool normals)
{
    if (mixer.mFlags & eAnimValue_NeedsSort)
        mixer.SortValues();
    if (mixer.mActiveValues.mCount == 0)
    {
        out.mContribution = 0.0f;
        return;
    }
    FastTempScope scratch;
    std::vector<ComputedValue<Sample>> results;
    std::vector<Layer<Sample>> layers;
    float layerSum = 0.0f, maxContribution = 0.0f, remaining = 1.0f, layerMin = 1.0f;
    Sample additive;
    AnimationMixerValueInfo* pEntry = mixer.mActiveValues.mpHead;
    int32_t current = pEntry->mpController->mPriority;
    bool additivePhase = true;
    bool stopped = false;
    const int32_t outCount = out.mValue.Get() ? out.mValue.Get()->mNumVerts : 0;
    // Closes the layer of the results so far; true when it covers everything below it.
    auto closeLayer = [&](bool allowStop) {
        const float inv = 1.0f / std::max(kMixSumFloor, layerSum);
        Layer<Sample> layer;
        for (ComputedValue<Sample>& r : results)
        {
            if (r.mValue.Get() && r.mValue.Get()->mNumVerts > 0)
            {
                layer.mValues.push_back(r.mValue);
                layer.mWeights.push_back(r.mContribution * inv);
            }
            layer.mContribution = std::max(layer.mContribution, r.mContribution);
        }
        maxContribution = std::max(maxContribution, layer.mContribution);
        const bool full = layer.mContribution > kMixOpaque && (!additivePhase || remaining < 1e-5f);
        layers.push_back(std::move(layer));
        results.clear();
        layerSum = 0.0f;
        return allowStop && full;
    };
    for (; pEntry; pEntry = pEntry->mpNext)
    {
        PlaybackController* c = pEntry->mpController.Get();
        if (c->mPriority != current)
        {
            if (additivePhase)
            {
                remaining *= layerMin;
                layerMin = 1.0f;
            }
            if (!results.empty() && closeLayer(true))
            {
                stopped = true;
                break;
            }
            results.clear();
            layerSum = 0.0f;
            current = c->mPriority;
        }
        if (c->mPriority < mixer.mLowestAdditivePriority)
            additivePhase = false;
        const float w = (c->IsActive() ? c->mContribution : 0.0f) * (pEntry->mpContribution ? *pEntry->mpContribution : 1.0f) * f;
        if ((mixer.mFlags & eAnimValue_MixerSkipPaused) && c->IsPaused())
            continue;
        ComputedValue<Sample> r;
        r.mContribution = 0.0f;
        r.mAdditiveMix = 1.0f;
        // A value that writes into its sample finds it sized like the output, on the fast temp
        // stack when the thread has room (rolled back when the mix returns).
        if (outCount > 0)
            if (R3VertexSampleDataBase* p = R3VertexSampleDataBase::Create(&sFastTemp))
            {
                r.mValue.Set(p);
                if (!p->Allocate(outCount, 12))
                {
                    p->mpAllocator = nullptr;
                    r.mValue.Reset();
                    if (R3VertexSampleDataBase* q = r.mValue.MakeUnique())
                        q->Allocate(outCount, 12);
                }
            }
        pEntry->mpValue->ComputeValue(&r, c, c->mSyncTime, &w);
        if (r.mContribution > kMixKeepContribution)
        {
            layerSum += r.mContribution;
            results.push_back(r);
        }
        if (additivePhase)
        {
            const float u = (r.mAdditiveMix * c->mAdditiveMix - 1.0f) * w + 1.0f;
            layerMin = std::min(layerMin, u);
            if (remaining > 1e-5f && r.mAdditiveValue.Get())
            {
                if (remaining > 0.999999f && additive.IsEmpty())
                    additive = r.mAdditiveValue;
                else if (R3VertexSampleDataBase* p = additive.MakeUnique())
                    p->AddScaled(*r.mAdditiveValue.Get(), remaining, 0);
            }
        }
    }
    if (!stopped && !results.empty() && layerSum > 0.0f)
        closeLayer(false);
    if (!layers.empty() && maxContribution > 0.0f)
    {
        const float inv = 1.0f / std::max(kMixSumFloor, maxContribution);
        const Layer<Sample>& lowest = layers.back();
        // The output grows to the longest layer: the lowest is copied, each higher one laid over
        // the elements it has.
        int32_t count = 0;
        for (const Layer<Sample>& layer : layers)
            for (const Sample& v : layer.mValues)
                count = std::max(count, v.Get()->mNumVerts);
        const Sample* pOnly = lowest.mValues.size() == 1 && layers.size() == 1 && lowest.mWeights[0] > 0.999999f && !normals
                                  ? &lowest.mValues[0]
                                  : nullptr;
        // A full single value is shared as it is, unless its block lives on the scratch stack.
        if (pOnly && pOnly->Get()->mpAllocator != &sFastTemp)
            out.mValue = *pOnly;
        else if (R3VertexSampleDataBase* pOut = out.mValue.MakeUnique(); pOut && (pOut->mVertSize == 12 || pOut->Allocate(0, 12)) && pOut->Resize(count))
        {
            LayVertexLayers(layers, inv, pOut->GetFloats(), count * 3);
            if (normals)
                pOut->NormalizeAll();
        }
    }
    out.mContribution = maxContribution;
    out.mAdditiveMix = layerMin * remaining;
    out.mAdditiveValue = additive;
}
} // namespace

template <>
void AnimationMixer<R3PositionSample>::ComputeValue(void* pOut, PlaybackController*, float, const float* pContribution)
{
    if (pOut)
        MixVertices(*this, *static_cast<ComputedValue<R3PositionSample>*>(pOut), pContribution ? *pContribution : 1.0f, false);
}

template <>
void AnimationMixer<R3NormalSample>::ComputeValue(void* pOut, PlaybackController*, float, const float* pContribution)
{
    if (pOut)
        MixVertices(*this, *static_cast<ComputedValue<R3NormalSample>*>(pOut), pContribution ? *pContribution : 1.0f, true);
}

template class AnimationMixer<R3PositionSample>;
template class AnimationMixer<R3NormalSample>;

// ---- the mesh object's hooks ----

namespace
{
AnimationValueInterfaceBase* CreateMixer(AnimationValueInterfaceBase* pValue)
{
    MetaClassDescription* pType = pValue ? pValue->GetValueMetaClassDescription() : nullptr;
    if (pType == GetMetaClassDescription<R3PositionSample>())
        return new AnimationMixer<R3PositionSample>();
    if (pType == GetMetaClassDescription<R3NormalSample>())
        return new AnimationMixer<R3NormalSample>();
    return CreateAnimationMixerFor(pType);
}

void AddValue(AnimationValueInterfaceBase* pMixer, PlaybackController* pController, AnimationValueInterfaceBase* pValue)
{
    pMixer->AddValue(pController, pValue, nullptr, kContributionOnes, 0);
}

bool RemoveValues(AnimationValueInterfaceBase* pMixer, PlaybackController* pController)
{
    return pMixer->RemoveValues(pController);
}

void Destroy(AnimationValueInterfaceBase* pMixer)
{
    delete pMixer;
}

Symbol ValueName(AnimationValueInterfaceBase* pValue)
{
    return pValue->mName;
}

int32_t KindCode(AnimationValueInterfaceBase* pValue)
{
    return int32_t((pValue->mFlags >> 24) & 0xFF);
}

float ComputeFloat(AnimationValueInterfaceBase* pMixer, float& additive, float& contribution)
{
    ComputedValue<float> v;
    const float weight = 1.0f;
    pMixer->ComputeValue(&v, nullptr, 0.0f, &weight);
    additive = v.mAdditiveValue;
    contribution = v.mContribution;
    return v.mValue;
}

String ComputeText(AnimationValueInterfaceBase* pMixer, float& contribution)
{
    ComputedValue<String> v;
    const float weight = 1.0f;
    pMixer->ComputeValue(&v, nullptr, 0.0f, &weight);
    contribution = v.mContribution;
    return contribution >= 0.5f ? v.mValue : String();
}

bool ComputeBool(AnimationValueInterfaceBase* pMixer, float& contribution)
{
    ComputedValue<bool> v;
    const float weight = 1.0f;
    pMixer->ComputeValue(&v, nullptr, 0.0f, &weight);
    contribution = v.mContribution;
    return v.mValue;
}

float ComputeVertices(AnimationValueInterfaceBase* pMixer, R3VertexSampleDataBase*& pSample)
{
    ComputedValue<R3PositionSample> v;
    const float weight = 1.0f;
    pMixer->ComputeValue(&v, nullptr, 0.0f, &weight);
    pSample = v.mValue.Get();
    if (pSample)
        PtrAdjustRefCount(pSample, 1);
    return v.mContribution;
}

RenderObject_Mesh* MeshOf(Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<RenderObject_Mesh>(Symbol()) : nullptr;
}
} // namespace

void InstallVertexAnimationMixers()
{
    GetMetaClassDescription<R3PositionSample>()->AddOperation(eMetaOpCreateAnimationMixer,
                                                              &AnimationMixing::CreateMixerOperation<R3PositionSample>);
    GetMetaClassDescription<R3NormalSample>()->AddOperation(eMetaOpCreateAnimationMixer,
                                                            &AnimationMixing::CreateMixerOperation<R3NormalSample>);
    MeshAnimationHooks hooks;
    hooks.mpCreateMixer = &CreateMixer;
    hooks.mpAddValue = &AddValue;
    hooks.mpRemoveValuesOfController = &RemoveValues;
    hooks.mpDestroy = &Destroy;
    hooks.mpGetValueName = &ValueName;
    hooks.mpGetKindCode = &KindCode;
    hooks.mpComputeFloat = &ComputeFloat;
    hooks.mpComputeText = &ComputeText;
    hooks.mpComputeBool = &ComputeBool;
    hooks.mpComputeVertices = &ComputeVertices;
    hooks.mpUpdateSkeletonPose = [](SkeletonInstance* pSkeleton, bool rootMotion, bool force) {
        if (pSkeleton)
            pSkeleton->UpdatePose(rootMotion, force);
    };
    SetMeshAnimationHooks(hooks);

    AnimationManagerServices services = GetAnimationManagerServices();
    services.mpGetMesh = [](Agent* pAgent) -> void* { return MeshOf(pAgent); };
    services.mpMeshAddTextureValue = [](void* pMesh, PlaybackController* pController, AnimationValueInterfaceBase* pValue) {
        static_cast<RenderObject_Mesh*>(pMesh)->AddTextureAnimatedValue(pController, pValue);
    };
    services.mpMeshAddMeshValue = [](void* pMesh, PlaybackController* pController, AnimationValueInterfaceBase* pValue) {
        static_cast<RenderObject_Mesh*>(pMesh)->AddMeshAnimatedValue(pController, pValue);
    };
    services.mpMeshSetUp = [](void* pMesh) { static_cast<RenderObject_Mesh*>(pMesh)->SetUpMeshes(); };
    services.mpMeshRemoveController = [](void* pMesh, PlaybackController* pController) {
        static_cast<RenderObject_Mesh*>(pMesh)->RemoveControllerValues(pController);
    };
    services.mpMeshUpdate = [](void* pMesh) { static_cast<RenderObject_Mesh*>(pMesh)->UpdateAnimation(); };
    SetAnimationManagerServices(services);
}
