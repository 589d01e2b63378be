// Picture loading: PNG files (and their "_a" companions) opened through the
// asset file layer, decoded and finished by png_decode, then kept as runs for
// drawing, within a bound on what that drawing form costs.
#include "platform/picture.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "archive/file_layer.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/png_decode.hpp"

namespace platform {
namespace {

// A file layer stream as the decoder's input.
class LayerInput : public PngInput {
 public:
  LayerInput(archive::FileLayer& files, int stream) : files_(files), stream_(stream) {}
  std::size_t Read(void* out, std::size_t n) override { return files_.Read(stream_, out, n); }
  std::int64_t Size() override {
    files_.Seek(stream_, 0, archive::kSeekEnd);
    std::int64_t size = files_.Tell(stream_);
    files_.Seek(stream_, 0, archive::kSeekSet);
    return size;
  }

 private:
  archive::FileLayer& files_;
  int stream_;
};

enum class LoadResult { kOk, kMissing, kUndecodable };

LoadResult load_png(archive::FileLayer& files, const std::string& path, DecodedPng& out) {
  int stream = files.Open(path.c_str());
  if (stream < 0) return LoadResult::kMissing;
  LayerInput input(files, stream);
  bool ok = decode_png(input, out);
  files.Close(stream);
  return ok ? LoadResult::kOk : LoadResult::kUndecodable;
}

// "画像/グー.png" -> "画像/グー_a.png"; a name without extension gets "_a" appended.
std::string companion_path(const std::string& path) {
  std::size_t name_start = path.find_last_of("/\\");
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name_start) return path + "_a";
  return path.substr(0, dot) + "_a" + path.substr(dot);
}

struct Pictures {
  archive::FileLayer* files = nullptr;  // null while stopped
  std::vector<std::optional<Picture>> table;
  std::uint64_t large_bytes = 0;  // what the table's large pictures cost
  std::uint64_t small_bytes = 0;  // and its small ones
};

Pictures& pictures() {
  static Pictures p;
  return p;
}

// What the pictures may cost in their drawing form: pixels (4 bytes each),
// runs (12 bytes each) and row tables (4 bytes a row, and 4 more). At worst
// (opaque and translucent pixels in turn) that is 16 bytes a pixel, so one
// picture of up to 1448 x 1448 always fits. An opaque picture is one run a
// row: one of up to 2894 x 2894 fits, but none of kMaxPicturePixels, whose
// pixels alone take all 32 MiB. The file's size is no guide: an 18 KB 1-bit
// PNG of 8192 x 8192 with every other pixel transparent would cost 256 MiB of
// pixels and 384 MiB of runs.
//
// Together the pictures share kSharedPicturesBytes, twice what one may cost,
// so that two of the largest fit. Large pictures never starve the small ones
// a game cannot do without (its hands, its buttons): a picture of at most
// kSmallPictureBytes (every picture of up to 250 x 250, whatever its pixels)
// takes first from a reserve of kSmallPicturesReserve that no larger picture
// may touch, and only then from the shared bytes. Two of the largest pictures
// therefore leave room for at least eight small ones, in whatever order they
// load; all pictures together never cost more than 72 MiB.
constexpr std::uint64_t kMaxDrawingFormBytes = std::uint64_t{32} << 20;
constexpr std::uint64_t kSharedPicturesBytes = std::uint64_t{64} << 20;
constexpr std::uint64_t kSmallPictureBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kSmallPicturesReserve = std::uint64_t{8} << 20;

// Calls `emit(x, length, opaque)` for each run of visible pixels of a row.
template <typename Emit>
void for_each_run(const std::uint32_t* row, int width, Emit&& emit) {
  int x = 0;
  while (x < width) {
    const std::uint32_t alpha = row[x] >> 24;
    if (alpha == 0) {
      ++x;
      continue;
    }
    const bool opaque = alpha == 0xFF;
    const int start = x;
    while (x < width && (row[x] >> 24) != 0 && ((row[x] >> 24) == 0xFF) == opaque) ++x;
    emit(start, x - start, opaque);
  }
}

// What the drawing form of a decoded picture costs, in bytes.
std::uint64_t drawing_form_bytes(int width, int height, const std::vector<std::uint32_t>& pixels) {
  std::uint64_t runs = 0;
  for (int y = 0; y < height; ++y) {
    for_each_run(pixels.data() + static_cast<std::size_t>(y) * width, width,
                 [&runs](int, int, bool) { ++runs; });
  }
  return pixels.size() * sizeof(std::uint32_t) + runs * sizeof(PictureRun) +
         (static_cast<std::uint64_t>(height) + 1) * sizeof(std::uint32_t);
}

// Builds the runs of `pixels` (width * height values), with every table
// taken at its final size.
Picture make_picture(int width, int height, std::vector<std::uint32_t> pixels,
                     std::uint64_t form_bytes) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels = std::move(pixels);
  const std::uint64_t fixed = picture.pixels.size() * sizeof(std::uint32_t) +
                              (static_cast<std::uint64_t>(height) + 1) * sizeof(std::uint32_t);
  picture.runs.reserve(static_cast<std::size_t>((form_bytes - fixed) / sizeof(PictureRun)));
  picture.row_starts.reserve(static_cast<std::size_t>(height) + 1);
  for (int y = 0; y < height; ++y) {
    picture.row_starts.push_back(static_cast<std::uint32_t>(picture.runs.size()));
    for_each_run(picture.pixels.data() + static_cast<std::size_t>(y) * width, width,
                 [&picture](int x, int length, bool opaque) {
                   picture.runs.push_back({x, length, opaque});
                 });
  }
  picture.row_starts.push_back(static_cast<std::uint32_t>(picture.runs.size()));
  return picture;
}

// The shared bytes the held pictures take: every large one, and the small
// ones beyond the reserve.
std::uint64_t shared_bytes_held(const Pictures& p) {
  return p.large_bytes + (p.small_bytes - std::min(p.small_bytes, kSmallPicturesReserve));
}

// What a picture whose drawing form costs `bytes` may take at most now.
std::uint64_t bytes_left_for(const Pictures& p, std::uint64_t bytes) {
  // Never more than the bounds are held: each picture is added only once it
  // has passed this check, so the subtractions cannot wrap.
  const std::uint64_t shared_left = kSharedPicturesBytes - shared_bytes_held(p);
  if (bytes > kSmallPictureBytes) return std::min(kMaxDrawingFormBytes, shared_left);
  return shared_left + (kSmallPicturesReserve - std::min(p.small_bytes, kSmallPicturesReserve));
}

// False (logged, with the usual line) when a picture whose drawing form costs
// at least `bytes` would go beyond what one picture, or what is left for it
// beside the others, may cost.
bool within_bounds(const char* path, std::uint64_t bytes) {
  const std::uint64_t left = bytes_left_for(pictures(), bytes);
  if (bytes <= left) return true;
  log_format("画像 %s は描画用に %llu バイトを要し、使える %llu バイトを超えます", path,
             static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(left));
  log_format("右記のグラフィックファイルのロードに失敗しました：%s \n", path);
  return false;
}

// LoadPicture's work. Throws std::bad_alloc when the machine has less memory
// than the bounds allow; whatever it had taken is freed on the way out.
int load_picture(archive::FileLayer& files, const char* path) {
  DecodedPng image;
  switch (load_png(files, path, image)) {
    case LoadResult::kMissing:
      log_format("グラフィックファイル %s がありません", path);
      return -1;
    case LoadResult::kUndecodable:
      log_format("右記のグラフィックファイルのロードに失敗しました：%s \n", path);
      return -1;
    case LoadResult::kOk:
      break;
  }
  // Its pixels alone may be too many: then no companion is decoded either.
  if (!within_bounds(path, image.pixels.size() * sizeof(std::uint32_t))) return -1;

  const std::string mask_path = companion_path(path);
  DecodedPng mask;
  const LoadResult mask_result = load_png(files, mask_path, mask);
  if (mask_result == LoadResult::kUndecodable) {
    log_format("右記のグラフィックファイルのロードに失敗しました：%s \n", mask_path.c_str());
  }
  if (finish_alpha(image, mask_result == LoadResult::kOk ? &mask : nullptr) ==
      CompanionUse::kWrongSize) {
    log_format("アルファ画像 %s の大きさが %s と違うため使いません", mask_path.c_str(), path);
  }

  mask = DecodedPng{};
  const std::uint64_t form_bytes = drawing_form_bytes(image.width, image.height, image.pixels);
  if (!within_bounds(path, form_bytes)) return -1;
  Pictures& p = pictures();
  // The table grows before it counts the picture, so that a failure leaves
  // both as they were.
  p.table.emplace_back(
      make_picture(image.width, image.height, std::move(image.pixels), form_bytes));
  (form_bytes > kSmallPictureBytes ? p.large_bytes : p.small_bytes) += form_bytes;
  return static_cast<int>(p.table.size());
}

}  // namespace

const Picture* find_picture(int handle) {
  auto& table = pictures().table;
  if (handle < 1 || static_cast<std::size_t>(handle) > table.size()) return nullptr;
  const auto& slot = table[static_cast<std::size_t>(handle) - 1];
  return slot ? &*slot : nullptr;
}

void pictures_start(archive::FileLayer& files) { pictures().files = &files; }

void pictures_stop() { pictures() = Pictures{}; }

int LoadPicture(const char* path, int /*unused*/) {
  archive::FileLayer* files = pictures().files;
  if (files == nullptr || path == nullptr) return -1;
  // The one place where running out of memory meets every decoder (libpng,
  // the Windows codec), the alpha rules and the drawing form: the picture is
  // refused as an undecodable one is, and the game goes on.
  try {
    return load_picture(*files, path);
  } catch (const std::bad_alloc&) {
    log_format("画像 %s を読み込むメモリが足りません", path);
    log_format("右記のグラフィックファイルのロードに失敗しました：%s \n", path);
    return -1;
  }
}

}  // namespace platform
