// The compression levels by name, for the C API's writer settings.
#pragma once

#include <optional>
#include <string_view>

#include "archive/encode.hpp"

namespace archive_api {

std::optional<archive::Level> LevelNamed(std::string_view name);

}  // namespace archive_api
