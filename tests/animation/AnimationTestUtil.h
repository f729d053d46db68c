#pragma once
// Helpers of the animated-value tests: tracks built from key tables, evaluation in one call,
// stream images in memory and a fixture with the handle table.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "animation/AnimationEngineSteps.h"
#include "animation/CompressedKeys.h"
#include "animation/KeyframedValue.h"
#include "animation/SingleValue.h"
#include "resources/HandleObjectInfoTable.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStreamTestUtil.h"
#include "streams/TypeRegistrar.h"

template <class T>
struct TestKey
{
    float mTime;
    T mValue;
    int32_t mMode;
};

template <class T>
KeyframedValue<T> MakeKeyframed(const std::vector<TestKey<T>>& keys, uint32_t flags = 0)
{
    KeyframedValue<T> value;
    value.mFlags = flags;
    for (const TestKey<T>& key : keys)
    {
        auto* pSample = value.mSamples.AddDefault();
        pSample->mTime = key.mTime;
        pSample->mValue = key.mValue;
        pSample->mTangentMode = key.mMode;
    }
    value.FinaliseSamples();
    return value;
}

template <class T>
void FillCompressed(CompressedKeys<T>& value, const std::vector<TestKey<T>>& keys, uint32_t flags = 0)
{
    std::vector<float> times;
    std::unique_ptr<T[]> values(new T[keys.size() + 1]);
    std::vector<int32_t> modes;
    for (size_t i = 0; i < keys.size(); ++i)
    {
        times.push_back(keys[i].mTime);
        values[i] = keys[i].mValue;
        modes.push_back(keys[i].mMode);
    }
    value.mFlags = flags;
    ASSERT_TRUE(value.AssignKeys(int32_t(keys.size()), times.data(), values.get(), modes.data()));
}

template <class T>
ComputedValue<T> Evaluate(AnimationValueInterfaceBase& value, float time, float contribution = 1.0f)
{
    ComputedValue<T> out{};
    value.ComputeValue(&out, nullptr, time, &contribution);
    return out;
}

// A handle table for handle values; the animated value types registered.
class AnimationFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HandleObjectInfoTable::Create();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
    }
    void TearDown() override { HandleObjectInfoTable::Destroy(); }
};

// A finished stream image written by the routine.
template <class F>
Bytes WriteAnimationImage(F&& body)
{
    return WriteImage(std::forward<F>(body));
}

inline Bytes TailBytes(const Bytes& image, size_t n)
{
    return image.size() >= n ? Bytes(image.end() - std::ptrdiff_t(n), image.end()) : Bytes();
}

// Writes the corpus file of a fuzz target next to the sources (seeds grow from test fixtures).
void WriteFuzzSeed(const char* target, const char* name, const Bytes& bytes);
