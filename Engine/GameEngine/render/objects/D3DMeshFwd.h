#pragma once
// The mesh resource by name only: handles and animated values name it without its layout.
#include "meta/MetaFwd.h"

class D3DMesh;
META_DESCRIBED(D3DMesh);
