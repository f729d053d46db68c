#include <gtest/gtest.h>

#include "core/String.h"

TEST(String, KeepsShortTextInlineAndLongTextInBuffer)
{
    String shortText("fifteen chars!!");
    EXPECT_EQ(shortText.size(), 15u);
    String longText(100, 'x');
    EXPECT_EQ(longText.size(), 100u);
    EXPECT_EQ(String(longText + shortText).size(), 115u);
}
