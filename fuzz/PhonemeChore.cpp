// Reads arbitrary bytes as a "ptable" phoneme table and as an "anm" line animation; a line that
// loads feeds its "Phoneme" track to the phoneme chore builder (against the loaded table, or a
// table of two mouth animations when the bytes are no table), under line lengths that cut its
// keys, and the built chore is played for a few frames. Any outcome is allowed except a crash,
// a hang or a read or write outside the data.
#include "FuzzMetaObject.h"
#include "animation/Animation.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/PhonemeTable.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/ChoreInst.h"
#include "chore/LipSync2.h"
#include "scene/Agent.h"
#include "streams/TypeRegistrar.h"

#include <string>

namespace
{
int gRun = 0;

// An object of the cache's own making.
template <class T>
T* MakeObject()
{
    return static_cast<T*>(GetMetaClassDescription<T>()->New());
}

// The object goes to the object cache, which destroys it once nothing uses it (the flush at the
// end of every input).
template <class T>
Handle<T> Register(const std::string& name, T* pObject)
{
    MetaClassDescription* pType = GetMetaClassDescription<T>();
    Handle<T> handle(
        ObjectCache::Get()->AddObject(ResourceAddress(Symbol(name.c_str()), eResourceScheme_Locator), pObject, pType));
    if (handle.IsEmpty())
        pType->Delete(pObject);
    return handle;
}

Handle<Animation> MouthAnimation(const char* name)
{
    static Handle<Animation> sMouths[2];
    Handle<Animation>& slot = sMouths[name[0] == 'r' ? 1 : 0];
    if (slot.IsEmpty())
    {
        auto* pAnimation = new Animation();
        pAnimation->mLength = 1.0f;
        slot = Handle<Animation>(HandleObjectInfoTable::Get()->AddRuntimeObject(
            GetMetaClassDescription<Animation>(), pAnimation, true, ResourceAddress(Symbol(name), eResourceScheme_Locator)));
    }
    return slot;
}

void BuildAndPlay(const Handle<Animation>& line, const Handle<PhonemeTable>& table)
{
    for (float length : {5.0f, 0.3f, 0.0f})
    {
        Ptr<PlaybackController> lineController(new PlaybackController());
        lineController->SetLength(length);
        lineController->Play();
        {
            LipSync2 module;
            module.OnPhonemeTableChanged(table);
            module.PlayLine(line, lineController);
            for (int frame = 0; frame < 3; ++frame)
            {
                PlaybackController::UpdateAll(0.033f, 0.033f);
                ChoreInst::UpdateAll();
                module.Update();
            }
            lineController->Kill();
        }
        lineController = nullptr;
        PlaybackController::DeleteUnreferenced();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool sRegistered = [] {
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InstallChoreServices();
        InitializeContributionOnes();
        return true;
    }();
    (void)sRegistered;
    // Fresh names each run: built chores are cached by line and table name.
    const std::string run = std::to_string(++gRun);
    // Locked while the input runs: the flushes after each read would otherwise unload it.
    HandleLock<PhonemeTable> table;
    FuzzReadMetaObject(data, size, "fuzz.ptable", [&](MetaStream& meta) {
        auto* pTable = MakeObject<PhonemeTable>();
        if (!pTable)
            return;
        if (MetaSerialize::SerializeObject(meta, pTable, GetMetaClassDescription<PhonemeTable>()) == eMetaOp_Succeed)
        {
            // Every lookup lip sync makes of a phoneme.
            Set<Symbol> loadable;
            pTable->CollectLoadablePhonemes(&loadable);
            for (const auto& entry : pTable->mAnimations)
            {
                (void)pTable->GetPhonemeLength(entry.first);
                Ptr<PlaybackController> probe(new PlaybackController());
                (void)pTable->GetPhonemeAnimation(entry.first, Ptr<Agent>(), probe);
                probe->Kill();
            }
            table = Register("fuzz" + run + ".ptable", pTable);
        }
        else
            GetMetaClassDescription<PhonemeTable>()->Delete(pTable);
    });
    if (table.IsEmpty())
    {
        auto* pTable = MakeObject<PhonemeTable>();
        pTable->SetAnimation(Symbol("AA"), MouthAnimation("aa.anim"));
        pTable->SetAnimation(Symbol("Default"), MouthAnimation("rest.anim"));
        table = Register("default" + run + ".ptable", pTable);
    }
    FuzzReadMetaObject(data, size, "fuzz.anm", [&](MetaStream& meta) {
        auto* pLine = MakeObject<Animation>();
        if (!pLine)
            return;
        if (MetaSerialize::SerializeObject(meta, pLine, GetMetaClassDescription<Animation>()) != eMetaOp_Succeed)
        {
            GetMetaClassDescription<Animation>()->Delete(pLine);
            return;
        }
        Handle<Animation> line = Register("line" + run + ".anm", pLine);
        BuildAndPlay(line, table);
    });
    table.Clear();
    ObjectCache::Get()->FlushUnused();
    return 0;
}
