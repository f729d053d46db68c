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
        int32_t count = 0;
        for (const Sample& v : lowest.mValues)
            count = std::max(count, v.Get()->mNumVerts);
        const Sample* pOnly = lowest.mValues.size() == 1 && layers.size() == 1 && lowest.mWeights[0] > 0.999999f && !normals
                                  ? &lowest.mValues[0]
                                  : nullptr;
        // A full single value is shared as it is, unless its block lives on the scratch stack.
        if (pOnly && pOnly->Get()->mpAllocator != &sFastTemp)
            out.mValue = *pOnly;
        else if (R3VertexSampleDataBase* pOut = out.mValue.MakeUnique(); pOut && (pOut->mVertSize == 12 || pOut->Allocate(0, 12)) && pOut->Resize(count))
        {
            // Laying layer after layer (out = out (1 - t) + t (its weighted sum), from the lowest
            // up) is linear in the values: each value's factor is its weight times its layer's t
            // times the (1 - t) of every layer above. So the factors come first and the output
            // is made in one streaming pass per four values.
            struct Term
            {
                const float* mpSrc;
                int32_t mCount;
                float mFactor;
            };
            float* o = pOut->GetFloats();
            const int32_t n = count * 3;
            std::vector<Term> terms;
            float above = 1.0f;
            for (size_t l = 0; l < layers.size(); ++l)
            {
                const bool base = l == layers.size() - 1;
                const float t = base ? 1.0f : layers[l].mContribution * inv;
                for (size_t k = 0; k < layers[l].mValues.size(); ++k)
                {
                    const R3VertexSampleDataBase* p = layers[l].mValues[k].Get();
                    terms.push_back(Term{p->GetFloats(), std::min(n, p->mNumVerts * 3), above * t * layers[l].mWeights[k]});
                }
                if (!base)
                    above *= 1.0f - t;
            }
            if (terms.empty())
                std::fill(o, o + n, 0.0f);
            for (size_t first = 0; first < terms.size(); first += 4)
            {
                const size_t chunk = std::min<size_t>(4, terms.size() - first);
                const Term* c = &terms[first];
                int32_t common = n;
                for (size_t k = 0; k < chunk; ++k)
                    common = std::min(common, c[k].mCount);
                const bool start = first == 0;
                const float* s0 = c[0].mpSrc;
                const float f0 = c[0].mFactor;
                switch (chunk)
                {
                case 1:
                    for (int32_t i = 0; i < common; ++i)
                        o[i] = (start ? 0.0f : o[i]) + s0[i] * f0;
                    break;
                case 2:
                    for (int32_t i = 0; i < common; ++i)
                        o[i] = (start ? 0.0f : o[i]) + s0[i] * f0 + c[1].mpSrc[i] * c[1].mFactor;
                    break;
                case 3:
                    for (int32_t i = 0; i < common; ++i)
                        o[i] = (start ? 0.0f : o[i]) + s0[i] * f0 + c[1].mpSrc[i] * c[1].mFactor + c[2].mpSrc[i] * c[2].mFactor;
                    break;
                default:
                {
                    const float* s1 = c[1].mpSrc;
                    const float* s2 = c[2].mpSrc;
                    const float* s3 = c[3].mpSrc;
                    const float f1 = c[1].mFactor, f2 = c[2].mFactor, f3 = c[3].mFactor;
                    if (start)
                        for (int32_t i = 0; i < common; ++i)
                            o[i] = s0[i] * f0 + s1[i] * f1 + s2[i] * f2 + s3[i] * f3;
                    else
                        for (int32_t i = 0; i < common; ++i)
                            o[i] += s0[i] * f0 + s1[i] * f1 + s2[i] * f2 + s3[i] * f3;
                    break;
                }
                }
                // Values shorter than the output stop where they end.
                if (start)
                    std::fill(o + common, o + n, 0.0f);
                for (size_t k = 0; k < chunk; ++k)
                    for (int32_t i = common; i < c[k].mCount; ++i)
                        o[i] += c[k].mpSrc[i] * c[k].mFactor;
            }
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
