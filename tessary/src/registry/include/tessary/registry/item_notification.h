#pragma once

#include "proto/tessary.h"

namespace tessary::registry {

// A workspace's notification to one connection: the current state of one
// reference. Posted without a reply by SubscriptionRegistry::broadcast; the
// connection writes it to its client as a ServerMessage notification.
struct ItemNotification {
  proto::tessary::Item item;
  using Result = void;
};

}  // namespace tessary::registry
