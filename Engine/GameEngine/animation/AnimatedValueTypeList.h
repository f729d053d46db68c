/*
 * Keeps the value types in a single macro list, so that code needing something for each of them
 * can expand the list instead of repeating it. The user supplies a macro X, which is applied to
 * one type after another in the order written. The includes bring in the headers for the types, so
 * a user need not gather them. Handle<Chore> has no entry, so an expansion does not cover it.
 */
#pragma once
// The value types of the animated-value templates, in the order start-up registers them. Every
// one has a keyframed, a compressed and a single form; Handle<Chore> has the keyframed form only.
#include <cstdint>

#include "animation/AnimatedValueTypes.h"
#include "render/objects/VertexSample.h"
#include "core/Color.h"
#include "core/Quaternion.h"
#include "core/String.h"
#include "core/Transform.h"
#include "core/Vector.h"
#include "meta/Polar.h"
#include "meta/Symbol.h"
#include "meta/ValueTypes.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"
#include "scene/AnimOrChore.h"
#include "scene/LocationInfo.h"

// Each entry has to be a single macro argument. Angle brackets do not protect a comma from the
// preprocessor, so a type such as R3VertexBufferSample with its two parameters needs a comma-free
// name here. Symbol and the SoundEventName types have no rules of their own in
// AnimatedValueRules.h and take the primary ones. Each line but the last ends in a backslash, so a
// type added at the end needs one put on the line before it.
#define ANIMATED_VALUE_TYPES(X)                          \
    X(AnimOrChore)                                       \
    X(LocationInfo)                                      \
    X(bool)                                              \
    X(Color)                                             \
    X(float)                                             \
    X(Handle<D3DMesh>)                                   \
    X(Handle<Dlg>)                                       \
    X(Handle<Font>)                                      \
    X(Handle<PhonemeTable>)                              \
    X(Handle<PropertySet>)                               \
    X(Handle<SoundData>)                                 \
    X(Handle<SoundEventData>)                            \
    X(Handle<SoundEventSnapshotData>)                    \
    X(Handle<SoundReverbDefinition>)                     \
    X(Handle<SoundBusSnapshot::Snapshot>)                \
    X(Handle<SoundBusSnapshot::SnapshotSuite>)           \
    X(Handle<SoundAmbience::AmbienceDefinition>)         \
    X(Handle<R3Texture>)                                 \
    X(Handle<WalkBoxes>)                                 \
    X(int32_t)                                           \
    X(PhonemeKey)                                        \
    X(Quaternion)                                        \
    X(ScriptEnum)                                        \
    X(SoundEventName<0>)                                 \
    X(SoundEventName<2>)                                 \
    X(SoundEventName<1>)                                 \
    X(String)                                            \
    X(Symbol)                                            \
    X(R3PositionSample)                                  \
    X(R3NormalSample)                                    \
    X(Transform)                                         \
    X(uint64_t)                                          \
    X(Vector3)                                           \
    X(Polar)                                             \
    X(CompressedPathInfoKey)
