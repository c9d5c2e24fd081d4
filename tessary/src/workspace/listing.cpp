#include "tessary/workspace/listing.h"

#include <limits>

namespace tessary::workspace {

db::FetchAll fetch_all_within(std::size_t byte_limit) {
  db::FetchAll message;
  // No library with more references than this fits, whatever their items:
  // their count alone answers it.
  message.reference_limit = byte_limit / smallest_listed_item_bytes();
  message.byte_limit = byte_limit;
  if (byte_limit != std::numeric_limits<std::size_t>::max()) {
    message.listed_bytes = [](const db::ListedReference& listed) { return listed_item_bytes(listed); };
  }
  return message;
}

ItemListing listing_from(const db::FetchAllResult& fetched, std::size_t byte_limit) {
  if (fetched.over_limit) {
    return ListingTooBig{fetched.over_limit->bytes +
                         fetched.over_limit->references_left * smallest_listed_item_bytes()};
  }
  // The sizes the database went by agree with the items; the limit is kept
  // here too for a library whose listing was not sized.
  return build_items(fetched.references, fetched.assets, fetched.snapshots, byte_limit);
}

}  // namespace tessary::workspace
