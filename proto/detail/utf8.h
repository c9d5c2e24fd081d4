// UTF-8 validation of decoded strings (no overlong forms, no surrogates,
// nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pb::detail {

bool valid_utf8(const std::uint8_t* data, std::size_t size);

}  // namespace pb::detail
