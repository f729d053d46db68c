#include "animation/AnimationEngineSteps.h"

#include "animation/CompressedKeys.h"
#include "animation/KeyframedValue.h"
#include "animation/SingleValue.h"
#include "streams/TypeRegistrar.h"

void RegisterAnimatedValueTypeDescriptions()
{
#define REQUEST_ANIMATED_VALUE_TYPE(T)                  \
    GetMetaClassDescription<KeyframedValue<T>>();       \
    GetMetaClassDescription<CompressedKeys<T>>();       \
    GetMetaClassDescription<SingleValue<T>>();
    ANIMATED_VALUE_TYPES(REQUEST_ANIMATED_VALUE_TYPE)
#undef REQUEST_ANIMATED_VALUE_TYPE
}

void RegisterAnimationGameTypes()
{
    RegisterAnimatedValueTypeDescriptions();
    GetMetaClassDescription<KeyframedValue<Handle<Chore>>>();
    GetMetaClassDescription<SingleVector3Value>();
    GetMetaClassDescription<SingleQuaternionValue>();
}

void InstallAnimationEngineSteps()
{
    AddGameTypeRegistration(&RegisterAnimationGameTypes);
}
