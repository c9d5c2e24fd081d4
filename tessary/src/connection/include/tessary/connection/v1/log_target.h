#pragma once

#include <string_view>

namespace tessary::connection::v1 {

// Every line of the version-1 connection, its dispatch and its notification
// tasks is written under this target.
inline constexpr std::string_view LOG_TARGET = "tessary::connection::v1::connection";

}  // namespace tessary::connection::v1
