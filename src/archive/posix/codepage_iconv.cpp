// Code-page conversion on POSIX: glibc's iconv. Its CP932 is the reference the
// Windows conversion is made to agree with.
#include <iconv.h>

#include "archive/codepage.hpp"

namespace archive {

struct CodePageConverter::System {
  iconv_t descriptor;
};

namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

}  // namespace

CodePageConverter::CodePageConverter(const char* from, const char* to)
    : system_(std::make_unique<System>(System{iconv_open(to, from)})) {}

CodePageConverter::~CodePageConverter() {
  if (system_->descriptor != kNoDescriptor) iconv_close(system_->descriptor);
}

std::optional<std::string> CodePageConverter::Convert(std::string_view in) const {
  const iconv_t cd = system_->descriptor;
  if (cd == kNoDescriptor) return std::nullopt;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  // Every character of these code pages takes at most 4 bytes either way.
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  const bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<std::size_t>(-1) &&
                  src_left == 0;
  if (!ok) return std::nullopt;
  out.resize(out.size() - dst_left);
  return out;
}

bool SystemConvertsCharset(const char* charset) {
  const iconv_t probe = iconv_open("UTF-8", charset);
  if (probe == kNoDescriptor) return false;
  iconv_close(probe);
  return true;
}

}  // namespace archive
