#pragma once
// A listing of the whole library held to a byte limit: the database request
// that asks for it, and the items made of its reply. Pure; the workspace's
// listing job calls these on the main thread around its FetchAll.

#include <cstddef>

#include "tessary/db/messages.h"
#include "tessary/workspace/items.h"

namespace tessary::workspace {

// FetchAll of every record, given up by the database, before it touches any,
// once the items would encode to more than `byte_limit`; the database sizes
// them with listed_item_bytes. The largest limit asks for no sizing.
db::FetchAll fetch_all_within(std::size_t byte_limit);

// One item per reference in the database's key order, or ListingTooBig with a
// lower bound of the listing's size: the bytes of the items sized (or built)
// until they passed the limit, and the smallest item for each reference left.
ItemListing listing_from(const db::FetchAllResult& fetched, std::size_t byte_limit);

}  // namespace tessary::workspace
