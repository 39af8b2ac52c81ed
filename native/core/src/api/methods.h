// The request methods of the engine's areas (references, log, status, ...).
// The registry methods live in dispatch.cpp itself.
#pragma once

#include <span>

#include "api/dispatch.h"

namespace engine {

std::span<const Method> areaMethods();

}  // namespace engine
