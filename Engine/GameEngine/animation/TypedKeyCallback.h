#pragma once
// A property-key callback bound to one object's method; it calls only with a value of the
// key's type, so a key that changed type never reaches the method.
#include "core/FunctionBase.h"
#include "meta/Meta.h"

template <class C, class V>
class TypedKeyCallback final : public FunctionBase
{
public:
    using Method = void (C::*)(const V&);
    TypedKeyCallback(C* object, Method method) : mpObject(object), mpMethod(method) {}
    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const TypedKeyCallback*>(other);
        return o && o->mpObject == mpObject && o->mpMethod == mpMethod;
    }
    void* GetTarget() const override { return mpObject; }
    int32_t GetNumArguments() const override { return 1; }
    MetaClassDescription* GetArgumentDescription(int32_t) const override { return GetMetaClassDescription<V>(); }
    void Call(void* value, MetaClassDescription* description) override
    {
        if (value && description == GetMetaClassDescription<V>())
            (mpObject->*mpMethod)(*static_cast<const V*>(value));
    }
    using FunctionBase::Call;

private:
    C* mpObject;
    Method mpMethod;
};
