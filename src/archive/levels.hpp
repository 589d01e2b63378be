// The compression levels: one row each, fastest first, row i being Level(i).
// Everything that offers, uses or checks a level reads this table: the encoder
// its parser and search parameters; the packer its options, their help and
// the manual page (cmake/install.cmake reads the rows' names, options and
// summaries from this file); the library's level names; the codec tests and
// the decode fuzzer, which go through every row. A new level is a new row.
//
// Every level writes the same format; they differ in how hard they look for
// back-references. The parameters were tuned on the packer's benchmark corpus:
// the default level against LZ4's high-compression level 9 (as fast, smaller),
// the best one for ratio at a few MB/s; both keep their tables within a few
// MiB per segment. The default level takes no back-reference that saves under
// 3 bytes: each token costs the decoder about as much as copying a few dozen
// bytes, and those few saved bytes are under 1 % of the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

namespace archive {

// A level is its row's index. The names below are for the code that picks a
// level itself; the rest goes through the table.
enum class Level : std::uint8_t { kFast, kDefault, kBest };

enum class Parser {
  kGreedy,  // one candidate per position, the first match taken
  kLazy,    // hash chains, a match taken only when no later one is better
};

// How the lazy parser searches (the greedy one has no settings).
struct SearchParams {
  int max_chain = 0;               // candidates looked at per position
  std::size_t nice_length = 0;     // a match this long ends the search
  int lazy_steps = 0;              // later positions tried before taking a match (0 to 2)
  std::size_t lazy_length = 0;     // a match this long is taken without trying later ones
  std::ptrdiff_t min_savings = 0;  // the least a back-reference must save over literals
  int skip_shift = 0;              // literal runs longer than 1 << skip_shift are searched sparsely
  int window_log = 0;              // chains reach 1 << window_log bytes back
  int hash_log = 0;                // chain heads: at most 1 << hash_log
  int far_log = 0;                 // far table: at most 1 << far_log positions (0: none)
};

struct LevelRow {
  const char* name;     // in the packer's --level, the library and messages
  const char* option;   // the packer's option of its own, or "" for none
  const char* summary;  // a noun phrase, for the help and the manual
  Parser parser;
  SearchParams search;
  // Data whose bytes are spread evenly and whose first 256 KiB save nothing
  // is stored after that look, without a whole encode; off, every file is
  // encoded before it is judged.
  bool quick_look = true;
};

inline constexpr LevelRow kLevelRows[] = {
    {.name = "fast",
     .option = "--fast",
     .summary = "quick compression, at some cost in size",
     .parser = Parser::kGreedy,
     .search = {}},
    {.name = "default",
     .option = "",
     .summary = "a balance of speed and size, used without a level option",
     .parser = Parser::kLazy,
     .search = {.max_chain = 32,
                .nice_length = 128,
                .lazy_steps = 2,
                .lazy_length = 32,
                .min_savings = 3,
                .skip_shift = 8,
                .window_log = 16,
                .hash_log = 15,
                .far_log = 20}},
    {.name = "best",
     .option = "--best",
     .summary = "the smallest archive this format allows, slowly",
     .parser = Parser::kLazy,
     .search = {.max_chain = 128,
                .nice_length = 512,
                .lazy_steps = 2,
                .lazy_length = 512,
                .min_savings = 1,
                .skip_shift = 10,
                .window_log = 20,
                .hash_log = 18,
                .far_log = 22},
     .quick_look = false},
};

inline constexpr std::size_t kLevelCount = std::size(kLevelRows);

constexpr Level LevelAt(std::size_t row) { return static_cast<Level>(row); }

constexpr const LevelRow& RowOf(Level level) { return kLevelRows[static_cast<std::size_t>(level)]; }

// The level of that name, or nullopt.
constexpr std::optional<Level> LevelNamed(std::string_view name) {
  for (std::size_t i = 0; i < kLevelCount; ++i) {
    if (name == kLevelRows[i].name) return LevelAt(i);
  }
  return std::nullopt;
}

static_assert(std::string_view(RowOf(Level::kFast).name) == "fast" &&
                  std::string_view(RowOf(Level::kDefault).name) == "default" &&
                  std::string_view(RowOf(Level::kBest).name) == "best",
              "the named levels are rows 0, 1 and 2");

}  // namespace archive
