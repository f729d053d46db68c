// Planted by the layering test: a device file that reaches up into the frame room.
#pragma once
#include "render/frame/RenderFrame.h"
