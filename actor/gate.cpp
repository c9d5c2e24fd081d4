#include "actor/detail/gate.h"

namespace actor::detail {

bool Gate::open() {
  closed_ = false;
  auto held = std::exchange(held_, {});
  const bool released = !held.empty();
  // Re-posted rather than run here, so that they run after the loop is back
  // in a quiet state and are checked again should another atomic handler
  // start first.
  for (auto& f : held) {
    inner_.execute([gate = shared_from_this(), f = std::move(f)]() mutable { gate->run_or_hold(std::move(f)); });
  }
  return released;
}

void Gate::discard() {
  auto held = std::exchange(held_, {});
  held.clear();
}

}  // namespace actor::detail
