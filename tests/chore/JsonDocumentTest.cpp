// Chores, palette classes, palettes and style guides read back from the JSON documents the
// engine writes (a network resource is stored and fetched in that form): the counts read from
// a document are checked against its entries, not against bytes a document does not have.
#include <functional>
#include <string>

#include "chore/ActingTestUtil.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaStream_JSON.h"

namespace
{

// Writes an object to JSON text and reads such text into another object, going through a memory
// stream both ways. Failures come back as values, an empty string or -1, so the test can name the
// failing row.
class JsonDocumentTest : public ActingFixture
{
protected:
    static std::string WriteJson(void* pObject, MetaClassDescription* pType)
    {
        Ptr<DataStream> image = CreateMemoryStream(Symbol("object.json"), 0x10000, eMemoryPages_Heap);
        MetaStream_JSON stream(eMetaStreamJSON_Versioned);
        if (!stream.Attach(image, eMetaStreamMode_Write, nullptr) ||
            Meta::PerformSerialize(pObject, pType, nullptr, stream) != eMetaOp_Succeed)
            return std::string();
        // The size is taken after Close, when the document is complete; the string is then made
        // that long so the read can fill it in place.
        stream.Close();
        std::string text(size_t(image->GetSize()), '\0');
        DataStreamOp op;
        op.mpBuffer = text.data();
        op.mSize = uint32_t(text.size());
        if (text.empty() || !image->Read(op))
            return std::string();
        return text;
    }

    // Returns the result of the serialization, or -1 when the text could not be put into the
    // stream or the stream not attached. The caller compares with eMetaOp_Succeed, so both kinds
    // of failure fail the row.
    static int32_t ReadJson(const std::string& text, void* pObject, MetaClassDescription* pType)
    {
        Ptr<DataStream> stream = CreateMemoryStream(Symbol("object.json"), 0x10000, eMemoryPages_Heap);
        DataStreamOp op;
        // The same operation record serves reads and writes, so its buffer pointer is not const;
        // here the text is the source of a write.
        op.mpBuffer = const_cast<char*>(text.data());
        op.mSize = uint32_t(text.size());
        if (!stream->Write(op))
            return -1;
        MetaStream_JSON meta(eMetaStreamJSON_Versioned);
        if (!meta.Attach(stream, eMetaStreamMode_Read, nullptr))
            return -1;
        return Meta::PerformSerialize(pObject, pType, nullptr, meta);
    }
};

TEST_F(JsonDocumentTest, CountedRecordsReadBackFromJson)
{
    // One row per type, with the object passed as void*. The functions of a row must agree on the
    // type that make creates: each casts back to it, and destroy deletes through it, since
    // deleting a void* would be undefined.
    struct Row
    {
        const char* name;
        std::function<void*()> make;
        std::function<void(void*)> fill;
        std::function<int(void*)> count;
        std::function<void(void*)> destroy;
        MetaClassDescription* pType;
    };
    const Row rows[] = {
        {"chore resources and agents", [] { return static_cast<void*>(new Chore()); },
         [](void* p) {
             auto* pChore = static_cast<Chore*>(p);
             // Resources without control curves: the curves' own form is the animation's.
             for (const char* name : {"one", "two"})
                 pChore->GetResource(pChore->FindOrCreateResource(Symbol(name), nullptr, 0))->mControlAnimation.ClearValues();
             pChore->AddAgent(String("hero"));
         },
         [](void* p) {
             auto* pChore = static_cast<Chore*>(p);
             // Two counts in one number, the first in the tens: two resources and one agent give
             // 21. This tells the two apart while both stay below ten.
             return pChore->GetNumResources() * 10 + pChore->GetNumAgents();
         },
         [](void* p) { delete static_cast<Chore*>(p); }, GetMetaClassDescription<Chore>()},
        {"palette class palettes", [] { return static_cast<void*>(new ActingPaletteClass()); },
         [](void* p) {
             auto* pClass = static_cast<ActingPaletteClass*>(p);
             pClass->NewPalette();
             pClass->NewPalette();
             // A named group on top of the default one, so the document holds more groups than a
             // fresh object does.
             pClass->NewGroup(String("Angry"));
         },
         [](void* p) {
             auto* pClass = static_cast<ActingPaletteClass*>(p);
             return pClass->mPalettePtrs.GetSize() * 10 + pClass->mPaletteGroupPtrs.GetSize();
         },
         [](void* p) { delete static_cast<ActingPaletteClass*>(p); }, GetMetaClassDescription<ActingPaletteClass>()},
        {"palette resources", [] { return static_cast<void*>(new ActingPalette(1)); },
         [](void* p) {
             auto* pPalette = static_cast<ActingPalette*>(p);
             pPalette->AddResource(Symbol("wave.anm"), GetMetaClassDescription<Animation>());
             pPalette->AddResource(Symbol("nod.anm"), GetMetaClassDescription<Animation>());
         },
         [](void* p) { return static_cast<ActingPalette*>(p)->mResourcePtrs.GetSize() * 10; },
         [](void* p) { delete static_cast<ActingPalette*>(p); }, GetMetaClassDescription<ActingPalette>()},
        {"style guide palette classes", [] { return static_cast<void*>(new StyleGuide()); },
         [](void* p) {
             auto* pGuide = static_cast<StyleGuide*>(p);
             pGuide->AddNewPaletteClass(true);
             pGuide->AddNewPaletteClass(true);
         },
         [](void* p) { return static_cast<StyleGuide*>(p)->mPaletteClassPtrs.GetSize() * 10; },
         [](void* p) { delete static_cast<StyleGuide*>(p); }, GetMetaClassDescription<StyleGuide>()},
    };
    for (const Row& row : rows)
    {
        void* pSource = row.make();
        row.fill(pSource);
        // The expected count is taken from the filled object and not written as a number, so
        // whatever a constructor adds is part of it.
        const int expected = row.count(pSource);
        const std::string text = WriteJson(pSource, row.pType);
        ASSERT_FALSE(text.empty()) << row.name;
        // Made but not filled, so a read that did nothing would leave a different count.
        void* pBack = row.make();
        // A fresh object already holds what its constructor makes (a palette class its default
        // group): the read replaces it.
        EXPECT_EQ(ReadJson(text, pBack, row.pType), eMetaOp_Succeed) << row.name;
        // The count is the whole check: it shows that the records arrived and that none from the
        // constructor were added on top. Their contents are not compared.
        EXPECT_EQ(row.count(pBack), expected) << row.name;
        row.destroy(pBack);
        row.destroy(pSource);
    }
}

} // namespace
