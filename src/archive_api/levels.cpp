// The compression levels by name, in the order of the archive layer's table.
#include "archive/levels.hpp"

#include "janken/archive.h"

extern "C" {

int jka_level_count(void) { return static_cast<int>(archive::kLevelCount); }

const char* jka_level_name(int index) {
  return index >= 0 && index < jka_level_count()
             ? archive::kLevelRows[static_cast<std::size_t>(index)].name
             : nullptr;
}

}  // extern "C"
