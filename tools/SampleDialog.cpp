// Writes the sample game's node-graph dialog, "sample.dlog", with the engine's own writer: a
// start node, a line of text, a choice of two answers (each an exchange), a jump back to the
// choice by name, and an exit.
#include <cstdio>
#include <fstream>
#include <string>

#include "dialog/DialogEngineSteps.h"
#include "dialog/Dlg.h"
#include "dialog/DlgBuilder.h"
#include "dialog/DlgNodeKinds.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <output folder>\n", argc > 0 ? argv[0] : "SampleDialog");
        return 2;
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
        auto* pHello = static_cast<DlgNodeText*>(build.Append(new DlgNodeText(), nullptr, pStart, "Hello"));
        pHello->mLangResProxy = LanguageResProxy(1);
        auto* pChoices = static_cast<DlgNodeChoices*>(build.Append(new DlgNodeChoices(), nullptr, pHello, "Ask"));
        build.Append(new DlgNodeExit(), nullptr, pChoices, "Bye");
        for (int answer = 0; answer < 2; ++answer)
        {
            DlgChoice* pChoice = build.AddChild<DlgChoice>(*pChoices, pChoices->mChoices, answer ? "No" : "Yes");
            auto* pExchange = static_cast<DlgNodeExchange*>(build.Append(new DlgNodeExchange(), pChoice, nullptr));
            DlgLine& line = pExchange->GetOrCreateLines()->mLines[1];
            line.miUniqueID = 1;
            line.mLangResProxy = LanguageResProxy(uint32_t(2 + answer));
            pExchange->mEntries.Add(DlgNodeExchange::Entry{1, DlgNodeExchange::Entry::eLine});
            if (answer == 1)
            {
                auto* pJump = static_cast<DlgNodeJump*>(build.Append(new DlgNodeJump(), nullptr, pExchange));
                pJump->mJumpTargetClass = DlgNodeJump::eToName;
                pJump->mJumpToName = Symbol("Ask");
            }
        }
        build.Finish();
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
