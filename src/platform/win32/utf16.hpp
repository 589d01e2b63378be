// UTF-8 inside the platform, UTF-16 at every call into Windows.
#pragma once

#include <string>
#include <string_view>

namespace platform::win32 {

// Invalid input becomes U+FFFD, as the system converts it.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

}  // namespace platform::win32
