// The node-graph dialog script functions on real dialogs: references and the node-info table,
// callbacks, navigation, evaluation and content queries, and the editing functions.
#include <gtest/gtest.h>

#include <algorithm>

#include "chore/Chore.h"
#include "DlgScriptApiTestUtil.h"
#include "dialog/DlgManager.h"
#include "core/MTQueuedAction.h"
#include "resources/AsyncLoadQueue.h"
#include "scene/PreloadPackage.h"
#include "script_api/DlgScriptSupport.h"

using Results = std::vector<std::string>;

// Each test here gets a freshly built dialog. C++ code reaches its nodes through t, and Lua code
// through the global talk, which holds the plain name 'talk'. A call such as DlgFindNode(talk,
// 'menu') therefore also has to find the dialog by name, with no extension given.
class DlgScriptApiTest : public DlgScriptApiFixture
{
protected:
    void SetUp() override
    {
        DlgScriptApiFixture::SetUp();
        t = BuildTalk();
        Do("talk = 'talk'");
    }
    // The "Node ID" of a node-info table the expression gives, or "nil".
    std::string NodeOf(const std::string& expression)
    {
        // The chunk turns a nil table into the text 'nil' before indexing it, so a reference that
        // finds nothing is an ordinary result and not a Lua error. A chunk that returns no value
        // at all gives "?", which matches no expected id and so cannot pass for "nil".
        Results r = Do("local info = " + expression + " if info == nil then return 'nil' end return info['Node ID']");
        return r.empty() ? "?" : r[0];
    }

    dlgscript::Talk t;
};

// ---- References and the node-info table ----

TEST_F(DlgScriptApiTest, ReferencesNameNodesByIdTextNameOrSymbol)
{
    auto* pNamedLikeId = static_cast<DlgNodeText*>(t.mpSide);
    // This name looks like an id on purpose. The string 'dlg_id: 5' is read as an id and finds
    // nothing, while the symbol made from the same text is looked up as a name and finds this
    // node.
    pNamedLikeId->SetName(Symbol("dlg_id: 5"));
    // A changed name has to be indexed again before a lookup by name is tried; each rename in this
    // test is followed by this call.
    t.mpDlg->IndexNode(pNamedLikeId);
    t.mpCutText->SetName(Symbol("7"));
    t.mpDlg->IndexNode(t.mpCutText);
    const std::string side = Id(t.mpSide);
    const std::string after = Id(t.mpAfter);
    struct Case
    {
        // Lua source pasted in as the second argument, so a string brings its own quotes while 7,
        // nil and {} stand bare.
        std::string mReference;
        std::string mFound;
    } cases[] = {
        {Q(t.mpAfter), after},
        {"'dlg_id: dlg_id: " + std::to_string(t.mpAfter->GetID().mID.GetCRC()) + "'", after},
        {"'dlg_id: x'", "nil"},
        {"'AFTER'", after}, // names fold case
        {"7", Id(t.mpCutText)},  // a number is the name of its text
        {"'dlg_id: 5'", "nil"},
        {"StringToSymbol('dlg_id: 5')", side},
        {"'{01234567-89ab-cdef-0123-456789abcdef}'", "nil"},
        {"nil", "nil"},
        {"{}", "nil"},
        {"'nothing here'", "nil"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NodeOf("DlgFindNode(talk, " + c.mReference + ")"), c.mFound) << c.mReference;
    // A GUID text is never a name, even of a node called so.
    t.mpCutText->SetName(Symbol("{01234567-89ab-cdef-0123-456789abcdef}"));
    // Indexing again matters here even though nil is expected: the result then comes from the GUID
    // form of the text and not from an index that has yet to learn the name.
    t.mpDlg->IndexNode(t.mpCutText);
    EXPECT_EQ(NodeOf("DlgFindNode(talk, '{01234567-89ab-cdef-0123-456789abcdef}')"), "nil");
}

// DlgFindObject takes a name and an id together and answers through two out parameters, of which
// at most one is set in the cases below. The same two pointers are reused throughout, so each call
// also has to overwrite what the one before it left there.
TEST_F(DlgScriptApiTest, ANameWinsOverAnIdAndANodeOverAChild)
{
    DlgNode* pNode = nullptr;
    DlgChild* pChild = nullptr;
    // The name and the id disagree on purpose: "after" names one node and the id belongs to start.
    // Getting mpAfter shows that the name is decisive.
    DlgFindObject(Symbol("after"), t.mpStart->GetID(), t.mDlg, pNode, pChild);
    EXPECT_EQ(pNode, t.mpAfter);
    // A node and a child of one name: the node.
    t.mpLeave->mName = Symbol("bye");
    // The empty id leaves the name alone to decide, so this tests the order between nodes and
    // children and not the order between names and ids.
    DlgFindObject(Symbol("bye"), DlgObjID(), t.mDlg, pNode, pChild);
    EXPECT_EQ(pNode, t.mpBye);
    EXPECT_EQ(pChild, nullptr);
    // pNode still holds mpBye from the last call. Finding a child must therefore clear the node
    // pointer as well as set the child pointer.
    DlgFindObject(Symbol("Ask"), DlgObjID(), t.mDlg, pNode, pChild);
    EXPECT_EQ(pNode, nullptr);
    EXPECT_EQ(pChild, t.mpAsk);
    // With neither a name nor an id, both pointers must come back null, although pChild held mpAsk
    // until now.
    DlgFindObject(Symbol(), DlgObjID(), t.mDlg, pNode, pChild);
    EXPECT_EQ(pNode, nullptr);
    EXPECT_EQ(pChild, nullptr);
}

TEST_F(DlgScriptApiTest, TheNodeInfoTableNamesTheObjectItsDialogAndItsClass)
{
    // A choice inside a choices node has a class of its own: 'Choice' for the child, 'Choices' for
    // the node that holds it. The id can be read under two keys, 'Node ID' and NodeID, with the
    // same value.
    EXPECT_EQ(Do("local i = DlgFindNode(talk, " + Q(t.mpAsk) +
                 ") return i['Node ID'] == i.NodeID, i.Type == StringToSymbol('Choice'), i.Type == "
                 "StringToSymbol('Choices')"),
              (Results{"true", "true", "false"}));
    // The two lookups spell the dialog differently, as talk and as 'talk.dlog', yet their Dlog
    // values must compare equal in Lua.
    EXPECT_EQ(Do("local i = DlgFindNode(talk, 'menu') return i.Type == StringToSymbol('Choices'), "
                 "i.Dlog == DlgFindNode('talk.dlog', 'start').Dlog, type(i.Dlog)"),
              (Results{"true", "true", "table"}));
    // Counts the keys with pairs, so an added or dropped key shows up here. The four match the
    // keys these tests read: 'Node ID', NodeID, Type and Dlog.
    EXPECT_EQ(Do("local i = DlgFindNode(talk, 'menu') local n = 0 for k in pairs(i) do n = n + 1 end return n"),
              Results{"4"});
    // A folder's chain child: its kind is never registered, so its class has no type name.
    EXPECT_EQ(Do("local i = DlgFindNode(talk, " + Q(t.mpMainHead) +
                 ") return i.NodeID == " + Q(t.mpMainHead) + ", i.Type == StringToSymbol('Folder Child'), "
                 "i.Type == StringToSymbol('')"),
              (Results{"true", "false", "true"}));
}

TEST_F(DlgScriptApiTest, TypedHandlesRefuseResourcesOfAnotherType)
{
    // This test works on the Lua stack directly. ToHandle reads the value at the index and leaves
    // it there, so each pushed value has to be taken off again, by lua_pop or by lua_setglobal.
    lua_State* state = L();
    // By name, with the extension added when missing.
    lua_pushstring(state, "talk");
    EXPECT_EQ(ScriptManager::ToHandle<Dlg>(state, -1).GetObject(), t.mpDlg);
    lua_pushstring(state, "talk.dlog");
    EXPECT_EQ(ScriptManager::ToHandle<Dlg>(state, -1).GetObject(), t.mpDlg);
    lua_pop(state, 2);
    // The dialog's own script object gives its handle.
    ScriptManager::PushHandleObject(state, t.mDlg.GetHandleObjectInfo());
    EXPECT_EQ(ScriptManager::ToHandle<Dlg>(state, -1).GetObject(), t.mpDlg);
    // Takes the object off the stack and also keeps it under a name, so that the script call
    // further down can pass the same object as its dialog argument.
    lua_setglobal(state, "talkObject");
    // A property set's script object is no dialog.
    Handle<PropertySet> props(HandleObjectInfoTable::Get()->AddObject(
        ResourceAddress(Symbol("talk.prop"), eResourceScheme_Locator), GetMetaClassDescription<PropertySet>(),
        new PropertySet()));
    // The set was added to the handle table first because the script object is made from a
    // handle's info, not from the bare PropertySet pointer.
    ScriptManager::PushHandleObject(state, props.GetHandleObjectInfo());
    // The later checks compare with this count and not with zero, so errors reported earlier do
    // not matter.
    const int32_t before = ScriptManager::GetReportCount("ScriptError");
    EXPECT_TRUE(ScriptManager::ToHandle<Dlg>(state, -1).IsEmpty());
    // A script object of the wrong type gives an empty handle and exactly one report.
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), before + 1);
    lua_setglobal(state, "propsObject");
    EXPECT_EQ(Do("return DlgFindNode(propsObject, 'start'), DlgFindNode(talkObject, 'start') ~= nil"),
              (Results{"nil", "true"}));
    // One more report for the two lookups together: propsObject is refused again, while talkObject
    // passes without a note.
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), before + 2);
    // nil makes no note; a boolean does.
    lua_pushnil(state);
    EXPECT_TRUE(ScriptManager::ToHandle<Dlg>(state, -1).IsEmpty());
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), before + 2);
    lua_pushboolean(state, 1);
    EXPECT_TRUE(ScriptManager::ToHandle<Dlg>(state, -1).IsEmpty());
    EXPECT_EQ(ScriptManager::GetReportCount("ScriptError"), before + 3);
    // Removes the nil and the boolean; the two script objects were already taken off by
    // lua_setglobal.
    lua_pop(state, 2);
}

// ---- Callbacks ----

TEST_F(DlgScriptApiTest, NodeCallbacksAreSetPerClassAndReplaced)
{
    // Class names fold case, so 'exchange' and 'Exchange' share one entry and the later call
    // replaces the earlier. An unknown class name, or a number in place of a name, sets nothing:
    // 'Ignored' appears in none of the results, even though 4 is the kind under which the exchange
    // entry is found.
    Do("DlgSetCallbackNodeBegin('OnAll', 'ALL') DlgSetCallbackNodeBegin('First', 'exchange') "
       "DlgSetCallbackNodeBegin('Second', 'Exchange') DlgSetCallbackNodeEnd('OnChoice', 'choices child') "
       "DlgSetCallbackNodeBegin('Ignored', 'no such class') DlgSetCallbackNodeBegin('Ignored', 4) "
       "DlgSetCallbackNodeEnd(12, 'text')");
    struct Case
    {
        // Chooses which of the two lookups is asked. They are kept apart: kind 12 has an end entry
        // here but no begin entry.
        bool mBegin;
        int32_t mKind;
        // An empty string is not the same as null. DlgSetCallbackNodeEnd(12, 'text') passes a
        // number as the function, which still makes an entry for text nodes, but one with an empty
        // function name.
        const char* mFunction; // null: no entry
    } cases[] = {
        {true, 21, "OnAll"}, {true, 4, "Second"}, {false, 22, "OnChoice"}, {true, 20, nullptr},
        {false, 12, ""},     {true, 12, nullptr},
    };
    for (const Case& c : cases)
    {
        String function;
        // The lookup goes by the exact kind. OnAll is stored under its own kind 21 and is not
        // handed out as a fall-back for kind 20 or for kind 12, which have no begin entry.
        const bool found = c.mBegin ? DlgNodeCallbacks::FindNodeBeginCallback(c.mKind, function)
                                    : DlgNodeCallbacks::FindNodeEndCallback(c.mKind, function);
        EXPECT_EQ(found, c.mFunction != nullptr) << c.mKind;
        if (c.mFunction)
        {
            EXPECT_EQ(std::string(function.c_str()), c.mFunction) << c.mKind;
        }
    }
}

TEST_F(DlgScriptApiTest, ATakenChoiceGetsItsOwnCallbackButNeverTheOneForEveryNode)
{
    Do("calls = {} function OnAll(d, id) calls[#calls + 1] = 'all' end "
       "function OnChoice(d, id) calls[#calls + 1] = 'choice' end "
       "DlgSetCallbackNodeBegin('OnAll', 'all') DlgSetCallbackNodeBegin('OnChoice', 'choices child')");
    // Kind 22 is the taken choice and kind 12 a text node. The first call adds only 'choice'
    // although OnAll is set for every node; the second adds 'all', as text has no callback of its
    // own here. A choice that also ran OnAll would put an extra 'all' in the list.
    DlgNodeCallbacks::CallNodeBeginCallbacks(22, t.mDlg, t.mpAsk->GetID(), 1, 0);
    DlgNodeCallbacks::CallNodeBeginCallbacks(12, t.mDlg, t.mpAfter->GetID(), 1, 0);
    EXPECT_EQ(Do("return table.concat(calls, ',')"), Results{"choice,all"});
}

TEST_F(DlgScriptApiTest, DialogCallbacksAreAddedWithoutADuplicateCheck)
{
    // Adding checks neither the name nor its presence: 'Ended' is added twice to one list,
    // 'Missing' names no Lua function, and the last call passes no name at all. Each of these
    // still adds an entry, as the counts below show.
    Do("ended = {} function Ended(id) ended[#ended + 1] = id end "
       "DlgAddCallbackDialogEnd('Ended') DlgAddCallbackDialogEnd('Ended') DlgAddCallbackDialogBegin('Ended') "
       "DlgAddCallbackChoicesAvailable('Missing') DlgAddCallbackChoicesChanged()");
    EXPECT_EQ(DlgManager::DialogEndCallbacks().Count(), 2);
    EXPECT_EQ(DlgManager::DialogBeginCallbacks().Count(), 1);
    EXPECT_EQ(DlgManager::ChoicesAvailableCallbacks().Count(), 1);
    EXPECT_EQ(DlgManager::ChoicesChangedCallbacks().Count(), 1);
    int32_t id = 12;
    // The argument goes by address together with its type description, and the Lua function
    // receives it as the number 12. Having been added twice, Ended runs twice for this one call.
    DlgManager::DialogEndCallbacks().Call(&id, GetMetaClassDescription<int32_t>());
    // The entry in this list names a function that does not exist. Calling it must do no harm, and
    // ended keeps its two values.
    DlgManager::ChoicesAvailableCallbacks().Call(&id, GetMetaClassDescription<int32_t>());
    EXPECT_EQ(Do("return #ended, ended[1], ended[2]"), (Results{"2", "12", "12"}));
    // The lists are reached through static functions and belong to no dialog, so they have a reset
    // of their own.
    DlgManager::ResetCallbacks();
    EXPECT_TRUE(DlgManager::DialogEndCallbacks().IsEmpty());
}

// ---- Navigation ----

TEST_F(DlgScriptApiTest, NavigationFollowsLinksBetweenNodesAndChildren)
{
    // Each call gives a node-info table or nil. The answer may be a child as well as a node: the
    // node before 'asked' is the choice Ask that leads to it. A child in turn has a parent but no
    // previous node, while a node in a chain such as 'menu' has no parent.
    struct Case
    {
        std::string mCall;
        std::string mFound;
    } cases[] = {
        {"DlgNodeGetNextNode(talk, 'start')", Id(t.mpMenu)},
        {"DlgNodeGetNextNode(talk, 'after')", "nil"},
        {"DlgNodeGetNextNode(talk, 'Ask')", Id(t.mpAsked)},
        {"DlgNodeGetNextNode('missing', 'start')", "nil"},
        {"DlgNodeGetPrevNode(talk, 'menu')", Id(t.mpStart)},
        {"DlgNodeGetPrevNode(talk, 'asked')", Id(t.mpAsk)},
        {"DlgNodeGetPrevNode(talk, 'start')", "nil"}, // the folder's chain child: its class has no type name
        {"DlgNodeGetPrevNode(talk, 'Ask')", "nil"},
        {"DlgNodeGetParentNode(talk, 'Leave')", Id(t.mpMenu)},
        {"DlgNodeGetParentNode(talk, 'menu')", "nil"},
        {"DlgNodeGetJumpTarget(talk, 'back')", Id(t.mpMenu)},
        {"DlgNodeGetJumpTarget(talk, 'toAfter')", Id(t.mpAfter)},
        {"DlgNodeGetJumpTarget(talk, 'toOther')", Id(t.mpElsewhere)},
        {"DlgNodeGetJumpTarget(talk, 'after')", "nil"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NodeOf(c.mCall), c.mFound) << c.mCall;
    // Dlog must follow the node that was found, not the dialog the call was made with: the target
    // of 'toOther' carries the other dialog, the target of 'toAfter' the same one as start.
    EXPECT_EQ(Do("return DlgNodeGetPrevNode(talk, 'asked').Type == StringToSymbol('Choice'), "
                 "DlgNodeGetJumpTarget(talk, 'toOther').Dlog == DlgFindNode('other', 'elsewhere').Dlog, "
                 "DlgNodeGetJumpTarget(talk, 'toAfter').Dlog == DlgFindNode(talk, 'start').Dlog"),
              (Results{"true", "true", "true"}));
}

TEST_F(DlgScriptApiTest, AJumpToItsParentOverALoopingChainHasNoTarget)
{
    // The chain's links from a damaged file run in a circle.
    t.mpAsked->mPrev = DlgNodeLink(t.mpBack->GetID(), 1);
    // Jump 'back' finds its parent by going back along its chain to the head. With asked now
    // pointing back at the jump, that walk goes back, asked, back and so on without reaching a
    // head. The call has to notice this and end with nil; a plain loop would hang the test.
    EXPECT_EQ(NodeOf("DlgNodeGetJumpTarget(talk, 'back')"), "nil");
}

// The script function keeps its own rules where the node's resolved target would answer: no
// target after the parent's wait node, and no fall-back when the jump's dialog does not load.
TEST_F(DlgScriptApiTest, AJumpsTargetForScriptsFollowsTheFunctionsOwnRulesNotTheNodesResolvedTarget)
{
    // A builder can be opened again on a finished dialog. The two nodes go after 'after', giving
    // the chain after, hold (a wait node), done (an exit node), and Finish completes the change
    // before anything is looked up.
    DlgBuilder build(*t.mpDlg);
    DlgNode* pHold = build.Append(new DlgNodeWait(), nullptr, t.mpAfter, "hold");
    DlgNode* pDone = build.Append(new DlgNodeExit(), nullptr, pHold, "done");
    build.Finish();
    // The jump now aims at the node behind the wait node, which for the node's own resolution is
    // "done".
    t.mpBack->mJumpTargetClass = DlgNodeJump::eToNodeAfterParentWaitNode;
    // The name "after" exists in this dialog, but the dialog the jump points to cannot be loaded.
    // That is the one setting in which a fall-back to the jump's own dialog makes a difference.
    t.mpToOther->mJumpToName = Symbol("after");
    t.mpToOther->mhJumpToDlg = Handle<Dlg>(Symbol("missing.dlog"));
    DlgObjID resolved;
    // These two are asserted first to show that the nodes themselves do have targets. The nil
    // results below then come from the script function's rules and not from a badly built dialog.
    ASSERT_EQ(t.mpBack->GetJumpTarget(resolved, t.mDlg), pDone->GetID());
    ASSERT_EQ(t.mpToOther->GetJumpTarget(resolved, t.mDlg), t.mpAfter->GetID());
    EXPECT_EQ(NodeOf("DlgNodeGetJumpTarget(talk, 'back')"), "nil");
    EXPECT_EQ(NodeOf("DlgNodeGetJumpTarget(talk, 'toOther')"), "nil");
}

TEST_F(DlgScriptApiTest, ChildNodesAreNumberedWithPreAndPostChoicesByName)
{
    // Hides Ask by its script condition, so that the calls below differ according to whether
    // visibility is taken into account.
    t.mpAsk->mVisCond.mScriptVisCond = "false";
    const std::string ask = Id(t.mpAsk);
    const std::string leave = Id(t.mpLeave);
    // The 'and' guards give nil in place of an error when the list is shorter than two. The
    // pre-choice and post-choice are read by name because they have no number in the list.
    const std::string list = " local c = %s return c[1] and c[1].NodeID, c[2] and c[2].NodeID, c.PreChoice.NodeID, "
                             "c.PostChoice.NodeID";
    auto call = [&](const std::string& arguments) {
        std::string code = list;
        // Puts the call in place of the two characters "%s"; the template itself stays unchanged
        // for the next use.
        code.replace(code.find("%s"), 2, "DlgNodeGetChildNodes(" + arguments + ")");
        return Do(code);
    };
    // Without the third argument hidden children are listed too, so Ask is still number 1.
    EXPECT_EQ(call("talk, 'menu'"), (Results{ask, leave, Id(t.mpPreChoice), Id(t.mpPostChoice)}));
    // With true, Ask drops out and Leave moves up to number 1, leaving no gap. The pre-choice and
    // post-choice are still present.
    EXPECT_EQ(call("talk, 'menu', true"), (Results{leave, "nil", Id(t.mpPreChoice), Id(t.mpPostChoice)}));
    // The same call with 4 as fourth argument lists the hidden Ask again.
    EXPECT_EQ(call("talk, 'menu', true, 4"), (Results{ask, leave, Id(t.mpPreChoice), Id(t.mpPostChoice)}));
    // A node without children gives an empty table, for which next returns nil. Ask is itself a
    // child and not a node, so there the call gives nil and no table.
    EXPECT_EQ(Do("return next(DlgNodeGetChildNodes(talk, 'after')), DlgNodeGetChildNodes(talk, 'Ask')"),
              (Results{"nil", "nil"}));
}

TEST_F(DlgScriptApiTest, ChainHeadsSkipTheCutFolderUnlessNamed)
{
    // Three heads although the dialog has a fourth chain, the one in the cut folder. That one
    // appears when its folder is asked for by name, as the next check does.
    EXPECT_EQ(Do("local h = DlgGetChainHeadNodes(talk) return #h, h[1], h[2], h[3]"),
              (Results{"3", Id(t.mpStart), Id(t.mpExchange), Id(t.mpSide)}));
    EXPECT_EQ(Do("local h = DlgGetChainHeadNodes(talk, 'cut') return #h, h[1]"), (Results{"1", Id(t.mpCutText)}));
    // An unknown folder gives an empty table, but a missing dialog gives no value at all, not even
    // nil: the two calls together return one result, the 0.
    EXPECT_EQ(Do("return #DlgGetChainHeadNodes(talk, 'nowhere'), DlgGetChainHeadNodes('missing')"),
              (Results{"0"}));
}

TEST_F(DlgScriptApiTest, NamesVisibilityAndUserProperties)
{
    // Visibility conditions are Lua expressions given as text. One here is computed and one is a
    // plain constant; both must hide their object.
    t.mpSide->mVisCond.mScriptVisCond = "1 == 2";
    t.mpLeave->mVisCond.mScriptVisCond = "false";
    PropertySet* pParent = new PropertySet();
    pParent->SetKeyValue(Symbol("Inherited"), 3);
    Handle<PropertySet> parent(HandleObjectInfoTable::Get()->AddObject(
        ResourceAddress(Symbol("inherit.prop"), eResourceScheme_Locator), GetMetaClassDescription<PropertySet>(),
        pParent));
    PropertySet* pUser = t.mpStart->mDlgObjectProps.GetOrCreateProps(eDlgObjectProps_User);
    pUser->SetKeyValue(Symbol("Mood"), String("calm"));
    // Makes 'Inherited' readable from the user set while it is stored in the parent. The value
    // query finds it there and gives 3, whereas the question whether it is local answers false.
    pUser->AddParent(parent);
    // The name function answers "?anonymous?" even for the named node 'start' and for no
    // arguments. Unknown objects count as not visible, and a key that is no name, such as {},
    // gives nil without an error.
    struct Case
    {
        std::string mCall;
        std::string mResult;
    } cases[] = {
        {"DlgGetNodeName(talk, 'start')", "?anonymous?"},
        {"DlgGetNodeName()", "?anonymous?"},
        {"DlgIsObjVisible(talk, 'start')", "true"},
        {"DlgIsObjVisible(talk, 'side')", "false"},
        {"DlgIsObjVisible(talk, 'Ask')", "true"},
        {"DlgIsObjVisible(talk, 'Leave')", "false"},
        {"DlgIsObjVisible(talk, 'nothing')", "false"},
        {"DlgGetObjUserPropsValue(talk, 'start', 'Mood')", "calm"},
        {"DlgGetObjUserPropsValue(talk, 'start', 'Inherited')", "3"},
        {"DlgGetObjUserPropsValue(talk, 'start', 'Missing')", "nil"},
        {"DlgGetObjUserPropsValue(talk, 'start', {})", "nil"},
        {"DlgGetObjUserPropsValue(talk, 'menu', 'Mood')", "nil"},
        {"DlgUserPropIsLocal(talk, 'start', 'Mood')", "true"},
        {"DlgUserPropIsLocal(talk, 'start', 'Inherited')", "false"},
        {"DlgUserPropIsLocal(talk, 'after', 'Mood')", "false"},
        {"DlgUserPropIsLocal(talk, 'nothing', 'Mood')", "false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Do("return " + c.mCall), Results{c.mResult}) << c.mCall;
    // Asking made the object an empty user set.
    EXPECT_TRUE(t.mpAfter->mDlgObjectProps.HasProps(eDlgObjectProps_User));
    // The menu was asked for a value, which only reads. The set on mpAfter came from
    // DlgUserPropIsLocal, so the two queries differ in whether they change the dialog.
    EXPECT_FALSE(t.mpMenu->mDlgObjectProps.HasProps(eDlgObjectProps_User));
}

// ---- Evaluation queries ----

TEST_F(DlgScriptApiTest, EvaluationsWalkFromNodesAndChildrenIntoOtherDialogs)
{
    // The walk may start at a node or at a child, and it follows jumps, even into another dialog.
    // The form with several classes stops at the first node of any of them: from Ask, 'exit' and
    // 'TEXT' find the text asked, whatever the order or case of the names. Without a class, or
    // with an unknown one, there is nothing to find.
    struct Case
    {
        std::string mCall;
        std::string mFound;
    } cases[] = {
        {"DlgEvaluateToNode(talk, 'toOther', 'text')", Id(t.mpElsewhere)},
        {"DlgEvaluateToNode(talk, 'Ask', 'text')", Id(t.mpAsked)},
        {"DlgEvaluateToNode(talk, " + Q(t.mpAsk) + ", 'jump', true)", Id(t.mpBack)},
        {"DlgEvaluateToNode(talk, 'Ask', 'no class')", "nil"},
        {"DlgEvaluateToNode(talk, 'nothing', 'text')", "nil"},
        {"DlgEvaluateToNode('missing', 'Ask', 'text')", "nil"},
        {"DlgEvaluateToNodeMultiType(talk, 'Leave', 'text', 'exit')", Id(t.mpBye)},
        {"DlgEvaluateToNodeMultiType(talk, 'Ask', 'exit', 'TEXT')", Id(t.mpAsked)},
        {"DlgEvaluateToNodeMultiType(talk, 'Ask')", "nil"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NodeOf(c.mCall), c.mFound) << c.mCall;
    // The node was found by way of a jump out of talk, so its table must name the dialog it lives
    // in and not the one the walk began in.
    EXPECT_EQ(Do("return DlgEvaluateToNode(talk, 'toOther', 'text').Dlog == DlgFindNode('other', 'elsewhere').Dlog"),
              Results{"true"});
}

TEST_F(DlgScriptApiTest, CollectingNodesOfAClassListsThemInWalkOrderOrGivesNil)
{
    EXPECT_EQ(Do("local c = DlgCollectNodesOfType(talk, 'Ask', 'jump') return #c, c[1].NodeID"),
              (Results{"1", Id(t.mpBack)}));
    // No match and an unknown class both give nil rather than an empty table, so a script has to
    // test the result before taking its length.
    EXPECT_EQ(Do("return DlgCollectNodesOfType(talk, 'Ask', 'exit'), DlgCollectNodesOfType(talk, 'Ask', 'nonsense')"),
              (Results{"nil", "nil"}));
}

TEST_F(DlgScriptApiTest, LeadsToUnplayedNodeFollowsWhatWasPlayed)
{
    // The class name comes first, before the dialog. The last argument limits how many choices the
    // walk may look behind; 0 is enough here because it starts at the choice Ask itself and the
    // text follows directly.
    EXPECT_EQ(Do("return DlgObjectLeadsToUnplayedNode('text', talk, 'Ask', 0)"), Results{"true"});
    // Three ways to get false while unplayed text exists: a limit below zero, an unknown class,
    // and the first two arguments swapped, which is the order the other functions use.
    EXPECT_EQ(Do("return DlgObjectLeadsToUnplayedNode('text', talk, 'Ask', -1), "
                 "DlgObjectLeadsToUnplayedNode('nonsense', talk, 'Ask', 0), "
                 "DlgObjectLeadsToUnplayedNode(talk, 'text', 'Ask', 0)"),
              (Results{"false", "false", "false"}));
    Ptr<DlgContext> played(new DlgContext(t.mDlg, DlgContext::eKind_Run));
    // One run each is enough to count as played. All four must be marked, since a single unplayed
    // text within reach would keep the answer true.
    for (DlgNode* pNode : std::initializer_list<DlgNode*>{t.mpAsked, t.mpAfter, t.mpPre, t.mpPost})
        played->IncrementExecutionCount(pNode->GetID());
    EXPECT_EQ(Do("return DlgObjectLeadsToUnplayedNode('text', talk, 'Ask', 0)"), Results{"false"});
    // The context is still alive at this point, yet the answer turns back to true: the query reads
    // the counts that this reset clears, not the life of the context.
    DlgContext::ResetOwnDialogState();
    EXPECT_EQ(Do("return DlgObjectLeadsToUnplayedNode('text', talk, 'Ask', 0)"), Results{"true"});
}

// "asker.dlog": start "s" -> jump "j" into "menus.dlog": choices "menu", choice "c" -> text
// "line". The text lies behind a choice of the other dialog.
TEST_F(DlgScriptApiTest, LeadsToUnplayedNodeLooksBehindChoicesInTheDialogTheyWereFoundIn)
{
    Dlg* pMenus = nullptr;
    Handle<Dlg> hMenus = AddDlg("menus.dlog", pMenus);
    // Declared outside the builder's block because the cases below change this choice's condition
    // after both dialogs are finished.
    DlgChoice* pChoice = nullptr;
    {
        DlgBuilder build(*pMenus);
        DlgFolderChild* pHead = build.AddChain(*build.AddFolder("f"), nullptr);
        auto* pMenu = static_cast<DlgNodeChoices*>(build.Append(new DlgNodeChoices(), pHead, nullptr, "menu"));
        pChoice = build.AddChild<DlgChoice>(*pMenu, pMenu->mChoices, "c");
        build.Append(new DlgNodeText(), pChoice, nullptr, "line");
        build.Finish();
    }
    Dlg* pAsker = nullptr;
    AddDlg("asker.dlog", pAsker);
    {
        DlgBuilder build(*pAsker);
        DlgFolderChild* pHead = build.AddChain(*build.AddFolder("f"), nullptr);
        DlgNode* pStart = build.Append(new DlgNodeStart(), pHead, nullptr, "s");
        auto* pJump = static_cast<DlgNodeJump*>(build.Append(new DlgNodeJump(), nullptr, pStart, "j"));
        // The target is given by name and by dialog together. "menu" exists only in menus.dlog, so
        // looking it up in the asker's own dialog would find nothing.
        pJump->mJumpToName = Symbol("menu");
        pJump->mhJumpToDlg = hMenus;
        build.Finish();
    }
    struct Case
    {
        const char* mWhat;
        uint32_t mDownstreamFlags;
    } cases[] = {
        {"a choice without conditions", 0},
        {"a choice that wants a text node after it", 0x800},
    };
    for (const Case& c : cases)
    {
        // With the flag set, the choice's visibility itself depends on what follows it, so
        // checking it needs a second walk from the choice. That walk has to look for nodes in
        // menus.dlog; in asker.dlog the node "line" does not exist, and the choice would wrongly
        // seem hidden.
        pChoice->mVisCond.mDownstreamVisCond.mNodeTypeFlags.mFlags = c.mDownstreamFlags;
        // One choice lies between "s" and the text. With a limit of 0 the walk stops at that
        // choice and answers false; with 1 it looks behind it and finds "line".
        EXPECT_EQ(Do("return DlgObjectLeadsToUnplayedNode('text', 'asker', 's', 0), "
                     "DlgObjectLeadsToUnplayedNode('text', 'asker', 's', 1)"),
                  (Results{"false", "true"}))
            << c.mWhat;
    }
}

// ---- Node content ----

TEST_F(DlgScriptApiTest, ContentQueriesReadTextsLinesAndSettings)
{
    // This exchange will have one line, and that line's text is the "(sigh)" of record 22. The
    // text list leaves it out unless its third argument is true, which makes it possible to test a
    // node with lines but nothing to show.
    auto* pSilent = new DlgNodeExchange();
    {
        DlgBuilder build(*t.mpDlg);
        build.Append(pSilent, nullptr, t.mpSide, "silent");
        build.Finish();
    }
    // The silent exchange plays a chore the handle table holds.
    RegisterChoreTypes();
    auto* pChore = new Chore();
    pChore->mName = "wave";
    pSilent->mhChore = Handle<Chore>(HandleObjectInfoTable::Get()->AddObject(
        ResourceAddress(Symbol("wave.chore"), eResourceScheme_Locator), GetMetaClassDescription<Chore>(), pChore));
    // The line is stored under key 1, and the entry added to mEntries below refers to it by that
    // same number.
    DlgLine& line = pSilent->GetOrCreateLines()->mLines[1];
    line.miUniqueID = 1;
    line.mLangResProxy = LanguageResProxy(22);
    pSilent->mEntries.Add(DlgNodeExchange::Entry{1, DlgNodeExchange::Entry::eLine});
    // An exchange with no entries at all. Its text query gives a single nil, unlike 'silent',
    // which has an entry and gives an empty table followed by nil.
    auto* pEmpty = new DlgNodeExchange();
    {
        DlgBuilder build(*t.mpDlg);
        build.Append(pEmpty, nullptr, pSilent, "empty");
        build.Finish();
    }
    t.mpStart->mDlgObjectProps.GetOrCreateProps(eDlgObjectProps_Production)->SetKeyValue(Symbol("Output Index"), 3);
    struct Case
    {
        // Reading the expected texts: "{}" is an empty table, "nil" a returned nil, and "" either
        // no result or one empty string, which the joined form cannot tell apart.
        std::string mCall; // the results, joined by "|"
        std::string mResult;
    } cases[] = {
        {"DlgGetTextNodeText(talk, 'after')", "After text"},
        {"DlgGetTextNodeText(talk, 'ex')", ""},
        {"DlgGetTextNodeText(talk, 'nothing')", ""},
        {"DlgExchangeGetChore(talk, 'ex')", "nil"},
        {"DlgExchangeGetChore(talk, 'silent')", "wave"},
        {"DlgGetExchangeNodeText(talk, 'ex')", "{Hello there}"},
        {"DlgGetExchangeNodeText(talk, 'ex', true)", "{Hello there,(sigh)}"},
        {"DlgGetExchangeNodeTextIDs(talk, 'ex', 1)", "{21,22}"},
        {"DlgGetExchangeNodeSpeakers(talk, 'ex', true)", "{Guide}"},
        // Entry 9 names no line: it gives no name.
        {"DlgGetExchangeNodeSpeakerNames(talk, 'ex')", "{Guide,Hero}"},
        {"DlgGetExchangeNodeText(talk, 'silent')", "{}|nil"},
        {"DlgGetExchangeNodeText(talk, 'silent', true)", "{(sigh)}"},
        {"DlgGetExchangeNodeText(talk, 'empty')", "nil"},
        {"DlgGetExchangeNodeText(talk, 'after')", ""},
        {"DlgGetExchangeNodeSpeakerNames(talk, 'after')", "{}"},
        {"DlgGetJumpBehavior(talk, 'back')", "JumpAndReturn"},
        {"DlgGetJumpBehavior(talk, 'toAfter')", "Return"},
        {"DlgGetJumpBehavior(talk, 'toOther')", "Jump"},
        {"DlgGetJumpBehavior(talk, 'after')", "nil"},
        {"DlgStartGetOutputIndex(talk, 'start')", "3"},
        {"DlgStartGetOutputIndex(talk, 'after')", "-1"},
        {"DlgStartGetOutputIndex('missing', 'start')", "-1"},
    };
    // Counts the results with select('#', ...) so that nil results are kept: an empty table
    // followed by nil becomes "{}|nil". Tables are written out as their numbered entries in
    // braces.
    Do("function Show(...) local out = {} for i = 1, select('#', ...) do local v = select(i, ...) "
       "if type(v) == 'table' then local parts = {} for _, x in ipairs(v) do parts[#parts + 1] = tostring(x) end "
       "v = '{' .. table.concat(parts, ',') .. '}' end out[#out + 1] = tostring(v) end "
       "return table.concat(out, '|') end");
    for (const Case& c : cases)
        EXPECT_EQ(Do("return Show(" + c.mCall + ")"), Results{c.mResult}) << c.mCall;
    // A start node without the key, or without a production set.
    t.mpStart->mDlgObjectProps.DeleteProps(eDlgObjectProps_Production);
    // A start node with no stored index answers 10000. This differs from the -1 given above for a
    // node that is no start node or a dialog that is missing.
    EXPECT_EQ(Do("return DlgStartGetOutputIndex(talk, 'start')"), Results{"10000"});
}

// The line lists look each line up through the exchange's own lookup, which makes the line
// collection (and its flag) when the node has none.
TEST_F(DlgScriptApiTest, LineListsMakeTheLineCollectionOfAnExchangeWithoutOne)
{
    const char* kFunctions[] = {"DlgGetExchangeNodeText", "DlgGetExchangeNodeTextIDs", "DlgGetExchangeNodeSpeakers",
                                "DlgGetExchangeNodeSpeakerNames"};
    for (const char* function : kFunctions)
    {
        // Each function gets an exchange of its own. With a shared one, the first call would make
        // the line collection and the other three functions would pass without doing anything.
        const std::string name = std::string("unlined") + function;
        auto* pUnlined = new DlgNodeExchange();
        {
            DlgBuilder build(*t.mpDlg);
            build.Append(pUnlined, nullptr, t.mpSide, name.c_str());
            build.Finish();
        }
        pUnlined->mEntries.Add(DlgNodeExchange::Entry{5, DlgNodeExchange::Entry::eLine});
        // Makes sure that the collection found below was made by the call and not by the setup.
        ASSERT_EQ(pUnlined->GetLines(), nullptr);
        Do(std::string("return ") + function + "(talk, '" + name + "')");
        EXPECT_NE(pUnlined->GetLines(), nullptr) << function;
        // The collection and its flag belong together; the node must not have one without the
        // other.
        EXPECT_TRUE(pUnlined->mFlags.mFlags & DlgNode::eFlag_HasLines) << function;
        // The query may add the collection but must leave the entries alone, even one whose line
        // is not found.
        EXPECT_EQ(pUnlined->mEntries.GetSize(), 1) << function;
    }
}

// ---- Editing functions ----

TEST_F(DlgScriptApiTest, EditingFunctionsChangeNothingAndAnswerFixedValues)
{
    // The functions are split by their fixed answer, false here and nil in the next list. Each is
    // called with plausible arguments and with none, as the answer must not depend on them.
    const char* kFalse[] = {"DlgSetJumpData", "DlgSetChore", "DlgSetBoolRuleCondition", "DlgNodeSetBoolRuleVisibility",
                            "DlgNodeSetScriptRuleVisibility", "DlgNodeSetIntRuleVisibility",
                            "DlgNodeSetFloatRuleVisibility", "DlgSetNodeName", "DlgSetScriptText", "DlgAddExchangeText",
                            "DlgSetTimeCondition", "DlgSetSequenceNodeData", "DlgSetSequenceNodeConditionalData",
                            "DlgSetConditionNodeConditionalData", "DlgForceSequenceNodeConditional"};
    const char* kNil[] = {"DlgAddNode", "DlgInsertNode", "DlgTextNodeSetText"};
    for (const char* name : kFalse)
    {
        EXPECT_EQ(Do(std::string("return ") + name + "(talk, 'after', 'a', 'b', true)"), Results{"false"}) << name;
        EXPECT_EQ(Do(std::string("return ") + name + "()"), Results{"false"}) << name;
    }
    for (const char* name : kNil)
    {
        EXPECT_EQ(Do(std::string("return ") + name + "(talk, 'after', 'a', 'b')"), Results{"nil"}) << name;
        EXPECT_EQ(Do(std::string("return ") + name + "()"), Results{"nil"}) << name;
    }
    EXPECT_EQ(Do("return DlgInsertNode(talk, 'after')"), Results{"nil"});
    // Checks the dialog as well as the answer: after the refused rename, the node is still found
    // by its old name and not by the new one.
    EXPECT_EQ(Do("return DlgSetNodeName(talk, 'after', 'renamed'), DlgFindNode(talk, 'after') ~= nil, "
                 "DlgFindNode(talk, 'renamed')"),
              (Results{"false", "true", "nil"}));
}

// Works on dialogs that exist as stored files, so tests can tell whether a script function loads a
// dialog or leaves it alone.
class DlgScriptApiFileTest : public DlgScriptApiFixture
{
protected:
    // A dialog stored as a file, not yet loaded; its one node "only" gets the id when given.
    Handle<Dlg> StoreDialog(const char* name, uint64_t id = 0)
    {
        // A temporary dialog that serves only to produce the file's bytes. Tests get a handle to
        // the stored file and not this object.
        Dlg written;
        written.mName = name;
        DlgBuilder build(written);
        auto* pOnly = new DlgNodeText();
        // Zero means that no id is asked for. A given id is set before Append, so the builder
        // already works with the final id.
        if (id)
            pOnly->mDlgObjID = DlgObjID(Symbol(id));
        build.Append(pOnly, build.AddChain(*build.AddFolder("f"), nullptr), nullptr, "only");
        build.Finish();
        WriteFile(name, WriteDlgImage(written, false));
        Handle<Dlg> handle;
        // Gives the handle its address and type without loading. Calling GetObject here would load
        // the file and spoil the checks on IsLoaded.
        handle.SetObject(ResourceAddress(Symbol(name), eResourceScheme_Locator), GetMetaClassDescription<Dlg>());
        return handle;
    }
};

TEST_F(DlgScriptApiFileTest, EditingWithAReferenceLoadsTheDialogAndAddingANodeDoesNot)
{
    Handle<Dlg> added = StoreDialog("added.dlog");
    Handle<Dlg> jumped = StoreDialog("jumped.dlog");
    // Both must start out unloaded, or the checks after the call would say nothing about what the
    // call did.
    ASSERT_FALSE(added.IsLoaded());
    ASSERT_FALSE(jumped.IsLoaded());
    EXPECT_EQ(Do("return DlgAddNode('added', 'text', 'x', 'y'), DlgSetJumpData('jumped', 'only', 'a', 'b')"),
              (Results{"nil", "false"}));
    // The answers nil and false alone do not show this difference: DlgSetJumpData resolves its
    // node reference and loads the dialog for it, while DlgAddNode does not touch the file.
    EXPECT_FALSE(added.IsLoaded());
    EXPECT_TRUE(jumped.IsLoaded());
    // The file of 'added' can be loaded and its node found, so it stayed unloaded above because
    // nothing asked for it and not because it was unreadable.
    EXPECT_EQ(Do("return DlgFindNode('added', 'only') ~= nil"), Results{"true"});
}

// ---- Dialog lookups ----

namespace
{
String ActorToAgent(const String& actor)
{
    // Knows a single actor; any other gets an empty string, which stands for having no agent.
    return actor == "Guide" ? String("guide_agent") : String();
}
} // namespace

TEST_F(DlgScriptApiTest, ActorAgentNamesAreDistinctMappedAndSorted)
{
    // The mapper is static and shared by all dialogs, so it has to be taken out again before the
    // test ends.
    Dlg::SetActorToAgentMapper(&ActorToAgent);
    // Two lines of the guide, one of an actor without an agent.
    EXPECT_EQ(Do("local n = DlgGetActorAgentNames(talk, true) return #n, n[1]"), (Results{"1", "guide_agent"}));
    // Counts the returned values: a missing dialog gives none, which is different from an empty
    // list.
    EXPECT_EQ(Do("return select('#', DlgGetActorAgentNames('missing'))"), Results{"0"});
    Dlg::SetActorToAgentMapper(nullptr);
    // Without a mapper no actor has an agent, so the list is empty, though it is still a table.
    EXPECT_EQ(Do("return #DlgGetActorAgentNames(talk)"), Results{"0"});
}

TEST_F(DlgScriptApiTest, AliasesAreListedInRecordOrder)
{
    // Record 40 is added before record 30, so a listing in the order of adding would give the
    // wrong result. Each gets an alias to one of the records 21 and 22.
    dlgscript::AddRecord(t.mpDlg->mLangDB, 40, "x", "", 0).mIDAlias = 21;
    dlgscript::AddRecord(t.mpDlg->mLangDB, 30, "y", "", 0).mIDAlias = 22;
    // The aliases are printed and not returned, so the captured lines are emptied first to leave
    // only the output of this call.
    mLines.clear();
    EXPECT_EQ(Do("return DlgFindAliases(talk)"), Results{});
    const auto first = std::find_if(mLines.begin(), mLines.end(), [](const std::string& l) { return l.find("30") != std::string::npos; });
    const auto second = std::find_if(mLines.begin(), mLines.end(), [](const std::string& l) { return l.find("40") != std::string::npos; });
    // Both lines must exist before their positions are compared, as an end iterator would make the
    // comparison below meaningless.
    ASSERT_NE(first, mLines.end());
    ASSERT_NE(second, mLines.end());
    EXPECT_LT(first, second);
    EXPECT_EQ(Do("return DlgFindAliases('missing')"), Results{});
}

// ---- Preload ----

namespace
{
// Records the preload requests instead of loading.
class RecordingLoadQueue : public PreloadPackage::LoadQueue
{
public:
    // Gives a real batch, because the preload code passes it back for requests, closing and
    // waiting.
    PreloadPackage::Batch* NewBatch() override { return new PreloadPackage::Batch(); }
    void Request(PreloadPackage::Batch&, const PreloadPackage::LoadRequest& request) override
    {
        // The three lists grow together, so the same index in each belongs to one request.
        mNames.push_back(request.mResourceName);
        mStarts.push_back(request.mStartOffset);
        mPriorities.push_back(request.mPriority);
    }
    void CloseBatch(PreloadPackage::Batch& batch) override { batch.SetClosed(); }
    // Only counts. Nothing is ever loaded through this queue, so a real wait would have nothing to
    // wait for.
    void WaitForBatch(PreloadPackage::Batch&) override { ++mWaits; }
    // Answers true on whatever thread asks, so the preload code takes the test's thread for the
    // main one.
    bool IsMainThread() override { return true; }
    void FlushRenderThread() override {}

    std::vector<Symbol> mNames;
    std::vector<float> mStarts;
    std::vector<int32_t> mPriorities;
    int mWaits = 0;
};
} // namespace

// Puts the recording queue in place of the real one, so tests can read what a preload asked for
// without loading the resources it names.
class DlgPreloadScriptApiTest : public DlgScriptApiFileTest
{
protected:
    void SetUp() override
    {
        DlgScriptApiFileTest::SetUp();
        PreloadPackage::Install();
        // Records from an earlier preload can keep a repeated request from reaching the queue, so
        // each test starts without any.
        PreloadPackage::ClearRecords();
        PreloadPackage::SetLoadQueue(&mQueue);
    }
    void TearDown() override
    {
        // Queued actions go first: a deferred preload that is still waiting must not outlive the
        // records and the queue it would use.
        MTQueuedAction::Shutdown();
        PreloadPackage::ClearRecords();
        // The preload code holds a plain pointer to mQueue, a member of this fixture, so it has to
        // be taken back before the fixture is destroyed.
        PreloadPackage::SetLoadQueue(nullptr);
        DlgScriptApiFileTest::TearDown();
    }

    // "<name>" holding node "only" (id 500) and its preload data: "line.prop" first used 0.5 s
    // after the node.
    Handle<Dlg> StoreWithPreloadData(const char* name)
    {
        // The id given here must equal vector.mID below, since that is how the preload data is
        // matched to the node.
        Handle<Dlg> dlg = StoreDialog(name, 500);
        PreloadPackage::RuntimeDataDialog data;
        PreloadPackage::RuntimeDataDialog::DlgObjIdAndResourceVector vector;
        vector.mID = DlgObjID(Symbol(uint64_t(500)));
        PreloadPackage::DialogResourceInfo info;
        info.mResourceKey.mResourceName = Symbol("line.prop");
        // A resource is identified by its name together with the class it is to be loaded as, so
        // both parts of the key are filled in.
        info.mResourceKey.mMetaClassDescriptionCrc = GetMetaClassDescription<PropertySet>()->GetSymbol().mCrc64;
        info.mResourceSeenTimes.mfEarliest = 0.5f;
        info.mResourceSeenTimes.mfLatest = 2.0f;
        vector.mVector.Add(info);
        data.mDialogResourceVectors.Add(vector);
        // The data is stored under the dialog's full name plus an extension: for "later.dlog" it
        // is "later.dlog.preloadpackagertd", the name under which the deferred test looks for it.
        WriteObject(std::string(name) + ".preloadpackagertd", data);
        return dlg;
    }

    RecordingLoadQueue mQueue;
};

TEST_F(DlgPreloadScriptApiTest, AnImmediatePreloadLoadsTheDialogAndWaitsAndARepeatRequestsNothing)
{
    Handle<Dlg> dlg = StoreWithPreloadData("pre.dlog");
    ASSERT_FALSE(dlg.IsLoaded());
    // The arguments after the node are a start time of 2, a window of 0 and a priority of 3; the
    // last true asks for the preload to be done at once.
    EXPECT_EQ(Do("return DlgPreload('pre', 'only', 2, 0, 3, false, true)"), Results{});
    EXPECT_TRUE(dlg.IsLoaded());
    ASSERT_EQ(mQueue.mNames.size(), 1u);
    EXPECT_EQ(mQueue.mNames[0], Symbol("line.prop"));
    // The start time given by the script plus the resource's earliest use: 2 + 0.5 = 2.5.
    EXPECT_FLOAT_EQ(mQueue.mStarts[0], 2.5f);
    // The queue gets the script's priority less one: 3 becomes 2.
    EXPECT_EQ(mQueue.mPriorities[0], 2);
    EXPECT_EQ(mQueue.mWaits, 1);
    // Names the same node by its id instead of its name. The count stays at one, so the repeat is
    // recognised by the node and not by the text of the reference.
    Do("DlgPreload('pre', 'dlg_id: 500', 2, 0, 3, false, true)");
    EXPECT_EQ(mQueue.mNames.size(), 1u);
}

TEST_F(DlgPreloadScriptApiTest, ADeferredPreloadWaitsForTheLoadsAndUsesTheDefaults)
{
    // The deferred path needs the asynchronous load queue; the test creates it here and destroys
    // it at its end.
    AsyncLoadQueue::Create();
    Handle<Dlg> waiting = StoreWithPreloadData("later.dlog");
    Handle<PreloadPackage::RuntimeDataDialog> data(Symbol("later.dlog.preloadpackagertd"));
    // The waiting preload is measured against this count, so actions that were already queued do
    // not disturb the check.
    const int32_t before = MTQueuedActionQueue::GetConditional()->GetPendingCount();
    // Nothing loads on the calling frame: both loads are asked for and the preload waits.
    Do("DlgPreload('later', 'only', 30)");
    // Both files are needed before the preload can run: the dialog to find the node and the data
    // to know its resources.
    EXPECT_TRUE(AsyncLoadQueue::HasPendingAsyncLoad(waiting.GetHandleObjectInfo()));
    EXPECT_TRUE(AsyncLoadQueue::HasPendingAsyncLoad(data.GetHandleObjectInfo()));
    EXPECT_FALSE(waiting.IsLoaded());
    EXPECT_TRUE(mQueue.mNames.empty());
    EXPECT_EQ(MTQueuedActionQueue::GetConditional()->GetPendingCount(), before + 1);
    // The loads finish (here brought forward); the main thread's queue then runs the preload.
    ASSERT_NE(waiting.GetObject(), nullptr);
    // GetObject on a handle that is not loaded yet finishes its load on the spot. Once both are
    // loaded, the queued action's condition is met.
    ASSERT_NE(data.GetObject(), nullptr);
    MTQueuedAction::RunDueConditional();
    // The action ran and left the queue, which is more than having been found ready.
    EXPECT_EQ(MTQueuedActionQueue::GetConditional()->GetPendingCount(), before);
    // Window 0 (everything after the node), queue priority -1, not waited for.
    ASSERT_EQ(mQueue.mNames.size(), 1u);
    // No priority was given, so the default 0 less one gives -1.
    EXPECT_EQ(mQueue.mPriorities[0], -1);
    EXPECT_FLOAT_EQ(mQueue.mStarts[0], 30.5f);
    EXPECT_EQ(mQueue.mWaits, 0);
    AsyncLoadQueue::Destroy();
}

// The queue gets the priority less one; the lowest priority a script can give stays the lowest (it does not wrap to
// the highest).
TEST_F(DlgPreloadScriptApiTest, TheLowestPriorityStaysTheLowest)
{
    StoreWithPreloadData("low.dlog");
    // -1e30 lies far outside the 32-bit range and is first limited to the lowest value. Taking one
    // from that would wrap round to 2147483647, the most urgent priority.
    Do("DlgPreload('low', 'only', 2, 0, -1e30, false, true)");
    ASSERT_EQ(mQueue.mPriorities.size(), 1u);
    EXPECT_EQ(mQueue.mPriorities[0], INT32_MIN);
}

TEST_F(DlgPreloadScriptApiTest, NothingIsPreloadedForAChildOrAMissingDialog)
{
    Handle<Dlg> dlg = StoreWithPreloadData("kids.dlog");
    // Four ways to name nothing that can be preloaded: no dialog, an unknown node, a dialog that
    // does not exist, and 'f', the folder made by StoreDialog. The last call leaves out the later
    // arguments, so it is the one that does not ask for an immediate preload.
    for (const char* call : {"DlgPreload(nil, 'only', 1, 0, 0, false, true)",
                             "DlgPreload('kids', 'nothing', 1, 0, 0, false, true)",
                             "DlgPreload('missing', 'only', 1, 0, 0, false, true)", "DlgPreload('kids', 'f', 1)"})
        EXPECT_EQ(Do(std::string("return ") + call), Results{}) << call;
    // Checked once after all four calls, so a request made by any of them would show up here.
    EXPECT_TRUE(mQueue.mNames.empty());
}
