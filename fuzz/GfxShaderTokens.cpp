// Shader token streams of any bytes reach the device's shader creation, bounded by their size.
#include <cstddef>
#include <cstdint>

#include "Host/gfx/GfxConfig.h"
#include "Host/gfx/RecordingDevice.h"

namespace
{
Host::Gfx::IDirect3DDevice9* Device()
{
    // Built on the first input and shared by all later ones. A failed creation leaves the pointer
    // null for the rest of the process, and every input then returns early.
    static Host::Gfx::IDirect3DDevice9* sDevice = [] {
        Host::Gfx::RecordingDirect3D* d3d =
            new Host::Gfx::RecordingDirect3D(Host::Gfx::GetRecordingSettings(), Host::Gfx::Backend::eRecording);
        Host::Gfx::D3DPRESENT_PARAMETERS parameters;
        parameters.BackBufferWidth = 4;
        parameters.BackBufferHeight = 4;
        Host::Gfx::IDirect3DDevice9* device = nullptr;
        d3d->CreateDevice(0, Host::Gfx::D3DDEVTYPE_HAL, nullptr, Host::Gfx::D3DCREATE_HARDWARE_VERTEXPROCESSING,
                          &parameters, &device);
        // The device does not hold the object that made it.
        d3d->Release();
        return device;
    }();
    return sDevice;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Host::Gfx::IDirect3DDevice9* device = Device();
    if (!device)
        return 0;
    Host::Gfx::IDirect3DVertexShader9* vertex = nullptr;
    // A Direct3D 9 token stream is normally read up to its end token, which arbitrary bytes may
    // lack, so the size is passed too. Release needs both a success code and a non-null shader.
    if (Host::Gfx::SUCCEEDED(Host::Gfx::CreateVertexShaderBounded(device, data, size, &vertex)) && vertex)
        vertex->Release();
    Host::Gfx::IDirect3DPixelShader9* pixel = nullptr;
    // The same bytes are tried as a pixel shader whatever the vertex attempt gave.
    if (Host::Gfx::SUCCEEDED(Host::Gfx::CreatePixelShaderBounded(device, data, size, &pixel)) && pixel)
        pixel->Release();
    return 0;
}
