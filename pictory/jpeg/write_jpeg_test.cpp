#include "write_jpeg.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <turbojpeg.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include "testing/temp_folder.h"
#include "replacement_file.h"

namespace pictory {
namespace {

namespace fs = std::filesystem;
using tessary::testing::TempFolder;

class WriteJpegTest : public ::testing::Test {
 protected:
  TempFolder folder_{"pictory-jpeg"};
  const fs::path dir_ = folder_.path();
};

// Left half pure blue, right half pure red, in BGRA.
std::vector<std::uint8_t> two_colour_image(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      auto* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      const bool left = x < width / 2;
      p[0] = left ? 255 : 0;
      p[1] = 0;
      p[2] = left ? 0 : 255;
      p[3] = 255;
    }
  return pixels;
}

struct Decoded {
  int width = 0, height = 0, subsampling = -1;
  std::vector<std::uint8_t> rgb;
};

Decoded decode(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<void, int (*)(void*)> handle(tjInitDecompress(), tjDestroy);
  Decoded d;
  int colorspace = 0;
  EXPECT_EQ(
      tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &d.width, &d.height, &d.subsampling, &colorspace), 0);
  d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
  EXPECT_EQ(tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0), 0);
  return d;
}

TEST_F(WriteJpegTest, writes_a_decodable_420_jpeg_replacing_an_existing_file) {
  const auto out = dir_ / "snapshot.jpg";
  std::ofstream(out) << "an older file that must be replaced";
  auto pixels = two_colour_image(480, 270);
  const auto size = pixels.size();
  ASSERT_TRUE(write_jpeg(std::move(pixels), size, 480, 270, out.string()).has_value());

  const auto d = decode(out);
  EXPECT_EQ(d.width, 480);
  EXPECT_EQ(d.height, 270);
  EXPECT_EQ(d.subsampling, TJSAMP_420);
  // Blue on the left, red on the right: BGRA was read as BGRA.
  const auto at = [&](int x, int y) { return &d.rgb[(static_cast<std::size_t>(y) * d.width + x) * 3]; };
  EXPECT_LT(at(100, 135)[0], 40);
  EXPECT_GT(at(100, 135)[2], 215);
  EXPECT_GT(at(380, 135)[0], 215);
  EXPECT_LT(at(380, 135)[2], 40);
}

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A link planted at the output name, pointing at a file of the user's or at
// nothing: the link is replaced by the new file and its target is never
// opened; a zero size leaves the link as it was.
TEST_F(WriteJpegTest, replaces_a_link_at_the_output_and_never_writes_through_it) {
  struct Case {
    const char* name;
    bool target_exists;
    std::uint32_t side;  // 0: a zero-size snapshot
  };
  const Case cases[] = {
      {"link to a file", true, 16},
      {"dangling link", false, 16},
      {"link to a file, zero size", true, 0},
      {"dangling link, zero size", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir_ / "Thumbnails";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto victim = dir_ / "victim.txt";
    fs::remove(victim);
    if (c.target_exists) std::ofstream(victim) << "the user's own words";
    const auto out = folder / "snapshot.jpg";
    fs::create_symlink(victim, out);

    auto pixels = two_colour_image(c.side, c.side);
    const auto size = pixels.size();
    const auto result = write_jpeg(std::move(pixels), size, c.side, c.side, out.string());
    EXPECT_EQ(result.has_value(), c.side != 0) << (result ? "" : debug_string(result.error()));

    EXPECT_EQ(fs::exists(victim), c.target_exists);
    if (c.target_exists) {
      EXPECT_EQ(contents(victim), "the user's own words");
    }
    EXPECT_EQ(entries(folder), std::set<std::string>{"snapshot.jpg"});
    if (c.side == 0) {
      EXPECT_TRUE(fs::is_symlink(out));
      continue;
    }
    ASSERT_FALSE(fs::is_symlink(out));
    ASSERT_TRUE(fs::is_regular_file(out));
    EXPECT_EQ(decode(out).width, static_cast<int>(c.side));
  }
}

// The folder that holds the output may come with a show directory from
// someone else: a link in its place is refused, and nothing is written where
// it points.
TEST_F(WriteJpegTest, refuses_an_output_folder_that_is_a_link) {
  const auto elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, dir_ / "Thumbnails");
  auto pixels = two_colour_image(16, 16);
  const auto result = write_jpeg(pixels, pixels.size(), 16, 16, (dir_ / "Thumbnails" / "snapshot.jpg").string());
  ASSERT_FALSE(result.has_value());
  const auto* io = std::get_if<IoError>(&result.error());
  ASSERT_NE(io, nullptr) << debug_string(result.error());
  EXPECT_EQ(*io, IoError::from_errno(ENOTDIR));
  EXPECT_TRUE(entries(elsewhere).empty());
}

// Restores the file size limit and SIGXFSZ's action when it goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    applied_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool applied() const { return applied_; }

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
  bool applied_ = false;
};

// The write fails part-way (the file size limit stops it after 100 bytes):
// the thumbnail that was there stays whole, and the partial file is gone.
TEST_F(WriteJpegTest, a_write_that_fails_leaves_the_old_file_and_no_partial_one) {
  const auto out = dir_ / "snapshot.jpg";
  std::ofstream(out) << "the thumbnail from before";
  auto pixels = two_colour_image(480, 270);
  const auto size = pixels.size();
  std::expected<void, JpegError> result;
  {
    const FileSizeLimit limit(100);
    ASSERT_TRUE(limit.applied());
    result = write_jpeg(std::move(pixels), size, 480, 270, out.string());
  }
  ASSERT_FALSE(result.has_value());
  const auto* io = std::get_if<IoError>(&result.error());
  ASSERT_NE(io, nullptr) << debug_string(result.error());
  EXPECT_EQ(*io, IoError::from_errno(EFBIG));
  EXPECT_EQ(contents(out), "the thumbnail from before");
  EXPECT_EQ(entries(dir_), std::set<std::string>{"snapshot.jpg"});
}

// Whether `folder`'s file system makes files without a name (O_TMPFILE).
bool makes_unnamed_files(const fs::path& folder) {
  const int file = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (file < 0) return false;
  ::close(file);
  return true;
}

// The file being written has no name until it is published: until then the
// folder shows only what was there, and afterwards only the new file.
TEST_F(WriteJpegTest, a_replacement_has_no_name_in_the_folder_until_it_is_published) {
  if (!makes_unnamed_files(dir_)) GTEST_SKIP() << "the temporary folder's file system has no O_TMPFILE";
  const auto out = dir_ / "snapshot.jpg";
  std::ofstream(out) << "the thumbnail from before";
  auto file = ReplacementFile::create(out.string());
  ASSERT_TRUE(file.has_value()) << debug_string(file.error());
  const std::string bytes = "the new thumbnail";
  ASSERT_TRUE(file->write_all(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  EXPECT_EQ(entries(dir_), std::set<std::string>{"snapshot.jpg"});
  EXPECT_EQ(contents(out), "the thumbnail from before");
  ASSERT_TRUE(file->publish());
  EXPECT_EQ(entries(dir_), std::set<std::string>{"snapshot.jpg"});
  EXPECT_EQ(contents(out), bytes);
}

// A renderer killed halfway (a render past its time limit) runs no clean-up:
// nothing it was writing may stay in the folder.
TEST_F(WriteJpegTest, a_writer_killed_halfway_leaves_nothing_behind) {
  if (!makes_unnamed_files(dir_)) GTEST_SKIP() << "the temporary folder's file system has no O_TMPFILE";
  const auto out = dir_ / "snapshot.jpg";
  std::ofstream(out) << "the thumbnail from before";
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    auto file = ReplacementFile::create(out.string());
    const unsigned char half[4096] = {};
    if (file && file->write_all(half, sizeof half)) ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer failed before it was killed";
  EXPECT_EQ(entries(dir_), std::set<std::string>{"snapshot.jpg"});
  EXPECT_EQ(contents(out), "the thumbnail from before");
}

// An unnamed file gets its name through /proc. Where /proc is missing (a
// bare chroot), the replacement has its hidden name from the start and is
// published all the same.
TEST_F(WriteJpegTest, a_process_without_proc_still_publishes_its_replacement) {
  constexpr int NO_NAMESPACE = 77;
  const auto out = dir_ / "snapshot.jpg";
  const std::string bytes = "the new thumbnail";
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // /proc is made private in a namespace of this process's own before it
    // is covered, so the namespace it came from never sees the cover.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/proc", nullptr, MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/proc", "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
      ::_exit(NO_NAMESPACE);
    }
    auto file = ReplacementFile::create(out.string());
    const bool written = file && file->write_all(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    ::_exit(written && file->publish() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == NO_NAMESPACE) GTEST_SKIP() << "covering /proc needs root and unshare(CLONE_NEWNS)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the replacement was not published";
  EXPECT_EQ(entries(dir_), std::set<std::string>{"snapshot.jpg"});
  EXPECT_EQ(contents(out), bytes);
}

TEST_F(WriteJpegTest, refuses_short_pixels_before_creating_the_file) {
  struct Case {
    std::uint64_t byte_count;
    std::size_t real_size;
    std::uint32_t width, height;
    std::uint32_t required;
  };
  const Case cases[] = {
      {518399, 518400, 480, 270, 518400},     // stated count one short
      {518400, 100, 480, 270, 518400},        // stated count beyond the real bytes
      {16, 16, 0x80000000u, 0x80000000u, 0},  // product overflows 32 bits: wraps in the report
      {16, 16, 0xffffffffu, 0xffffffffu, 4},  // product wraps in the report too
  };
  for (const auto& c : cases) {
    const auto out = dir_ / "short.jpg";
    const auto result =
        write_jpeg(std::vector<std::uint8_t>(c.real_size), c.byte_count, c.width, c.height, out.string());
    ASSERT_FALSE(result.has_value());
    const auto* bad = std::get_if<JpegBadImageData>(&result.error());
    ASSERT_NE(bad, nullptr) << debug_string(result.error());
    EXPECT_EQ(bad->length, std::min<std::uint64_t>(c.byte_count, c.real_size));
    EXPECT_EQ(bad->required, c.required);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(entries(dir_).empty());
  }
}

TEST_F(WriteJpegTest, reports_a_missing_folder_as_an_io_error) {
  const auto out = dir_ / "missing" / "snapshot.jpg";
  auto pixels = two_colour_image(16, 16);
  const auto result = write_jpeg(pixels, pixels.size(), 16, 16, out.string());
  ASSERT_FALSE(result.has_value());
  const auto* io = std::get_if<IoError>(&result.error());
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->kind(), IoErrorKind::NotFound);
  EXPECT_EQ(debug_string(result.error()), "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
}

// No failure leaves a file under the output's name: an earlier thumbnail
// there stays as it was, and where there was none, none appears.
TEST_F(WriteJpegTest, zero_dimensions_create_no_file_and_keep_what_was_there) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 0}, {0, 16}, {16, 0}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const auto out = dir_ / "empty.jpg";
    const auto kept = dir_ / "kept.jpg";
    std::ofstream(kept) << "an earlier thumbnail";
    for (const auto& path : {out, kept}) {
      const auto result = write_jpeg({}, 0, width, height, path.string());
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(debug_string(result.error()),
                "ZeroImageDimensions { width: " + std::to_string(width) + ", height: " + std::to_string(height) + " }");
    }
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(contents(kept), "an earlier thumbnail");
    EXPECT_EQ(entries(dir_), std::set<std::string>{"kept.jpg"});
    fs::remove(kept);
  }
}

TEST_F(WriteJpegTest, a_side_above_65500_is_refused_before_the_file_is_created) {
  struct Case {
    std::uint32_t width, height;
  };
  for (const Case c : {Case{65'501, 1}, Case{1, 65'501}, Case{70'000, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.width) * c.height * 4);
    const fs::path out = dir_ / "wide.jpg";
    const auto result = write_jpeg(pixels, pixels.size(), c.width, c.height, out.string());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(debug_string(result.error()), "Encoder(\"Maximum supported image dimension is 65500 pixels\")");
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(WriteJpegTest, a_side_of_65500_is_written) {
  const std::uint32_t width = 65'500;
  const auto pixels = two_colour_image(width, 2);
  const fs::path out = dir_ / "widest.jpg";
  ASSERT_TRUE(write_jpeg(pixels, pixels.size(), width, 2, out.string()).has_value());
  EXPECT_EQ(decode(out).width, 65'500);
}

}  // namespace
}  // namespace pictory
