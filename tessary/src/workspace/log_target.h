#pragma once
// The target of the workspace's lines, from whichever file of its work they come.

#include <string_view>

namespace tessary::workspace {

inline constexpr std::string_view LOG_TARGET = "tessary::workspace::workspace";

}  // namespace tessary::workspace
