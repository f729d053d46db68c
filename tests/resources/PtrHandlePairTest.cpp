/*
 * Checks that a pointer paired with a handle holds one reference for as long as the pair lives.
 * Handle counts are compared with a baseline taken while one handle is already held, through
 * construction, a copy by value, assignment and scope exit.
 */
#include <gtest/gtest.h>

#include "ResourceTestUtil.h"
#include "resources/PtrHandlePair.h"

namespace {

class PtrHandlePairTest : public ResourceFixture
{
};

using Pair = PtrHandlePair<int, TestResource>;

TEST_F(PtrHandlePairTest, CopiesHoldAndDropsReleaseTheReference)
{
    Handle<TestResource> handle(Symbol("pair.test"));
    HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    const int32_t before = pInfo->GetHandleCount();
    int value = 7;
    {
        Pair pair(&value, handle);
        EXPECT_EQ(pInfo->GetHandleCount(), before + 1);
        // Passed by value: the copy holds a reference of its own.
        auto byValue = [&](Pair copy) {
            EXPECT_EQ(copy.mpPtr, &value);
            EXPECT_EQ(pInfo->GetHandleCount(), before + 2);
        };
        byValue(pair);
        EXPECT_EQ(pInfo->GetHandleCount(), before + 1);

        Pair assigned;
        assigned = pair;
        EXPECT_EQ(assigned.mpPtr, &value);
        EXPECT_EQ(pInfo->GetHandleCount(), before + 2);
    }
    // The pair and the one assigned from it have both ended, giving back their two references.
    EXPECT_EQ(pInfo->GetHandleCount(), before);

    const Pair empty;
    EXPECT_EQ(empty.mpPtr, nullptr);
    EXPECT_EQ(empty.mHandle.GetHandleObjectInfo(), nullptr);
}

} // namespace
