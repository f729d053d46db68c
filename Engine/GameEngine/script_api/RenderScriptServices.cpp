/*
 * Fills the shared script services table with lambdas that forward window and resolution queries
 * to RenderDevice when called, so each answer reflects the device at that moment.
 */
#include "script_api/RenderScriptServices.h"

#include "render/device/RenderDevice.h"
#include "script_api/ScriptApiState.h"

void InstallRenderScriptServices()
{
    ScriptApiServices& services = ScriptApiState::Services();
    services.IsWindowed = [] { return RenderDevice::IsWindowed(); };
    services.ToggleWindowed = [] { RenderDevice::ToggleFullscreen(true); };
    services.GetGameResolution = [](int32_t& w, int32_t& h) { RenderDevice::GetGameResolution(w, h); };
    services.GetWindowResolution = [](int32_t& w, int32_t& h) { RenderDevice::GetWindowResolution(w, h); };
}
