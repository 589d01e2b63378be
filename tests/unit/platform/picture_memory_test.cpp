// A machine with less memory than the picture bounds allow: a picture whose
// loading runs out is refused with the usual log line, and the game goes on.
//
// The allocation failure is made by this program's own operator new, which
// refuses every request of at least `fail_from` bytes while a test sets it,
// as a process under an address-space limit refuses its large requests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "test_support.hpp"

namespace {

std::atomic<std::size_t> fail_from{0};  // 0: nothing fails

void* allocate(std::size_t size) {
  const std::size_t limit = fail_from.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every form of new and delete is replaced, so that all of them meet malloc
// and free; the compiler cannot see that they pair up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (void* p = allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

// The PNG fixtures name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform {
namespace {

using platform_test::PngSpec;
using platform_test::ReadFile;
using platform_test::ScratchDirectory;
using platform_test::WritePng;

constexpr int kRgb = 2, kPalette = 3;

// Refuses large allocations for as long as it lives.
class LargeAllocationsFail {
 public:
  explicit LargeAllocationsFail(std::size_t from) { fail_from = from; }
  ~LargeAllocationsFail() { fail_from = 0; }
  LargeAllocationsFail(const LargeAllocationsFail&) = delete;
  LargeAllocationsFail& operator=(const LargeAllocationsFail&) = delete;
};

// A 1-bit palette picture whose rows are `row_byte` over and over: 0xFF is
// opaque white, 0x55 transparent black and opaque white in turn (a run of
// every visible pixel).
PngSpec OneBit(int width, int height, std::uint8_t row_byte) {
  return {.width = width,
          .height = height,
          .colour_type = kPalette,
          .bit_depth = 1,
          .samples =
              std::vector<std::uint8_t>(static_cast<std::size_t>(width + 7) / 8 * height, row_byte),
          .palette = {0, 0, 0, 255, 255, 255},
          .palette_alpha = {0}};
}

class PictureMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitPlatform(), 0); }
  void TearDown() override { ShutdownPlatform(); }
  ScratchDirectory dir_;
};

TEST_F(PictureMemoryTest, RunningOutOfMemoryRefusesThePictureAndTheNextOneLoads) {
  struct Case {
    const char* name;
    PngSpec picture;
    const PngSpec* companion;  // written as name_a.png when given
    std::size_t fail_from;
  };
  // 1024 x 1024: the decoder's pixels take 4 MiB. Every other pixel
  // transparent: the drawing form's runs take 6 MiB more, after decoding.
  const PngSpec large_companion = {.width = 1024, .height = 1024, .colour_type = kRgb};
  const Case cases[] = {
      {"decoder's pixels", OneBit(1024, 1024, 0xFF), nullptr, 2u << 20},
      {"drawing form's runs", OneBit(1024, 1024, 0x55), nullptr, 5u << 20},
      {"companion's pixels", OneBit(16, 16, 0xFF), &large_companion, 2u << 20},
  };
  WritePng("next.png", {.width = 100, .height = 100, .colour_type = kRgb});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) + ".png";
    WritePng(name, c.picture);
    if (c.companion != nullptr) WritePng(std::string(c.name) + "_a.png", *c.companion);
    {
      LargeAllocationsFail fail(c.fail_from);
      EXPECT_EQ(LoadPicture(name.c_str()), -1);
    }
    EXPECT_NE(ReadFile("Log.txt").find("右記のグラフィックファイルのロードに失敗しました：" + name),
              std::string::npos);
    // Nothing of the refused picture is left counted against the bounds.
    EXPECT_GT(LoadPicture("next.png"), 0);
    EXPECT_GT(LoadPicture(name.c_str()), 0) << "with the memory back";
  }
}

}  // namespace
}  // namespace platform
