#include "tessary/writer/service_backlog.h"

#include <algorithm>

#include "tessary/writer/writer.h"

namespace tessary::writer {

void ServiceBacklog::enter(Writer* writer) { writers_.push_back(writer); }

void ServiceBacklog::leave(Writer* writer) { std::erase(writers_, writer); }

Writer* ServiceBacklog::largest_over_limit() const {
  if (owed_ <= limit_ || writers_.empty()) return nullptr;
  // A scan rather than an ordered index: it runs only past the limit, which
  // is rare, while the debts change with every packet.
  return *std::ranges::max_element(writers_, {}, [](const Writer* writer) { return writer->held(); });
}

}  // namespace tessary::writer
