#pragma once
// The key callback of agent modules: calls one setter of the module object with the
// key's value, and ignores a value of another type (a key overridden with the wrong type must
// not be reinterpreted); a setter taking any handle takes a handle of any type. Equal to
// another one bound to the same object and setter.
#include <type_traits>

#include "core/FunctionBase.h"
#include "meta/Meta.h"
#include "resources/PropertySet.h"

class HandleBase;

template <class T>
bool ModuleKeyAcceptsType(MetaClassDescription* pType)
{
    if constexpr (std::is_same_v<T, HandleBase>)
        return pType && pType->HasFlag(TypeFlag_Handle);
    else
        return pType && pType == GetMetaClassDescription<T>();
}

template <class C, class T>
class ModuleKeyCallback final : public FunctionOfOneValue
{
public:
    using Method = void (C::*)(const T&);
    ModuleKeyCallback(C* pObject, Method method) : mpObject(pObject), mpMethod(method) {}

    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const ModuleKeyCallback*>(other);
        return o && o->mpObject == mpObject && o->mpMethod == mpMethod;
    }
    void* GetTarget() const override { return mpObject; }
    void Call(void* pValue, MetaClassDescription* pType) override
    {
        if (mpObject && pValue && ModuleKeyAcceptsType<T>(pType))
            (mpObject->*mpMethod)(*static_cast<const T*>(pValue));
    }
    using FunctionOfOneValue::Call;

private:
    C* mpObject;
    Method mpMethod;
};

template <class C, class T>
void BindModuleKey(PropertySet& props, const Symbol& key, C* pObject, void (C::*method)(const T&))
{
    props.AddKeyCallback(key, new ModuleKeyCallback<C, T>(pObject, method));
}
