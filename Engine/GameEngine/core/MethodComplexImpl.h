#pragma once
// A callable over a member function of a part of an object that does not start it (a later
// base class): it calls that part, and answers as the whole object, by which a property set
// finds the callbacks of an owner.
#include "core/FunctionBase.h"

template <class C, class Fn>
class MethodComplexImpl : public MethodOptimizedImpl<C, Fn>
{
public:
    MethodComplexImpl(C* part, Fn method, void* owner) : MethodOptimizedImpl<C, Fn>(part, method), mpOwner(owner) {}

    bool IsEqual(const FunctionBase* other) const override
    {
        return dynamic_cast<const MethodComplexImpl*>(other) && MethodOptimizedImpl<C, Fn>::IsEqual(other);
    }
    void* GetTarget() const override { return mpOwner; }

private:
    void* mpOwner;
};
