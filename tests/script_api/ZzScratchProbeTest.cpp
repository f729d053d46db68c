/*
 * Prints what the meta system holds for a selection of engine types: name, size, flags, the
 * address New returns, then the linked lists of members and operations. The first test passes its
 * types through one lambda; the second compares a logic item made by New with one constructed over
 * prefilled memory, and treats a matrix the same way. Neither test states an expectation, so what
 * they yield is the printed text.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "animation/PlaybackController.h"
#include "animation/AnimatedValueTypes.h"
#include "chore/ActingOverridablePropOwner.h"
#include "core/PerfCounter.h"
#include "core/Heap.h"
#include "meta/ContainerInterface.h"
#include "meta/Meta.h"
#include "meta/DebugString.h"
#include "meta/Symbol.h"
#include "meta/SmallEngineTypes.h"
#include "render/objects/RenderObject_Mesh.h"
#include "render/objects/VertexSample.h"
#include "navigation/Mover.h"
#include "dialog/DlgObjects.h"
#include "core/TaskOwner.h"
#include "streams/BinaryBufferStream.h"

TEST(ZzScratch, Probe)
{
    auto show = [](MetaClassDescription* d) {
        printf("%s size=%u flags=%x new=%p\n", d->GetName(), d->mClassSize, (unsigned)d->mFlags.load(), d->New());
        // A member without a type description prints "?" for its type, so the list can be walked
        // to its end.
        for (MetaMemberDescription* m = d->mpFirstMember; m; m = m->mpNextMember)
            printf("   m %s flags=%x type=%s off=%d\n", m->mpName, m->mFlags, m->mpMemberDesc ? m->mpMemberDesc->GetName() : "?", m->mOffset);
        for (MetaOperationDescription* o = d->mpFirstOperation; o; o = o->mpNext)
            printf("   op %d\n", o->mId);
    };
    show(GetMetaClassDescription<PlaybackController>());
    show(GetMetaClassDescription<ActingOverridablePropOwner>());
    show(GetMetaClassDescription<RenderObject_Mesh>());
    show(GetMetaClassDescription<R3VertexSampleDataBase>());
    show(GetMetaClassDescription<ContainerInterface>());
    show(GetMetaClassDescription<Ptr<PtrBase>>());
    show(GetMetaClassDescription<TaskOwner>());
    show(GetMetaClassDescription<DebugString>());
    show(GetMetaClassDescription<Symbol>());
    show(GetMetaClassDescription<DlgCondition>());
    show(GetMetaClassDescription<Mover>());
    show(GetMetaClassDescription<SoundEventName<0>>());
    show(GetMetaClassDescription<SoundEventName<2>>());
    show(GetMetaClassDescription<BinaryBuffer>());
}
#include "script/LogicGroup.h"
#include "core/Matrix4.h"
TEST(ZzScratch, Probe2)
{
    MetaClassDescription* d = GetMetaClassDescription<LogicGroup::LogicItem>();
    for (MetaMemberDescription* m = d->mpFirstMember; m; m = m->mpNextMember)
        printf("   m %s flags=%x type=%s off=%d\n", m->mpName, m->mFlags, m->mpMemberDesc ? m->mpMemberDesc->GetName() : "?", m->mOffset);
    void* p = d->New();
    printf("flags %x\n", static_cast<LogicGroup::LogicItem*>(p)->mPropertyFlags.mFlags);
    // The 0xA5 fill separates fields that Construct sets from fields it leaves alone: an untouched
    // 32-bit flag word would print as a5a5a5a5.
    std::vector<uint8_t> st(d->mClassSize, 0xA5);
    d->Construct(st.data());
    printf("flags c %x\n", reinterpret_cast<LogicGroup::LogicItem*>(st.data())->mPropertyFlags.mFlags);
    MetaClassDescription* m4 = GetMetaClassDescription<Matrix4>();
    // Sixteen floats serve as the matrix's storage; an element that Construct did not write still
    // prints as 7.
    std::vector<float> mm(16, 7.0f);
    m4->Construct(mm.data());
    for (float f : mm) printf("%g ", f);
    printf("\n");
}
