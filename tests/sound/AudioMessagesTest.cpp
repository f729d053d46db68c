/*
 * Exercises the message queue between a posting and a taking side. Posting appends a 16-byte
 * header and the payload to the write buffer, publishing hands that buffer over once the previous
 * one was taken, and the taker walks it message by message. Both sides run here on one thread, so
 * each hand-over state is reached in a fixed order without timing. The tests read buffer bytes and
 * lengths directly, so a change to the header's size changes their numbers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sound/audio/AudioMessages.h"

namespace
{
std::vector<uint8_t> Bytes(const AudioMessageBuffer& b) { return std::vector<uint8_t>(b.mpData, b.mpData + b.mLength); }
} // namespace

TEST(AudioMessages, PostFillsExactlyAndRefusesOneByteMoreUnchanged)
{
    struct Row
    {
        uint32_t mUsed;    // bytes already in the buffer
        uint32_t mPayload; // payload of the next post
        bool mFits;
    };
    // Each pair sits on either side of the limit: 100 used + 16 header + 908 payload is exactly
    // 1024 and fits, one byte more does not. An empty payload still needs its header, so 1008 used
    // is the last length that accepts one.
    const Row rows[] = {
        {0, 1024 - 16, true}, {0, 1024 - 15, false}, {100, 1024 - 116, true}, {100, 1024 - 115, false},
        {1008, 0, true},      {1009, 0, false},      {0, 0, true},
    };
    for (const Row& row : rows)
    {
        AudioMessageTripleBuffer channel(1024);
        // Setting the length directly stands for earlier messages; posting looks only at how much
        // is used.
        channel.mpWrite->mLength = row.mUsed;
        std::vector<uint8_t> payload(row.mPayload, 0xAB);
        const std::vector<uint8_t> before = Bytes(*channel.mpWrite);
        EXPECT_EQ(PostAudioMessage(channel, Symbol("Heartbeat"), payload.data(), row.mPayload), row.mFits)
            << row.mUsed << "+" << row.mPayload;
        if (row.mFits)
            EXPECT_EQ(channel.mpWrite->mLength, row.mUsed + 16 + row.mPayload);
        else
            EXPECT_EQ(Bytes(*channel.mpWrite), before);
    }
}

TEST(AudioMessages, ABufferShorterThanAHeaderHoldsNoMessage)
{
    AudioMessageTripleBuffer channel(64);
    // 15 is one byte short of a header, the longest length that must still read as empty.
    for (uint32_t length : {0u, 1u, 15u})
    {
        channel.mpWrite->mLength = length;
        AudioMessageHeader header;
        const uint8_t* cursor = nullptr;
        EXPECT_FALSE(ReadNextAudioMessage(*channel.mpWrite, header, cursor)) << length;
    }
}

TEST(AudioMessages, PublishingHandsOverOnlyWhenTheLastBatchWasTaken)
{
    AudioMessageTripleBuffer channel(256);
    AudioMessageBuffer* const write = channel.mpWrite;
    // Empty: true, nothing pending, nothing swapped.
    EXPECT_TRUE(PublishAudioMessages(channel));
    EXPECT_TRUE(IsHandOffFree(channel));
    EXPECT_EQ(channel.mpWrite, write);

    const uint8_t one = 1, two = 2;
    ASSERT_TRUE(PostAudioMessage(channel, Symbol("MuteSystem"), &one, 1));
    EXPECT_TRUE(PublishAudioMessages(channel));
    EXPECT_FALSE(IsHandOffFree(channel));
    EXPECT_EQ(channel.mpWrite->mLength, 0u);

    // The next batch waits while the first is untaken, and keeps its bytes.
    ASSERT_TRUE(PostAudioMessage(channel, Symbol("MuteSystem"), &two, 1));
    const std::vector<uint8_t> kept = Bytes(*channel.mpWrite);
    EXPECT_FALSE(PublishAudioMessages(channel));
    EXPECT_EQ(Bytes(*channel.mpWrite), kept);

    AudioMessageBuffer* taken = TakeAudioMessages(channel);
    ASSERT_NE(taken, nullptr);
    // Index 16 is the first payload byte, just behind the header.
    EXPECT_EQ(taken->mpData[16], 1);
    EXPECT_EQ(TakeAudioMessages(channel), nullptr);
    EXPECT_TRUE(PublishAudioMessages(channel));
    taken = TakeAudioMessages(channel);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->mpData[16], 2);
}

TEST(AudioMessages, AHeaderAfterAOneBytePayloadReadsUnaligned)
{
    AudioMessageTripleBuffer channel(256);
    const uint8_t mute = 1;
    const float values[2] = {0.5f, -3.0f};
    ASSERT_TRUE(PostAudioMessage(channel, Symbol("MuteSystem"), &mute, 1));
    ASSERT_TRUE(PostAudioMessage(channel, Symbol("AdjustUserControlVolume"), values, 8));
    ASSERT_TRUE(PostAudioMessage(channel, Symbol("Heartbeat"), nullptr, 0));
    AudioMessageHeader header;
    const uint8_t* cursor = nullptr;
    ASSERT_TRUE(ReadNextAudioMessage(*channel.mpWrite, header, cursor));
    EXPECT_EQ(header.mKind, Symbol("MuteSystem").GetCRC());
    EXPECT_EQ(*cursor, 1);
    ASSERT_TRUE(ReadNextAudioMessage(*channel.mpWrite, header, cursor));
    EXPECT_EQ(header.mKind, Symbol("AdjustUserControlVolume").GetCRC());
    // The second payload starts at 16 + 1 + 16 = 33, and 33 % 4 is 1. Messages are packed without
    // padding, so floats have to be copied out with memcpy instead of being read in place.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(cursor) % 4, 1u);
    float read[2];
    std::memcpy(read, cursor, 8);
    EXPECT_EQ(read[0], 0.5f);
    EXPECT_EQ(read[1], -3.0f);
    ASSERT_TRUE(ReadNextAudioMessage(*channel.mpWrite, header, cursor));
    EXPECT_EQ(header.mLength, 0u);
    EXPECT_FALSE(ReadNextAudioMessage(*channel.mpWrite, header, cursor));
}

namespace
{
// The handlers are plain functions and can capture nothing, so they record into this shared list.
// It must be cleared before each dispatch that is checked.
std::vector<std::pair<int, uint8_t>> sCalls;
void First(void*, const uint8_t* p) { sCalls.push_back({1, p[0]}); }
void Second(void*, const uint8_t* p) { sCalls.push_back({2, p[0]}); }
} // namespace

TEST(AudioMessages, DispatchCallsHandlersInOrderAndSkipsUnknownKinds)
{
    // The map lists StopChannel first while PauseChannel is posted first, so the recorded order
    // shows that dispatch follows the buffer and not the map.
    const AudioMessageHandlerMap::Entry entries[] = {{"StopChannel", First}, {"PauseChannel", Second}};
    AudioMessageHandlerMap map(entries, 2, nullptr);
    AudioMessageTripleBuffer channel(256);
    const uint8_t a = 10, b = 20, c = 30;
    PostAudioMessage(channel, Symbol("PauseChannel"), &a, 1);
    PostAudioMessage(channel, Symbol("NoSuchKind"), &b, 1);
    PostAudioMessage(channel, Symbol("StopChannel"), &c, 1);
    ASSERT_TRUE(PublishAudioMessages(channel));
    sCalls.clear();
    DispatchAudioMessages(channel, map);
    // The unknown kind's 20 is absent, yet the message behind it still arrives: skipping steps
    // over the whole payload.
    EXPECT_EQ(sCalls, (std::vector<std::pair<int, uint8_t>>{{2, 10}, {1, 30}}));
    sCalls.clear();
    DispatchAudioMessages(channel, map); // nothing new published
    EXPECT_TRUE(sCalls.empty());
}
