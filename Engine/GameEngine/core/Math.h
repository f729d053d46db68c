#pragma once
// The shared value types in one include.
#include "core/BoundingBox.h"
#include "core/Color.h"
#include "core/Geometry.h"
#include "core/Matrix4.h"
#include "core/Quaternion.h"
#include "core/Rect.h"
#include "core/Sphere.h"
#include "core/TRange.h"
#include "core/Transform.h"
#include "core/Vector.h"
