#pragma once
// An animated value described by a script table: name, value type, kind and layer come from the
// table's fields; its "ComputeValue" function computes the value at a time under a controller.
#include "animation/AnimationValueInterface.h"

struct lua_State;
class Animation;

class LuaAnimatedValueBase : public AnimationValueInterfaceBase
{
public:
    LuaAnimatedValueBase() = default;
    LuaAnimatedValueBase(const LuaAnimatedValueBase&) = delete;
    LuaAnimatedValueBase& operator=(const LuaAnimatedValueBase&) = delete;
    // Releases the table's registry reference while the state that holds it is still open.
    ~LuaAnimatedValueBase() override;

    MetaClassDescription* GetValueMetaClassDescription() const override { return mpDataType; }
    // Mixing gets nothing from a script value: the output stays untouched.
    void ComputeValue(void*, PlaybackController*, float, const float*) override {}

    // Reads the table at index (a missing or mistyped field reads "" or 0). The stack is left
    // as it was.
    void Init(lua_State* L, int index);
    // Calls the table's "ComputeValue"(table, controller, time) and converts its result into
    // out, a value of the data type. Script errors are swallowed (the output then keeps the
    // 0.5 written first); the stack is left as it was.
    virtual void EvaluateScript(void* pOut, PlaybackController* pController, float time);

    // Creates a value from the table at index and appends it to the animation, which owns it.
    static bool AddToAnimation(Animation& animation, lua_State* L, int index);

    MetaClassDescription* mpDataType = nullptr;
    int32_t mTableRef = 0;

private:
    lua_State* mpRefState = nullptr;
    int64_t mRefStateSerial = 0;
};
