#pragma once
// A callable over a member function of a part of an object that does not start it (a later
// base class): it calls that part, and answers as the whole object, by which a property set
// finds the callbacks of an owner.
#include "core/FunctionBase.h"

template <class C, class Fn>
class MethodComplexImpl;

template <class C, class R, class Arg>
class MethodComplexImpl<C, R (C::*)(Arg)> : public FunctionBase
{
public:
    using Method = R (C::*)(Arg);
    MethodComplexImpl(C* part, Method method, void* owner) : mpPart(part), mpMethod(method), mpOwner(owner) {}

    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const MethodComplexImpl*>(other);
        return o && o->mpPart == mpPart && o->mpMethod == mpMethod;
    }
    void* GetTarget() const override { return mpOwner; }
    int32_t GetNumArguments() const override { return 1; }
    void Call(void* value, MetaClassDescription*) override
    {
        if (mpPart && value)
            (mpPart->*mpMethod)(FunctionDetail::ArgFrom<Arg>(value));
    }
    void Call(void* value1, MetaClassDescription* d1, void*, MetaClassDescription*) override { Call(value1, d1); }
    void Call(void* value1, MetaClassDescription* d1, void*, MetaClassDescription*, void*,
              MetaClassDescription*) override
    {
        Call(value1, d1);
    }
    void Call(void* value1, MetaClassDescription* d1, void*, MetaClassDescription*, void*, MetaClassDescription*,
              void*, MetaClassDescription*) override
    {
        Call(value1, d1);
    }
    using FunctionBase::Call;

private:
    C* mpPart;
    Method mpMethod;
    void* mpOwner;
};
