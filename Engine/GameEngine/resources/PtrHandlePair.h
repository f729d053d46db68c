#pragma once
// A pointer with the handle of the resource it belongs to, passed by value between dialog
// routines. Dropping it releases the handle's reference and forgets the pointer.
#include "resources/Handle.h"

template <class P, class T>
struct PtrHandlePair
{
    P* mpPtr = nullptr;
    Handle<T> mHandle;

    PtrHandlePair() = default;
    PtrHandlePair(P* pPtr, const Handle<T>& handle) : mpPtr(pPtr), mHandle(handle) {}
    PtrHandlePair(const PtrHandlePair&) = default;
    PtrHandlePair& operator=(const PtrHandlePair&) = default;
    ~PtrHandlePair()
    {
        mHandle.Clear();
        mpPtr = nullptr;
    }
};
