/*
 * Compares Linux paths by their components. LinuxComponents yields the pieces of a path that
 * count. same_path walks two such sequences in step after matching their leading "/". path_hash
 * folds the same sequence, starting from a value chosen by rootedness, so paths that compare equal
 * hash alike. ".." stays a plain component and is never resolved.
 */
#include "tessary/paths/compare.h"

#include <functional>

namespace tessary::paths {
namespace {

// Walks the components of a Linux path that count: no empty pieces, no ".".
class LinuxComponents {
 public:
  explicit LinuxComponents(std::string_view path) : rest_(path) {}

  // The next component, or false at the end.
  bool next(std::string_view& component) {
    // Example: "/a//b/" splits into "", "a", "", "b", ""; only "a" and "b" are returned, and the
    // last piece leaves rest_ empty.
    while (!rest_.empty()) {
      const std::size_t separator = rest_.find('/');
      component = rest_.substr(0, separator);
      rest_ = separator == std::string_view::npos ? std::string_view{} : rest_.substr(separator + 1);
      if (!component.empty() && component != ".") return true;
    }
    return false;
  }

 private:
  std::string_view rest_;
};

bool is_rooted(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Components drop the leading "/", so without this check "/a" and "a" would compare equal.
  if (is_rooted(a) != is_rooted(b)) return false;
  LinuxComponents left(a);
  LinuxComponents right(b);
  std::string_view x;
  std::string_view y;
  while (true) {
    const bool has_left = left.next(x);
    const bool has_right = right.next(y);
    // One path ran out of components before the other, as with "/a" against "/a/b".
    if (has_left != has_right) return false;
    if (!has_left) return true;
    if (x != y) return false;
  }
}

std::size_t path_hash(std::string_view path) {
  // Rooted paths start from a different value than relative ones, matching the rootedness check in
  // same_path; "" and "." both yield 0.
  std::size_t hash = is_rooted(path) ? 0x9E3779B97F4A7C15ull : 0;
  const std::hash<std::string_view> hasher;
  LinuxComponents components(path);
  std::string_view component;
  while (components.next(component)) {
    hash = (hash ^ hasher(component)) * 0x100000001B3ull + 0x2F;
  }
  return hash;
}

}  // namespace tessary::paths
