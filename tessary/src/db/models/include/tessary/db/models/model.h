#pragma once
// The stored records of a media library and the helpers every record uses.
// Include this header to get all four records.

#include <cstdint>

#include "tessary/db/models/asset.h"
#include "tessary/db/models/enums.h"
#include "tessary/db/models/json_error.h"
#include "tessary/db/models/reference.h"
#include "tessary/db/models/snapshot.h"
#include "tessary/db/models/transformation.h"
#include "tessary/db/models/uuid.h"

namespace tessary::db::models {

// Whole seconds since 1970-01-01T00:00:00Z, read anew on each call. A clock
// set before 1970 is a fatal fault: "Time went backwards" on stderr, exit
// status 101. Any thread.
std::uint64_t timestamp_now();

}  // namespace tessary::db::models
