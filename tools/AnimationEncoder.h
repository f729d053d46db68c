#pragma once
// Our writer of "anm" value sections (version 4): bit-packed key times, compressed transform
// tracks and compressed skeleton poses, quantised the way the engine's decoders read them.
// The engine itself writes no values; the sample tool, the tests and the benchmarks use this.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "animation/Animation.h"
#include "animation/KeyBitStream.h"
#include "core/Quaternion.h"
#include "core/Transform.h"
#include "meta/Symbol.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

namespace AnimationEncoder
{
using Bytes = std::vector<uint8_t>;

class BitWriter
{
public:
    void Put(uint32_t value, uint32_t width)
    {
        for (uint32_t i = 0; i < width; ++i, ++mBits)
        {
            if (mBits % 8 == 0)
                mBytes.push_back(0);
            if ((value >> i) & 1u)
                mBytes.back() |= uint8_t(1u << (mBits % 8));
        }
    }
    void PutFloat(float f)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Put(bits, 32);
    }
    const Bytes& GetBytes() const { return mBytes; }
    uint32_t GetBitCount() const { return mBits; }

private:
    Bytes mBytes;
    uint32_t mBits = 0;
};

inline uint32_t Quantize(float v, float scale, uint32_t width, bool isSigned)
{
    const double mask = double((uint64_t(1) << width) - 1);
    double r = isSigned ? (double(v) + scale) / (2.0 * scale) : double(v) / scale;
    r = std::min(std::max(r, 0.0), 1.0);
    return uint32_t(std::lround(r * mask));
}

// Key times: absolute steps, 20 bits each, raw-float scale per run of up to 255 keys.
inline Bytes EncodeTimes(const std::vector<float>& times)
{
    BitWriter w;
    w.Put(5, 3);     // step-width field: 5 bits
    w.Put(7, 3);     // run-length field: 8 bits
    w.Put(0, 4);     // no scale index
    w.Put(7, 3);     // raw float scales
    float previous = -1.0f / 30.0f;
    for (size_t k = 0; k < times.size(); k += 255)
    {
        const size_t end = std::min(times.size(), k + 255);
        float scale = 0.0f;
        float t = previous;
        for (size_t j = k; j < end; ++j)
        {
            scale = std::max(scale, times[j] - t);
            t = times[j];
        }
        const uint32_t width = scale > 0.0f ? 20u : 0u;
        w.Put(0, 1);
        w.Put(width, 5);
        w.Put(uint32_t(end - k) & 255u, 8);
        if (width)
            w.PutFloat(scale);
        for (size_t j = k; j < end; ++j)
        {
            if (!width)
                continue;
            const uint32_t q = Quantize(times[j] - previous, scale, width, false);
            w.Put(q, width);
            previous += DequantizeStep(q, int32_t(width), scale, false);
        }
    }
    return w.GetBytes();
}

// Evenly spaced keys from 0 at 30 per second: one relative run of width 0 per 256 keys.
inline Bytes EncodeEvenTimes30(size_t count)
{
    BitWriter w;
    w.Put(0, 3);
    w.Put(7, 3);
    w.Put(0, 4);
    w.Put(0, 3);
    for (size_t k = 0; k < count; k += 256)
    {
        w.Put(1, 1);
        w.Put(uint32_t(std::min<size_t>(256, count - k)) & 255u, 8);
    }
    return w.GetBytes();
}

// Transform keys: first-order blocks of up to 255 keys, 16 bits per component, raw-float
// block scales, one tangent code for every key.
inline Bytes EncodeTransformValues(const std::vector<Transform>& keys, uint32_t tangentCode)
{
    BitWriter w;
    w.Put(uint32_t(keys.size()), 14);
    for (int c = 0; c < 7; ++c)
        w.Put(5, 3);   // per-block width fields of 5 bits
    w.Put(0, 4);       // scale field width
    w.Put(15, 4);      // raw float scales
    w.Put(7, 3);       // block length field: 8 bits
    w.Put(tangentCode, 2);
    w.Put(0, 1);       // no per-block tangents
    auto components = [](const Transform& t, float* c) {
        c[0] = t.mRot.x, c[1] = t.mRot.y, c[2] = t.mRot.z, c[3] = t.mRot.w;
        c[4] = t.mTrans.x, c[5] = t.mTrans.y, c[6] = t.mTrans.z;
    };
    float decoded[7] = {0, 0, 0, 1, 0, 0, 0};
    for (size_t k = 0; k < keys.size(); k += 255)
    {
        const size_t end = std::min(keys.size(), k + 255);
        // The block's scale covers the largest difference from the running decoded value.
        float scale = 0.0f, probe[7];
        std::memcpy(probe, decoded, sizeof probe);
        for (size_t j = k; j < end; ++j)
        {
            float c[7];
            components(keys[j], c);
            Quaternion q(c[0], c[1], c[2], c[3]);
            if (Dot(q, Quaternion(probe[0], probe[1], probe[2], probe[3])) < 0.0f)
                c[0] = -c[0], c[1] = -c[1], c[2] = -c[2], c[3] = -c[3];
            for (int i = 0; i < 7; ++i)
            {
                scale = std::max(scale, std::fabs(c[i] - probe[i]) * 1.01f);
                probe[i] = c[i];
            }
        }
        const uint32_t width = scale > 0.0f ? 16u : 0u;
        w.Put(0, 1);
        for (int c = 0; c < 7; ++c)
            w.Put(width, 5);
        w.Put(uint32_t(end - k) & 255u, 8);
        if (width)
            w.PutFloat(scale);
        for (size_t j = k; j < end; ++j)
        {
            float c[7];
            components(keys[j], c);
            if (Dot(Quaternion(c[0], c[1], c[2], c[3]), Quaternion(decoded[0], decoded[1], decoded[2], decoded[3])) < 0.0f)
                c[0] = -c[0], c[1] = -c[1], c[2] = -c[2], c[3] = -c[3];
            for (int i = 0; i < 7; ++i)
            {
                const uint32_t q = width ? Quantize(c[i] - decoded[i], scale, width, true) : 0u;
                w.Put(q, width);
                decoded[i] += DequantizeStep(q, int32_t(width), scale, true);
            }
            const float len2 = decoded[0] * decoded[0] + decoded[1] * decoded[1] + decoded[2] * decoded[2] + decoded[3] * decoded[3];
            if (len2 - 1e-20f >= 0.0f)
            {
                const float inv = 1.0f / std::sqrt(len2);
                for (int i = 0; i < 4; ++i)
                    decoded[i] *= inv;
            }
            else
            {
                decoded[0] = decoded[1] = decoded[2] = 0.0f, decoded[3] = 1.0f;
            }
        }
    }
    return w.GetBytes();
}

inline void PutCounted8(Bytes& out, const Bytes& data)
{
    if (data.size() < 255)
    {
        out.push_back(uint8_t(data.size()));
    }
    else
    {
        out.push_back(255);
        out.push_back(uint8_t(data.size()));
        out.push_back(uint8_t(data.size() >> 8));
    }
    out.insert(out.end(), data.begin(), data.end());
}

inline void PutU32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
inline void PutF32(Bytes& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(out, v);
}

// A skeleton pose stream of key frames only; bones[b] names stream bone b (padded to four
// with empty names); frames[f][b] is bone b's transform in frame f.
inline Bytes EncodeSkeletonPose(const std::vector<Symbol>& boneNames, const std::vector<float>& times,
                                const std::vector<std::vector<Transform>>& frames)
{
    const uint32_t B = uint32_t((boneNames.size() + 3) & ~size_t(3));
    const uint32_t F = uint32_t(frames.size());
    Vector3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    for (const auto& frame : frames)
        for (const Transform& t : frame)
        {
            lo = Vector3(std::min(lo.x, t.mTrans.x), std::min(lo.y, t.mTrans.y), std::min(lo.z, t.mTrans.z));
            hi = Vector3(std::max(hi.x, t.mTrans.x), std::max(hi.y, t.mTrans.y), std::max(hi.z, t.mTrans.z));
        }
    if (frames.empty() || frames[0].empty())
        lo = hi = Vector3();
    Vector3 range(std::max(hi.x - lo.x, 1e-6f), std::max(hi.y - lo.y, 1e-6f), std::max(hi.z - lo.z, 1e-6f));
    Bytes out;
    for (int i = 0; i < 4; ++i) // delta translation minimum and range, delta rotation (unused)
        for (int j = 0; j < 4; ++j)
            PutF32(out, 0.0f);
    PutF32(out, lo.x), PutF32(out, lo.y), PutF32(out, lo.z), PutF32(out, 0.0f);
    PutF32(out, range.x), PutF32(out, range.y), PutF32(out, range.z), PutF32(out, 0.0f);
    PutU32(out, B), PutU32(out, F), PutU32(out, F), PutU32(out, F + 1);
    for (int i = 0; i < 4; ++i)
        PutU32(out, 0);
    for (uint32_t b = 0; b < B; ++b)
    {
        const uint64_t v = b < boneNames.size() ? boneNames[b].GetCRC() : 0;
        PutU32(out, uint32_t(v)), PutU32(out, uint32_t(v >> 32));
    }
    auto quant = [](float v, float lo, float range, uint32_t bits) {
        const double mask = double((uint64_t(1) << bits) - 1);
        return uint32_t(std::lround(std::min(std::max((double(v) - lo) / range, 0.0), 1.0) * mask));
    };
    for (uint32_t f = 0; f < F; ++f)
        for (uint32_t g = 0; g < B / 4; ++g)
        {
            uint32_t words[4][4] = {};
            for (uint32_t lane = 0; lane < 4; ++lane)
            {
                const uint32_t b = 4 * g + lane;
                Transform t = b < frames[f].size() ? frames[f][b] : Transform();
                if (t.mRot.w < 0.0f)
                    t.mRot = -t.mRot;
                const uint32_t tx = quant(t.mTrans.x, lo.x, range.x, 20), ty = quant(t.mTrans.y, lo.y, range.y, 22),
                               tz = quant(t.mTrans.z, lo.z, range.z, 22);
                const uint32_t rx = quant(t.mRot.x, -1.0f, 2.0f, 20), ry = quant(t.mRot.y, -1.0f, 2.0f, 22),
                               rz = quant(t.mRot.z, -1.0f, 2.0f, 22);
                words[0][lane] = (tx & 0x3FF) | ((ty & 0x7FF) << 10) | ((tz & 0x7FF) << 21);
                words[1][lane] = (tx >> 10) | ((ty >> 11) << 10) | ((tz >> 11) << 21);
                words[2][lane] = (rx & 0x3FF) | ((ry & 0x7FF) << 10) | ((rz & 0x7FF) << 21);
                words[3][lane] = (rx >> 10) | ((ry >> 11) << 10) | ((rz >> 11) << 21);
            }
            for (auto& row : words)
                for (uint32_t word : row)
                    PutU32(out, word);
        }
    for (float t : times)
        PutF32(out, t);
    for (uint32_t j = 0; j <= F; ++j)
        PutU32(out, 0);
    return out;
}

// One value of a version-4 section: its type, flags, name and stored bytes, and the sizes of
// the scratch requests its load makes (in order).
struct Value
{
    Symbol mType;
    uint32_t mFlags = 0;
    Symbol mName;
    Bytes mBytes;
    std::vector<uint32_t> mScratchRequests;
};

inline Value CompressedTransformValue(const Symbol& name, uint32_t flags, const std::vector<float>& times,
                                      const std::vector<Transform>& keys, uint32_t tangentCode)
{
    Value v;
    v.mType = Symbol("CompressedTransformKeys");
    v.mFlags = flags;
    v.mName = name;
    const Bytes values = EncodeTransformValues(keys, tangentCode), timeBits = EncodeTimes(times);
    PutCounted8(v.mBytes, values);
    PutCounted8(v.mBytes, timeBits);
    v.mScratchRequests = {uint32_t(values.size()), uint32_t(timeBits.size())};
    return v;
}

// Phoneme keys, stepped: `phonemes` are indices into the engine's phoneme list (AA, EE, I, O, U,
// MM, FV, TH, LL, NN, SH, Default, Neutral). One block of up to 255 keys at a time, 16 bits for
// each of fade-in, hold and fade-out (fractions of the block's longest time) and the weight.
struct PhonemeKeyData
{
    uint32_t mPhoneme = 0;
    float mFadeIn = 0.0f;
    float mHold = 0.0f;
    float mFadeOut = 0.0f;
    float mWeight = 1.0f;
};

inline Bytes EncodePhonemeValues(const std::vector<PhonemeKeyData>& keys)
{
    BitWriter w;
    w.Put(uint32_t(keys.size()), 14);
    for (int c = 0; c < 4; ++c)
        w.Put(5, 3); // per-block width fields of 5 bits
    w.Put(7, 3);     // block length field: 8 bits
    w.Put(4, 3);     // phoneme index: 4 bits
    for (size_t k = 0; k < keys.size(); k += 255)
    {
        const size_t end = std::min(keys.size(), k + 255);
        float scale = 0.0f;
        for (size_t j = k; j < end; ++j)
            scale = std::max({scale, keys[j].mFadeIn, keys[j].mHold, keys[j].mFadeOut});
        for (int c = 0; c < 4; ++c)
            w.Put(16, 5);
        w.Put(uint32_t(end - k), 8);
        w.PutFloat(scale);
        for (size_t j = k; j < end; ++j)
        {
            const PhonemeKeyData& key = keys[j];
            w.Put(key.mPhoneme, 4);
            const float safe = scale > 0.0f ? scale : 1.0f;
            for (float time : {key.mFadeIn, key.mHold, key.mFadeOut})
                w.Put(Quantize(time, safe, 16, false), 16);
            w.Put(Quantize(key.mWeight, 1.0f, 16, false), 16);
        }
    }
    return w.GetBytes();
}

inline Value PhonemeKeysValue(const Symbol& name, uint32_t flags, const std::vector<float>& times,
                              const std::vector<PhonemeKeyData>& keys)
{
    Value v;
    v.mType = Symbol("CompressedPhonemeKeys");
    v.mFlags = flags;
    v.mName = name;
    const Bytes values = EncodePhonemeValues(keys), timeBits = EncodeTimes(times);
    PutCounted8(v.mBytes, values);
    PutCounted8(v.mBytes, timeBits);
    v.mScratchRequests = {uint32_t(values.size()), uint32_t(timeBits.size())};
    return v;
}

inline Value SkeletonPoseValue(const Symbol& name, uint32_t flags, const Bytes& stream)
{
    Value v;
    v.mType = Symbol("CompressedSkeletonPoseKeys");
    v.mFlags = flags;
    v.mName = name;
    PutU32(v.mBytes, uint32_t(stream.size()));
    v.mBytes.insert(v.mBytes.end(), stream.begin(), stream.end());
    v.mScratchRequests = {uint32_t((stream.size() + 31) & ~size_t(31))};
    return v;
}

// The section after the value count: sizes, typed records (values grouped by type in first
// appearance order), the values, the flags and the names.
inline Bytes Section(const std::vector<Value>& values)
{
    std::vector<Symbol> types;
    for (const Value& v : values)
        if (std::find(types.begin(), types.end(), v.mType) == types.end())
            types.push_back(v.mType);
    std::vector<const Value*> ordered;
    for (const Symbol& type : types)
        for (const Value& v : values)
            if (v.mType == type)
                ordered.push_back(&v);
    uint32_t extra = 0;
    for (const Value* v : ordered)
    {
        extra = (extra + 31u) & ~31u;
        for (uint32_t request : v->mScratchRequests)
            extra += (request + 3u) & ~3u;
    }
    Bytes out;
    PutU32(out, extra);
    PutU32(out, uint32_t(types.size()));
    for (const Symbol& type : types)
    {
        const uint64_t v = type.GetCRC();
        PutU32(out, uint32_t(v)), PutU32(out, uint32_t(v >> 32));
        const uint16_t n = uint16_t(std::count_if(ordered.begin(), ordered.end(), [&](const Value* p) { return p->mType == type; }));
        out.push_back(uint8_t(n)), out.push_back(uint8_t(n >> 8));
        out.push_back(0), out.push_back(0);
    }
    for (const Value* v : ordered)
        out.insert(out.end(), v->mBytes.begin(), v->mBytes.end());
    for (const Value* v : ordered)
        PutU32(out, v->mFlags);
    out.push_back(0), out.push_back(0);
    for (const Value* v : ordered)
    {
        const uint64_t n = v->mName.GetCRC();
        PutU32(out, uint32_t(n)), PutU32(out, uint32_t(n >> 32));
    }
    return out;
}

// The animation's members through the engine's own serialiser, then the value block.
inline bool WriteAnimation(MetaStream& stream, Animation& animation, const std::vector<Value>& values)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Animation>();
    animation.mVersion = 4;
    if (Meta::MetaOperation_Serialize(&animation, pDesc, nullptr, &stream) != eMetaOp_Succeed)
        return false;
    stream.BeginBlock();
    int32_t count = int32_t(values.size());
    stream.SerializeInt32(&count);
    Bytes section = Section(values);
    stream.SerializeBytes(section.data(), uint32_t(section.size()));
    stream.EndBlock();
    return Meta::PerformSerializeFinish(&animation, pDesc, nullptr, &stream) == eMetaOp_Succeed;
}
} // namespace AnimationEncoder
