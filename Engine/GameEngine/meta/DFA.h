#pragma once
// A deterministic automaton over texts, used by the acting-command parser (chore/ActingCommand):
// named states with their transitions by input class, the current position, and the step that
// classifies one input, follows its transition and runs the entered state's callback.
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

    using Classifier = T (*)(const T& input, void* pUserData);

    DFA()
    {
        const State<T>* pCurrent = FindState(mCurrentState);
        mbAccepting = pCurrent && pCurrent->mbAccepting;
    }

    // Nothing when a state of that name exists.
    void AddState(const T& name, bool accepting, void (*onEnter)(const T& input, void* pUserData))
    {
        if (FindState(name))
            return;
        State<T>& state = mStates[name];
        state.mName = name;
        state.mbAccepting = accepting;
        state.mpOnEnter = onEnter;
    }
    // The from-state must exist; the to-state is not checked. A second transition for the same
    // input replaces the first.
    void AddTransition(const T& from, const T& input, const T& to)
    {
        if (State<T>* pState = FindState(from))
            pState->mTransitions[input] = to;
    }
    void SetStartState(const T& name) { mStartState = name; }
    void Reset()
    {
        mCurrentState = mStartState;
        const State<T>* pState = FindState(mCurrentState);
        mbAccepting = pState && pState->mbAccepting;
    }
    // One input: its class (the filter's answer, else the input itself) selects the transition;
    // false, with nothing changed, when the current state has none for it. The entered state's
    // callback gets the raw input.
    bool Feed(const T& input)
    {
        State<T>* pState = FindState(mCurrentState);
        if (!pState)
            return false;
        const T inputClass = mpClassifier ? mpClassifier(input, mpUserData) : input;
        auto it = pState->mTransitions.find(inputClass);
        if (it == pState->mTransitions.end())
            return false;
        mCurrentState = it->second;
        const State<T>* pTarget = FindState(mCurrentState);
        mbAccepting = pTarget && pTarget->mbAccepting;
        if (pTarget && pTarget->mpOnEnter)
            pTarget->mpOnEnter(input, mpUserData);
        return true;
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
    Classifier mpClassifier = nullptr; // null: inputs are used as they are
};

META_DESCRIBED(DFA<String>::State<String>);
