// Every test process gets a runtime directory of its own (the single-instance
// lock lives there), before any test runs.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace platform_test {
namespace {

struct RuntimeDirectory {
  std::filesystem::path path;
  RuntimeDirectory() {
    char pattern[] = "/tmp/janken-platform-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
    setenv("XDG_RUNTIME_DIR", pattern, 1);
  }
  ~RuntimeDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};
RuntimeDirectory runtime_directory;

}  // namespace
}  // namespace platform_test
