#include <SDL.h>

#include <cstdio>
#include <dlfcn.h>

#include "Host/audio/AudioMemory.h"
#include "Host/audio/AudioStudio.h"
#include "Host/audio/Output.h"

namespace HostAudio
{
namespace
{
// SDL keeps a block of per-thread data (its error text among it) for every thread that calls
// it; a thread SDL did not start must hand it back before it ends, or the block is lost.
struct SdlThreadData
{
    bool mbUsed = false;
    ~SdlThreadData()
    {
        if (mbUsed)
            SDL_TLSCleanup();
    }
};
thread_local SdlThreadData tSdlThreadData;

// Without a sound device, ALSA's library prints every step of the failed probe on the standard
// error. While SDL looks for a device those reports are held back; the engine says in one line
// when the null output takes over. The library is only reached when the system has it (SDL
// opens it the same way), so nothing new is linked.
class QuietAlsaProbe
{
public:
    QuietAlsaProbe()
    {
        mpLibrary = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (mpLibrary)
            mpSetHandler = reinterpret_cast<SetHandler>(dlsym(mpLibrary, "snd_lib_error_set_handler"));
        if (mpSetHandler)
            mpSetHandler(&Silent);
    }
    ~QuietAlsaProbe()
    {
        if (mpSetHandler)
            mpSetHandler(nullptr); // the library's own reporting again
        if (mpLibrary)
            dlclose(mpLibrary);
    }
    QuietAlsaProbe(const QuietAlsaProbe&) = delete;
    QuietAlsaProbe& operator=(const QuietAlsaProbe&) = delete;

private:
    using Handler = void (*)(const char* file, int line, const char* function, int error, const char* format, ...);
    using SetHandler = int (*)(Handler handler);
    static void Silent(const char*, int, const char*, int, const char*, ...) {}

    void* mpLibrary = nullptr;
    SetHandler mpSetHandler = nullptr;
};

class SdlOutput : public Output
{
public:
    bool Open(System* system) override
    {
        mpSystem = system;
        tSdlThreadData.mbUsed = true;
        QuietAlsaProbe quiet;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        SDL_AudioSpec want{};
        SDL_AudioSpec have{};
        want.freq = kMixRate;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 1024;
        want.callback = Pull;
        want.userdata = this;
        mDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (mDevice == 0)
        {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
                SDL_Quit();
            return false;
        }
        SDL_PauseAudioDevice(mDevice, 0);
        return true;
    }
    void Close() override
    {
        if (mDevice)
        {
            SDL_CloseAudioDevice(mDevice);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            mDevice = 0;
            // Nothing else of SDL in use: let it free what it keeps for the process.
            if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
                SDL_Quit();
        }
    }
    bool IsNull() const override { return false; }

private:
    static void Pull(void* userData, Uint8* stream, int length)
    {
        auto* self = static_cast<SdlOutput*>(userData);
        self->mpSystem->Mix(reinterpret_cast<float*>(stream), uint32_t(length) / (2 * sizeof(float)));
    }

    System* mpSystem = nullptr;
    SDL_AudioDeviceID mDevice = 0;
};
} // namespace

Output* CreateSdlOutput() { return AudioNew<SdlOutput>(); }

void DestroyOutput(Output* output)
{
    if (output)
    {
        output->Close();
        output->~Output();
        AudioFree(output);
    }
}
} // namespace HostAudio
