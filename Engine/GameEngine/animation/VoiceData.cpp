/*
 * Decodes a voice recording held as Speex packets into 16-bit samples. Decode runs the whole path:
 * OpenDecoder builds the codec state, DecodePackets walks the packets from the first on, and
 * CloseDecoder releases what was opened. For each packet PacketRange works out where its bytes
 * lie, ReadPacket fetches them from the packet stream, and DecodePacket deciphers them if needed
 * and hands them to the codec. OpenDecoder must come first, because it also sets mPacketSamples,
 * from which the frame sizes follow. Bad data ends in silence rather than in an error.
 */
#include "animation/VoiceData.h"

#include <cstring>
#include <speex/speex.h>

#include "core/Heap.h"
#include "meta/Meta.h"
#include "streams/Blowfish.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

// The copy starts with no aux block of its own: the destructor frees mpAuxBlock, so sharing the
// pointer would free it twice. The packet stream is shared, so both records read the same packet
// bytes.
VoiceData::VoiceData(const VoiceData& other)
    : mbEncrypted(other.mbEncrypted), mLength(other.mLength), mpAuxBlock(nullptr),
      mAllPacketsSize(other.mAllPacketsSize), mPacketSamples(other.mPacketSamples), mSampleRate(other.mSampleRate),
      mMode(other.mMode), mPacketPositions(other.mPacketPositions), mpHandleObjectInfo(other.mpHandleObjectInfo),
      mpPacketStream(other.mpPacketStream), mAuxText(other.mAuxText), mAuxWord(other.mAuxWord)
{
}

VoiceData::~VoiceData()
{
    if (mpAuxBlock)
    {
        Heap::Free(mpAuxBlock);
        mpAuxBlock = nullptr;
    }
    mAuxText = String();
    mpPacketStream = nullptr;
    mpHandleObjectInfo = nullptr;
}

bool VoiceData::OpenDecoder(SpeexBits* bits, void** decoderState)
{
    if (!bits || !decoderState)
        return false;
    *decoderState = nullptr;
    // The library knows three modes; a record naming another, or one with no packets to read,
    // gets no decoder.
    if (mMode < 0 || mMode > 2 || !mpPacketStream)
        return false;
    const SpeexMode* pMode = speex_lib_get_mode(mMode);
    if (!pMode)
        return false;
    // From here the bits own memory, so the failure path below has to destroy them; a caller that
    // gets false must not close anything.
    speex_bits_init(bits);
    void* state = speex_decoder_init(pMode);
    if (!state)
    {
        speex_bits_destroy(bits);
        return false;
    }
    int enhance = 1;
    speex_decoder_ctl(state, SPEEX_SET_ENH, &enhance);
    int frameSize = 0;
    speex_decoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frameSize);
    // The frame size comes from the codec and replaces the value loaded with the record: 160
    // samples for mode 0, 320 for mode 1, 640 for mode 2. Output sizes are computed from it, so it
    // has to agree with what the decoder writes.
    mPacketSamples = frameSize;
    int rate = mSampleRate;
    speex_decoder_ctl(state, SPEEX_SET_SAMPLING_RATE, &rate);
    *decoderState = state;
    return true;
}

void VoiceData::CloseDecoder(SpeexBits* bits, void** decoderState)
{
    // A null state means OpenDecoder failed, and then the bits are either already destroyed or
    // were never initialised. Clearing the state at the end makes a second call harmless.
    if (!decoderState || !*decoderState)
        return;
    speex_bits_destroy(bits);
    speex_decoder_destroy(*decoderState);
    *decoderState = nullptr;
}

// A packet of no bytes is refused with the hostile ones: handed no bits, the decoder returns
// without writing its frame, so the caller's output would keep what it held.
bool VoiceData::PacketRange(int32_t index, int64_t& position, int32_t& length) const
{
    const int32_t count = GetPacketCount();
    if (index < 0 || index >= count)
        return false;
    position = mPacketPositions[index];
    // A packet ends where the next one starts, and the last ends at mAllPacketsSize. With
    // positions 0, 40, 90 and a total of 130, packet 1 is 50 bytes at 40 and packet 2 is 40 bytes
    // at 90. The 64-bit arithmetic keeps the subtraction from overflowing on wild values.
    const int64_t end = index + 1 < count ? int64_t(mPacketPositions[index + 1]) : int64_t(mAllPacketsSize);
    const int64_t bytes = end - position;
    // The upper limit also lets DecodePacket round the length up to a multiple of 8 within 32
    // bits.
    if (position < 0 || bytes <= 0 || bytes > (int64_t(1) << 30))
        return false;
    length = int32_t(bytes);
    return true;
}

bool VoiceData::ReadPacket(int32_t, uint8_t* buffer, int32_t length, int64_t position)
{
    if (!mpPacketStream)
        return false;
    const uint64_t size = mpPacketStream->GetSize();
    // Position and length are non-negative here, as PacketRange has checked them. Subtracting from
    // the size, instead of adding position and length, avoids a sum that could wrap.
    if (uint64_t(position) > size || uint64_t(length) > size - uint64_t(position))
        return false;
    DataStreamOp op;
    op.mpBuffer = buffer;
    op.mSize = uint32_t(length);
    op.mOffset = uint64_t(position);
    // A short read counts as a failure, so no partly filled buffer reaches the decoder.
    return mpPacketStream->Read(op) && op.mCompleted == uint32_t(length);
}

// Returns the bytes of one frame whether the packet decoded or became silence; with a null output
// it only reports that size. The output must hold mPacketSamples samples. The codec state carries
// over from packet to packet, so packets are to be decoded in order.
int32_t VoiceData::DecodePacket(SpeexBits* bits, void** decoderState, int32_t index, int16_t* out)
{
    const int32_t samples = mPacketSamples > 0 ? mPacketSamples : 0;
    if (!out)
        return samples * 2;
    int64_t position = 0;
    int32_t length = 0;
    bool decoded = false;
    // The length is held against the stream size before a buffer is allocated, so a corrupt header
    // cannot ask for a huge block.
    if (decoderState && *decoderState && PacketRange(index, position, length) &&
        uint64_t(length) <= (mpPacketStream ? mpPacketStream->GetSize() : 0))
    {
        // Rounded up to whole 8-byte blocks: 61 bytes take 64. Packets of up to 248 bytes fit the
        // stack buffer, longer ones go to the heap.
        const int32_t bufferSize = (length + 7) & ~7;
        uint8_t stackBuffer[kStackBufferSize];
        uint8_t* buffer = stackBuffer;
        if (bufferSize + 3 > kStackBufferSize)
            buffer = static_cast<uint8_t*>(Heap::Allocate(size_t(bufferSize), 4));
        if (buffer && ReadPacket(index, buffer, length, position))
        {
            // Only whole 8-byte blocks are enciphered: in a 61-byte packet the first 56 bytes are
            // decrypted and the last 5 are plain. Packets of 8 bytes or fewer are taken as they
            // are.
            if (mbEncrypted && index % kCipherPeriod == 0 && length > 8)
                if (Blowfish* pCipher = Blowfish::GetShared())
                    pCipher->Decrypt(buffer, uint32_t(length - length % 8));
            speex_bits_read_from(bits, reinterpret_cast<char*>(buffer), length);
            speex_decode_int(*decoderState, bits, out);
            decoded = true;
        }
        if (buffer && buffer != stackBuffer)
            Heap::Free(buffer);
    }
    if (!decoded)
        std::memset(out, 0, size_t(samples) * 2);
    return samples * 2;
}

int32_t VoiceData::DecodePackets(SpeexBits* bits, void** decoderState, int16_t* out, int32_t outBytes)
{
    if (!out || outBytes <= 0)
        return 0;
    const size_t total = size_t(outBytes);
    const size_t frameBytes = size_t(mPacketSamples > 0 ? mPacketSamples : 0) * 2;
    size_t written = 0;
    const int32_t count = GetPacketCount();
    for (int32_t i = 0; i < count && frameBytes > 0 && written < total; ++i)
    {
        // Output is counted in bytes. With 640-byte frames and room for 1500, two frames are
        // decoded in place, the third goes through a side buffer and gives its first 220 bytes.
        uint8_t* pAt = reinterpret_cast<uint8_t*>(out) + written;
        if (total - written >= frameBytes && (written % 2) == 0)
        {
            DecodePacket(bits, decoderState, i, reinterpret_cast<int16_t*>(pAt));
            written += frameBytes;
        }
        else
        {
            // The last frame does not fit: decode aside and keep what fits.
            int16_t* pFrame = static_cast<int16_t*>(Heap::Allocate(frameBytes, 4));
            // Without the side buffer the loop stops, and the zero fill below covers the rest of
            // the output.
            if (!pFrame)
                break;
            DecodePacket(bits, decoderState, i, pFrame);
            std::memcpy(pAt, pFrame, total - written);
            Heap::Free(pFrame);
            written = total;
        }
    }
    if (written < total)
        std::memset(reinterpret_cast<uint8_t*>(out) + written, 0, total - written);
    return 0;
}

void VoiceData::Decode(int16_t* out, int32_t outBytes)
{
    SpeexBits bits;
    void* state = nullptr;
    if (!OpenDecoder(&bits, &state))
    {
        if (out && outBytes > 0)
            std::memset(out, 0, size_t(outBytes));
        return;
    }
    DecodePackets(&bits, &state, out, outBytes);
    CloseDecoder(&bits, &state);
}

int32_t VoiceData::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    // The described members come first, because the packet bytes follow them in the stream. Only a
    // read attaches the packet stream; mPacketPositions are offsets into it.
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (pStream && pObj && pStream->IsRead())
        static_cast<VoiceData*>(pObj)->mpPacketStream = pStream->ReadDataStream(pStream->GetSize());
    return eMetaOp_Succeed;
}

int32_t VoiceData::MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The pointer is kept but not owned: the destructor only clears it.
    if (pObj)
        static_cast<VoiceData*>(pObj)->mpHandleObjectInfo = static_cast<HandleObjectInfo*>(pUserData);
    return eMetaOp_Succeed;
}

int32_t VoiceData::MetaOperation_Operation29(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

// The aux block, text and word are not described, so the default serialisation does not carry
// them.
META_DESCRIBE(VoiceData)
{
    b.Name("VoiceData");
    b.Member("mbEncrypted", &VoiceData::mbEncrypted);
    b.Member("mLength", &VoiceData::mLength);
    b.Member("mAllPacketsSize", &VoiceData::mAllPacketsSize);
    b.Member("mPacketSamples", &VoiceData::mPacketSamples);
    b.Member("mSampleRate", &VoiceData::mSampleRate);
    b.Member("mMode", &VoiceData::mMode);
    b.Member("mPacketPositions", &VoiceData::mPacketPositions);
    b.Operation(eMetaOpSerialize, &VoiceData::MetaOperation_Serialize);
    b.Operation(eMetaOpRegisterEmbedded, &VoiceData::MetaOperation_RegisterEmbedded);
    b.Operation(29, &VoiceData::MetaOperation_Operation29);
}
