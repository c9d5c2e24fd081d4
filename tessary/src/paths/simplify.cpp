#include "tessary/paths/simplify.h"

#ifdef _WIN32
#include "simplify_windows.h"
#endif

namespace tessary::paths {

std::filesystem::path simplify_path(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& native = path.native();
  const std::u16string_view wide(reinterpret_cast<const char16_t*>(native.data()), native.size());
  const std::u16string simple = simplify_windows_path(wide);
  return std::filesystem::path(std::wstring(simple.begin(), simple.end()));
#else
  // Canonical Linux paths have no extended-length form to remove.
  return path;
#endif
}

}  // namespace tessary::paths
