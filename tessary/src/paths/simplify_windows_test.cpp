#include "simplify_windows.h"

#include <gtest/gtest.h>

namespace tessary::paths {
namespace {

// Failure messages print non-ASCII units as ?, so any wide path can be shown as narrow text.
std::string narrow(std::u16string_view text) {
  std::string out;
  for (const char16_t unit : text) {
    out += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return out;
}

TEST(simplify_windows_path, removes_the_prefix_only_where_the_meaning_stays) {
  struct Case {
    std::u16string path;
    bool simplifiable;
  };
  // 7 + 253 = 260 units: the longest whole path allowed.
  const std::u16string long_name(253, u'a');
  // 256 units, one past the 255-unit limit on a single name.
  const std::u16string too_long_name(256, u'a');
  // Near misses of reserved names stay simplifiable. COM0 and lpt10 are not in the list, console
  // has a stem longer than four units, and .hidden keeps its whole text as stem because its only
  // full stop leads. nul..txt loses .txt and then its trailing full stop, which leaves NUL.
  const Case cases[] = {
      {u"\\\\?\\C:\\Shows\\Alpha\\clip.mp4", true},
      {u"\\\\?\\c:\\Shows\\Alpha", true},
      {u"\\\\?\\C:\\", true},
      {u"\\\\?\\C:\\Shows\\\\Alpha", true},
      {u"\\\\?\\C:\\Shows\\Caf\u00e9\\\u00fc.mp4", true},
      {u"\\\\?\\C:\\Shows\\COM0.mov", true},
      {u"\\\\?\\C:\\Shows\\console.mp4", true},
      {u"\\\\?\\C:\\Shows\\lpt10.wav", true},
      {u"\\\\?\\C:\\Shows\\.hidden", true},
      {u"\\\\?\\C:\\" + long_name, true},
      // Reserved device names, whatever their case and extension.
      {u"\\\\?\\C:\\Shows\\con.txt", false},
      {u"\\\\?\\C:\\Shows\\Aux", false},
      {u"\\\\?\\C:\\Shows\\nul..txt", false},
      {u"\\\\?\\C:\\Shows\\LPT9 .mp4", false},
      {u"\\\\?\\C:\\Shows\\prn", false},
      {u"\\\\?\\C:\\Shows\\com9.mkv", false},
      // Names Windows would change or refuse without the prefix.
      {u"\\\\?\\C:\\Shows\\trailing ", false},
      {u"\\\\?\\C:\\Shows\\trailing.", false},
      {u"\\\\?\\C:\\Shows\\a:b", false},
      {u"\\\\?\\C:\\Shows\\a/b", false},
      {u"\\\\?\\C:\\Shows\\a*b", false},
      {u"\\\\?\\C:\\Shows\\a\u0001b", false},
      {u"\\\\?\\C:\\Shows\\.\\a", false},
      {u"\\\\?\\C:\\Shows\\..\\a", false},
      {u"\\\\?\\C:\\" + too_long_name, false},
      {u"\\\\?\\C:\\Shows\\bad\xD800name", false},
      // Too long as a whole: 261 units.
      {u"\\\\?\\C:\\" + std::u16string(200, u'a') + u"\\" + std::u16string(54, u'b'), false},
      // Other starts.
      {u"\\\\?\\UNC\\server\\share\\a", false},
      {u"\\\\?\\Volume{x}\\a", false},
      {u"\\\\.\\C:\\a", false},
      {u"\\\\server\\share\\a", false},
      {u"C:\\Shows\\a", false},
      {u"Shows\\a", false},
      {u"", false},
      {u"\\\\?\\C:a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_simplifiable_windows_path(c.path), c.simplifiable) << narrow(c.path);
    const std::u16string simple = simplify_windows_path(c.path);
    // When allowed, the simplified form is the input minus its four-unit prefix; otherwise it is
    // the input itself.
    EXPECT_EQ(simple, c.simplifiable ? c.path.substr(4) : c.path) << narrow(c.path);
  }
}

TEST(simplify_windows_path, counts_lengths_in_utf16_units) {
  // 260 units in all, with a name of astral characters (two units each).
  const std::u16string astral = u"\U0001F600";
  std::u16string name;
  for (int i = 0; i < 120; ++i) name += astral;  // 240 units
  // 7 prefix-and-root units, 240 name units, one separator and 12 more units make 260. The
  // 240-unit name is within the 255-unit name limit, and its surrogate pairs are valid.
  const std::u16string at_limit = u"\\\\?\\C:\\" + name + u"\\" + std::u16string(12, u'x');
  ASSERT_EQ(at_limit.size(), 260u);
  EXPECT_TRUE(is_simplifiable_windows_path(at_limit));
  // One more unit, 261 in all, exceeds the whole-path limit.
  EXPECT_FALSE(is_simplifiable_windows_path(at_limit + u"x"));
}

}  // namespace
}  // namespace tessary::paths
