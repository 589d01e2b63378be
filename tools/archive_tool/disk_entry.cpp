// How a file read for pack differs from its listing, the same words on every
// system.
#include <string>

#include "system.hpp"

namespace tool {

std::string HowItChanged(const DiskEntry& listed, const DiskEntry& now) {
  if (now.identity != listed.identity) return "it was replaced by another file";
  if (now.size != listed.size) {
    return std::string(now.size < listed.size ? "it shrank" : "it grew") + " from " +
           std::to_string(listed.size) + " to " + std::to_string(now.size) + " bytes";
  }
  // The last change also moves when the content is rewritten as it was, or
  // when the last write time is set back.
  if (now.times.last_write != listed.times.last_write || now.changed != listed.changed) {
    return "it was modified";
  }
  return "";
}

}  // namespace tool
