#pragma once
// The call of one registered script function. Every registered function runs inside one: the
// registration wraps it, so an argument reader that meets a value of the wrong kind can refuse
// the whole call before it acts (one "ScriptError" line, the function's failure answer), and a
// report made during the call knows which function and which script line it belongs to.
#include <cstddef>
#include <cstdint>

struct lua_State;
struct ScriptFunctionRegistration;

// What a refused call answers: the failure answer its description gives (a missing object's
// answer), else nothing.
enum ScriptFailureAnswerKind : uint8_t
{
    eScriptAnswer_Nothing = 0,
    eScriptAnswer_Nil,
    eScriptAnswer_False,
    eScriptAnswer_True,
    eScriptAnswer_Number,
    eScriptAnswer_Text,
    eScriptAnswer_EmptyTable,
};

struct ScriptFailureAnswer
{
    const char* mpName;
    ScriptFailureAnswerKind mKind;
    double mNumber = 0.0;
    const char* mpText = nullptr; // the text answer; null for the empty text
};

class ScriptFunctionCall
{
public:
    // Thrown by a reader to end the call; caught by the registration's wrapper only.
    struct Refusal
    {
    };

    ScriptFunctionCall(lua_State* L, const ScriptFunctionRegistration* pEntry);
    ~ScriptFunctionCall();
    ScriptFunctionCall(const ScriptFunctionCall&) = delete;
    ScriptFunctionCall& operator=(const ScriptFunctionCall&) = delete;

    // The innermost call running now, or null.
    static ScriptFunctionCall* GetInnermost() { return spInnermost; }
    lua_State* GetState() const { return mpState; }
    const char* GetName() const;
    // Whether the value at index of L is one of this call's own arguments, read by the function
    // itself (not by a metamethod or a callback it ran); only those refuse the call.
    bool OwnsArgument(lua_State* L, int index) const;

    // The wrapper every registered function is pushed as (a closure over its registration and
    // failure answer).
    static int CallRegistered(lua_State* L);
    static void PushRegistered(lua_State* L, const ScriptFunctionRegistration& entry);
    // The registration a registered function at index calls; null for any other value.
    static const ScriptFunctionRegistration* GetRegistration(lua_State* L, int index);
    // The failure answer of a registered name; null for the functions that answer nothing.
    static const ScriptFailureAnswer* FindFailureAnswer(const char* name);
    // The whole table, sorted by name (tests check every name is registered).
    static const ScriptFailureAnswer* GetFailureAnswers(size_t& count);
    // Pushes the answer (none for null) and gives the number of values pushed.
    static int PushFailureAnswer(lua_State* L, const ScriptFailureAnswer* pAnswer);

    // While one lives, the readers of the innermost call report wrong kinds without refusing:
    // a function that tries a value one way and then another.
    class Lenient
    {
    public:
        Lenient();
        ~Lenient();
        Lenient(const Lenient&) = delete;
        Lenient& operator=(const Lenient&) = delete;

    private:
        ScriptFunctionCall* mpCall;
        bool mbWas;
    };

private:
    lua_State* mpState;
    const ScriptFunctionRegistration* mpEntry;
    int mArgumentCount;
    bool mbLenient = false;
    ScriptFunctionCall* mpOuter;
    static ScriptFunctionCall* spInnermost;
};
