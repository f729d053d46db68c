// Text conversions of described values: FromString on arbitrary text, then ToString, then
// FromString of that text again, which must give the same text back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "animation/AnimatedValueTypes.h"
#include "core/BoundingBox.h"
#include "core/Color.h"
#include "core/Quaternion.h"
#include "core/String.h"
#include "core/Transform.h"
#include "core/Vector.h"
#include "meta/CoreTypes.h"
#include "meta/DebugString.h"
#include "meta/Enumerations.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "meta/MovieCaptureInfo.h"
#include "meta/ValueTypes.h"

namespace {

// The modulo maps every byte to one of the 24 table entries, so no selector is out of range: 35
// gives 35 % 24 = 11, which is String.
MetaClassDescription* PickType(uint8_t selector)
{
    // Order and length are both part of how an input is read. Inserting or moving an entry, or
    // appending one (which changes the divisor), makes saved inputs select other types.
    MetaClassDescription* const kTypes[] = {
        GetMetaClassDescription<bool>(),       GetMetaClassDescription<int8_t>(),     GetMetaClassDescription<uint8_t>(),
        GetMetaClassDescription<int16_t>(),    GetMetaClassDescription<uint16_t>(),   GetMetaClassDescription<int32_t>(),
        GetMetaClassDescription<uint32_t>(),   GetMetaClassDescription<int64_t>(),    GetMetaClassDescription<uint64_t>(),
        GetMetaClassDescription<float>(),      GetMetaClassDescription<double>(),     GetMetaClassDescription<String>(),
        GetMetaClassDescription<DebugString>(), GetMetaClassDescription<Symbol>(),    GetMetaClassDescription<Vector2>(),
        GetMetaClassDescription<Vector3>(),    GetMetaClassDescription<Quaternion>(), GetMetaClassDescription<Transform>(),
        GetMetaClassDescription<Color>(),      GetMetaClassDescription<ColorHDR>(),   GetMetaClassDescription<EnumeTangentModes>(),
        GetMetaClassDescription<MovieCaptureInfo::EnumCompressorType>(), GetMetaClassDescription<EnumTextOrientationType>(),
        GetMetaClassDescription<PhonemeKey>(),
    };
    return kTypes[selector % (sizeof(kTypes) / sizeof(kTypes[0]))];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte is the selector, so one byte is the least that can be used; it converts empty
    // text.
    if (size < 1)
        return 0;
    MetaClassDescription* pDesc = PickType(data[0]);
    // The length is passed explicitly because the input has no terminator.
    String text(reinterpret_cast<const char*>(data + 1), size - 1);

    void* pValue = pDesc->New();
    if (!pValue)
        return 0;
    // Rejected text is a normal outcome and ends the run without a check.
    if (Meta::FromString(pValue, pDesc, text) == eMetaOp_Succeed)
    {
        String first;
        if (Meta::ToString(pValue, pDesc, first) == eMetaOp_Succeed)
        {
            // A second, fresh value makes the next text depend on the first text alone, not on
            // anything left in pValue.
            void* pAgain = pDesc->New();
            Meta::FromString(pAgain, pDesc, first);
            String second;
            Meta::ToString(pAgain, pDesc, second);
            // int8's text is one raw byte, which reads back as a number, and an overflow to
            // infinity has no number to read back; every other form is stable.
            bool comparable = pDesc != GetMetaClassDescription<int8_t>() && first.find("inf") == String::npos &&
                              first.find("nan") == String::npos;
            // Only the two produced texts are compared, so an input spelled differently from
            // ToString's form is no failure. The exclusion is a substring search: a String holding
            // "info" contains "inf" and is skipped too.
            if (comparable && second != first)
                std::abort();
            pDesc->Delete(pAgain);
        }
    }
    // The pointer is untyped, so the value must be destroyed through the description that created
    // it.
    pDesc->Delete(pValue);
    return 0;
}
