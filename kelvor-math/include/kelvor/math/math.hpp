#pragma once
// Every math type and operation of kelvor-math.

#include "kelvor/math/matrix.hpp"
#include "kelvor/math/quaternion.hpp"
#include "kelvor/math/vector.hpp"
