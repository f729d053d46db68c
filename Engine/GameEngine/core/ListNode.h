#pragma once
// The two links of an intrusive list element; N tells apart the lists one type can be in.
template <class T, int N>
struct ListNode
{
    T* mpPrev = nullptr;
    T* mpNext = nullptr;
};
