#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

class MetaClassDescription;

// An abstract callable behind property-key callbacks, console line listeners and script
// callbacks. Arguments travel as (value pointer, type description) pairs. Each callable has
// a next link used by CallbackList.
class FunctionBase
{
public:
    FunctionBase() = default;
    FunctionBase(const FunctionBase&) = delete;
    FunctionBase& operator=(const FunctionBase&) = delete;
    virtual ~FunctionBase() = default;

    // Callables come from the "FunctionBase" pool; larger ones from the heap.
    static constexpr size_t kPoolBlockSize = 48;
    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept;

    // Same kind of callable bound to the same function (and object).
    virtual bool IsEqual(const FunctionBase* other) const = 0;
    // The object a member-function callable is bound to; null for the others.
    virtual void* GetTarget() const { return nullptr; }
    virtual int32_t GetNumArguments() const { return 0; }
    virtual MetaClassDescription* GetArgumentDescription(int32_t /*index*/) const { return nullptr; }
    virtual MetaClassDescription* GetReturnDescription() const { return nullptr; }
    virtual void Call() {}
    virtual void Call(void* /*value*/, MetaClassDescription* /*description*/) {}
    virtual void Call(void* /*value1*/, MetaClassDescription* /*description1*/, void* /*value2*/,
                      MetaClassDescription* /*description2*/)
    {
    }
    virtual void Call(void* /*value1*/, MetaClassDescription* /*description1*/, void* /*value2*/,
                      MetaClassDescription* /*description2*/, void* /*value3*/, MetaClassDescription* /*description3*/)
    {
    }
    virtual void Call(void* /*value1*/, MetaClassDescription* /*description1*/, void* /*value2*/,
                      MetaClassDescription* /*description2*/, void* /*value3*/, MetaClassDescription* /*description3*/,
                      void* /*value4*/, MetaClassDescription* /*description4*/)
    {
    }

    FunctionBase* mpNext = nullptr;
};

namespace FunctionDetail
{

// Turns a value pointer into the argument a function takes: by value for scalars, by
// reference for everything else.
template <class Arg>
decltype(auto) ArgFrom(void* value)
{
    using Plain = std::remove_cv_t<std::remove_reference_t<Arg>>;
    return *static_cast<Plain*>(value);
}

} // namespace FunctionDetail

// A callable of no value: a call with one or two values passes none on.
class FunctionOfNoValue : public FunctionBase
{
public:
    using FunctionBase::Call;
    void Call(void*, MetaClassDescription*) override { Call(); }
    void Call(void*, MetaClassDescription*, void*, MetaClassDescription*) override { Call(); }
};

// A callable of one value: a call with more values passes only the first on.
class FunctionOfOneValue : public FunctionBase
{
public:
    int32_t GetNumArguments() const override { return 1; }
    using FunctionBase::Call;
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
};

// A callable over a free function taking nothing or one value. The identity comparison is
// true for the same instance type holding the same function pointer.
template <class Fn, class Signature = Fn>
class FunctionImpl;

template <class R, class Arg, class Signature>
class FunctionImpl<R (*)(Arg), Signature> : public FunctionOfOneValue
{
public:
    using Function = R (*)(Arg);
    explicit FunctionImpl(Function fn) : mpFunction(fn) {}

    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const FunctionImpl*>(other);
        return o && o->mpFunction == mpFunction;
    }
    void Call(void* value, MetaClassDescription*) override
    {
        if (mpFunction && value)
            mpFunction(FunctionDetail::ArgFrom<Arg>(value));
    }
    using FunctionOfOneValue::Call;

    Function GetFunction() const { return mpFunction; }

private:
    Function mpFunction;
};

template <class R, class Signature>
class FunctionImpl<R (*)(), Signature> : public FunctionOfNoValue
{
public:
    using Function = R (*)();
    explicit FunctionImpl(Function fn) : mpFunction(fn) {}

    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const FunctionImpl*>(other);
        return o && o->mpFunction == mpFunction;
    }
    void Call() override
    {
        if (mpFunction)
            mpFunction();
    }
    using FunctionOfNoValue::Call;

private:
    Function mpFunction;
};

// A callable over a member function of one object; its target is that object.
template <class C, class Fn>
class MethodOptimizedImpl;

template <class C, class R, class Arg>
class MethodOptimizedImpl<C, R (C::*)(Arg)> : public FunctionOfOneValue
{
public:
    using Method = R (C::*)(Arg);
    MethodOptimizedImpl(C* object, Method method) : mpObject(object), mpMethod(method) {}

    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const MethodOptimizedImpl*>(other);
        return o && o->mpObject == mpObject && o->mpMethod == mpMethod;
    }
    void* GetTarget() const override { return mpObject; }
    void Call(void* value, MetaClassDescription*) override
    {
        if (mpObject && value)
            (mpObject->*mpMethod)(FunctionDetail::ArgFrom<Arg>(value));
    }
    using FunctionOfOneValue::Call;

private:
    C* mpObject;
    Method mpMethod;
};

template <class C, class R>
class MethodOptimizedImpl<C, R (C::*)()> : public FunctionOfNoValue
{
public:
    using Method = R (C::*)();
    MethodOptimizedImpl(C* object, Method method) : mpObject(object), mpMethod(method) {}

    bool IsEqual(const FunctionBase* other) const override
    {
        const auto* o = dynamic_cast<const MethodOptimizedImpl*>(other);
        return o && o->mpObject == mpObject && o->mpMethod == mpMethod;
    }
    void* GetTarget() const override { return mpObject; }
    void Call() override
    {
        if (mpObject)
            (mpObject->*mpMethod)();
    }
    using FunctionOfNoValue::Call;

private:
    C* mpObject;
    Method mpMethod;
};

// A member-function callable bound to object; deduces the method type.
template <class C, class Method>
MethodOptimizedImpl<C, Method>* MakeMethodCallback(C* object, Method method)
{
    return new MethodOptimizedImpl<C, Method>(object, method);
}

template <class Fn>
FunctionImpl<Fn>* MakeFunctionCallback(Fn fn)
{
    return new FunctionImpl<Fn>(fn);
}
