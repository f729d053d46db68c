// The sound layer on its own: sample files, banks, the mixer and fault injection.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Host/audio/AudioStudio.h"
#include "Host/audio/BankFormat.h"
#include "Host/audio/Output.h"
#include "Host/audio/SoundFile.h"
#include "sound/SoundTestUtil.h"

using namespace HostAudio;

namespace
{
// Mono Ogg Vorbis of the given samples, made with the reference encoder.
std::string EncodeOgg(const std::vector<float>& samples, int rate)
{
    // The encoder's states build on one another: info describes the format, dsp holds the
    // analysis, block one window of it, and stream packs the finished packets into Ogg pages.
    vorbis_info info;
    vorbis_info_init(&info);
    EXPECT_EQ(vorbis_encode_init_vbr(&info, 1, rate, 0.4f), 0);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    std::string out;
    ogg_page page;
    // Moves finished pages from the stream to the output. Without force only pages that have
    // filled up come out; with force the packets still waiting are written as a short page. The
    // page's memory belongs to the stream, so it is copied before the next call.
    auto flush = [&](bool force) {
        while (force ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page))
        {
            out.append(reinterpret_cast<char*>(page.header), size_t(page.header_len));
            out.append(reinterpret_cast<char*>(page.body), size_t(page.body_len));
        }
    };
    ogg_packet header, commentPacket, code;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &code);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &code);
    // Forced so that the three header packets end their page and the audio starts on a new one, as
    // Ogg Vorbis requires.
    flush(true);
    size_t pos = 0;
    for (;;)
    {
        // At most 1024 samples go in at a time. Once all are used n is 0, and the loop makes one
        // last pass with it.
        const size_t n = std::min<size_t>(1024, samples.size() - pos);
        if (n > 0)
        {
            float** buffer = vorbis_analysis_buffer(&dsp, int(n));
            std::memcpy(buffer[0], samples.data() + pos, n * sizeof(float));
        }
        // A count of 0 tells the encoder that the input has ended. It then hands out the blocks it
        // held back, which is why the loop breaks only after the packets below are drained.
        vorbis_analysis_wrote(&dsp, int(n));
        pos += n;
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            // With no packet given, the result goes through the bitrate manager, which may hold
            // packets back; the inner loop collects those that are ready.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet))
            {
                ogg_stream_packetin(&stream, &packet);
                flush(false);
            }
        }
        if (n == 0)
            break;
    }
    flush(true);
    // Cleared in the reverse of the order they were set up, since dsp and block refer to info.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

// A sine that starts at 0. The length is cut to whole samples: 0.1 s at 22050 Hz gives 2205.
std::vector<float> Tone(double hz, double seconds, int rate, double amplitude)
{
    std::vector<float> out(size_t(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(amplitude * std::sin(2.0 * 3.14159265358979323846 * hz * double(i) / rate));
    return out;
}

// Adds a test input to the fuzz corpus in the source tree. A file that is already there is left
// alone, so later runs do not change the corpus.
void WriteSeed(const char* target, const char* name, const std::string& bytes)
{
    const std::string dir = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/" + target;
    std::filesystem::create_directories(dir);
    if (!std::ifstream(dir + "/" + name))
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

// On Ok the samples in out belong to the caller, who gives them back with AudioFree.
DecodeResult Decode(const std::string& bytes, DecodedSound& out)
{
    return DecodeSoundFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
}

// Four bytes with the lowest first, on any host: 0xFFFFFF00 becomes 00 FF FF FF.
std::string Le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A read callback over a string. An offset at or past the end gives 0 bytes, and testing that
// first keeps the subtraction below from wrapping; near the end the read is cut short.
size_t ReadFromText(void* context, uint64_t offset, void* dst, size_t n)
{
    const std::string& bytes = *static_cast<const std::string*>(context);
    if (offset >= bytes.size())
        return 0;
    const size_t got = std::min<size_t>(n, bytes.size() - size_t(offset));
    std::memcpy(dst, bytes.data() + offset, got);
    return got;
}

// What the header check at load says of the bytes (empty: they open).
std::string Check(const std::string& bytes)
{
    // The const_cast only gets the string through the callback's untyped context; ReadFromText
    // casts it back to const and does not write to it.
    return CheckSoundFile(bytes.size(), &ReadFromText, const_cast<std::string*>(&bytes));
}
} // namespace

// Takes one tone through both formats and back. WAV has to return each sample within 16-bit
// precision, while Vorbis is lossy and is held to a looser bound.
TEST(HostAudioFiles, WavAndOggDecode)
{
    const std::vector<float> tone = Tone(440, 0.1, 22050, 0.5);
    std::string wav;
    WriteWav16(tone.data(), uint32_t(tone.size()), 1, 22050, wav);
    const std::string ogg = EncodeOgg(tone, 22050);
    WriteSeed("SoundFile", "tone.wav", wav);
    WriteSeed("SoundFile", "tone.ogg", ogg);

    DecodedSound d;
    ASSERT_EQ(Decode(wav, d), DecodeResult::Ok);
    EXPECT_EQ(d.mFrames, tone.size());
    EXPECT_EQ(d.mRate, 22050);
    // At a peak of 0.5 two errors add up: half a 16-bit step from rounding, and half a step
    // because samples are scaled by 32767 and read back over 32768. Together that is 1/32768; the
    // 1e-6 is room for float arithmetic.
    for (size_t i = 0; i < tone.size(); ++i)
        ASSERT_NEAR(d.mpSamples[i], tone[i], 1.0 / 32768 + 1e-6) << i;
    AudioFree(d.mpSamples);

    ASSERT_EQ(Decode(ogg, d), DecodeResult::Ok);
    EXPECT_EQ(d.mRate, 22050);
    EXPECT_EQ(d.mChannels, 1);
    // The decoded length need not match to the sample, so 64 frames of difference are allowed.
    EXPECT_NEAR(double(d.mFrames), double(tone.size()), 64.0);
    double error = 0.0;
    // Compares a stretch from the middle of the 2205 samples, away from the start and end, where a
    // lossy codec strays most.
    for (size_t i = 1000; i < 1500; ++i)
        error = std::max(error, std::fabs(double(d.mpSamples[i]) - tone[i]));
    EXPECT_LT(error, 0.05);
    AudioFree(d.mpSamples);
}

// Feeds broken files to both the decoder and the header check, which have to agree, then checks
// the messages, and last that files which decode also pass the check.
TEST(HostAudioFiles, MalformedFilesAreRefused)
{
    const std::vector<float> tone = Tone(440, 0.01, 8000, 0.5);
    std::string wav;
    WriteWav16(tone.data(), uint32_t(tone.size()), 1, 8000, wav);
    std::string badChannels = wav;
    // Byte 22 is the low byte of the channel count in a 44-byte WAV header. The high byte is 0 for
    // a mono file, so clearing this one gives 0 channels.
    badChannels[22] = 0;
    std::string hugeChunk = wav;
    // Bytes 40 to 43 hold the data chunk's size. The new value is near the 32-bit limit, so adding
    // it to an offset in 32 bits would wrap round and look small.
    hugeChunk.replace(40, 4, Le32(0xFFFFFF00u));
    std::string badBits = wav;
    // Byte 34 is the low byte of the bits per sample, 16 before the change.
    badBits[34] = 12;
    const std::string ogg = EncodeOgg(tone, 8000);
    // The 60-byte Ogg ends just after the 58-byte first page, so the other headers are missing.
    // The last row has a correct table, one entry of 4 bytes at offset 16, right after the 16
    // bytes of header; what is refused is the text inside it.
    const std::pair<const char*, std::string> rows[] = {
        {"empty", ""},
        {"riff only", "RIFF"},
        {"truncated header", wav.substr(0, 30)},
        {"no channels", badChannels},
        {"data chunk past the end", hugeChunk},
        {"12-bit samples", badBits},
        {"truncated ogg", ogg.substr(0, 60)},
        {"ogg magic only", "OggS"},
        {"random", std::string(64, '\x7f')},
        {"text", "this is a text file\n"},
        {"blob of a text file", "KRSB" + Le32(1) + Le32(16) + Le32(4) + "text"},
    };
    for (const auto& [name, bytes] : rows)
    {
        DecodedSound d;
        EXPECT_EQ(Decode(bytes, d), DecodeResult::Format) << name;
        // A refused file leaves no buffer behind, so the loop has nothing to free.
        EXPECT_EQ(d.mpSamples, nullptr) << name;
        // The header check at load refuses what the decoder would refuse, saying why.
        EXPECT_NE(Check(bytes), "") << name;
    }
    // A WAV cut inside its data still gives the frames that are whole? No: the chunk says more.
    DecodedSound cut;
    // The tone is 80 samples, so the chunk still announces 160 bytes while 157 are left.
    EXPECT_EQ(Decode(wav.substr(0, wav.size() - 3), cut), DecodeResult::Format);
    EXPECT_EQ(Check(wav.substr(0, wav.size() - 3)), "the WAV file is cut short: its \"data\" chunk runs past the end of the file");
    EXPECT_EQ(Check(""), "the file is empty");
    EXPECT_EQ(Check("this is a text file\n"), "not a WAV or Ogg Vorbis file");
    EXPECT_EQ(Check(badChannels), "the WAV file has 0 channels (1 or 2 play)");
    EXPECT_EQ(Check(badBits), "the WAV file's samples are format 1 of 12 bits (8- or 16-bit PCM or 32-bit float play)");
    EXPECT_EQ(Check(ogg.substr(0, 60)), "the Ogg Vorbis file's headers do not read (damaged or cut short)");

    // What decodes passes: WAV, Ogg Vorbis, a blob of both, and an Ogg Vorbis stream cut after
    // its headers (the decoder plays what it holds).
    std::string blob;
    WriteSubSoundBlob({wav, ogg}, blob);
    // Taking 20 bytes off the end damages only the last page; the headers at the front stay whole.
    for (const std::string& good : {wav, ogg, ogg.substr(0, ogg.size() - 20)})
    {
        DecodedSound d;
        ASSERT_EQ(Decode(good, d), DecodeResult::Ok);
        AudioFree(d.mpSamples);
        EXPECT_EQ(Check(good), "");
    }
    EXPECT_EQ(Check(blob), "");
}

// Parses a freshly built bank and compares its contents, then changes one thing at a time in tiny
// hand-made banks and expects Format for each.
TEST(HostAudioBanks, BuiltBanksParseAndBrokenOnesAreRefused)
{
    const auto banks = SoundTest::BuildProject();
    const std::string& master = banks.at("Master Bank.bank");
    WriteSeed("SoundBank", "master.bank", master);
    WriteSeed("SoundBank", "strings.bank", banks.at("Master Bank.strings.bank"));
    BankData data;
    ASSERT_EQ(ParseBank(reinterpret_cast<const uint8_t*>(master.data()), master.size(), data), BankParseResult::Ok);
    EXPECT_EQ(data.mSamples.size(), 3u);
    EXPECT_EQ(data.mBuses.size(), 3u);
    ASSERT_FALSE(data.mEvents.empty());
    EXPECT_EQ(data.mEvents[0].mPath, "event:/Test/Beep");
    EXPECT_EQ(data.mEvents[0].mLengthMs, 250);

    // The layout of a bank: an 8-byte tag, the JSON's length as 32 bits with the low byte first,
    // the JSON, then the sample blob. The length is filled in correctly here, so a row made with
    // it fails for its contents.
    auto bank = [](const std::string& json, const std::string& blob = std::string()) {
        return std::string("KRBANK 1") + Le32(uint32_t(json.size())) + json + blob;
    };
    // The numbers are chosen to break one limit each: a length of 100 with 2 bytes following,
    // sample indices in banks that hold no samples, a table of 1000 entries with none present, and
    // an entry of 1000 bytes in an empty blob. The 500000 open brackets would exhaust the stack of
    // a parser that recursed without a limit.
    const std::pair<const char*, std::string> rows[] = {
        {"wrong magic", "KRBANK 2" + Le32(2) + "{}"},
        {"length past the end", std::string("KRBANK 1") + Le32(100) + "{}"},
        {"not json", bank("{\"events\": [")},
        {"event without guid", bank(R"({"events": [{"path": "event:/A"}]})")},
        {"bad guid", bank(R"({"events": [{"path": "event:/A", "guid": "{zz}"}]})")},
        {"sample out of range", bank(R"({"events": [{"path": "event:/A", "guid": ")" +
                                      GuidTextForPath("a") + R"(", "instrument": {"sample": 0}}]})")},
        {"sound without sample", bank(R"({"sounds": [{"key": "x", "sample": 3}]})")},
        {"blob table past its end", bank("{}", "KRSB" + Le32(1000))},
        {"blob entry past its end", bank("{}", "KRSB" + Le32(1) + Le32(16) + Le32(1000))},
        {"nested deeper than a thread's stack", bank(R"({"events": )" + std::string(500000, '[') + "]")},
    };
    for (const auto& [name, bytes] : rows)
    {
        BankData d;
        EXPECT_EQ(ParseBank(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d), BankParseResult::Format)
            << name;
    }
}

namespace
{
// A studio system over the null output, with banks opened from memory through file hooks.
std::map<std::string, std::string>* sFiles = nullptr;
// An open file: a pointer to the string in sFiles and a read position. Entries of a std::map stay
// where they are when others are added, so a test may add files while one is open.
struct MemoryFile
{
    const std::string* mpBytes;
    uint32_t mPos;
};
// Makes a MemoryFile that the caller owns through the handle until Close deletes it. For an
// unknown name neither size nor handle is written.
Result Open(const char* name, uint32_t* size, void** handle, void*)
{
    auto it = sFiles->find(name);
    if (it == sFiles->end())
        return kErrFileNotFound;
    *size = uint32_t(it->second.size());
    *handle = new MemoryFile{&it->second, 0};
    return kOk;
}
Result Close(void* handle, void*)
{
    delete static_cast<MemoryFile*>(handle);
    return kOk;
}
Result ReadFile(void* handle, void* buffer, uint32_t size, uint32_t* got, void*)
{
    auto* f = static_cast<MemoryFile*>(handle);
    // A position past the end is treated as the end, so the subtraction cannot go below 0. With
    // 100 bytes and the position at 90, a request for 20 gives 10.
    const uint32_t n = std::min<uint32_t>(size, uint32_t(f->mpBytes->size()) - std::min<uint32_t>(f->mPos, uint32_t(f->mpBytes->size())));
    std::memcpy(buffer, f->mpBytes->data() + f->mPos, n);
    f->mPos += size;
    *got = n;
    // A short read still delivers its bytes and their count; the end-of-file result comes along
    // with them.
    return n < size ? kErrEndOfFile : kOk;
}
Result Seek(void* handle, uint32_t pos, void*)
{
    // The position is taken without a range check, since ReadFile limits it when it reads.
    static_cast<MemoryFile*>(handle)->mPos = pos;
    return kOk;
}

struct StudioFixture
{
    StudioFixture()
    {
        // The output kind has to be set before the system is created and initialized below, so
        // that it gets the null output and the cast at the end of this constructor is right.
        SetOutputKind(kOutputNull);
        SetInlineLoading(true);
        sFiles = &mFiles;
        EXPECT_EQ(Studio::System::create(&mpStudio, kHeaderVersion), kOk);
        mpStudio->getLowLevelSystem(&mpLow);
        // The file hooks go in before initialize, so that file access from then on goes to mFiles.
        mpLow->setFileSystem(Open, Close, ReadFile, Seek, nullptr, nullptr, -1);
        EXPECT_EQ(mpStudio->initialize(128, 0, 4, nullptr), kOk);
        mpOut = static_cast<NullOutput*>(mpLow->GetOutput());
    }
    // Release runs in the destructor's body, before the members are destroyed, so files that are
    // still open keep valid bytes until they are closed.
    ~StudioFixture() { mpStudio->release(); }

    std::map<std::string, std::string> mFiles;
    Studio::System* mpStudio = nullptr;
    System* mpLow = nullptr;
    NullOutput* mpOut = nullptr;
};
} // namespace

// Plays a four-sample ramp at half the mix rate to check interpolation and the exact end of a
// sound, then a constant 3D sound to check the roll-off over distance.
TEST(HostAudioMixer, LinearResamplingAndSquaredRollOff)
{
    StudioFixture f;
    // A ramp at 24 kHz: every second output frame lies half way between two source samples.
    std::vector<float> ramp = {0.0f, 0.25f, 0.5f, 0.75f};
    std::string wav;
    WriteWav16(ramp.data(), 4, 1, 24000, wav);
    f.mFiles["ramp"] = wav;
    Sound* sound = nullptr;
    ASSERT_EQ(f.mpLow->createSound("ramp", kModeCreateSample, nullptr, &sound), kOk);
    Channel* channel = nullptr;
    ASSERT_EQ(f.mpLow->playSound(sound, nullptr, false, &channel), kOk);
    std::vector<float> out(2 * 10);
    f.mpOut->RenderFrames(10, out.data());
    // Repeats the path a sample takes: scaled by 32767 and rounded to 16 bits on writing, divided
    // by 32768 on reading. The expected values need the same rounding to match.
    const float q = float(int16_t(std::lround(0.25f * 32767.0f))) / 32768.0f;
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    // out holds left and right in turn, so out[2k] is the left side of frame k, which lies at
    // source position k/2. Frame 1 is at 0.5, half way from 0 to q; frame 2 is at 1, which is q
    // itself.
    EXPECT_FLOAT_EQ(out[2], q * 0.5f);
    EXPECT_FLOAT_EQ(out[4], q);
    // Frame 7 lies at position 3.5. There is no sample 4 to blend with, so sample 3 is used
    // unchanged; frame 8 reaches position 4 and is the first one past the end.
    EXPECT_FLOAT_EQ(out[14], float(int16_t(std::lround(0.75f * 32767.0f))) / 32768.0f); // the last sample held at the end
    EXPECT_EQ(out[16], 0.0f);                               // past the end: the channel has ended
    bool playing = true;
    channel->isPlaying(&playing);
    EXPECT_FALSE(playing);

    // A 3D channel half way between its distances is heard at (1/2)^2.
    std::vector<float> ones(480, 0.5f);
    WriteWav16(ones.data(), 480, 1, 48000, wav);
    f.mFiles["ones"] = wav;
    Sound* flat = nullptr;
    ASSERT_EQ(f.mpLow->createSound("ones", kModeCreateSample | kMode3D, nullptr, &flat), kOk);
    ASSERT_EQ(f.mpLow->playSound(flat, nullptr, false, &channel), kOk);
    channel->setMode(kMode3D | kModeLinearSquareRolloff);
    // With the source at distance 6 the level is (11 - 6) / (11 - 1) = 0.5, and its square is
    // 0.25.
    channel->set3DMinMaxDistance(1.0f, 11.0f);
    Vector position{0.0f, 6.0f, 0.0f}; // straight above: no pan
    channel->set3DAttributes(&position, nullptr);
    f.mpOut->RenderFrames(1, out.data());
    const float half = float(int16_t(std::lround(0.5f * 32767.0f))) / 32768.0f;
    EXPECT_FLOAT_EQ(out[0], half * 0.25f);
    EXPECT_FLOAT_EQ(out[1], half * 0.25f);
    sound->release();
    flat->release();
}

// A sound at another rate than the mix, mixed in blocks of one size to its end: every frame it
// lasts holds a value between its smallest and largest sample, it lasts the mix frames its
// length gives (a whole number of them, or one more for the part of a frame), and what follows
// is silence. Two captures of one case are equal.
TEST(HostAudioMixer, ResampledSoundsEndOnTheirLastFrame)
{
    // Plays each sound twice for every block size, so that a fault which depends on where a block
    // ends within the sound shows up as a value out of range or a wrong length.
    StudioFixture f;
    struct Case
    {
        int32_t rate;
        uint32_t frames;
        int32_t channels;
    };
    // A sound lasts frames * 48000 / rate mix frames, rounded up. 17640 frames at 44100 Hz give
    // exactly 19200; one frame more gives 19201.09, which makes 19202.
    const Case cases[] = {
        {44100, 17640, 1}, // 0.4 s: 19200 mix frames exactly
        {22050, 8820, 1},  // 0.4 s
        {44100, 11025, 2}, // 0.25 s, stereo
        {32000, 9600, 1},  // 0.3 s
        {11025, 4410, 1},  // 0.4 s
        {44100, 17641, 1}, // ends part way into a mix frame
        {22050, 8819, 2},
        {16000, 101, 1},
        {8000, 7, 1},
    };
    const uint32_t blocks[] = {1, 7, 64, 256, 480, 1024, 4096};
    for (const Case& c : cases)
    {
        // Every sample lies in [0.25, 0.75], so no mixed frame of the sound is silent.
        std::vector<float> samples(size_t(c.frames) * size_t(c.channels));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f + 0.25f * float(std::sin(0.01 * double(i)));
        std::string wav;
        WriteWav16(samples.data(), c.frames, c.channels, c.rate, wav);
        // Rate and frame count together differ in every case, so no case overwrites another's
        // file.
        const std::string name = "tone" + std::to_string(c.rate) + "_" + std::to_string(c.frames);
        f.mFiles[name] = wav;
        Sound* sound = nullptr;
        ASSERT_EQ(f.mpLow->createSound(name.c_str(), kModeCreateSample, nullptr, &sound), kOk);
        // The bounds come from the samples as the sound holds them, after the 16-bit rounding, and
        // not from the floats written. Interpolated values lie between their neighbours, so no
        // tolerance is needed.
        const float* held = sound->GetSamples();
        const size_t count = size_t(sound->GetFrameCount()) * size_t(c.channels);
        const float lowest = *std::min_element(held, held + count);
        const float highest = *std::max_element(held, held + count);
        // Mix frames k with k * rate / 48000 < frames.
        const uint64_t lasts = (uint64_t(c.frames) * uint64_t(kMixRate) + uint64_t(c.rate) - 1) / uint64_t(c.rate);
        for (uint32_t block : blocks)
        {
            SCOPED_TRACE(name + " in blocks of " + std::to_string(block));
            std::vector<float> captures[2];
            // Each capture plays the sound on a fresh channel; a difference between the two would
            // mean that something is carried over from the first playback.
            for (std::vector<float>& capture : captures)
            {
                Channel* channel = nullptr;
                ASSERT_EQ(f.mpLow->playSound(sound, nullptr, false, &channel), kOk);
                std::vector<float> out(2 * size_t(block));
                // Runs until two blocks' worth of frames past the end are held, so silence is
                // checked after the block in which the sound ended as well.
                while (capture.size() < 2 * (lasts + 2 * block))
                {
                    f.mpOut->RenderFrames(block, out.data());
                    capture.insert(capture.end(), out.begin(), out.end());
                }
                bool playing = true;
                channel->isPlaying(&playing);
                EXPECT_FALSE(playing);
            }
            EXPECT_EQ(captures[0], captures[1]);
            // The first value out of place, if any.
            const std::vector<float>& capture = captures[0];
            // Only the first bad value is kept and compared once, so a failure gives one readable
            // line and not thousands.
            std::string wrong;
            for (size_t i = 0; i < capture.size() && wrong.empty(); ++i)
            {
                const float v = capture[i];
                // i / 2 is the frame, as both sides are stored. Within the sound the value must
                // lie in the bounds, and the negated form also catches NaN; after it the value
                // must be exactly 0.
                if (i / 2 < lasts ? !(v >= lowest && v <= highest) : v != 0.0f)
                    wrong = "frame " + std::to_string(i / 2) + " of " + std::to_string(lasts) + ": " + std::to_string(v);
            }
            EXPECT_EQ(wrong, "");
        }
        sound->release();
    }
}

// One-pole reference of the mixer's simple filters, written out here from the formula.
std::vector<float> OnePole(const std::vector<float>& in, float cutoff, bool high)
{
    // The share of the distance to the input that y covers in each frame. At 1000 Hz it is 1 -
    // exp(-0.1309), about 0.123; a higher cutoff brings it nearer to 1, so y follows faster.
    const float a = 1.0f - std::exp(-6.28318530718f * cutoff / 48000.0f);
    std::vector<float> out(in.size());
    float y = 0.0f;
    for (size_t i = 0; i < in.size(); ++i)
    {
        y += a * (in[i] - y);
        // The high-pass is what the low-pass leaves over, so the two add up to the input.
        out[i] = high ? in[i] - y : y;
    }
    return out;
}

// Plays noise through filters on a group or a channel and compares with the reference above, then
// checks the pan unit and that a unit can be in one chain only.
TEST(HostAudioMixer, GroupAndChannelFiltersRunOverTheMix)
{
    StudioFixture f;
    std::vector<float> noise(600);
    uint32_t seed = 12345;
    for (float& v : noise)
    {
        // A fixed seed and unsigned wrap-around give the same noise on each run. The top 16 bits
        // become a value from -0.5 up to just below 0.5.
        seed = seed * 1664525u + 1013904223u;
        v = float(int32_t(seed >> 16) - 32768) / 65536.0f;
    }
    std::string wav;
    WriteWav16(noise.data(), uint32_t(noise.size()), 1, 48000, wav);
    f.mFiles["noise"] = wav;
    Sound* sound = nullptr;
    ASSERT_EQ(f.mpLow->createSound("noise", kModeCreateSample, nullptr, &sound), kOk);
    // Taken from the sound and not from noise, so that the 16-bit rounding is in the expected
    // values too.
    std::vector<float> source(sound->GetSamples(), sound->GetSamples() + sound->GetFrameCount());

    struct Case
    {
        const char* name;
        int32_t type;
        float cutoff;
        bool onGroup;
        float groupVolume;
    };
    const Case cases[] = {
        {"low-pass on a group", kDspLowPassSimple, 1000.0f, true, 0.5f},
        {"high-pass on a group", kDspHighPassSimple, 2500.0f, true, 1.0f},
        {"low-pass on a channel", kDspLowPassSimple, 300.0f, false, 0.25f},
        {"open low-pass", kDspLowPassSimple, 22000.0f, true, 1.0f},
        {"open high-pass", kDspHighPassSimple, 0.0f, false, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChannelGroup* group = nullptr;
        ASSERT_EQ(f.mpLow->createChannelGroup("bus", &group), kOk);
        group->setVolume(c.groupVolume);
        DSP* dsp = nullptr;
        ASSERT_EQ(f.mpLow->createDSPByType(c.type, &dsp), kOk);
        dsp->setParameterFloat(0, c.cutoff);
        Channel* channel = nullptr;
        // Started paused so that the filter is in its chain before the first frame is mixed. The
        // reference starts from y = 0 at the first sample and would not match a filter that joined
        // later.
        ASSERT_EQ(f.mpLow->playSound(sound, group, true, &channel), kOk);
        ASSERT_EQ(c.onGroup ? group->addDSP(0, dsp) : channel->addDSP(0, dsp), kOk);
        channel->setPaused(false);
        // 700 frames for a sound of 600, so the channel has ended by the time the unit is
        // released.
        std::vector<float> out(2 * 700);
        f.mpOut->RenderFrames(700, out.data());
        // At these ends the mixer has to pass the sound through unchanged. The low-pass formula
        // alone would not do that: at 22000 Hz it gives a factor of about 0.94, not 1.
        const bool open = c.cutoff >= 22000.0f || c.cutoff <= 0.0f;
        const std::vector<float> expected =
            open ? source : OnePole(source, c.cutoff, c.type == kDspHighPassSimple);
        for (size_t i = 0; i < source.size(); ++i)
        {
            // The volume can be applied to the expected values afterwards because the filter is
            // linear: scaling before or after it gives the same result.
            ASSERT_NEAR(out[2 * i], expected[i] * c.groupVolume, 2e-6f) << "frame " << i;
            ASSERT_EQ(out[2 * i], out[2 * i + 1]) << "frame " << i;
        }
        // Released, the unit leaves its chain; the group goes with its channel's sound ended.
        dsp->release();
        EXPECT_FALSE(group->HasDsp());
        EXPECT_FALSE(channel->HasDsp());
        group->release();
    }

    // The pan unit weights the sides as a pan of sin(direction) x (1 - extent / 360).
    DSP* pan = nullptr;
    ASSERT_EQ(f.mpLow->createDSPByType(kDspPan, &pan), kOk);
    // Parameter 2 is the direction and 3 the extent, both in degrees: sin(90) * (1 - 180 / 360) =
    // 0.5. A pan of 0.5 to the right takes the left side down to half and leaves the right as it
    // is.
    pan->setParameterFloat(2, 90.0f);
    pan->setParameterFloat(3, 180.0f);
    Channel* channel = nullptr;
    ASSERT_EQ(f.mpLow->playSound(sound, nullptr, false, &channel), kOk);
    ASSERT_EQ(channel->addDSP(0, pan), kOk);
    std::vector<float> out(2 * 10);
    f.mpOut->RenderFrames(10, out.data());
    for (size_t i = 0; i < 10; ++i)
    {
        EXPECT_FLOAT_EQ(out[2 * i], source[i] * 0.5f);
        EXPECT_FLOAT_EQ(out[2 * i + 1], source[i]);
    }
    // A unit already in a chain is refused by another.
    ChannelGroup* master = nullptr;
    f.mpLow->getMasterChannelGroup(&master);
    // Ten frames of 600 have been mixed, so the channel is still playing and still holds the unit
    // when the master group asks for it.
    EXPECT_NE(master->addDSP(0, pan), kOk);
    pan->release();
    sound->release();
}

// Forces failures while creating a system and while loading a bank, and expects an error result
// with a null pointer each time.
TEST(HostAudioFaults, CreationAndAllocationFailuresAreResults)
{
    SetOutputKind(kOutputNull);
    Studio::System* studio = nullptr;
    FailNextSystemCreate(true);
    EXPECT_NE(Studio::System::create(&studio, kHeaderVersion), kOk);
    EXPECT_EQ(studio, nullptr);
    // A header version other than the library's own is refused as well.
    EXPECT_NE(Studio::System::create(&studio, 0x1), kOk);

    StudioFixture f;
    f.mFiles["bank"] = SoundTest::BuildProject().at("Master Bank.bank");
    // Moves the failure one allocation further on each pass until a load gets through, so the
    // allocations of a load fail one after another, each time with those before it to clean up.
    for (int32_t countdown = 0; countdown < 40; ++countdown)
    {
        FailAllocationAfter(countdown);
        Studio::Bank* bank = nullptr;
        const Result r = f.mpStudio->loadBankFile("bank", 0, &bank);
        // Switched off before any check runs, so that the failure hits the load and not an
        // allocation made by the test.
        FailAllocationAfter(-1);
        if (r == kOk)
        {
            EXPECT_EQ(bank->unload(), kOk) << countdown;
            break;
        }
        EXPECT_EQ(r, kErrMemory) << countdown;
        EXPECT_EQ(bank, nullptr);
    }
    int32_t count = -1;
    f.mpStudio->getBankCount(&count);
    // The failed loads must not leave a half-made bank registered, and the one that succeeded was
    // unloaded.
    EXPECT_EQ(count, 0);
}
