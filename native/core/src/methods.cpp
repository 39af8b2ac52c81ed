#include "methods.h"

namespace engine {

namespace {

constexpr Method kAreaMethods[] = {
    {"", RepoMode::None, nullptr},
};

}  // namespace

std::span<const Method> areaMethods() { return std::span<const Method>(kAreaMethods).subspan(1); }

}  // namespace engine
