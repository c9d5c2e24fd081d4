// The main of the tests that mount: the mount namespace is entered before any
// thread exists, so that every thread of the process (RocksDB's included) and
// every service the tests start see the mounts they make.
#include <gtest/gtest.h>

#include "small_disk.h"

namespace {

class MountNamespace : public ::testing::Environment {
 public:
  void SetUp() override { tessary::testing::enter_mount_namespace(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new MountNamespace);
  return RUN_ALL_TESTS();
}
