/*
 * Checks the default save operation by replacing its surroundings with fakes that write each call
 * into a journal. A save asks the location about the name, opens the data stream, creates and
 * opens a meta stream over it, runs the type's serialize and finish operations, then closes,
 * destroys and releases in reverse. Each case makes one step fail and compares the whole event
 * list, so both the order and the clean-up are pinned down. The fakes reach the journal through a
 * global pointer, which must be set before a save runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/String.h"
#include "meta/DefaultSave.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"

namespace {

// A location and stream pair that record what happens to them.
struct Journal
{
    std::vector<std::string> events;
    // The defaults describe a save in which everything works, so a case only changes the step it
    // wants to fail.
    bool acceptName = true;
    bool giveStream = true;
    bool openOk = true;
    int32_t serializeResult = eMetaOp_Succeed;
    int32_t finishResult = eMetaOp_Succeed;
};
// The fakes dereference this without a check. Each test points it at a local Journal and clears it
// before that Journal goes out of scope.
Journal* sJournal = nullptr;

class FakeLocation : public SaveLocation
{
public:
    bool AcceptsName(const String& name) override
    {
        sJournal->events.push_back("accepts " + name.ToStd());
        return sJournal->acceptName;
    }
    void* OpenWriteStream(const String&) override
    {
        sJournal->events.push_back("open data");
        // Only the address of mStream matters. Nothing is written to it, and null stands for a
        // location that cannot provide a stream.
        return sJournal->giveStream ? &mStream : nullptr;
    }
    void ReleaseStream(void* pStream) override
    {
        // The save must hand back the very pointer it was given, not the meta stream wrapped
        // around it.
        EXPECT_EQ(pStream, &mStream);
        sJournal->events.push_back("release data");
    }
    int mStream = 0;
};

// Its address identifies the meta stream, which lets SavedSerialize check that it received this
// one and not the data stream.
int sMetaStream = 0;
SaveStreamFactory FakeFactory()
{
    SaveStreamFactory f;
    f.Create = [] {
        sJournal->events.push_back("create");
        return static_cast<void*>(&sMetaStream);
    };
    f.OpenForWrite = [](void*, void*, uint8_t mode) {
        // Recording the mode shows that the target's mStreamMode is passed on; with 2 the event
        // reads "open mode 2".
        sJournal->events.push_back("open mode " + std::to_string(mode));
        return sJournal->openOk;
    };
    f.Close = [](void*) { sJournal->events.push_back("close"); };
    f.Destroy = [](void*) { sJournal->events.push_back("destroy"); };
    return f;
}

struct Saved
{
    int32_t mValue = 0;
};

int32_t SavedSerialize(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    EXPECT_EQ(pUserData, &sMetaStream);
    sJournal->events.push_back("serialize");
    return sJournal->serializeResult;
}

int32_t SavedFinish(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    sJournal->events.push_back("finish");
    return sJournal->finishResult;
}

} // namespace

META_DESCRIBED(Saved);
META_DESCRIBE(Saved)
{
    // No save operation is registered, so saving a Saved object relies on the default one, which
    // in turn calls these two.
    b.Name("Saved");
    b.Operation(eMetaOpSerialize, &SavedSerialize);
    b.Operation(eMetaOpSerializeFinish, &SavedFinish);
    b.Member("mValue", &Saved::mValue);
}

// Runs the same save once per case. What was acquired is given back on every path, but close
// appears only if the stream opened, and finish only if serialize succeeded.
TEST(DefaultSave, WritesThroughTheTypesOperationsAndReleasesEverything)
{
    struct Case
    {
        const char* label;
        void (*setup)(Journal&);
        int32_t result;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"saved", [](Journal&) {}, 1,
         {"accepts a.save", "open data", "create", "open mode 2", "serialize", "finish", "close", "destroy", "release data"}},
        {"name refused", [](Journal& j) { j.acceptName = false; }, 0, {"accepts a.save"}},
        {"no data stream", [](Journal& j) { j.giveStream = false; }, 0, {"accepts a.save", "open data"}},
        {"stream does not open", [](Journal& j) { j.openOk = false; }, 0,
         {"accepts a.save", "open data", "create", "open mode 2", "destroy", "release data"}},
        {"serialize fails", [](Journal& j) { j.serializeResult = 0; }, 0,
         {"accepts a.save", "open data", "create", "open mode 2", "serialize", "close", "destroy", "release data"}},
        {"finish fails", [](Journal& j) { j.finishResult = 2; }, 0,
         {"accepts a.save", "open data", "create", "open mode 2", "serialize", "finish", "close", "destroy", "release data"}},
    };
    // The factory is global to the save code, so it is replaced by an empty one after the loop.
    // The next test depends on none being plugged in.
    SetSaveStreamFactory(FakeFactory());
    for (const Case& c : cases)
    {
        Journal journal;
        c.setup(journal);
        sJournal = &journal;
        FakeLocation location;
        String name("a.save");
        SaveTarget target;
        target.mpName = &name;
        target.mpLocation = &location;
        target.mStreamMode = 2;
        Saved object;
        EXPECT_EQ(Meta::PerformOperation(&object, GetMetaClassDescription<Saved>(), nullptr, eMetaOpSave,
                                         Meta::GetDefaultOperation(eMetaOpSave), &target),
                  c.result)
            << c.label;
        EXPECT_EQ(journal.events, c.events) << c.label;
    }
    SetSaveStreamFactory(SaveStreamFactory());
    sJournal = nullptr;
}

TEST(DefaultSave, NothingToWriteToFails)
{
    Saved object;
    SaveTarget noLocation;
    // A target without a location and a null target both fail before any fake is touched, which is
    // why no journal is needed yet.
    EXPECT_EQ(SaveObjectDefault(&object, GetMetaClassDescription<Saved>(), nullptr, &noLocation), eMetaOp_Fail);
    EXPECT_EQ(SaveObjectDefault(&object, GetMetaClassDescription<Saved>(), nullptr, nullptr), eMetaOp_Fail);
    // Without a stream layer plugged in nothing is opened.
    Journal journal;
    sJournal = &journal;
    FakeLocation location;
    String name("b.save");
    SaveTarget target;
    target.mpName = &name;
    target.mpLocation = &location;
    EXPECT_EQ(SaveObjectDefault(&object, GetMetaClassDescription<Saved>(), nullptr, &target), eMetaOp_Fail);
    // The name is checked before the missing stream layer is noticed, so one event is recorded,
    // but the data stream is not opened and needs no release.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"accepts b.save"}));
    sJournal = nullptr;
}
