// Handles in streams of each format version, and the mixer holders handles make.
#include <cstring>
#include <limits>
#include <vector>

#include "ResourceTestUtil.h"
#include "meta/ComputedValue.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStreamTestUtil.h"

namespace {

class HandleStreamTest : public ResourceFixture
{
};

// A binary stream of format version 4 whose main section holds the given bytes.
Bytes Version4Image(const Bytes& body)
{
    // The header is four 32-bit words, so the body starts at byte 16. With the version record
    // count at zero, the body follows the header directly.
    Bytes image;
    PutU32(image, kMetaMagic_MSV4);
    PutU32(image, 0); // debug section
    PutU32(image, 0); // async section
    PutU32(image, 0); // no version records
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

// Writes a 32-bit byte count and then the characters, without the terminating zero. "door.testres"
// becomes the count 12 and 12 bytes; an empty text is just four zero bytes, the form of an empty
// stored name.
void PutText(Bytes& b, const char* text)
{
    PutU32(b, uint32_t(std::strlen(text)));
    b.insert(b.end(), text, text + std::strlen(text));
}

// Reads through the type's own meta class description, so Handle and HandleLock share this path
// and H alone picks which serialize operation runs. An image that the stream refuses to attach
// gives -1, and the handle is then not touched.
template <class H>
int32_t ReadHandle(const Bytes& image, H& handle)
{
    MetaStream stream;
    if (!stream.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
        return -1;
    return Meta::PerformOperation(&handle, GetMetaClassDescription<H>(), nullptr, eMetaOpSerialize, nullptr, &stream);
}

// The same eMetaOpSerialize is used as in ReadHandle; the stream's mode decides the direction. An
// EXPECT in the lambda notes a failed write without ending the test, so the image is returned
// either way and the caller's own checks still run.
template <class H>
Bytes WriteHandle(H& handle)
{
    return WriteImage([&](MetaStream& stream) {
        EXPECT_EQ(Meta::PerformOperation(&handle, GetMetaClassDescription<H>(), nullptr, eMetaOpSerialize, nullptr, &stream),
                  eMetaOp_Succeed);
    });
}

TEST_F(HandleStreamTest, Version4StreamsHoldTheNameAsText)
{
    Bytes body;
    PutText(body, "Hero.testres");
    Handle<TestResource> h;
    ASSERT_EQ(ReadHandle(Version4Image(body), h), eMetaOp_Succeed);
    ASSERT_FALSE(h.IsEmpty());
    // The text's Symbol folds case and keeps the extension.
    EXPECT_EQ(h.GetObjectName(), Symbol("hero.testres"));
    // The image has no type field, only a length and characters, yet the handle must end up with
    // the full type description.
    EXPECT_EQ(h.GetTypeDescription(), GetMetaClassDescription<TestResource>());
}

// Reading an empty name is not a way to clear a handle: the read succeeds and the earlier record
// stays. This is checked for the version 4 text form and for the form the current writer makes
// from an empty handle.
TEST_F(HandleStreamTest, EmptyStoredNamesLeaveTheHandleAsItWas)
{
    Handle<TestResource> kept(Symbol("kept.testres"));
    Bytes v4;
    PutText(v4, "");
    EXPECT_EQ(ReadHandle(Version4Image(v4), kept), eMetaOp_Succeed);
    EXPECT_EQ(kept.GetObjectName(), Symbol("kept.testres"));

    Handle<TestResource> empty;
    Bytes image = WriteHandle(empty);
    Handle<TestResource> back(Symbol("kept.testres"));
    EXPECT_EQ(ReadHandle(image, back), eMetaOp_Succeed);
    EXPECT_EQ(back.GetObjectName(), Symbol("kept.testres"));
    // The counterpart of `back`: a handle that was empty before the read stays empty and gains no
    // record.
    Handle<TestResource> fresh;
    EXPECT_EQ(ReadHandle(image, fresh), eMetaOp_Succeed);
    EXPECT_TRUE(fresh.IsEmpty());
}

TEST_F(HandleStreamTest, Version5StreamsHoldTheNameSymbolOnly)
{
    Handle<TestResource> h(Symbol("villain.testres"));
    Bytes image = WriteHandle(h);
    // The symbol's 64-bit value is in the image; the type symbol is not.
    bool hasName = false, hasType = false;
    // The search slides byte by byte, as the test assumes no offset for the symbol. Writing the
    // bound as i + 8 <= size keeps the last 8-byte read inside the image and cannot wrap for an
    // image shorter than 8 bytes, as size - 8 would.
    for (size_t i = 0; i + 8 <= image.size(); ++i)
    {
        hasName = hasName || GetU64(image, i) == Symbol("villain.testres").GetCRC();
        hasType = hasType || GetU64(image, i) == GetMetaClassDescription<TestResource>()->GetSymbol().GetCRC();
    }
    EXPECT_TRUE(hasName);
    EXPECT_FALSE(hasType);
    Handle<TestResource> back;
    ASSERT_EQ(ReadHandle(image, back), eMetaOp_Succeed);
    // Comparing pointers shows that the stored symbol resolves to the very record h still holds,
    // and not to a second record of the same name.
    EXPECT_EQ(back.GetHandleObjectInfo(), h.GetHandleObjectInfo());
}

TEST_F(HandleStreamTest, Version4HandleLockTakesTheTypeFromTheExtensionAndLocks)
{
    Bytes body;
    PutText(body, "door.testres");
    HandleLock<TestResource> lock;
    ASSERT_EQ(ReadHandle(Version4Image(body), lock), eMetaOp_Succeed);
    ASSERT_FALSE(lock.IsEmpty());
    EXPECT_EQ(lock.GetObjectName(), Symbol("door.testres"));
    EXPECT_EQ(lock.GetTypeDescription(), GetMetaClassDescription<TestResource>());
    EXPECT_EQ(lock.GetHandleObjectInfo()->GetLockCount(), 1);
}

TEST_F(HandleStreamTest, ReadingAHandleLockMovesItsLockToTheRecordRead)
{
    // These two locks last for the whole test. They keep both records alive, so the raw pointers
    // below stay usable, and give each record a base count of one lock that the rows add to.
    HandleLock<TestResource> first(Handle<TestResource>(Symbol("first.testres")));
    HandleLock<TestResource> second(Handle<TestResource>(Symbol("second.testres")));
    HandleLock<TestResource> none;
    Bytes secondImage = WriteHandle(second);
    Bytes firstImage = WriteHandle(first);
    Bytes emptyImage = WriteHandle(none);
    HandleObjectInfo* pFirst = first.GetHandleObjectInfo();
    HandleObjectInfo* pSecond = second.GetHandleObjectInfo();
    struct Row
    {
        const char* name;
        bool startsOnFirst;
        const Bytes* image;
        HandleObjectInfo* expectRecord;
        int32_t firstLocks; // besides the one `first` holds
        int32_t secondLocks; // besides the one `second` holds
    };
    // First row traced: assigning `first` to the lock raises the first record from 1 to 2 locks.
    // Reading the second image drops it back to 1 and raises the second record to 2, hence 0 and 1
    // as the extra locks.
    const Row rows[] = {
        {"another record: the old lock goes, the new one is taken", true, &secondImage, pSecond, 0, 1},
        {"an empty handle takes the lock of the record read", false, &secondImage, pSecond, 0, 1},
        {"the same record keeps one lock", true, &firstImage, pFirst, 1, 0},
        // The handle keeps its record, and with it exactly the one lock it held.
        {"an empty name leaves the handle and its one lock", true, &emptyImage, pFirst, 1, 0},
        {"an empty name into an empty handle", false, &emptyImage, nullptr, 0, 0},
    };
    for (const Row& row : rows)
    {
        {
            // The lock lives in its own inner scope so that its destructor has run before the two
            // "released" checks, which expect each record back at one lock.
            HandleLock<TestResource> lock;
            if (row.startsOnFirst)
                lock = first;
            ASSERT_EQ(ReadHandle(*row.image, lock), eMetaOp_Succeed) << row.name;
            EXPECT_EQ(lock.GetHandleObjectInfo(), row.expectRecord) << row.name;
            EXPECT_EQ(pFirst->GetLockCount(), 1 + row.firstLocks) << row.name;
            EXPECT_EQ(pSecond->GetLockCount(), 1 + row.secondLocks) << row.name;
        }
        EXPECT_EQ(pFirst->GetLockCount(), 1) << row.name << ": released";
        EXPECT_EQ(pSecond->GetLockCount(), 1) << row.name << ": released";
    }
}

// The length promises 1000 bytes but only one follows. The read still succeeds, and the name is
// made from the single byte that was there, not from padding up to the promised length.
TEST_F(HandleStreamTest, TruncatedVersion4NameReadsWhatIsThere)
{
    Bytes body;
    PutU32(body, 1000); // promises far more than the stream holds
    body.push_back('a');
    Handle<TestResource> h;
    EXPECT_EQ(ReadHandle(Version4Image(body), h), eMetaOp_Succeed);
    EXPECT_EQ(h.GetObjectName(), Symbol("a"));
}

TEST_F(HandleStreamTest, CreateComputedValueRegisteredInOrder)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Handle<TestResource>>();
    std::vector<int32_t> ids;
    for (MetaOperationDescription* p = pDesc->mpFirstOperation.load(); p; p = p->mpNext)
        ids.push_back(p->mId);
    // The list holds the newest first: registration order reversed.
    std::vector<int32_t> order = {74, 15, 9, 6, 13, 24, 48, 10, 54};
    // Reversed, the expectation reads 54, 10, 48, 24, 13, 6, 9, 15, 74. Adding, dropping or moving
    // a registered operation of the handle type changes this sequence, so `order` has to change
    // with it.
    EXPECT_EQ(ids, std::vector<int32_t>(order.rbegin(), order.rend()));
}

TEST_F(HandleStreamTest, ComputedValueHolderInBufferAndFromPool)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<Handle<TestResource>>();
    using Holder = ComputedValueDerived<Handle<TestResource>>;
    struct Case
    {
        const char* name;
        uint32_t bufferSize;
        bool inBuffer;
    };
    // The sizes sit on both sides of the limit: one byte less than the holder must not use the
    // buffer, exactly sizeof(Holder) must.
    const Case cases[] = {{"no buffer", 0, false}, {"small buffer", sizeof(Holder) - 1, false},
                          {"exact buffer", sizeof(Holder), true}, {"large buffer", 1024, true}};
    // The holder is constructed directly in these bytes, so the buffer needs alignment of its own,
    // which a plain char array would not promise.
    alignas(16) unsigned char buffer[1024];
    for (const Case& c : cases)
    {
        CreateComputedValueParams params;
        params.mpBuffer = c.bufferSize ? buffer : nullptr;
        params.mBufferSize = c.bufferSize;
        // The object pointer is null because the operation makes a holder from the type
        // description alone; its outcome comes back in params.
        EXPECT_EQ(Meta::PerformOperation(nullptr, pDesc, nullptr, eMetaOpCreateComputedValue, nullptr, &params), 1) << c.name;
        ASSERT_NE(params.mpResult, nullptr) << c.name;
        EXPECT_EQ(static_cast<void*>(params.mpResult) == buffer, c.inBuffer) << c.name;
        auto* pValue = static_cast<ComputedValue<Handle<TestResource>>*>(params.mpResult->GetValue());
        EXPECT_TRUE(pValue->mValue.IsEmpty()) << c.name;
        EXPECT_TRUE(pValue->mAdditiveValue.IsEmpty()) << c.name;
        EXPECT_EQ(pValue->mContribution, 0.0f) << c.name;
        EXPECT_EQ(pValue->mAdditiveMix, 1.0f) << c.name;
        EXPECT_EQ(params.mpResult->GetContributionState(), 0.0f) << c.name;
        // The stack buffer belongs to the test, so the argument is false for a holder built there
        // and true for one placed elsewhere.
        params.mpResult->DestroyHolder(!c.inBuffer);
    }
}

TEST_F(HandleStreamTest, ComputedValueBlendReplacesTheTargetWhateverTheWeight)
{
    CreateComputedValueParams params;
    ASSERT_EQ(Meta::PerformOperation(nullptr, GetMetaClassDescription<Handle<TestResource>>(), nullptr,
                                     eMetaOpCreateComputedValue, nullptr, &params),
              1);
    ComputedValueBase* pHolder = params.mpResult;
    ASSERT_NE(pHolder, nullptr);
    auto* pValue = static_cast<ComputedValue<Handle<TestResource>>*>(pHolder->GetValue());
    Handle<TestResource> source(Symbol("blend.testres"));
    pValue->mValue = source;
    HandleObjectInfo* pInfo = source.GetHandleObjectInfo();
    // Taken after mValue was assigned, so the count already includes the holder's own reference.
    // The last check of the test depends on that.
    int32_t before = pInfo->GetHandleCount();

    Handle<TestResource> target(Symbol("old.testres"));
    HandleObjectInfo* pOld = target.GetHandleObjectInfo();
    int32_t oldBefore = pOld->GetHandleCount();
    // A weight of 0 would leave the target alone if handles were mixed like numbers. Here the
    // target still switches records: the new one gains a reference and the old one loses one.
    pHolder->Blend(&target, 0.0f);
    EXPECT_EQ(target.GetHandleObjectInfo(), pInfo);
    EXPECT_EQ(pInfo->GetHandleCount(), before + 1);
    EXPECT_EQ(pOld->GetHandleCount(), oldBefore - 1);

    // Contribution state: any non-zero contribution (NaN too) reads as 1; -0.0 as 0.
    const float contributions[] = {0.25f, -0.0f, std::numeric_limits<float>::quiet_NaN()};
    // These results match a plain comparison with zero: -0.0f != 0.0f is false, while NaN != 0.0f
    // is true.
    const float expected[] = {1.0f, 0.0f, 1.0f};
    for (int i = 0; i < 3; ++i)
    {
        pValue->mContribution = contributions[i];
        EXPECT_EQ(pHolder->GetContributionState(), expected[i]) << i;
    }
    // Destroying the holder releases both of its handles.
    pHolder->DestroyHolder(true);
    // The +1 is the reference the blend gave to target, the -1 is the one mValue gave back with
    // the holder.
    EXPECT_EQ(pInfo->GetHandleCount(), before + 1 - 1);
}

} // namespace
