/*
 * Checks the runtime folder helpers against the rules they keep: how the folder is chosen and
 * trimmed, how the socket path is built and limited, and how prepare_runtime_folder creates,
 * accepts or refuses a folder on the real file system. Folders are made under a TempFolder, and
 * the check of another user's folder runs only as root.
 */
#include "plexa/runtime_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "plexa/pipe_name.h"
#include "testing/temp_folder.h"

namespace plexa {
namespace {

using tessary::testing::TempFolder;

TEST(runtime_folder, is_the_xdg_folder_when_set_else_one_of_the_uid_in_tmp) {
  EXPECT_EQ(runtime_folder_for("/run/user/1000", 1000).value(), "/run/user/1000");
  EXPECT_EQ(runtime_folder_for("/run/user/1000/", 1000).value(), "/run/user/1000");
  EXPECT_EQ(runtime_folder_for(nullptr, 1000).value(), "/tmp/qk_tq-1000");
  EXPECT_EQ(runtime_folder_for("", 42).value(), "/tmp/qk_tq-42");
  const auto relative = runtime_folder_for("run/user", 1000);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().code, std::errc::invalid_argument);
  EXPECT_EQ(relative.error().detail, "XDG_RUNTIME_DIR is not an absolute path: run/user");
}

TEST(runtime_folder, socket_path_is_the_name_in_the_folder) {
  const std::string name = pipe_name("qk_tq").value();
  EXPECT_EQ(socket_path_in("/run/user/1000", "qk_tq").value(), "/run/user/1000/" + name);
  // A folder of 105 characters leaves too little room for the slash and the name, so the path is
  // refused with ENAMETOOLONG.
  const auto too_long = socket_path_in("/tmp/" + std::string(100, 'f'), "qk_tq");
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().code, std::errc::filename_too_long);
  EXPECT_NE(too_long.error().detail.find("is longer than the 107 bytes a Unix socket address holds"),
            std::string::npos);
}

TEST(prepare_runtime_folder, creates_a_missing_folder_closed_to_others) {
  TempFolder parent("plexa-runtime");
  ::chmod(parent.path().c_str(), 0755);
  const std::string folder = (parent / "qk_tq-test").string();
  // The folder is missing, so this call creates it.
  ASSERT_TRUE(prepare_runtime_folder(folder).has_value());
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // Exactly 0700: mkdir's mode without any group or other bit.
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  EXPECT_EQ(status.st_uid, ::geteuid());
  // A second start finds it ready.
  EXPECT_TRUE(prepare_runtime_folder(folder).has_value());
}

TEST(prepare_runtime_folder, refuses_a_folder_others_may_enter_or_that_is_not_a_folder) {
  TempFolder parent("plexa-runtime");
  const std::string open_folder = (parent / "open").string();
  const std::string group_folder = (parent / "group").string();
  const std::string file = (parent / "file").string();
  const std::string link = (parent / "link").string();
  // This parent never exists, so mkdir fails with ENOENT. The other folders are made 0700 and then
  // widened with chmod, since mkdir's mode passes through the umask and chmod's does not.
  const std::string missing_parent = (parent / "none/folder").string();
  ::mkdir(open_folder.c_str(), 0700);
  ::chmod(open_folder.c_str(), 0755);
  ::mkdir(group_folder.c_str(), 0700);
  ::chmod(group_folder.c_str(), 0710);
  {
    FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
  }
  ::symlink(parent.path().c_str(), link.c_str());

  struct Case {
    std::string folder;
    std::errc code;
    std::string detail;
  };
  // Each case fails at a different check, in the order the code runs them: mode, type, link, and
  // creation.
  const Case cases[] = {
      {open_folder, std::errc::operation_not_permitted,
       "the runtime folder " + open_folder + " is open to group or others (mode 0755); it must be 0700"},
      {group_folder, std::errc::operation_not_permitted,
       "the runtime folder " + group_folder + " is open to group or others (mode 0710); it must be 0700"},
      {file, std::errc::not_a_directory, "the runtime folder " + file + " is not a folder"},
      {link, std::errc::operation_not_permitted, "the runtime folder " + link + " is a symbolic link"},
      {missing_parent, std::errc::no_such_file_or_directory,
       "cannot create the runtime folder " + missing_parent + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto prepared = prepare_runtime_folder(c.folder);
    ASSERT_FALSE(prepared.has_value()) << c.folder;
    EXPECT_EQ(prepared.error().code, c.code) << c.folder;
    EXPECT_EQ(prepared.error().detail, c.detail);
  }
}

TEST(prepare_runtime_folder, refuses_a_folder_of_another_user) {
  // Only root can give a folder away with chown.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  TempFolder parent("plexa-runtime");
  const std::string folder = (parent / "foreign").string();
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // Any owner but the test's own uid; mode and type still pass, so only the owner check can refuse
  // it.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  const auto prepared = prepare_runtime_folder(folder);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error().detail, "the runtime folder " + folder + " belongs to uid 65534, not to uid 0");
}

}  // namespace
}  // namespace plexa
