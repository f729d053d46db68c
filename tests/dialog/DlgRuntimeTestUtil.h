#pragma once
// A dialog runtime test world: dialogs registered as resources, chains built in code, a fresh
// dialog state per test, and optionally the script state.
#include <string>
#include <vector>

#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/TextBuffer.h"
#include "dialog/DialogTestUtil.h"
#include "dialog/DlgConditions.h"
#include "dialog/DlgExecutor.h"
#include "dialog/DlgNodeInstanceKinds.h"
#include "dialog/DlgVisitors.h"
#include "lua.hpp"
#include "platform/FrameClock.h"
#include "resources/HandleObjectInfoTable.h"
#include "script/ScriptManager.h"

namespace dlgrt
{
struct LineRecorder : FunctionBase
{
    explicit LineRecorder(std::vector<std::string>* out) : mOut(out) {}
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void* value, MetaClassDescription*) override
    {
        mOut->push_back(static_cast<TextBuffer::Line*>(value)->GetText());
    }
    std::vector<std::string>* mOut;
};

// Counts calls and keeps the last int32 value.
struct IntRecorder : FunctionBase
{
    explicit IntRecorder(std::vector<int32_t>* out) : mOut(out) {}
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void* value, MetaClassDescription*) override { mOut->push_back(*static_cast<int32_t*>(value)); }
    std::vector<int32_t>* mOut;
};

// Records the names of the nodes a run offers to its visitors, in order; with mbRunOnly only
// those of real runs (the searches a choices node makes derive from the run and carry its
// visitors into their evaluation runs).
class NodeOrder : public DlgContextVisitor
{
public:
    explicit NodeOrder(bool runOnly) : mbRunOnly(runOnly) {}
    void VisitNodeInstance(Ptr<DlgNodeInstance> instance) override
    {
        ++mVisitCount;
        if (instance->GetNode() && (!mbRunOnly || instance->GetKind() == DlgContext::eKind_Run))
            mNames.push_back(instance->GetNode()->mName);
    }
    std::vector<Symbol> mNames;
    bool mbRunOnly;
};
struct NodeOrderFactory : DlgContextVisitorFactory
{
    explicit NodeOrderFactory(bool runOnly = false) : mbRunOnly(runOnly) {}
    Ptr<DlgContextVisitor> Create() override { return Ptr<DlgContextVisitor>(new NodeOrder(mbRunOnly)); }
    bool mbRunOnly;
};

inline std::vector<Symbol> Names(std::initializer_list<const char*> names)
{
    std::vector<Symbol> out;
    for (const char* name : names)
        out.emplace_back(name);
    return out;
}
} // namespace dlgrt

class DlgRuntimeFixture : public DialogFixture
{
protected:
    void SetUp() override
    {
        DialogFixture::SetUp();
        DlgContext::ResetOwnDialogState();
        DlgNodeCallbacks::ResetCallbacks();
        FrameClock::SetTimeScale(1.0f);
        mpConsole = CreateConsole();
        mpConsole->GetLineListeners().Add(new dlgrt::LineRecorder(&mLines));
    }
    void TearDown() override
    {
        if (mbScript)
            ScriptManager::Shutdown();
        DlgNodeCallbacks::ResetCallbacks();
        DlgContext::ResetOwnDialogState();
        DestroyConsole();
        DialogFixture::TearDown();
    }

    void StartScript()
    {
        ScriptManager::Initialize(false, false);
        mbScript = ScriptManager::GetState() != nullptr;
        ASSERT_TRUE(mbScript);
    }
    lua_State* L() const { return ScriptManager::GetState(); }

    // The script manager's frames from here on: frame 1, then one more at each
    // NextScriptFrame, 33 ms each.
    static void UseScriptFrames()
    {
        sScriptFrame = 1;
        ScriptManager::SetFrameSources(&ScriptFrameStep, &ScriptFrameNumber);
    }
    static void NextScriptFrame() { ++sScriptFrame; }
    void Run(const char* chunk)
    {
        ASSERT_EQ(luaL_dostring(L(), chunk), LUA_OK) << lua_tostring(L(), -1);
    }
    std::string Eval(const char* expression)
    {
        const std::string chunk = std::string("return tostring(") + expression + ")";
        if (luaL_dostring(L(), chunk.c_str()) != LUA_OK)
            return "error";
        std::string text = lua_tostring(L(), -1);
        lua_pop(L(), 1);
        return text;
    }

    // A dialog the handle table owns, under the given name.
    Handle<Dlg> AddDlg(const char* name, Dlg*& pDlg)
    {
        pDlg = new Dlg();
        pDlg->mName = name;
        return Handle<Dlg>(HandleObjectInfoTable::Get()->AddObject(ResourceAddress(Symbol(name), eResourceScheme_Locator),
                                                                   GetMetaClassDescription<Dlg>(), pDlg));
    }

    // One folder chain of the given nodes, in order; answers the nodes.
    static std::vector<DlgNode*> Chain(Dlg& dlg, std::vector<DlgNode*> nodes, DlgFolderChild** ppHead = nullptr)
    {
        DlgBuilder build(dlg);
        DlgFolder* pFolder = dlg.GetFolderCount() ? dlg.GetFolder(0) : build.AddFolder("main");
        DlgFolderChild* pHead = build.AddChain(*pFolder, nullptr);
        DlgNode* pLast = nullptr;
        for (DlgNode* pNode : nodes)
            pLast = build.Append(pNode, pLast ? nullptr : pHead, pLast);
        build.Finish();
        if (ppHead)
            *ppHead = pHead;
        return nodes;
    }

    int CountLines(const std::string& text) const
    {
        int n = 0;
        for (const std::string& line : mLines)
            n += line.find(text) != std::string::npos;
        return n;
    }

    ConsoleBase* mpConsole = nullptr;
    std::vector<std::string> mLines;
    bool mbScript = false;

private:
    static int32_t ScriptFrameNumber() { return sScriptFrame; }
    static float ScriptFrameStep() { return 0.033f; }
    static inline int32_t sScriptFrame = 0;
};
