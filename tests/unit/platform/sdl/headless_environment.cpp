// Every test process gets SDL's headless drivers and a runtime directory of
// its own (the single-instance lock lives there), before any test runs.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace platform_test {
namespace {

struct HeadlessEnvironment {
  std::filesystem::path runtime_dir;
  HeadlessEnvironment() {
    char pattern[] = "/tmp/janken-platform-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    runtime_dir = pattern;
    setenv("XDG_RUNTIME_DIR", pattern, 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
  }
  ~HeadlessEnvironment() {
    std::error_code ignored;
    std::filesystem::remove_all(runtime_dir, ignored);
  }
};
HeadlessEnvironment headless_environment;

}  // namespace
}  // namespace platform_test
