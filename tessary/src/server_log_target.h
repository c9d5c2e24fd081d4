#pragma once
// The target of the server's lines: its accept loop and each client's version exchange.

#include <string_view>

namespace tessary {

inline constexpr std::string_view LOG_TARGET = "tessary::server";

}  // namespace tessary
