// Repair of texts taken from media tags, which may be in any encoding.
#pragma once

#include <string>
#include <string_view>

namespace vxapi_detail {

// Returns `text` with every byte that is not part of a well-formed UTF-8
// sequence (overlong forms, surrogates and values above U+10FFFF included)
// replaced by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);

}  // namespace vxapi_detail
