// Planted by the layering test: a frame file that reaches up into the drawn objects.
#pragma once
#include "render/objects/RenderObject_Mesh.h"
