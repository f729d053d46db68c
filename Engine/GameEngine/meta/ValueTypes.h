#pragma once
// Descriptions of the core value types (vectors, rotations, transforms, colours, bounds, ranges,
// rectangles, matrices) and of Flags. Include this to request their descriptions.
#include <cstdint>

#include "core/String.h"
#include "core/TRange.h"
#include "meta/Meta.h"

struct Vector2;
struct Vector3;
struct Vector4;
struct Quaternion;
struct Transform;
struct Color;
struct ColorHDR;
struct BoundingBox;
struct Sphere;
struct Rect;
struct Matrix4;

// A 32-bit set of bits.
struct Flags
{
    uint32_t mFlags = 0;

    static int32_t MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
};

// The number of floats a type stores as its whole stored form, in memory order from its first
// byte (Vector3: 3, Quaternion: 4); 0 for any other type.
int32_t ValueTypePlainFloats(MetaClassDescription* pDesc);

META_DESCRIBED(Flags);
META_DESCRIBED(Vector2);
META_DESCRIBED(Vector3);
META_DESCRIBED(Vector4);
META_DESCRIBED(Quaternion);
META_DESCRIBED(Transform);
META_DESCRIBED(Color);
META_DESCRIBED(ColorHDR);
META_DESCRIBED(BoundingBox);
META_DESCRIBED(Sphere);
META_DESCRIBED(Rect);
META_DESCRIBED(Matrix4);

// Every range is described alike: "min" then "max", written without a block.
template <class T>
struct MetaDescriber<TRange<T>>
{
    static void Describe(MetaBuilder<TRange<T>>& b)
    {
        String name("TRange<");
        name += MetaTemplateArgName<T>();
        name += ">";
        b.Name(name);
        b.Flags(TypeFlag_NoBlock | TypeFlag_0x4);
        b.Member("min", &TRange<T>::min);
        b.Member("max", &TRange<T>::max);
    }
};
