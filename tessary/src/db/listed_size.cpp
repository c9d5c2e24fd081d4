/*
 * Summarizes a snapshot as its state plus the url's byte length, absent when there is no url.
 */
#include "tessary/db/listed_size.h"

namespace tessary::db {

ListedSnapshot listed_snapshot(const models::Snapshot& snapshot) {
  ListedSnapshot listed{snapshot.state, std::nullopt};
  if (snapshot.url) listed.url_bytes = snapshot.url->size();
  return listed;
}

}  // namespace tessary::db
