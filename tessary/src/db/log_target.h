#pragma once
// The target of the database actor's lines, from whichever file of its work they come.

#include <string_view>

namespace tessary::db {

inline constexpr std::string_view LOG_TARGET = "tessary::db::actor";

}  // namespace tessary::db
