// The keyboard as the window's messages tell it: which keys with scan codes
// 1..kHighestScanCode are down. The window procedure feeds it.
#pragma once

#include <windows.h>

namespace platform::win32 {

// Notes a WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN or WM_SYSKEYUP.
void keyboard_message(UINT message, LPARAM lparam);

// Every key up: the window lost the focus, and the releases that follow go
// to another window.
void keyboard_release_all();

}  // namespace platform::win32
