#include <SDL.h>

#include <cstdio>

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

class SdlOutput : public Output
{
public:
    bool Open(System* system) override
    {
        mpSystem = system;
        tSdlThreadData.mbUsed = true;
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
