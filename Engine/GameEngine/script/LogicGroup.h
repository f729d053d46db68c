#pragma once
// Game-logic conditions and changes held as data: a group of items, each a property set of
// expected values or operands for the keys of one target set (the game-logic set, or an
// agent's properties). Rules hold three groups; dialogs and chores hold rules.
#include <cstdint>

#include "core/String.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"

class LogicGroup
{
public:
    enum Operator : int32_t
    {
        eOp_And = 1,
        eOp_Or = 2,
    };
    enum GroupType : int32_t
    {
        eType_Condition = 1,
        eType_Action = 2,
    };
    enum Comparison : int32_t
    {
        eCompare_Equal = 0,
        eCompare_Less = 1,
        eCompare_Greater = 2,
        eCompare_LessEqual = 3,
        eCompare_GreaterEqual = 4,
    };
    enum Action : int32_t
    {
        eAction_Set = 0,
        eAction_Add = 1,
        eAction_Subtract = 2,
    };

    // The item's own keys are its expected values (conditions) or operands (actions).
    class LogicItem : public PropertySet
    {
    public:
        static constexpr uint32_t kItemPropertyFlag = 0x20;

        LogicItem();
        // Copies key values without parents, and the three maps.
        LogicItem(const LogicItem& other);
        LogicItem& operator=(const LogicItem& other);

        String mName;
        Map<Symbol, bool> mKeyNegateList;
        Map<Symbol, int32_t> mKeyComparisonList;
        Map<Symbol, int32_t> mKeyActionList;
    };

    LogicGroup();
    LogicGroup(int32_t op, int32_t type);

    bool Evaluate(const Handle<PropertySet>& gameLogic);
    bool PerformActions(const Handle<PropertySet>& gameLogic);
    bool IsEmpty() const;
    void Clear();
    void BindPropertySet(const Handle<PropertySet>& gameLogic);
    void UnbindPropertySet();
    void Normalise(bool& changed);
    LogicItem* FindItem(const String& name);

    int32_t mOperator = eOp_And;
    Map<String, LogicItem> mItems;
    DCArray<LogicGroup> mLogicGroups;
    int32_t mGroupOperator = eOp_And;
    int32_t mType = eType_Condition;
    String mName;

    // The name of the item that speaks about the game-logic set.
    static const String& GameLogicName();

    // How an agent name becomes the agent's property set; `exists` is false when no live agent
    // has the name. Without one, the script host's agent hooks (filled by the scene) are asked.
    using AgentPropsResolver = Handle<PropertySet> (*)(const Symbol& agentName, bool& exists);
    static void SetAgentPropsResolver(AgentPropsResolver resolver);

private:
    bool GroupTest(const Handle<PropertySet>& gameLogic);
    static bool ItemTest(LogicItem& item, int32_t op, const Handle<PropertySet>& gameLogic);
    static bool ItemActions(LogicItem& item, const Handle<PropertySet>& gameLogic);
};

META_DESCRIBED(LogicGroup);
META_DESCRIBED(LogicGroup::LogicItem);
