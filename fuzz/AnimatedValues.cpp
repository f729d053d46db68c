// Reads arbitrary bytes as animated values. The first byte picks the value type and whether the
// rest (a MetaStream image) holds a keyframed value or a compressed key set; compressed sets load
// into a bounded scratch block. Any outcome is allowed except a crash, a hang or a read or write
// outside the data and the block.
#include "FuzzMetaObject.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/CompressedKeys.h"
#include "animation/KeyframedValue.h"

namespace
{
template <class T>
void ReadAsKeyframed(MetaStream& meta)
{
    KeyframedValue<T> value;
    if (MetaSerialize::SerializeObject(meta, &value, GetMetaClassDescription<KeyframedValue<T>>()) == eMetaOp_Succeed)
    {
        ComputedValue<T> out{};
        float contribution = 1.0f;
        value.ComputeValue(&out, nullptr, 0.5f, &contribution);
    }
}

template <class T>
void ReadAsCompressed(MetaStream& meta)
{
    alignas(32) static uint8_t sScratch[4096];
    ScratchAllocator context{&meta, sScratch, sizeof(sScratch), 0};
    CompressedKeys<T> value;
    if (value.LoadFromContext(context))
    {
        ComputedValue<T> out{};
        float contribution = 1.0f;
        value.ComputeValue(&out, nullptr, 0.5f, &contribution);
    }
}

template <class T>
void Read(bool compressed, MetaStream& meta)
{
    if (compressed)
        ReadAsCompressed<T>(meta);
    else
        ReadAsKeyframed<T>(meta);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static bool sRegistered = [] {
        RegisterAnimationGameTypes();
        return true;
    }();
    (void)sRegistered;
    const uint8_t selector = data[0];
    return FuzzReadMetaObject(data + 1, size - 1, "fuzz.anim", [selector](MetaStream& meta) {
        bool compressed = (selector & 0x80) != 0;
        switch (selector & 0x7F)
        {
        case 0: Read<float>(compressed, meta); break;
        case 1: Read<Vector3>(compressed, meta); break;
        case 2: Read<Quaternion>(compressed, meta); break;
        case 3: Read<Symbol>(compressed, meta); break;
        case 4: Read<String>(compressed, meta); break;
        case 5: Read<Handle<Font>>(compressed, meta); break;
        case 6: Read<bool>(compressed, meta); break;
        case 7: Read<uint64_t>(compressed, meta); break;
        case 8: Read<Color>(compressed, meta); break;
        case 9: Read<R3PositionSample>(compressed, meta); break;
        default: Read<Transform>(compressed, meta); break;
        }
    });
}
