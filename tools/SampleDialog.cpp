// Writes the sample game's node-graph dialog, "sample.dlog", with the engine's own writer: a
// start node, a greeting exchange of two lines, a choice of two answers ("Ask" leads to an
// exchange, "Leave" to an exchange and an exit) waiting for the script's input, and a wait
// node that holds the run while the choices are on offer. Its lines are in its own language
// database.
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>

#include "dialog/DialogEngineSteps.h"
#include "dialog/Dlg.h"
#include "dialog/DlgBuilder.h"
#include "dialog/DlgConditions.h"
#include "dialog/DlgNodeKinds.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "scene/AgentModules.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// An exchange node of voiced lines (language record ids), first of the head's chain or after a
// node.
DlgNodeExchange* Exchange(DlgBuilder& build, DlgChainHead* pHead, DlgNode* pAfter, const char* name,
                          std::initializer_list<uint32_t> records)
{
    auto* pExchange = static_cast<DlgNodeExchange*>(build.Append(new DlgNodeExchange(), pHead, pAfter, name));
    int32_t lineID = 0;
    for (uint32_t record : records)
    {
        DlgLine& line = pExchange->GetOrCreateLines()->mLines[++lineID];
        line.miUniqueID = lineID;
        line.mLangResProxy = LanguageResProxy(record);
        pExchange->mEntries.Add(DlgNodeExchange::Entry{lineID, DlgNodeExchange::Entry::eLine});
    }
    return pExchange;
}
// "dialog_system_info.prop" selecting the node-graph dialog system.
bool WriteSystemInfo(const char* folder)
{
    HandleObjectInfoTable::Create();
    ObjectCache* pCache = new ObjectCache();
    CreateRootLocation();
    bool written = false;
    {
        Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation_Directory::Create(
            ResourceAddressRegistry::NameSymbol("<SampleDialog>/"), String(folder), 1);
        PropertySet info;
        info.SetKeyValue(Symbol("Dialog System Version"), int32_t(2));
        written = location && WritePropertySetToLocation(location.Get(), "dialog_system_info.prop", info);
    }
    DestroyAllLogicalLocations();
    ForgetRootLocation();
    delete pCache;
    HandleObjectInfoTable::Destroy();
    return written;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf(stderr, "usage: %s <output folder> [<dialog system folder>]\n",
                     argc > 0 ? argv[0] : "SampleDialog");
        return 2;
    }
    // The switch to the node-graph system goes to a folder of its own: a run selects it by
    // copying the file into its data.
    if (argc == 3 && !WriteSystemInfo(argv[2]))
    {
        std::fprintf(stderr, "cannot write dialog_system_info.prop into %s\n", argv[2]);
        return 1;
    }
    std::string folder = argv[1];
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    RegisterDialogTypes();
    DlgNodeClassInfo::RegisterAll();

    std::string bytes;
    {
        Dlg dlg;
        dlg.mName = "sample.dlog";
        DlgBuilder build(dlg);
        DlgFolderChild* pChain = build.AddChain(*build.AddFolder("Main"), "Greeting");
        DlgNode* pStart = build.Append(new DlgNodeStart(), pChain, nullptr, "Start");
        DlgNodeExchange* pGreeting = Exchange(build, nullptr, pStart, "Greeting", {1, 2});
        auto* pChoices = static_cast<DlgNodeChoices*>(build.Append(new DlgNodeChoices(), nullptr, pGreeting, "Question"));
        // The choices stay on offer while the run waits here for ever.
        auto* pHold = static_cast<DlgNodeWait*>(build.Append(new DlgNodeWait(), nullptr, pChoices, "Hold"));
        auto* pEndless = new DlgConditionTime();
        pEndless->mDurationClass = DlgConditionTime::eIndefinitely;
        DlgObjID::GenerateID(pEndless->mDlgObjID);
        pHold->AddCondition(pEndless);
        DlgChoice* pAsk = build.AddChild<DlgChoice>(*pChoices, pChoices->mChoices, "Ask");
        Exchange(build, pAsk, nullptr, "Asked", {3});
        DlgChoice* pLeave = build.AddChild<DlgChoice>(*pChoices, pChoices->mChoices, "Leave");
        build.Append(new DlgNodeExit(), nullptr, Exchange(build, pLeave, nullptr, "Left", {4}), "Bye");
        build.Finish();
        for (DlgChoice* pChoice : {pAsk, pLeave})
        {
            auto* pInput = new DlgConditionInput();
            DlgObjID::GenerateID(pInput->mDlgObjID);
            pChoice->AddCondition(pInput);
        }
        const char* kLines[] = {"Hello, traveller.", "Welcome to the sample.", "You asked: the road goes north.",
                                "You left without a word."};
        for (uint32_t id = 1; id <= 4; ++id)
        {
            LanguageRes& record = dlg.mLangDB.mLanguageResources[id];
            record.mID = id;
            LanguageResLocal local;
            local.mText = kLines[id - 1];
            local.mPrefix = id == 1 ? "Guide" : "Narrator";
            local.mLocalInfo.SetLanguage(1);
            record.mLocalData.Add(local);
            record.mFlags.mFlags = LanguageRes::eLanguageResFlag_IsVoiced;
        }
        bytes = WriteDlgImage(dlg, false);
    }
    if (bytes.empty())
    {
        std::fprintf(stderr, "cannot write the sample dialog\n");
        return 1;
    }
    std::ofstream out(folder + "sample.dlog", std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
    {
        std::fprintf(stderr, "cannot write %ssample.dlog\n", folder.c_str());
        return 1;
    }
    return 0;
}
