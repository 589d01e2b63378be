// The compression levels by name, fastest first.
#include "archive_api/levels.hpp"

#include <iterator>

#include "janken/archive.h"

namespace archive_api {
namespace {

struct NamedLevel {
  const char* name;
  archive::Level level;
};

constexpr NamedLevel kLevels[] = {
    {"fast", archive::Level::kFast},
    {"default", archive::Level::kDefault},
    {"best", archive::Level::kBest},
};

}  // namespace

std::optional<archive::Level> LevelNamed(std::string_view name) {
  for (const NamedLevel& l : kLevels) {
    if (name == l.name) return l.level;
  }
  return std::nullopt;
}

}  // namespace archive_api

extern "C" {

int jka_level_count(void) { return static_cast<int>(std::size(archive_api::kLevels)); }

const char* jka_level_name(int index) {
  return index >= 0 && index < jka_level_count() ? archive_api::kLevels[index].name : nullptr;
}

}  // extern "C"
