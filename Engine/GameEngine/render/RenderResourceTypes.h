#pragma once
// The render resources that areas above name by handle; their descriptions are built here.
#include "meta/MetaFwd.h"

class R3Texture;
class Font;
META_DESCRIBED(R3Texture);
META_DESCRIBED(Font);
