/*
 * Pairs a rotation quaternion with a translation as a plain value, usable in constant expressions
 * and compared part by part.
 */
#pragma once
#include "core/Quaternion.h"
#include "core/Vector.h"

// A rigid transform: rotation, then translation.
struct Transform
{
    Quaternion mRot;
    Vector3 mTrans;

    constexpr Transform() = default;
    constexpr Transform(const Quaternion& rot, const Vector3& trans) : mRot(rot), mTrans(trans) {}
    constexpr bool operator==(const Transform& o) const { return mRot == o.mRot && mTrans == o.mTrans; }
};
