#pragma once
#include <cstddef>
#include <string_view>

#include "core/FunctionBase.h"
#include "meta/Meta.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"

// The property-key callbacks of the text objects: a table of (key, function of the object and
// the value) bound to one object. A value of another type than the key's is ignored.
namespace TextKeys
{

template <class Target>
class KeyFn final : public FunctionBase
{
public:
    using Fn = void (*)(Target* target, void* value, MetaClassDescription* type);
    KeyFn(Target* target, Fn fn) : mpTarget(target), mpFn(fn) {}
    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const KeyFn*>(other);
        return o && o->mpTarget == mpTarget && o->mpFn == mpFn;
    }
    void* GetTarget() const override { return mpTarget; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription* type) override
    {
        if (value && type)
            mpFn(mpTarget, value, type);
    }
    void Call(void* v1, MetaClassDescription* d1, void*, MetaClassDescription*) override { Call(v1, d1); }
    using FunctionBase::Call;

private:
    Target* mpTarget;
    Fn mpFn;
};

template <class Target>
struct Binding
{
    const char* mpKey;
    typename KeyFn<Target>::Fn mpFn;
};

template <class T>
const T* As(void* value, MetaClassDescription* type)
{
    return type == GetMetaClassDescription<T>() ? static_cast<const T*>(value) : nullptr;
}

// Any handle type: the dialog keys hold handles of types the render area can't name.
inline const HandleBase* AsHandle(void* value, MetaClassDescription* type)
{
    return std::string_view(type->GetName()).starts_with("Handle") ? static_cast<const HandleBase*>(value) : nullptr;
}

// Adds a callback per key for the object, then calls them with the values the set holds now.
template <class Target, size_t N>
void Bind(Target* pTarget, PropertySet& props, const Binding<Target> (&bindings)[N])
{
    for (const Binding<Target>& binding : bindings)
        props.AddKeyCallback(Symbol(binding.mpKey), new KeyFn<Target>(pTarget, binding.mpFn));
    props.CallAllCallbacks(pTarget);
}

} // namespace TextKeys

// One table entry's function: runs `body` with `v`, the value as a `Type`, and `t`, the object.
#define TEXT_KEY_FN(Target, Type, body)                                            \
    [](Target* t, void* value, MetaClassDescription* type) {                       \
        if (const Type* v = TextKeys::As<Type>(value, type))                       \
        {                                                                          \
            body;                                                                  \
        }                                                                          \
    }
