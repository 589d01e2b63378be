// Runs a fuzz target over saved inputs without libFuzzer, so that the corpus
// and every input that once failed are replayed by the ordinary build, the
// sanitizer build and the Windows build alike:
//   fuzz_replay_NAME PATH...
// A folder stands for every regular file under it (in name order, names
// starting with a dot skipped), a file for itself. Each input is copied into
// a heap block of exactly its size, so that a read past its end is one the
// address sanitizer sees. The empty input runs first, as under libFuzzer.
// A failing input aborts the run (the target's own abort, or a sanitizer's);
// the last path written to stderr is the input that did it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool Hidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return !name.empty() && name[0] == '.';
}

// The files a path stands for, or false when it names nothing readable.
bool CollectInputs(const fs::path& path, std::vector<fs::path>& out) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (fs::is_regular_file(status)) {
    out.push_back(path);
    return true;
  }
  if (!fs::is_directory(status)) return false;
  std::vector<fs::path> found;
  fs::recursive_directory_iterator it(path, error), end;
  for (; !error && it != end; it.increment(error)) {
    if (Hidden(it->path())) {
      if (it->is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(error)) found.push_back(it->path());
  }
  if (error) return false;
  std::sort(found.begin(), found.end());
  out.insert(out.end(), found.begin(), found.end());
  return true;
}

bool ReadWhole(const fs::path& path, std::vector<char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void RunOne(const std::vector<char>& bytes) {
  // new[0] gives a distinct pointer too, so the empty input is never null.
  const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), copy.get());
  LLVMFuzzerTestOneInput(copy.get(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "Usage: %s PATH...\n", argc > 0 ? argv[0] : "fuzz_replay");
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!CollectInputs(argv[i], inputs)) {
      std::fprintf(stderr, "replay: no file or folder to read at %s\n", argv[i]);
      return 2;
    }
  }
  RunOne({});
  std::vector<char> bytes;
  for (const fs::path& path : inputs) {
    std::fprintf(stderr, "replay: %s\n", path.string().c_str());
    std::fflush(stderr);
    if (!ReadWhole(path, bytes)) {
      std::fprintf(stderr, "replay: cannot read %s\n", path.string().c_str());
      return 2;
    }
    RunOne(bytes);
  }
  std::fprintf(stderr, "replay: %s inputs passed\n", std::to_string(inputs.size() + 1).c_str());
  return 0;
}
