#pragma once
// One voice recording as Speex packets: a small described header (packet positions, sizes,
// sample rate, mode, whether some packets are enciphered) followed in the resource stream by
// the packet bytes, which stay in the stream and are read as they are decoded.
#include <cstdint>

#include "core/Ptr.h"
#include "core/String.h"
#include "meta/DArray.h"
#include "meta/MetaFwd.h"
#include "streams/DataStream.h"

class HandleObjectInfo;
struct SpeexBits;

class VoiceData
{
public:
    // Every 64th packet (0, 64, ...) is enciphered when the record says so.
    static constexpr int32_t kCipherPeriod = 64;
    static constexpr int32_t kStackBufferSize = 256;

    VoiceData() = default;
    VoiceData(const VoiceData& other);
    VoiceData& operator=(const VoiceData&) = delete;
    ~VoiceData();

    int32_t GetPacketCount() const { return mPacketPositions.GetSize(); }

    // False (no decoder) for a mode outside 0-2 or a record without packet stream.
    bool OpenDecoder(SpeexBits* bits, void** decoderState);
    void CloseDecoder(SpeexBits* bits, void** decoderState);
    // One frame of mPacketSamples samples; a packet that lies outside the stream gives silence.
    int32_t DecodePacket(SpeexBits* bits, void** decoderState, int32_t index, int16_t* out);
    // Consecutive frames, never past outBytes; the rest up to outBytes is zeroed.
    int32_t DecodePackets(SpeexBits* bits, void** decoderState, int16_t* out, int32_t outBytes);
    void Decode(int16_t* out, int32_t outBytes);

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Operation29(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    bool mbEncrypted = false;
    float mLength = 0.0f;
    void* mpAuxBlock = nullptr;
    int32_t mAllPacketsSize = 0;
    int32_t mPacketSamples = 0;
    int32_t mSampleRate = 0;
    int32_t mMode = 0;
    DArray<int> mPacketPositions;
    HandleObjectInfo* mpHandleObjectInfo = nullptr;
    Ptr<DataStream> mpPacketStream;
    String mAuxText;
    uint32_t mAuxWord = 0;

private:
    // Reads packet i into the buffer; false when it is not wholly inside the stream.
    bool ReadPacket(int32_t index, uint8_t* buffer, int32_t length, int64_t position);
    bool PacketRange(int32_t index, int64_t& position, int32_t& length) const;
};

META_DESCRIBED(VoiceData);
