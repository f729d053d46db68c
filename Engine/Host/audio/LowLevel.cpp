/*
 * Implements a software audio engine: sounds are loaded and decoded whole into memory, played on a
 * fixed set of channel slots, and mixed to stereo floats through a tree of channel groups with
 * effect chains and one reverb. createSound hands a sound to SoundLoader, which opens it on its
 * own thread, in Update or on the calling thread, and publishes its state under the system's lock.
 * playSound then claims a free slot, and the output calls System::Mix, which walks those slots
 * under the same lock. A slot counts as in use while its mpSound is set, and clearing that pointer
 * is how stopping, ending and releasing all free it. The lock is taken again by code that already
 * holds it, so it has to be re-entrant. The output is closed before the loader, the group tree and
 * the lock go.
 */
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "Host/audio/AudioMemory.h"
#include "Host/audio/AudioStudio.h"
#include "Host/audio/Output.h"
#include "Host/audio/SoundFile.h"
#include "Host/os/HostCriticalSection.h"
#include "Host/os/HostSync.h"
#include "Host/os/HostThread.h"

namespace HostAudio
{
namespace
{
// -1 means that no kind was set, and GetOutputKind then falls back to the environment variable.
std::atomic<int32_t> sOutputKind{-1};
// Read once, in System::Initialize. Setting it later has no effect on a system that already has
// its loader thread.
std::atomic<bool> sInlineLoading{false};

// Moves the decoder's markers into the sound. Without a loop in the file the sound keeps the loop
// points it was constructed with. At most 16 sync points are taken, so a file with 20 loses the
// last four.
void CopyLoopAndSyncPoints(const DecodedSound& decoded, Sound& sound)
{
    if (decoded.mbHasLoop)
    {
        sound.mLoopStart = decoded.mLoopStart;
        sound.mLoopEnd = decoded.mLoopEnd;
    }
    sound.mSyncPointCount = std::min<int32_t>(decoded.mSyncPointCount, 16);
    for (int32_t i = 0; i < sound.mSyncPointCount; ++i)
        sound.mSyncPoints[i] = decoded.mSyncPoints[i];
}

// The system keeps its lock as a void pointer. CreateLowLevelSystem makes it as a
// Host::CriticalSection, so this cast has to stay in step with that.
Host::CriticalSection& LockOf(void* p) { return *static_cast<Host::CriticalSection*>(p); }

// Holds the system's lock for a scope, so every early return unlocks. It nests:
// ChannelGroup::release holds one while addGroup takes another on the same thread. It keeps its
// own pointer to the system, so it can still unlock after the object whose method made it has been
// deleted.
struct ScopedLock
{
    explicit ScopedLock(System* s) : mpSystem(s) { mpSystem->Lock(); }
    ~ScopedLock() { mpSystem->Unlock(); }
    System* mpSystem;
};

// A setting read or written under the system's lock.
template <class T>
Result SetLocked(System* system, T& field, const T& value)
{
    ScopedLock lock(system);
    field = value;
    return kOk;
}
template <class T>
Result GetLocked(System* system, const T& field, T* out)
{
    ScopedLock lock(system);
    *out = field;
    return kOk;
}

// Returns a copy from the audio heap, or null when memory runs out. The text must not be null. For
// a sound's name, ReleaseSoundLocked frees the copy.
char* CopyText(const char* text)
{
    const size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(AudioAlloc(n + 1));
    if (copy)
        std::memcpy(copy, text, n + 1);
    return copy;
}

float Dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
} // namespace

bool operator==(const Guid& a, const Guid& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 && std::memcmp(a.Data4, b.Data4, 8) == 0;
}

// Reads the 38-character form with braces and dashes into binary. The length, braces and dash
// positions are checked first, which keeps the later indexing inside the text. On failure out is
// left untouched.
bool ParseGuid(const char* text, Guid& out)
{
    if (!text || std::strlen(text) != 38 || text[0] != '{' || text[37] != '}')
        return false;
    // With the brace at index 0, the 8-4-4-4-12 digit groups put the dashes at 9, 14, 19 and 24.
    static const int dashes[] = {9, 14, 19, 24};
    for (int d : dashes)
        if (text[d] != '-')
            return false;
    uint8_t bytes[16];
    int n = 0;
    for (int i = 1; i < 37 && n < 16;)
    {
        // A dash inside a digit group is skipped here as well, but it takes the place of a digit,
        // so the text then fails at an odd pair or at the count of 16 below.
        if (text[i] == '-')
        {
            ++i;
            continue;
        }
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        // Reading i + 1 stays inside the text, since i is at most 36 and index 37 is the closing
        // brace, which is no hex digit and so fails.
        const int hi = hex(text[i]), lo = hex(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes[n++] = uint8_t(hi << 4 | lo);
        i += 2;
    }
    if (n != 16)
        return false;
    // The digits are put together most significant first, whatever the host's byte order: text
    // starting with 01020304 gives Data1 = 0x01020304. Data4 keeps the order of the text.
    out.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    out.Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
    out.Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
    std::memcpy(out.Data4, bytes + 8, 8);
    return true;
}

void SetOutputKind(OutputKind kind) { sOutputKind.store(kind); }
// A kind set by SetOutputKind wins. Otherwise the environment is asked on each call, and
// everything but the exact text "null" selects SDL.
OutputKind GetOutputKind()
{
    const int32_t kind = sOutputKind.load();
    if (kind >= 0)
        return OutputKind(kind);
    const char* env = std::getenv("KR_AUDIO_OUTPUT");
    return env && std::strcmp(env, "null") == 0 ? kOutputNull : kOutputSdl;
}
void SetInlineLoading(bool inlineLoading) { sInlineLoading.store(inlineLoading); }

// ---- the loader: non-blocking opens on their own thread ----

class SoundLoader
{
public:
    // Makes the loader with its thread, or returns null. The thread starts suspended and is
    // resumed last, so Run finds every field filled in.
    static SoundLoader* Create(System* system)
    {
        SoundLoader* loader = AudioNew<SoundLoader>();
        if (!loader)
            return nullptr;
        loader->mpSystem = system;
        // The count starts at 0 and is raised once per queued sound, and once more by Destroy.
        loader->mpWake = Host::CreateSemaphore(0, 0x7FFFFFFF);
        loader->mpThread = Host::CreateThreadSuspended(Run, loader, 256 * 1024, nullptr);
        if (!loader->mpWake || !loader->mpThread)
        {
            Destroy(loader);
            return nullptr;
        }
        Host::SetThreadName(loader->mpThread, "Sound Loader");
        Host::ResumeThread(loader->mpThread);
        return loader;
    }
    // Stops the thread and frees the loader. Run checks the exit flag before it takes a sound, so
    // an open already running is finished while sounds still in the queue stay unopened.
    static void Destroy(SoundLoader* loader)
    {
        if (loader->mpThread)
        {
            // The flag goes up before the semaphore is released, so the thread that wakes from it
            // sees the flag.
            loader->mbExit.store(true);
            Host::ReleaseSemaphore(loader->mpWake, 1);
            // Until the join returns, the thread may still be using the loader's lock and queue,
            // so nothing is freed before it.
            Host::JoinThread(loader->mpThread);
            Host::CloseThread(loader->mpThread);
        }
        if (loader->mpWake)
            Host::CloseSemaphore(loader->mpWake);
        AudioDelete(loader);
    }
    // Appends to the queue, so sounds are opened in the order they were asked for. The link field
    // mpNextPending also serves the system's own pending list, so a sound may be in only one of
    // the two at a time.
    void Queue(Sound* sound)
    {
        mLock.Enter();
        sound->mpNextPending = nullptr;
        if (mpTail)
            mpTail->mpNextPending = sound;
        else
            mpHead = sound;
        mpTail = sound;
        mLock.Leave();
        // One release per sound matches the one sound that Run takes per wake-up.
        Host::ReleaseSemaphore(mpWake, 1);
    }
    // Removes a sound released before it was opened; true when it was still queued.
    bool Cancel(Sound* sound)
    {
        mLock.Enter();
        bool found = false;
        // link is the address of the pointer that leads to the current sound, so unlinking works
        // the same at the head and further down. prev is carried along only to repair mpTail.
        for (Sound **link = &mpHead, *prev = nullptr; *link; prev = *link, link = &(*link)->mpNextPending)
        {
            if (*link == sound)
            {
                *link = sound->mpNextPending;
                // With A and B queued, cancelling B makes A the tail. Otherwise the next Queue
                // would write through the removed sound.
                if (mpTail == sound)
                    mpTail = prev;
                found = true;
                break;
            }
        }
        // Run sets mpBusy before it leaves this lock, so from here on the sound is either out of
        // the queue for good or visible as busy.
        mLock.Leave();
        // Wait out an open that is running now, so the sound is not freed under it.
        while (mpBusy.load() == sound)
            Host::Sleep(0);
        return found;
    }

    static Result Open(System* system, Sound* sound);

private:
    // The thread's loop: one wake-up, one sound at most.
    static void Run(void* argument)
    {
        auto* self = static_cast<SoundLoader*>(argument);
        for (;;)
        {
            Host::WaitSemaphore(self->mpWake, Host::kInfinite);
            if (self->mbExit.load())
                return;
            self->mLock.Enter();
            // May be null, because Cancel takes a sound out without lowering the semaphore's
            // count. Such a wake-up does nothing.
            Sound* sound = self->mpHead;
            if (sound)
            {
                self->mpHead = sound->mpNextPending;
                // Head and tail become null together, which Queue relies on to tell an empty
                // queue.
                if (!self->mpHead)
                    self->mpTail = nullptr;
                // Set while the queue is still locked. Done later, there would be a moment when
                // Cancel finds the sound neither queued nor busy while it is about to be opened.
                self->mpBusy.store(sound);
            }
            self->mLock.Leave();
            if (sound)
            {
                Open(self->mpSystem, sound);
                self->mpBusy.store(nullptr);
            }
        }
    }

    System* mpSystem = nullptr;
    Host::HostSemaphore* mpWake = nullptr;
    Host::HostThread* mpThread = nullptr;
    // Guards only the queue. It is a different lock from the system's, and Run lets go of it
    // before the long work in Open.
    Host::CriticalSection mLock;
    Sound* mpHead = nullptr;
    Sound* mpTail = nullptr;
    // The sound that Run is opening now, or null. Cancel spins on it.
    std::atomic<Sound*> mpBusy{nullptr};
    std::atomic<bool> mbExit{false};
};

// Fills a sound from memory or through the file callbacks, then publishes the result. It runs on
// the loader's thread, in System::Update or inside createSound, and must be entered without the
// system's lock, since reading and decoding can take long. On failure the parts already made stay
// attached to the sound, and ReleaseSoundLocked frees them.
Result SoundLoader::Open(System* system, Sound* sound)
{
    // Set only when the bytes were read from a file here. Bytes from mpMemory belong to the caller
    // and are not freed.
    uint8_t* owned = nullptr;
    const uint8_t* data = sound->mpMemory;
    uint32_t size = sound->mMemoryLength;
    Result result = kOk;
    if (!data)
    {
        result = system->ReadWholeFile(sound->mpName, &owned, &size);
        data = owned;
    }
    if (result == kOk)
    {
        try
        {
            // A blob holds several sounds: this sound becomes a parent without samples of its own,
            // and each entry of the table becomes a child.
            if (IsSubSoundBlob(data, size))
            {
                HVector<SubSoundRange> table;
                if (!ReadSubSoundTable(data, size, table))
                    result = kErrFormat;
                else if (!table.empty())
                {
                    // Room for the whole table is taken at once, while mSubSoundCount rises with
                    // each child stored. After a failure the count therefore covers exactly the
                    // slots that hold a pointer.
                    sound->mpSubSounds = static_cast<Sound**>(AudioAlloc(sizeof(Sound*) * table.size()));
                    if (!sound->mpSubSounds)
                        result = kErrMemory;
                    for (size_t i = 0; result == kOk && i < table.size(); ++i)
                    {
                        Sound* sub = AudioNew<Sound>();
                        if (!sub)
                        {
                            result = kErrMemory;
                            break;
                        }
                        sub->mpSystem = system;
                        sub->mpParent = sound;
                        sub->mMode = sound->mMode;
                        // Stored before decoding, so a child whose decoding fails is still freed
                        // with its parent.
                        sound->mpSubSounds[sound->mSubSoundCount++] = sub;
                        DecodedSound decoded;
                        DecodeResult r = DecodeSoundFile(data + table[i].mOffset, table[i].mSize, decoded);
                        if (r != DecodeResult::Ok)
                        {
                            result = r == DecodeResult::Memory ? kErrMemory : kErrFormat;
                            sub->mOpenState = kOpenError;
                            break;
                        }
                        // The sample block passes to the sub-sound here, and ReleaseSoundLocked
                        // frees it.
                        sub->mpSamples = decoded.mpSamples;
                        sub->mFrames = decoded.mFrames;
                        sub->mChannels = decoded.mChannels;
                        sub->mRate = decoded.mRate;
                        CopyLoopAndSyncPoints(decoded, *sub);
                        // Written without the system's lock. getSubSound hands out no child while
                        // the parent is still loading.
                        sub->mOpenState = kOpenReady;
                    }
                }
            }
            else
            {
                DecodedSound decoded;
                DecodeResult r = DecodeSoundFile(data, size, decoded);
                if (r != DecodeResult::Ok)
                    result = r == DecodeResult::Memory ? kErrMemory : kErrFormat;
                else
                {
                    sound->mpSamples = decoded.mpSamples;
                    sound->mFrames = decoded.mFrames;
                    sound->mChannels = decoded.mChannels;
                    sound->mRate = decoded.mRate;
                    CopyLoopAndSyncPoints(decoded, *sound);
                }
            }
        }
        catch (const std::bad_alloc&)
        {
            // The table's vector may throw when memory runs out. Turned into a result here, the
            // exception does not leave the loader's thread, which would end the program.
            result = kErrMemory;
        }
    }
    // The file's bytes are needed only until decoding is done. What the sound keeps is the decoded
    // block.
    if (owned)
        System::FreeBlock(owned);
    if (result == kErrMemory)
        system->NotifyMemoryFailure();
    {
        // The state changes last, after all other fields, and under the lock. Whoever sees
        // kOpenReady under that lock also sees the samples, length and rate.
        ScopedLock lock(system);
        sound->mOpenState = result == kOk ? kOpenReady : kOpenError;
    }
    // Called after the lock is released and the state is set, so the callback can ask for the
    // state or play the sound.
    if (sound->mOpenCallback)
        sound->mOpenCallback(sound, result);
    return result;
}

// ---- channel controls ----

float ChannelControl::EffectiveGain() const
{
    // Multiplies the volumes from this control up to the root, with a mute counting as 0. A
    // channel at 0.5 in a group at 0.8 under a master at 1.0 gives 0.4. Volumes are not stored
    // combined, so a change on a group reaches its channels at the next mix.
    float gain = 1.0f;
    for (const ChannelControl* c = this; c; c = c->mpParent)
        gain *= c->mbMute ? 0.0f : c->mVolume;
    return gain;
}
// A pause anywhere up the chain is enough. A group's pause is not written into its channels, so
// lifting it leaves channels that were paused by themselves still paused.
bool ChannelControl::EffectivePaused() const
{
    for (const ChannelControl* c = this; c; c = c->mpParent)
        if (c->mbPaused)
            return true;
    return false;
}
bool ChannelControl::EffectiveMute() const
{
    for (const ChannelControl* c = this; c; c = c->mpParent)
        if (c->mbMute)
            return true;
    return false;
}

// Stopping takes effect by clearing mpSound, which frees the slot. No end callback is made here;
// that happens only when the mixer reaches the end of a sound or a fade.
Result ChannelControl::stop()
{
    ScopedLock lock(mpSystem);
    if (!mbGroup)
    {
        // mbGroup decides the cast. It is set for the master and in createChannelGroup, so a
        // control without it is one of the system's channel slots.
        auto* channel = static_cast<Channel*>(this);
        if (!channel->mpSound)
            return kErrInvalidHandle;
        channel->mpSound = nullptr;
        return kOk;
    }
    // For a group, each playing channel is traced upwards, so channels in nested sub-groups stop
    // too.
    for (Channel& c : mpSystem->mChannels)
        if (c.mpSound)
            for (ChannelGroup* g = c.mpParent; g; g = g->mpParent)
                if (g == this)
                {
                    c.mpSound = nullptr;
                    break;
                }
    return kOk;
}
// A paused channel counts as playing. For a free channel the flag is false and the result is an
// error; a group gives kOk either way, and looks through its sub-groups as well.
Result ChannelControl::isPlaying(bool* playing)
{
    ScopedLock lock(mpSystem);
    if (!mbGroup)
    {
        *playing = static_cast<Channel*>(this)->mpSound != nullptr;
        return *playing ? kOk : kErrInvalidHandle;
    }
    *playing = false;
    for (Channel& c : mpSystem->mChannels)
        if (c.mpSound)
            for (ChannelGroup* g = c.mpParent; g; g = g->mpParent)
                if (g == this)
                    *playing = true;
    return kOk;
}
Result ChannelControl::setPaused(bool paused)
{
    return SetLocked(mpSystem, mbPaused, paused);
}
Result ChannelControl::getPaused(bool* paused)
{
    return GetLocked(mpSystem, mbPaused, paused);
}
Result ChannelControl::setVolume(float volume)
{
    // NaN or infinity would spread through the product of gains into the whole mix.
    if (!std::isfinite(volume))
        return kErrInvalidParam;
    ScopedLock lock(mpSystem);
    mVolume = volume;
    return kOk;
}
Result ChannelControl::getVolume(float* volume)
{
    return GetLocked(mpSystem, mVolume, volume);
}
Result ChannelControl::setMute(bool mute)
{
    return SetLocked(mpSystem, mbMute, mute);
}
// Clamped to -1..1, so that the side gains 1 - pan and 1 + pan in MixChannel stay within 0..1. NaN
// is refused first, because it would pass both comparisons of the clamp.
Result ChannelControl::setPan(float pan)
{
    if (!std::isfinite(pan))
        return kErrInvalidParam;
    ScopedLock lock(mpSystem);
    mPan = pan < -1.0f ? -1.0f : pan > 1.0f ? 1.0f : pan;
    return kOk;
}
// 0 is allowed and makes the position stand still. Negative values are refused because the mixer
// only steps forwards.
Result ChannelControl::setPitch(float pitch)
{
    if (!std::isfinite(pitch) || pitch < 0.0f)
        return kErrInvalidParam;
    ScopedLock lock(mpSystem);
    mPitch = pitch;
    return kOk;
}
// The loop bits and the 2D/3D bits are two pairs, and a pair is replaced only when the new mode
// names one of its bits. A channel with kModeLoopOff | kMode3D given kModeLoopNormal becomes
// kModeLoopNormal | kMode3D. The rolloff bit can only be added.
Result ChannelControl::setMode(uint32_t mode)
{
    ScopedLock lock(mpSystem);
    if (mode & (kModeLoopOff | kModeLoopNormal))
        mMode = (mMode & ~uint32_t(kModeLoopOff | kModeLoopNormal)) | (mode & (kModeLoopOff | kModeLoopNormal));
    if (mode & (kMode2D | kMode3D))
        mMode = (mMode & ~uint32_t(kMode2D | kMode3D)) | (mode & (kMode2D | kMode3D));
    mMode |= mode & kModeLinearSquareRolloff;
    return kOk;
}
// A null position leaves the old one in place. The second vector is not used.
Result ChannelControl::set3DAttributes(const Vector* position, const Vector*)
{
    ScopedLock lock(mpSystem);
    if (position)
        mPosition = *position;
    return kOk;
}
Result ChannelControl::set3DMinMaxDistance(float minDistance, float maxDistance)
{
    // Written as negated comparisons so that NaN fails too. Equal distances are fine: MixChannel
    // tests for the maximum first and so never divides by their zero difference.
    if (!(minDistance >= 0.0f) || !(maxDistance >= minDistance))
        return kErrInvalidParam;
    ScopedLock lock(mpSystem);
    mMinDistance = minDistance;
    mMaxDistance = maxDistance;
    return kOk;
}
Result ChannelControl::get3DMinMaxDistance(float* minDistance, float* maxDistance)
{
    ScopedLock lock(mpSystem);
    if (minDistance)
        *minDistance = mMinDistance;
    if (maxDistance)
        *maxDistance = mMaxDistance;
    return kOk;
}
// The level at which MixChannelAndSend copies a channel's signal to the reverb, on top of the
// direct sound. At 0 or below nothing is sent.
Result ChannelControl::setReverbProperties(int32_t instance, float wet)
{
    if (instance != 0)
        return kErrInvalidParam;
    ScopedLock lock(mpSystem);
    mReverbWet = wet;
    return kOk;
}
Result ChannelControl::getAudibility(float* audibility)
{
    // The product of volumes and mutes only. Pauses and the attenuation by distance do not enter
    // into it.
    ScopedLock lock(mpSystem);
    *audibility = EffectiveGain();
    return kOk;
}
// The chain has four places and is run from place 3 down to 0, so a unit at index 0 is heard last.
// With A and B in places 0 and 1, adding C at 0 gives C, A, B, and the signal passes B, then A,
// then C. A unit can be in one chain at a time.
Result ChannelControl::addDSP(int32_t index, DSP* dsp)
{
    if (index < 0 || index >= 4)
        return kErrInvalidParam;
    ScopedLock lock(mpSystem);
    if (!dsp || dsp->mpOwner || mpDsps[3])
        return kErrInvalidParam; // already in a chain, or the chain is full
    // Inserted: the units from that index on move one place down the chain.
    for (int32_t i = 3; i > index; --i)
        mpDsps[i] = mpDsps[i - 1];
    mpDsps[index] = dsp;
    dsp->mpOwner = this;
    // The filter memory is cleared, so nothing from the unit's former chain leaks into the new
    // one.
    dsp->mState[0] = dsp->mState[1] = 0.0f;
    return kOk;
}
Result ChannelControl::getDSP(int32_t index, DSP** dsp)
{
    if (index < 0 || index >= 4)
        return kErrInvalidParam;
    ScopedLock lock(mpSystem);
    *dsp = mpDsps[index];
    return *dsp ? kOk : kErrNotFound;
}
Result ChannelControl::setCallback(ChannelCallback callback)
{
    return SetLocked(mpSystem, mCallback, callback);
}
Result ChannelControl::setUserData(void* data)
{
    mpUserData = data;
    return kOk;
}
Result ChannelControl::getUserData(void** data)
{
    *data = mpUserData;
    return kOk;
}
Result ChannelControl::getSystemObject(System** system)
{
    *system = mpSystem;
    return kOk;
}

Result Channel::getCurrentSound(Sound** sound)
{
    // The pointer is written in both cases: null goes with the error when the channel is free.
    ScopedLock lock(mpSystem);
    *sound = mpSound;
    return mpSound ? kOk : kErrInvalidHandle;
}
// The position counts frames at the sound's own rate, not the mixer's. Frame 24000 of a 48000 Hz
// sound is 500 ms.
Result Channel::getPosition(uint32_t* position, TimeUnit unit)
{
    ScopedLock lock(mpSystem);
    if (!mpSound)
        return kErrInvalidHandle;
    const double frames = mFramePos;
    *position = unit == kTimeUnitPcm ? uint32_t(frames) : uint32_t(frames * 1000.0 / mpSound->mRate);
    return kOk;
}
Result Channel::setPosition(uint32_t position, TimeUnit unit)
{
    ScopedLock lock(mpSystem);
    if (!mpSound)
        return kErrInvalidHandle;
    double frames = unit == kTimeUnitPcm ? double(position) : double(position) * mpSound->mRate / 1000.0;
    // A position past the end is held at the end, so the next mix finishes the sound or wraps it
    // if it loops.
    if (frames >= double(mpSound->mFrames))
        frames = mpSound->mFrames ? double(mpSound->mFrames) : 0.0;
    mFramePos = frames;
    return kOk;
}
// Used by MixChannel only together with kModeLoopNormal: a negative count repeats without end, a
// positive one goes down with each wrap, and 0 plays on to the end of the sound.
Result Channel::setLoopCount(int32_t count)
{
    return SetLocked(mpSystem, mLoopCount, count);
}
Result Channel::getChannelGroup(ChannelGroup** group)
{
    *group = mpParent;
    return kOk;
}
Result Channel::setChannelGroup(ChannelGroup* group)
{
    ScopedLock lock(mpSystem);
    // Null means the master, so a channel that is playing always has a parent.
    mpParent = group ? group : mpSystem->mpMaster;
    return kOk;
}
Result Channel::getIndex(int32_t* index)
{
    *index = mIndex;
    return kOk;
}

Result ChannelGroup::getNumGroups(int32_t* count)
{
    ScopedLock lock(mpSystem);
    int32_t n = 0;
    for (ChannelGroup* g = mpFirstChild; g; g = g->mpNextSibling)
        ++n;
    *count = n;
    return kOk;
}
// Children are numbered in the order they were added. An index out of range, negative ones
// included, gives null and an error.
Result ChannelGroup::getGroup(int32_t index, ChannelGroup** group)
{
    ScopedLock lock(mpSystem);
    ChannelGroup* g = mpFirstChild;
    for (int32_t i = 0; g && i < index; ++i)
        g = g->mpNextSibling;
    *group = index >= 0 ? g : nullptr;
    return *group ? kOk : kErrInvalidParam;
}
// Counts only playing channels directly in this group, not those of its sub-groups.
Result ChannelGroup::getNumChannels(int32_t* count)
{
    ScopedLock lock(mpSystem);
    int32_t n = 0;
    for (Channel& c : mpSystem->mChannels)
        if (c.mpSound && c.mpParent == this)
            ++n;
    *count = n;
    return kOk;
}
Result ChannelGroup::getChannel(int32_t index, Channel** channel)
{
    ScopedLock lock(mpSystem);
    *channel = nullptr;
    int32_t n = 0;
    // n counts the playing channels met so far, so an index is a place among them and may shift
    // when another channel stops.
    for (Channel& c : mpSystem->mChannels)
        if (c.mpSound && c.mpParent == this && n++ == index)
            *channel = &c;
    return *channel ? kOk : kErrInvalidParam;
}
// Takes the group out of its parent's list and leaves it without a parent. A group that has none
// is left alone. The caller holds the system's lock, because the mixer walks these links.
void ChannelGroup::Detach()
{
    if (!mpParent)
        return;
    for (ChannelGroup** link = &mpParent->mpFirstChild; *link; link = &(*link)->mpNextSibling)
        if (*link == this)
        {
            *link = mpNextSibling;
            break;
        }
    mpParent = nullptr;
    mpNextSibling = nullptr;
}
Result ChannelGroup::addGroup(ChannelGroup* group)
{
    if (!group || group == this)
        return kErrInvalidParam;
    ScopedLock lock(mpSystem);
    // Going up from this group, meeting the new child means it is already an ancestor. Linking it
    // would make every walk up or down the tree endless.
    for (ChannelGroup* g = this; g; g = g->mpParent)
        if (g == group)
            return kErrInvalidParam; // would make a cycle
    // A group has one parent, so it leaves the old one first. It is then appended, which keeps the
    // indices of the children already here.
    group->Detach();
    group->mpParent = this;
    ChannelGroup** link = &mpFirstChild;
    while (*link)
        link = &(*link)->mpNextSibling;
    *link = group;
    return kOk;
}
Result ChannelGroup::release()
{
    System* system = mpSystem;
    // The lock object outlives this group: it unlocks through its own pointer after AudioDelete
    // below.
    ScopedLock lock(system);
    if (this == system->mpMaster)
        return kErrInvalidParam;
    ChannelGroup* parent = mpParent ? mpParent : system->mpMaster;
    // Channels and sub-groups move up to the parent, as when a group goes away mid-play.
    for (Channel& c : system->mChannels)
        if (c.mpParent == this)
            c.mpParent = parent;
    // Detach moves the next child to the front, so the loop ends when the list is empty. The
    // children keep their order, since addGroup appends.
    while (ChannelGroup* child = mpFirstChild)
    {
        child->Detach();
        parent->addGroup(child);
    }
    Detach();
    // The units are not freed, as they belong to whoever made them. Without an owner, their own
    // release will not reach into the deleted group.
    for (DSP* d : mpDsps)
        if (d)
            d->mpOwner = nullptr;
    AudioDelete(this);
    return kOk;
}

Result DSP::setParameterFloat(int32_t index, float value)
{
    if (index < 0 || index >= 8)
        return kErrInvalidParam;
    // The mixer reads the parameters of units in a chain under the system's lock.
    ScopedLock lock(mpSystem);
    mParams[index] = value;
    return kOk;
}
// Integers share the float storage, which holds them exactly up to 16777216.
Result DSP::setParameterInt(int32_t index, int32_t value) { return setParameterFloat(index, float(value)); }
Result DSP::setChannelFormat(uint32_t, int32_t, int32_t) { return kOk; }
Result DSP::release()
{
    if (ChannelControl* owner = mpOwner)
    {
        ScopedLock lock(owner->mpSystem);
        int32_t at = 0;
        // Closes the gap while keeping the order: A, B, C without B becomes A, C. The places left
        // over are then set to null.
        for (int32_t i = 0; i < 4; ++i)
            if (owner->mpDsps[i] != this)
                owner->mpDsps[at++] = owner->mpDsps[i];
        while (at < 4)
            owner->mpDsps[at++] = nullptr;
    }
    AudioDelete(this);
    return kOk;
}

// Works in place on interleaved stereo, with the state carried over between calls. A type without
// a case here leaves the signal as it is.
void DSP::Process(float* frames, uint32_t count)
{
    constexpr float kTwoPi = 6.28318530718f;
    switch (mType)
    {
    case kDspLowPassSimple:
    case kDspHighPassSimple:
    {
        const float cutoff = mParams[0];
        const bool high = mType == kDspHighPassSimple;
        // A low-pass at 22000 or above and a high-pass at 0 or below let everything through, so
        // the samples are not touched.
        if (high ? cutoff <= 0.0f : cutoff >= 22000.0f)
        {
            // Open: the state follows the signal so that closing the filter later does not click.
            if (count)
            {
                mState[0] = high ? 0.0f : frames[2 * (count - 1)];
                mState[1] = high ? 0.0f : frames[2 * (count - 1) + 1];
            }
            return;
        }
        // The coefficient of a one-pole filter: the share of the distance to the input that the
        // state covers per frame. At a mix rate of 48000, a cutoff of 1000 gives about 0.12. A
        // low-pass cutoff of 0 gives 0, and the output stays at its last value.
        const float a = cutoff <= 0.0f ? 0.0f : 1.0f - std::exp(-kTwoPi * cutoff / float(kMixRate));
        float l = mState[0], r = mState[1];
        for (uint32_t i = 0; i < count; ++i)
        {
            float* f = frames + 2 * size_t(i);
            // l and r follow the low-passed signal for both types. The high-pass output is the
            // input minus that.
            l += a * (f[0] - l);
            r += a * (f[1] - r);
            f[0] = high ? f[0] - l : l;
            f[1] = high ? f[1] - r : r;
        }
        mState[0] = l;
        mState[1] = r;
        return;
    }
    case kDspPan:
    {
        // Parameter 2 is a direction in degrees and parameter 3 an extent that draws the result
        // back to the middle. Direction 90 with extent 0 gives pan 1, so the left side is silent;
        // with extent 180 pan is 0.5 and the left side plays at half. Direction 180 comes out
        // centred.
        const float extent = std::min(std::max(mParams[3], 0.0f), 360.0f);
        const float pan = std::sin(mParams[2] * kTwoPi / 360.0f) * (1.0f - extent / 360.0f);
        const float gl = pan > 0.0f ? 1.0f - pan : 1.0f;
        const float gr = pan < 0.0f ? 1.0f + pan : 1.0f;
        for (uint32_t i = 0; i < count; ++i)
        {
            frames[2 * size_t(i)] *= gl;
            frames[2 * size_t(i) + 1] *= gr;
        }
        return;
    }
    default:
        return;
    }
}

void ChannelControl::RunDsps(float* frames, uint32_t count)
{
    // From the last place to the first. Empty places are skipped, so a chain may have gaps.
    for (int32_t i = 3; i >= 0; --i)
        if (mpDsps[i])
            mpDsps[i]->Process(frames, count);
}

// ---- sounds ----

Result Sound::getOpenState(OpenState* state, uint32_t* percent, bool* starving, bool* diskBusy)
{
    ScopedLock lock(mpSystem);
    if (state)
        *state = mOpenState;
    if (percent)
        *percent = mOpenState == kOpenReady ? 100 : 0;
    if (starving)
        *starving = false;
    if (diskBusy)
        *diskBusy = false;
    // Every failed open is reported as kErrFormat here, even one caused by memory or the file. The
    // exact result goes to the open callback.
    return mOpenState == kOpenError ? kErrFormat : kOk;
}
// The product is taken in 64 bits, since 32 bits would overflow from 4294968 frames, about 97
// seconds at 44100 Hz. 5000000 frames at that rate give 113378 ms.
Result Sound::getLength(uint32_t* length, TimeUnit unit)
{
    ScopedLock lock(mpSystem);
    if (mOpenState == kOpenLoading)
        return kErrNotReady;
    if (mOpenState != kOpenReady)
        return kErrFormat;
    *length = unit == kTimeUnitPcm ? mFrames : uint32_t(uint64_t(mFrames) * 1000u / uint64_t(mRate));
    return kOk;
}
Result Sound::getNumSubSounds(int32_t* count)
{
    ScopedLock lock(mpSystem);
    // While loading, the loader may be adding sub-sounds, so the count is not final yet.
    if (mOpenState == kOpenLoading)
        return kErrNotReady;
    *count = mSubSoundCount;
    return kOk;
}
Result Sound::getSubSound(int32_t index, Sound** sound)
{
    ScopedLock lock(mpSystem);
    if (mOpenState == kOpenLoading)
        return kErrNotReady;
    if (index < 0 || index >= mSubSoundCount)
        return kErrInvalidParam;
    *sound = mpSubSounds[index];
    return kOk;
}
Result Sound::getNumSyncPoints(int32_t* count)
{
    *count = mSyncPointCount;
    return kOk;
}
Result Sound::getLoopPoints(uint32_t* start, TimeUnit, uint32_t* end, TimeUnit)
{
    ScopedLock lock(mpSystem);
    // Both points are clamped to the last frame, in the same way the mixer does it. The end is
    // inclusive: a sound of 1000 frames looped as a whole gives 0 and 999. An empty sound gives 0
    // for both.
    const uint32_t last = mFrames ? mFrames - 1 : 0;
    if (start)
        *start = std::min(mLoopStart, last);
    if (end)
        *end = std::min(mLoopEnd, last);
    return kOk;
}
Result Sound::getSystemObject(System** system)
{
    *system = mpSystem;
    return kOk;
}
Result Sound::setUserData(void* data)
{
    mpUserData = data;
    return kOk;
}
Result Sound::getUserData(void** data)
{
    *data = mpUserData;
    return kOk;
}
Result Sound::getMode(uint32_t* mode)
{
    *mode = mMode;
    return kOk;
}
Result Sound::release()
{
    System* system = mpSystem;
    if (mpParent)
        return kErrInvalidParam; // sub-sounds go with their parent
    // Done before the system's lock is taken. Cancel may wait for a running open, and that open
    // needs the system's lock to finish, so waiting with it held would never end.
    if (system->mpLoader)
        static_cast<SoundLoader*>(system->mpLoader)->Cancel(this);
    ScopedLock lock(system);
    system->ReleaseSoundLocked(this);
    return kOk;
}

// Frees a sound with its sub-sounds. The caller holds the system's lock, which keeps the mixer
// away from the samples. Memory given through mpMemory is not freed, since it belongs to the
// caller.
void System::ReleaseSoundLocked(Sound* sound)
{
    // Covers sounds waiting for Update. Those of the loader thread's queue are taken out by Cancel
    // beforehand.
    for (Sound** link = &mpPendingHead; *link; link = &(*link)->mpNextPending)
        if (*link == sound)
        {
            *link = sound->mpNextPending;
            break;
        }
    for (int32_t i = 0; i < sound->mSubSoundCount; ++i)
        ReleaseSoundLocked(sound->mpSubSounds[i]);
    // Channels must let go before the samples are freed, or the next mix would read freed memory.
    // They are freed without an end callback.
    for (Channel& c : mChannels)
        if (c.mpSound == sound)
            c.mpSound = nullptr;
    AudioFree(sound->mpSubSounds);
    AudioFree(sound->mpSamples);
    AudioFree(sound->mpName);
    AudioDelete(sound);
}

// ---- the system ----

Result CreateLowLevelSystem(System** out)
{
    // Makes the system with its lock and master group. When one of them cannot be had, the others
    // are deleted again and out is not written.
    System* system = AudioNew<System>();
    if (!system)
        return kErrMemory;
    system->mpLock = AudioNew<Host::CriticalSection>();
    system->mpMaster = AudioNew<ChannelGroup>();
    if (!system->mpLock || !system->mpMaster)
    {
        AudioDelete(static_cast<Host::CriticalSection*>(system->mpLock));
        AudioDelete(system->mpMaster);
        AudioDelete(system);
        return kErrMemory;
    }
    // The master is set up by hand because createChannelGroup attaches its result to the master.
    // It has no parent and cannot be released on its own.
    system->mpMaster->mpSystem = system;
    system->mpMaster->mbGroup = true;
    std::strcpy(system->mpMaster->mName, "master");
    for (int32_t i = 0; i < System::kChannelCount; ++i)
    {
        // These two fields tie a slot to its place. playSound rebuilds the slot each time and has
        // to put them back.
        system->mChannels[i].mpSystem = system;
        system->mChannels[i].mIndex = i;
    }
    system->mListener.forward = {0, 0, 1};
    system->mListener.up = {0, 1, 0};
    *out = system;
    return kOk;
}

void System::Lock() { LockOf(mpLock).Enter(); }
void System::Unlock() { LockOf(mpLock).Leave(); }

// Picks an output and decides how non-blocking sounds will be opened. A second call on the same
// system is refused. Both arguments are ignored.
Result System::Initialize(int32_t, uint32_t)
{
    if (mbInitialized)
        return kErrInitialization;
    Output* output = nullptr;
    if (GetOutputKind() == kOutputSdl)
    {
        output = CreateSdlOutput();
        // When no device opens, the system still initializes, with the null output in its place.
        // The message is printed once per process, even with several systems.
        if (output && !output->Open(this))
        {
            DestroyOutput(output);
            output = nullptr;
            static std::atomic<bool> told{false};
            if (!told.exchange(true))
                std::fprintf(stderr, "audio: no output device could be opened; sound is mixed into the null output\n");
        }
    }
    if (!output)
    {
        auto* null = AudioNew<NullOutput>();
        if (!null)
            return kErrMemory;
        null->Open(this);
        // A run can keep what the null output mixes as a WAV file ("KR_AUDIO_CAPTURE").
        if (const char* capture = std::getenv("KR_AUDIO_CAPTURE"); capture && *capture)
            null->SetCapture(capture);
        output = null;
    }
    mpOutput = output;
    // A game-clocked capture loads on the audio thread itself: no load lands at a time that
    // depends on the machine.
    const bool capturing = output->IsNull() && static_cast<NullOutput*>(output)->IsCapturing();
    // Without a loader mpLoader stays null, and createSound leaves non-blocking sounds to Update.
    // The same happens when the loader cannot be created, so that is not treated as an error.
    if (!sInlineLoading.load() && !capturing)
        mpLoader = SoundLoader::Create(this);
    mbInitialized = true;
    return kOk;
}

namespace
{
// Deletes a group after everything below it. Each Detach shortens the child list, which ends the
// loop. Effect units are only released from their chains, not freed.
void DeleteGroupTree(ChannelGroup* group)
{
    while (ChannelGroup* child = group->mpFirstChild)
    {
        child->Detach();
        DeleteGroupTree(child);
    }
    for (DSP* d : group->mpDsps)
        if (d)
            d->mpOwner = nullptr;
    AudioDelete(group);
}
} // namespace

// Takes the system down in order of dependence and deletes it. Sounds are not freed here and have
// to be released before, because Sound::release works through the system.
void System::Release()
{
    if (mpOutput)
    {
        // Close before anything goes: SDL's thread may be inside Mix.
        mpOutput->Close();
        if (mpOutput->IsNull())
            AudioDelete(static_cast<NullOutput*>(mpOutput));
        else
            DestroyOutput(mpOutput);
        mpOutput = nullptr;
    }
    // The loader goes while the lock still exists, since an open in progress takes it before the
    // thread can be joined.
    if (mpLoader)
    {
        SoundLoader::Destroy(static_cast<SoundLoader*>(mpLoader));
        mpLoader = nullptr;
    }
    DeleteGroupTree(mpMaster);
    AudioDelete(mpReverb);
    AudioDelete(static_cast<Host::CriticalSection*>(mpLock));
    AudioDelete(this);
}

Result System::Update()
{
    // Inline opens run here, one turn after they were asked for.
    Sound* pending = nullptr;
    {
        // The whole list is taken in one step and worked off without the lock. A sound that an
        // open callback creates lands in a new list and waits for the next Update.
        ScopedLock lock(this);
        pending = mpPendingHead;
        mpPendingHead = nullptr;
    }
    while (pending)
    {
        // Read before Open, whose callback receives the sound. The loop does not touch the sound
        // after that.
        Sound* next = pending->mpNextPending;
        pending->mpNextPending = nullptr;
        SoundLoader::Open(this, pending);
        pending = next;
    }
    return kOk;
}

Result System::getVersion(uint32_t* version)
{
    *version = kHeaderVersion;
    return kOk;
}
Result System::getSoftwareFormat(int32_t* sampleRate, int32_t* speakerMode, int32_t* rawSpeakers)
{
    if (sampleRate)
        *sampleRate = mSampleRate;
    if (speakerMode)
        *speakerMode = 3;
    if (rawSpeakers)
        *rawSpeakers = 0;
    return kOk;
}
Result System::setSoftwareFormat(int32_t sampleRate, int32_t speakerMode, int32_t)
{
    // The mixer runs at one rate and in stereo.
    return sampleRate == kMixRate && speakerMode == 3 ? kOk : kErrInvalidParam;
}
// There is one driver, number 0, and setDriver accepts no other.
Result System::getNumDrivers(int32_t* count)
{
    *count = 1;
    return kOk;
}
Result System::setDriver(int32_t driver) { return driver == 0 ? kOk : kErrInvalidParam; }
Result System::setCallback(SystemCallback callback, uint32_t typeMask)
{
    mCallback = callback;
    mCallbackMask = typeMask;
    return kOk;
}
// Calls the callback only if its mask asked for this event. SoundLoader::Open calls this without
// the system's lock, possibly on the loader's thread, so the callback has to be ready for that.
void System::NotifyMemoryFailure()
{
    if (mCallback && (mCallbackMask & kSystemCallbackMemoryAllocationFailed))
        mCallback(this, kSystemCallbackMemoryAllocationFailed, nullptr, nullptr, nullptr);
}
// Without open, read and close, named sounds fail with kErrFileNotFound. They have to be set
// before the first sound is created from a file.
Result System::setFileSystem(FileOpenCallback open, FileCloseCallback close, FileReadCallback read,
                             FileSeekCallback seek, void*, void*, int32_t)
{
    mFileOpen = open;
    mFileClose = close;
    mFileRead = read;
    mFileSeek = seek;
    return kOk;
}

// Reads a file through the callbacks into one block, which the caller then owns and returns with
// FreeBlock. On every failure data stays null and size 0, and once opened the file is closed
// again.
Result System::ReadWholeFile(const char* name, uint8_t** data, uint32_t* size)
{
    *data = nullptr;
    *size = 0;
    if (!mFileOpen || !mFileRead || !mFileClose)
        return kErrFileNotFound;
    void* handle = nullptr;
    uint32_t fileSize = 0;
    Result r = mFileOpen(name, &fileSize, &handle, nullptr);
    if (r != kOk)
        return r;
    // An empty file still gets a block of one byte, so null means only that memory ran out.
    auto* bytes = static_cast<uint8_t*>(AudioAlloc(fileSize ? fileSize : 1));
    if (!bytes)
    {
        mFileClose(handle, nullptr);
        return kErrMemory;
    }
    uint32_t done = 0;
    // A read may deliver less than was asked for, so this goes on until all is there: a file of
    // 100 bytes may come as 60 and 40. A read that gives nothing ends the loop, which otherwise
    // would never finish.
    while (done < fileSize)
    {
        uint32_t got = 0;
        r = mFileRead(handle, bytes + done, fileSize - done, &got, nullptr);
        // Counted before the result is checked, so bytes that arrive together with an end-of-file
        // result are kept.
        done += got;
        if (r != kOk || got == 0)
            break;
    }
    mFileClose(handle, nullptr);
    // Success depends on the bytes received, not on the last result. A file that ends early
    // without another error becomes kErrBadFile.
    if (done < fileSize)
    {
        AudioFree(bytes);
        return r == kOk || r == kErrEndOfFile ? kErrBadFile : r;
    }
    *data = bytes;
    *size = fileSize;
    return kOk;
}
void System::FreeBlock(void* block) { AudioFree(block); }

// Turns a sound into one that has a length but needs no samples. For a sound without samples the
// mixer only moves the position, so it ends on time without being heard. At the mixer's own rate,
// frames is also its length in mixed frames at pitch 1.
void System::PrepareSilence(Sound* sound, uint32_t frames)
{
    ScopedLock lock(this);
    sound->mpSystem = this;
    sound->mFrames = frames;
    sound->mRate = kMixRate;
    sound->mChannels = 1;
    sound->mOpenState = kOpenReady;
}
// Also deletes the sound object, so the pointer is dead afterwards.
void System::ReleaseSilence(Sound* sound)
{
    ScopedLock lock(this);
    sound->mpSystem = this;
    ReleaseSoundLocked(sound);
}

// Creates a sound from a name or from bytes in memory, depending on the mode. A blocking open
// returns the finished sound or an error with out null. A non-blocking one returns at once with
// the sound still loading, and a failure shows later in its open state and callback.
Result System::createSound(const char* nameOrData, uint32_t mode, CreateSoundExInfo* exinfo, Sound** out)
{
    *out = nullptr;
    if (!nameOrData)
        return kErrInvalidParam;
    const bool memory = (mode & (kModeOpenMemory | kModeOpenMemoryPoint)) != 0;
    if (memory && (!exinfo || exinfo->length == 0))
        return kErrInvalidParam;
    Sound* sound = AudioNew<Sound>();
    if (!sound)
        return kErrMemory;
    sound->mpSystem = this;
    sound->mMode = mode;
    if (memory)
    {
        // The bytes are not copied. They have to stay valid until the open is done, which for a
        // non-blocking sound is after this call returns.
        sound->mpMemory = reinterpret_cast<const uint8_t*>(nameOrData);
        sound->mMemoryLength = exinfo->length;
    }
    else if (!(sound->mpName = CopyText(nameOrData)))
    {
        AudioDelete(sound);
        return kErrMemory;
    }
    if (exinfo)
    {
        sound->mpUserData = exinfo->userdata;
        sound->mOpenCallback = exinfo->nonblockcallback;
    }
    // out is written before the sound is queued, because the loader's thread may call the open
    // callback before this function returns.
    if (mode & kModeNonBlocking)
    {
        *out = sound;
        if (mpLoader)
            static_cast<SoundLoader*>(mpLoader)->Queue(sound);
        else
        {
            ScopedLock lock(this);
            // Appended at the end, so Update opens sounds in the order they were created.
            Sound** link = &mpPendingHead;
            while (*link)
                link = &(*link)->mpNextPending;
            *link = sound;
        }
        return kOk;
    }
    // A blocking caller learns the result from the return value, so the callback is not made.
    sound->mOpenCallback = nullptr;
    const Result opened = SoundLoader::Open(this, sound);
    if (opened != kOk)
    {
        ScopedLock lock(this);
        ReleaseSoundLocked(sound);
        return opened;
    }
    *out = sound;
    return kOk;
}

// Starts a sound on the first free slot. When all are taken it fails with kErrNotFound and stops
// no other sound. A sound with sub-sounds is refused, as it has no samples itself.
Result System::playSound(Sound* sound, ChannelGroup* group, bool paused, Channel** channel)
{
    if (channel)
        *channel = nullptr;
    if (!sound)
        return kErrInvalidParam;
    ScopedLock lock(this);
    if (sound->mOpenState == kOpenLoading)
        return kErrNotReady;
    if (sound->mOpenState != kOpenReady || sound->mSubSoundCount > 0)
        return kErrFormat;
    Channel* slot = nullptr;
    for (Channel& c : mChannels)
        if (!c.mpSound)
        {
            slot = &c;
            break;
        }
    if (!slot)
        return kErrNotFound;
    const int32_t index = slot->mIndex;
    // The serial goes up by one with each use of the slot, so a stored serial shows whether the
    // slot has since been given to another sound.
    const uint32_t serial = slot->mSerial + 1;
    // Units of the slot's previous sound stay with their owner's object, not with the slot.
    for (DSP* d : slot->mpDsps)
        if (d)
            d->mpOwner = nullptr;
    // Rebuilding the slot resets volume, pitch, position, fade and callback at once. Index and
    // serial were saved above because they must survive it.
    slot->~Channel();
    new (slot) Channel();
    slot->mpSystem = this;
    slot->mIndex = index;
    slot->mSerial = serial;
    slot->mpSound = sound;
    slot->mpParent = group ? group : mpMaster;
    // Set under the same lock as mpSound, so a channel started paused is not heard before the
    // caller has finished setting it up.
    slot->mbPaused = paused;
    slot->mMode = (sound->mMode & (kModeLoopNormal | kMode3D)) ? sound->mMode : (sound->mMode | kModeLoopOff);
    // A looping sound starts with an endless count, and setLoopCount can limit it.
    slot->mLoopCount = (sound->mMode & kModeLoopNormal) ? -1 : 0;
    if (channel)
        *channel = slot;
    return kOk;
}

Result System::getChannel(int32_t index, Channel** channel)
{
    // Gives any slot, playing or not.
    if (index < 0 || index >= kChannelCount)
        return kErrInvalidParam;
    *channel = &mChannels[index];
    return kOk;
}
Result System::getMasterChannelGroup(ChannelGroup** group)
{
    *group = mpMaster;
    return kOk;
}
// The new group starts as the last child of the master. Longer names are cut to fit, and a null
// name is allowed.
Result System::createChannelGroup(const char* name, ChannelGroup** out)
{
    ChannelGroup* group = AudioNew<ChannelGroup>();
    if (!group)
        return kErrMemory;
    group->mpSystem = this;
    group->mbGroup = true;
    if (name)
        std::snprintf(group->mName, sizeof(group->mName), "%s", name);
    mpMaster->addGroup(group);
    *out = group;
    return kOk;
}
// The unit is in no chain yet and is heard only after addDSP. The type is not checked here.
Result System::createDSPByType(int32_t type, DSP** dsp)
{
    DSP* made = AudioNew<DSP>();
    if (!made)
        return kErrMemory;
    made->mType = type;
    made->mpSystem = this;
    *dsp = made;
    return kOk;
}
Result System::mixerSuspend()
{
    ScopedLock lock(this);
    // Mix then delivers silence without moving any channel, so everything goes on from the same
    // place after mixerResume.
    mbSuspended = true;
    return kOk;
}
Result System::mixerResume()
{
    ScopedLock lock(this);
    mbSuspended = false;
    return kOk;
}
Result System::set3DListenerAttributes(int32_t listener, const Attributes3D& attributes)
{
    if (listener != 0)
        return kErrInvalidParam;
    ScopedLock lock(this);
    mListener = attributes;
    return kOk;
}

// ---- the reverb ----

// Instance 0: a pre-delay, an early tap, four damped feedback combs per side and two all-passes
// (a Schroeder reverb). The comb feedback gives the decay time (-60 dB after DecayTime), the
// damping follows HighCut, the all-pass gain Diffusion, the comb lengths Density; EarlyLateMix
// weighs the late part against the early tap, WetLevel scales the result.
class SoftwareReverb
{
public:
    static constexpr float kSilentDb = -80.0f;
    static constexpr uint32_t kCombs = 4;
    // Must hold the longest comb: 2251 + 23 for the right side is 2274.
    static constexpr uint32_t kCombMax = 2400;
    static constexpr uint32_t kPreDelayMax = 4800; // 100 ms
    // The larger of the two sets the buffer size in AllPass, so they have to change together.
    static constexpr uint32_t kAllPassLengths[2] = {225, 556};
    // The lengths differ so that the echoes of the combs do not fall on the same frames and ring
    // as one tone.
    static constexpr uint32_t kCombLengths[kCombs] = {1687, 1601, 2053, 2251};

    // Turns the properties into the numbers that Process uses. Call it under the system's lock, as
    // Process runs under it. The buffers are kept while the reverb stays active, so a change of
    // settings does not cut the tail.
    void Configure(const ReverbProperties& p)
    {
        const bool wasActive = mbActive;
        mbActive = p.WetLevel > kSilentDb;
        if (!mbActive)
        {
            if (wasActive)
                Clear(); // a later reverb starts silent
            return;
        }
        // Decibels to a factor: -20 dB gives 0.1.
        mWet = float(std::pow(10.0, double(p.WetLevel) / 20.0));
        const float density = std::clamp(p.Density, 0.0f, 100.0f) / 100.0f;
        // The lower limit of 1 ms keeps the division below away from zero.
        const double decayFrames = std::max(double(p.DecayTime), 1.0) * kMixRate / 1000.0;
        for (uint32_t k = 0; k < kCombs; ++k)
            for (uint32_t side = 0; side < 2; ++side)
            {
                Comb& comb = mCombs[side][k];
                // Density 0 halves the lengths and 100 leaves them whole, so the first left comb
                // goes from 843 to 1687 frames. The right side is 23 frames longer before scaling,
                // which makes the two sides differ.
                comb.mLength = std::clamp<uint32_t>(uint32_t(float(kCombLengths[k] + 23 * side) * (0.5f + 0.5f * density)),
                                                    16u, kCombMax);
                // One pass takes mLength frames, and all passes within DecayTime together must
                // lower the signal to 0.001. With 1000 ms at 48000 Hz, a comb of 1687 frames gets
                // about 0.78.
                comb.mFeedback = float(std::pow(10.0, -3.0 * comb.mLength / decayFrames));
            }
        // A low HighCut gives a value near 1 and a dull tail; a high one gives a small value and a
        // bright tail.
        mDamp = float(std::exp(-2.0 * 3.14159265358979 * std::clamp(double(p.HighCut), 20.0, 20000.0) / kMixRate));
        mAllPassGain = 0.7f * std::clamp(p.Diffusion, 0.0f, 100.0f) / 100.0f;
        // The delay line holds kPreDelayMax frames including the newest, so the longest delay is
        // one less.
        mPreDelay = std::min<uint32_t>(uint32_t(std::max(p.LateDelay, 0.0f) * kMixRate / 1000.0f), kPreDelayMax - 1);
        mEarlyDelay = std::min<uint32_t>(uint32_t(std::max(p.EarlyDelay, 0.0f) * kMixRate / 1000.0f), kPreDelayMax - 1);
        const float late = std::clamp(p.EarlyLateMix, 0.0f, 100.0f) / 100.0f;
        mLateGain = late;
        mEarlyGain = 1.0f - late;
    }
    bool IsActive() const { return mbActive; }

    // Adds the reverb of the send (interleaved stereo) to out.
    void Process(const float* send, float* out, uint32_t frames)
    {
        for (uint32_t i = 0; i < frames; ++i)
        {
            for (uint32_t side = 0; side < 2; ++side)
            {
                const float in = send[2 * i + side];
                mDelay[side][mDelayPos] = in;
                // Adding kPreDelayMax before subtracting keeps the unsigned value from going below
                // zero. At position 10 with a delay of 480 the index is 4330. A delay of 0 reads
                // the value just written.
                const float late = mDelay[side][(mDelayPos + kPreDelayMax - mPreDelay) % kPreDelayMax];
                const float early = mDelay[side][(mDelayPos + kPreDelayMax - mEarlyDelay) % kPreDelayMax];
                float sum = 0.0f;
                for (Comb& comb : mCombs[side])
                {
                    float& cell = comb.mBuffer[comb.mPos];
                    const float y = cell;
                    // A low-pass inside the feedback loop: each round trip loses more of the high
                    // frequencies, so they die away sooner than the low ones.
                    comb.mFilter = y + (comb.mFilter - y) * mDamp;
                    cell = late + comb.mFilter * comb.mFeedback;
                    // The test is >= because Configure may have shortened the comb below the
                    // current position.
                    if (++comb.mPos >= comb.mLength)
                        comb.mPos = 0;
                    sum += y;
                }
                // The four combs are averaged so that their sum does not grow with their number.
                float v = sum * 0.25f;
                for (uint32_t a = 0; a < 2; ++a)
                {
                    AllPass& ap = mAllPasses[side][a];
                    const float buffered = ap.mBuffer[ap.mPos];
                    // The buffer takes the input plus its own scaled output, and the result
                    // subtracts the same share again. This spreads echoes in time while all
                    // frequencies keep their level.
                    const float x = v + buffered * mAllPassGain;
                    ap.mBuffer[ap.mPos] = x;
                    v = buffered - x * mAllPassGain;
                    if (++ap.mPos >= kAllPassLengths[a])
                        ap.mPos = 0;
                }
                out[2 * i + side] += (v * mLateGain + early * mEarlyGain) * mWet;
            }
            // Advanced once per frame, after both sides, because they share the position.
            mDelayPos = (mDelayPos + 1) % kPreDelayMax;
        }
    }

private:
    // Empties everything that still sounds. Lengths and gains stay, and Configure sets them when
    // the reverb becomes active again.
    void Clear()
    {
        for (auto& side : mCombs)
            for (Comb& comb : side)
            {
                std::memset(comb.mBuffer, 0, sizeof(comb.mBuffer));
                comb.mFilter = 0.0f;
                comb.mPos = 0;
            }
        for (auto& side : mAllPasses)
            for (AllPass& ap : side)
            {
                std::memset(ap.mBuffer, 0, sizeof(ap.mBuffer));
                ap.mPos = 0;
            }
        std::memset(mDelay, 0, sizeof(mDelay));
        mDelayPos = 0;
    }

    struct Comb
    {
        float mBuffer[kCombMax] = {};
        uint32_t mLength = 16;
        uint32_t mPos = 0;
        float mFeedback = 0.0f;
        float mFilter = 0.0f;
    };
    struct AllPass
    {
        // Sized for the longer of the two all-passes. The shorter one uses only the start.
        float mBuffer[556] = {};
        uint32_t mPos = 0;
    };
    Comb mCombs[2][kCombs];
    AllPass mAllPasses[2][2];
    float mDelay[2][kPreDelayMax] = {};
    uint32_t mDelayPos = 0;
    uint32_t mPreDelay = 0;
    uint32_t mEarlyDelay = 0;
    float mWet = 0.0f;
    float mDamp = 0.0f;
    float mAllPassGain = 0.5f;
    float mLateGain = 0.5f;
    float mEarlyGain = 0.5f;
    bool mbActive = false;
};

// The pointer must lead to a ReverbProperties, which is copied. The reverb object is kept once
// made, even when the level later falls to silence. If it cannot be allocated, the properties are
// stored all the same, and the next call tries again.
Result System::setReverbProperties(int32_t instance, const void* properties)
{
    if (instance != 0 || !properties)
        return kErrInvalidParam;
    ScopedLock lock(this);
    std::memcpy(&mReverbProperties, properties, sizeof(ReverbProperties));
    if (!mpReverb)
    {
        if (mReverbProperties.WetLevel <= SoftwareReverb::kSilentDb)
            return kOk; // made when it is first heard
        mpReverb = AudioNew<SoftwareReverb>();
        if (!mpReverb)
            return kErrMemory;
    }
    mpReverb->Configure(mReverbProperties);
    return kOk;
}
Result System::getReverbProperties(int32_t instance, ReverbProperties* properties)
{
    if (instance != 0 || !properties)
        return kErrInvalidParam;
    ScopedLock lock(this);
    *properties = mReverbProperties;
    return kOk;
}

// ---- the mixer ----

class Mixer
{
public:
    // Mixes one channel heard at the given gain (its own volume and its groups' up to where the
    // signal is taken for an effect chain).
    static void MixChannel(System* system, Channel& c, float* out, uint32_t frames, float gain)
    {
        // Adds the channel to out in runs. A run is a stretch of frames with one gain and no wrap,
        // ending at the latest at the sound's end, the fade's end or a sync point. The caller
        // holds the system's lock, and a channel whose sound ends leaves the rest of the block as
        // it was.
        Sound* sound = c.mpSound;
        float pan = c.mPan;
        if (c.mMode & kMode3D)
        {
            const Vector& l = system->mListener.position;
            Vector d{c.mPosition.x - l.x, c.mPosition.y - l.y, c.mPosition.z - l.z};
            const float distance = std::sqrt(Dot(d, d));
            float attenuation = 1.0f;
            if (distance >= c.mMaxDistance)
                attenuation = 0.0f;
            else if (distance > c.mMinDistance)
            {
                // The falloff is the square of the remaining share of the range. With distances 1
                // to 11, a source at 6 has half the range left and is heard at 0.25.
                const float f = (c.mMaxDistance - distance) / (c.mMaxDistance - c.mMinDistance);
                attenuation = f * f;
            }
            gain *= attenuation;
            // At the listener's own place there is no direction, so the channel's own pan stays in
            // use.
            if (distance > 1e-6f)
            {
                const Vector& f = system->mListener.forward;
                const Vector& u = system->mListener.up;
                // The cross product of forward and up. Pan becomes the share of the direction that
                // lies along it, replacing the channel's own pan. With the listener set by
                // CreateLowLevelSystem it is (-1, 0, 0), so a source on the negative x side goes
                // to the right.
                Vector right{f.y * u.z - f.z * u.y, f.z * u.x - f.x * u.z, f.x * u.y - f.y * u.x};
                pan = Dot(d, right) / distance;
            }
        }
        // A balance, not a constant-power pan: the near side stays at full gain and only the far
        // side drops. Pan 0.25 gives 0.75 on the left and 1 on the right.
        const float gainL = gain * (pan > 0.0f ? 1.0f - pan : 1.0f);
        const float gainR = gain * (pan < 0.0f ? 1.0f + pan : 1.0f);
        // Frames of the sound per mixed frame. A 24000 Hz sound at pitch 1.5, mixed at 48000 Hz,
        // steps by 0.75.
        const double step = double(sound->mRate) / double(kMixRate) * double(c.mPitch);
        const float* src = sound->mpSamples;
        const uint32_t total = sound->mFrames;
        const int32_t channels = sound->mChannels;
        const bool loop = (c.mMode & kModeLoopNormal) && c.mLoopCount != 0;
        // A looping sound wraps from its loop end back to its loop start.
        uint32_t loopStart = 0, limit = total;
        if (loop && total > 0)
        {
            // The loop end is inclusive, while limit is the first frame not played. The start is
            // held at or below the end, so a wrap always goes back by at least one frame and the
            // loop cannot stall.
            const uint32_t end = std::min(sound->mLoopEnd, total - 1);
            loopStart = std::min(sound->mLoopStart, end);
            limit = end + 1;
        }

        uint32_t i = 0;
        while (i < frames)
        {
            if (c.mFramePos >= double(limit))
            {
                if (loop && total > 0)
                {
                    // Subtracting keeps the fraction of a frame, which setting the start would
                    // lose. With a loop from 100 to 199, position 200.25 goes on at 100.25. A
                    // position far beyond the limit is brought back by repeated wraps.
                    c.mFramePos -= double(limit - loopStart);
                    if (c.mLoopCount > 0)
                        --c.mLoopCount;
                    continue;
                }
                End(c);
                return;
            }
            // Frames until the sound's end at this step: the frames k whose position
            // c.mFramePos + k * step lies before the limit. The division only estimates the
            // count; the sum the loop below reads at decides it, so no frame reads past the end.
            // Sums of a step that is no whole binary fraction drift by a rounding each run, so a
            // position within the slack of the limit counts as there: a sound whose end falls
            // on a whole mix frame ends on it.
            uint32_t run = frames - i;
            if (step > 0.0)
            {
                const double end = double(limit) - kWholeFrameSlack;
                // From position 0 with step 0.75 and limit 3 this gives 4 frames, at 0, 0.75, 1.5
                // and 2.25.
                const double left = std::ceil((end - c.mFramePos) / step);
                // At least one frame is mixed per run, so the outer loop always moves on.
                if (left < double(run))
                    run = std::max(uint32_t(std::max(left, 0.0)), 1u);
                while (run > 1 && c.mFramePos + double(run - 1) * step >= end)
                    --run;
            }
            if (c.mFadeTotal)
                run = std::min(run, c.mFadeLeft ? c.mFadeLeft : 1u);
            // A run ends on the frame of the next sync point, so its callback acts right there.
            if (c.mCallback && sound->mSyncPointCount > 0 && step > 0.0)
                for (int32_t p = 0; p < sound->mSyncPointCount; ++p)
                {
                    const double at = double(sound->mSyncPoints[p]);
                    if (at >= c.mFramePos)
                        run = std::min(run, uint32_t(std::min(std::floor((at - c.mFramePos) / step) + 1.0, double(run))));
                }
            float gl = gainL, gr = gainR;
            if (c.mFadeTotal)
            {
                // Taken at the start of the run and used for all of it, so a fade goes down in
                // steps. With 512 of 1024 frames left, the run plays at half gain.
                const float k = float(c.mFadeLeft) / float(c.mFadeTotal);
                gl *= k;
                gr *= k;
            }
            float* o = out + 2 * size_t(i);
            if (!src || step <= 0.0)
            {
                // Silence, or a stalled pitch: only the position moves.
            }
            else if (step == 1.0 && c.mFramePos == std::floor(c.mFramePos) && channels == 1)
            {
                // Without resampling each mixed frame is exactly one source frame, so no
                // interpolation is needed.
                const float* s = src + size_t(c.mFramePos);
                for (uint32_t k = 0; k < run; ++k)
                {
                    o[2 * k] += s[k] * gl;
                    o[2 * k + 1] += s[k] * gr;
                }
            }
            else
            {
                for (uint32_t k = 0; k < run; ++k)
                {
                    const double pos = c.mFramePos + double(k) * step;
                    const uint32_t i0 = uint32_t(pos);
                    const float frac = float(pos - double(i0));
                    uint32_t i1 = i0 + 1;
                    // The last frame has no successor. In a loop it blends into the loop start, so
                    // the seam is smooth; otherwise it blends with itself.
                    if (i1 >= limit)
                        i1 = loop ? loopStart : std::min(i0, total - 1);
                    if (channels == 1)
                    {
                        const float a = src[i0], b = src[i1];
                        const float v = a + (b - a) * frac;
                        o[2 * k] += v * gl;
                        o[2 * k + 1] += v * gr;
                    }
                    else
                    {
                        const float al = src[2 * i0], bl = src[2 * i1];
                        const float ar = src[2 * i0 + 1], br = src[2 * i1 + 1];
                        o[2 * k] += (al + (bl - al) * frac) * gl;
                        o[2 * k + 1] += (ar + (br - ar) * frac) * gr;
                    }
                }
            }
            const double before = c.mFramePos;
            c.mFramePos += step * run;
            // Snapping to a whole frame stops rounding errors from adding up over the runs, and
            // lets an unresampled sound keep to the direct copy above.
            const double whole = std::round(c.mFramePos);
            if (std::abs(c.mFramePos - whole) < kWholeFrameSlack)
                c.mFramePos = whole;
            i += run;
            // Sync points passed in this run reach the channel's callback, which may move or
            // stop the channel.
            if (c.mCallback && sound->mSyncPointCount > 0)
            {
                // mCallback is tested again for each point, because the callback may have removed
                // itself.
                for (int32_t p = 0; p < sound->mSyncPointCount && c.mCallback; ++p)
                {
                    const double at = double(sound->mSyncPoints[p]);
                    // The range includes its start but not its end, so a point on the border of
                    // two runs is reported once, by the later run.
                    if (at >= before && at < c.mFramePos)
                        c.mCallback(&c, 0, kChannelCallbackSyncPoint, reinterpret_cast<void*>(uintptr_t(p)), nullptr);
                }
                // The callback has stopped the channel or started another sound on it, and the
                // local values no longer describe it.
                if (c.mpSound != sound)
                    return;
            }
            if (c.mFadeTotal)
            {
                // A fade here always leads to silence: when no frames are left, the channel ends.
                c.mFadeLeft -= std::min(c.mFadeLeft, run);
                if (c.mFadeLeft == 0)
                {
                    End(c);
                    return;
                }
            }
        }
    }

    // Frees the slot first and calls the callback after, so the callback finds the channel no
    // longer playing. It runs inside the mix with the system's lock held and should be short.
    // Callers return at once, since the slot may already be in use again.
    static void End(Channel& c)
    {
        c.mpSound = nullptr;
        c.mFadeTotal = 0;
        if (c.mCallback)
            c.mCallback(&c, 0, kChannelCallbackEnd, nullptr, nullptr);
    }
    // A channel with its own effect chain is mixed alone, run through the chain, then added.
    static void MixChannelWithDsps(System* system, Channel& c, float* out, uint32_t frames, float gain)
    {
        // Room for one block only, so frames must not exceed kBlockFrames. System::Mix cuts its
        // work to that size.
        float buffer[2 * kBlockFrames];
        std::memset(buffer, 0, sizeof(float) * 2 * frames);
        MixChannel(system, c, buffer, frames, gain);
        c.RunDsps(buffer, frames);
        for (uint32_t i = 0; i < 2 * frames; ++i)
            out[i] += buffer[i];
    }

    // The group tree, for mixes where some channel or group has an effect chain: a group with
    // a chain mixes its channels and sub-groups at unit gain into a buffer of its own, runs the
    // chain and adds the result at its gain; a group without one passes its gain down.
    // With a reverb send, the channel's signal also goes to the send at its reverb level (taken
    // before the effect chains of its groups).
    static void MixChannelAndSend(System* system, Channel& c, float* out, uint32_t frames, float gain, float* send)
    {
        // send is null when no reverb is active. The negated comparison also sorts out a NaN
        // level.
        if (!send || !(c.mReverbWet > 0.0f))
        {
            if (c.HasDsp())
                MixChannelWithDsps(system, c, out, frames, gain);
            else
                MixChannel(system, c, out, frames, gain);
            return;
        }
        // The signal is needed twice, so it is mixed once into a buffer. Mixing the channel a
        // second time would move its position twice.
        float buffer[2 * kBlockFrames];
        std::memset(buffer, 0, sizeof(float) * 2 * frames);
        if (c.HasDsp())
            MixChannelWithDsps(system, c, buffer, frames, gain);
        else
            MixChannel(system, c, buffer, frames, gain);
        const float wet = c.mReverbWet;
        for (uint32_t i = 0; i < 2 * frames; ++i)
        {
            out[i] += buffer[i];
            send[i] += buffer[i] * wet;
        }
    }

    // Mixes a group and everything below it. The target must hold at most kBlockFrames frames, and
    // each level of nesting puts another block buffer on the stack.
    static void MixGroup(System* system, ChannelGroup* g, float* out, uint32_t frames, float gainAbove, uint32_t stamp,
                         float* send)
    {
        // The channels below a paused group get no stamp. Mix looks at them again, and there
        // EffectivePaused keeps them silent.
        if (g->mbPaused)
            return;
        const float gain = gainAbove * (g->mbMute ? 0.0f : g->mVolume);
        float buffer[2 * kBlockFrames];
        float* target = out;
        float inner = gain;
        // With a chain, the group's own gain waits until after the effects. A channel at 0.8 in a
        // group at 0.5 enters the chain at 0.8 and is scaled by 0.5 on the way out.
        if (g->HasDsp())
        {
            std::memset(buffer, 0, sizeof(float) * 2 * frames);
            target = buffer;
            inner = 1.0f;
        }
        for (Channel& c : system->mChannels)
        {
            if (!c.mpSound || c.mpParent != g)
                continue;
            // Stamped even when paused or muted, since the stamp says that the channel has been
            // dealt with in this block.
            c.mMixStamp = stamp;
            if (c.mbPaused)
                continue;
            const float channelGain = inner * (c.mbMute ? 0.0f : c.mVolume);
            MixChannelAndSend(system, c, target, frames, channelGain, send);
        }
        for (ChannelGroup* child = g->mpFirstChild; child; child = child->mpNextSibling)
            MixGroup(system, child, target, frames, inner, stamp, send);
        if (target == buffer)
        {
            g->RunDsps(buffer, frames);
            for (uint32_t i = 0; i < 2 * frames; ++i)
                out[i] += buffer[i] * gain;
        }
    }

    // Tells Mix whether a group in the tree has a chain. Channels' own chains are not looked at
    // here.
    static bool AnyDsp(const System* system, const ChannelGroup* g)
    {
        if (g->HasDsp())
            return true;
        for (const ChannelGroup* child = g->mpFirstChild; child; child = child->mpNextSibling)
            if (AnyDsp(system, child))
                return true;
        return false;
    }

    // The size of all the block buffers on the stack. Mix and the mixing functions have to agree
    // on it.
    static constexpr uint32_t kBlockFrames = 256;
    // In frames. Large enough to absorb rounding, and far too small to be heard as a shift.
    static constexpr double kWholeFrameSlack = 1e-6;
};

// Called by the output to fill out with interleaved stereo. Without effects or reverb, channels
// are added straight to out in one pass. Otherwise the group tree is mixed block by block. Channel
// callbacks run from here, under the lock.
void System::Mix(float* out, uint32_t frames)
{
    // Cleared before the suspend check, so a suspended system gives silence and not the buffer's
    // old contents.
    std::memset(out, 0, sizeof(float) * 2 * frames);
    ScopedLock lock(this);
    if (mbSuspended)
        return;
    bool anyDsp = Mixer::AnyDsp(this, mpMaster);
    for (const Channel& c : mChannels)
        anyDsp = anyDsp || (c.mpSound && c.HasDsp());
    // An inactive reverb counts as none, so the short path below can be used again after it is
    // turned off.
    SoftwareReverb* reverb = mpReverb && mpReverb->IsActive() ? mpReverb : nullptr;
    if (!anyDsp && !reverb)
    {
        // Every gain is a product along the channel's chain of groups.
        for (Channel& c : mChannels)
            if (c.mpSound && !c.EffectivePaused())
                Mixer::MixChannel(this, c, out, frames, c.EffectiveGain());
        return;
    }
    for (uint32_t done = 0; done < frames; done += Mixer::kBlockFrames)
    {
        // The last block may be shorter: 600 frames are mixed as 256, 256 and 88.
        const uint32_t n = std::min(Mixer::kBlockFrames, frames - done);
        float* block = out + 2 * size_t(done);
        // A new number per block, so stamps from earlier blocks never have to be cleared.
        const uint32_t stamp = ++mMixStamp;
        float send[2 * Mixer::kBlockFrames];
        float* pSend = reverb ? send : nullptr;
        if (reverb)
            std::memset(send, 0, sizeof(float) * 2 * n);
        Mixer::MixGroup(this, mpMaster, block, n, 1.0f, stamp, pSend);
        // Channels of a group outside the master's tree are heard as before.
        for (Channel& c : mChannels)
            if (c.mpSound && c.mMixStamp != stamp && !c.EffectivePaused())
                Mixer::MixChannelAndSend(this, c, block, n, c.EffectiveGain(), pSend);
        // After all channels of the block have added to the send. It runs even when nothing was
        // sent, so the tail rings on after the last sound has ended.
        if (reverb)
            reverb->Process(send, block, n);
    }
}

// Frames are counted even without a system, and the output is then silent. A capture keeps every
// frame in memory until Close.
void NullOutput::RenderFrames(uint32_t frames, float* out)
{
    if (mpSystem)
        mpSystem->Mix(out, frames);
    else
        std::memset(out, 0, sizeof(float) * 2 * frames);
    mFramesRendered += frames;
    if (IsCapturing())
        mCaptured.insert(mCaptured.end(), out, out + 2 * size_t(frames));
}

void NullOutput::Close()
{
    // From here on RenderFrames no longer reaches the system, which Release is about to delete.
    mpSystem = nullptr;
    if (!IsCapturing())
        return;
    std::string wav;
    // Two floats make one frame, hence half the size as the frame count.
    WriteWavFloat(mCaptured.data(), uint32_t(mCaptured.size() / 2), 2, int32_t(kMixRate), wav);
    // If the file cannot be opened, the captured sound is dropped without an error.
    if (FILE* f = std::fopen(mCapturePath.c_str(), "wb"))
    {
        std::fwrite(wav.data(), 1, wav.size(), f);
        std::fclose(f);
    }
    mCaptured.clear();
    mCapturePath.clear();
}
} // namespace HostAudio
