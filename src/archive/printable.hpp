// Names in messages: a name on disk or in an archive may hold anything, and
// printed as it is, a newline or an escape sequence in it would reach the
// terminal. Every message of the packer and the writer shows names this way.
#pragma once

#include <string>
#include <string_view>

namespace archive {

// `name` for display: UTF-8 as it is, but control characters (C0, DEL and
// C1), backslashes and bytes that are not UTF-8 as \xNN, as the listing
// shows names.
std::string PrintableName(std::string_view name);

// The same for a path given by the user: its separators ("\" too) stay.
std::string PrintablePath(std::string_view path);

// Whether the UTF-8 `name` holds a control character (C0, DEL or C1): no name
// the packer stores or extract writes does.
bool HoldsControl(std::string_view name);

}  // namespace archive
