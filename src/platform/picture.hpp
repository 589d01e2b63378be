// Pictures as the drawing code wants them: straight-alpha ARGB pixels plus,
// for every row, the runs of pixels that are visible, split into fully opaque
// runs (copied) and partly transparent runs (blended). Fully transparent
// pixels belong to no run and cost nothing to draw.
#pragma once

#include <cstdint>
#include <vector>

namespace archive {
class FileLayer;
}

namespace platform {

// Lets LoadPicture read through `files`, which must outlive the pictures.
void pictures_start(archive::FileLayer& files);
// Frees every picture; LoadPicture fails until the next start.
void pictures_stop();

struct PictureRun {
  std::int32_t x = 0;
  std::int32_t length = 0;
  bool opaque = false;
};

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;      // 0xAARRGGBB, width * height
  std::vector<PictureRun> runs;           // row by row
  std::vector<std::uint32_t> row_starts;  // height + 1 indices into runs
};

// The picture behind a handle, or nullptr.
const Picture* find_picture(int handle);

}  // namespace platform
