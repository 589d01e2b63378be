// The window class, which also names the single-instance rule: a second copy
// finds a window of this class and does not start.
#pragma once

namespace platform::win32 {

inline constexpr wchar_t kWindowClass[] = L"D123987X";
// The named mutex that closes the gap between two copies starting at once,
// before either has made its window. "Local\": one per logon session.
inline constexpr wchar_t kInstanceMutex[] = L"Local\\D123987X";

}  // namespace platform::win32
