#pragma once
// A deterministic automaton over texts, used by the acting-command parser. This type holds the
// states and the current position; stepping (filtering the input, following a transition,
// calling the entry callback) belongs to its user.
#include "core/String.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"

template <class T>
class DFA
{
public:
    template <class U>
    struct State
    {
        Map<U, U> mTransitions; // input text -> the next state's name
        U mName;
        bool mbAccepting = false;
        void (*mpOnEnter)(const U& input, void* pUserData) = nullptr;
    };

    using InputFilter = T (*)(const T& input, void* pUserData);

    DFA()
    {
        const State<T>* pCurrent = FindState(mCurrentState);
        mbAccepting = pCurrent && pCurrent->mbAccepting;
    }

    // The state stored under exactly this name, or null.
    State<T>* FindState(const T& name)
    {
        auto it = mStates.find(name);
        return it == mStates.end() ? nullptr : &it->second;
    }
    const State<T>* FindState(const T& name) const
    {
        auto it = mStates.find(name);
        return it == mStates.end() ? nullptr : &it->second;
    }

    Map<T, State<T>, std::less<T>> mStates;
    T mCurrentState;
    T mStartState;
    bool mbAccepting = false;
    void* mpUserData = nullptr;
    InputFilter mpInputFilter = nullptr; // null: inputs are used as they are
};

META_DESCRIBED(DFA<String>::State<String>);
