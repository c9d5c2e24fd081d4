#pragma once
// Shared by the workspace tests: a show directory in a temporary folder, a
// real actor system on a hand-stepped io_context with the generator started
// on a real child, and a stand-in connection that keeps every item it is
// notified of. Nothing here sleeps: the io_context is stepped until a
// condition holds, with a deadline that turns a hang into a failure.

#include <gtest/gtest.h>

#include "testing/io_stepping.h"
#include "testing/media.h"
#include "testing/sample_records.h"
#include "testing/temp_folder.h"
#include "testing/write_file.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessary/generator/actor.h"
#include "tessary/workspace/factory.h"

namespace tessary::workspace::testing {

namespace fs = std::filesystem;

using tessary::testing::make_jpeg;
using tessary::testing::TempFolder;
using tessary::testing::write_file;

// The workspace tests' uuids: `last` in the last byte, 0x10 in the first.
inline db::models::Uuid uuid(std::uint8_t last) { return db::testing::uuid_of(last, 0x10); }

// The generator's test child appends every request it reads to this file
// (it inherits the setting); a test derives from it before the Harness, so
// that the setting is made before the child starts.
struct ChildRequestLog {
  ChildRequestLog() { ::setenv("GENERATOR_TEST_LOG", path.c_str(), 1); }
  ~ChildRequestLog() { ::unsetenv("GENERATOR_TEST_LOG"); }
  // The inputs of the requests read so far, in order.
  std::vector<std::string> inputs() const {
    std::ifstream in(path);
    std::vector<std::string> seen;
    for (std::string line; std::getline(in, line);) seen.push_back(line.substr(line.find(' ') + 1));
    return seen;
  }
  std::size_t count(std::string_view input) const { return std::ranges::count(inputs(), input); }

  TempFolder folder;
  fs::path path = folder.path() / "requests.log";
};

// The generator's test child writes a few bytes to each output it answers
// with metadata, as the renderer writes its JPEG; derive from it before the
// Harness, as from ChildRequestLog.
struct ChildWritesOutput {
  ChildWritesOutput() { ::setenv("GENERATOR_TEST_WRITE_OUTPUT", "1", 1); }
  ~ChildWritesOutput() { ::unsetenv("GENERATOR_TEST_WRITE_OUTPUT"); }
  ChildWritesOutput(const ChildWritesOutput&) = delete;
  ChildWritesOutput& operator=(const ChildWritesOutput&) = delete;
};

// Stands in for a connection: keeps every item it is notified of.
struct FakeConnection : actor::Actor<FakeConnection> {
  std::vector<proto::tessary::Item>* received;
  void handle(registry::ItemNotification notification, actor::Context<FakeConnection>&) {
    received->push_back(std::move(notification.item));
  }
};

class Harness : public ::testing::Test {
 protected:
  // `executable`: the real renderer, or the generator's misbehaving test child.
  explicit Harness(const std::string& executable) {
    fs::create_directories(show_ / "Media" / "Assets");
    generator::configure_generator(system_, executable);
  }
  ~Harness() override {
    connection_.reset();
    settle();
  }

  void settle() { actor::testing::settle(io_); }

  bool run_until(const std::function<bool()>& done) {
    return actor::testing::run_until(io_, done, std::chrono::seconds(20));
  }

  // Runs `work` on the io_context to its end.
  template <class T>
  T await(asio::awaitable<T> work) {
    std::optional<T> result;
    asio::co_spawn(io_, std::move(work), [&](std::exception_ptr error, T value) {
      if (error) std::rethrow_exception(error);
      result.emplace(std::move(value));
    });
    if (!run_until([&] { return result.has_value(); })) {
      ADD_FAILURE() << "no reply in time";
      std::abort();
    }
    return std::move(*result);
  }

  OpenWorkspace::Result open(fs::path path, bool keep_alive = false) {
    auto factory = system_.service<WorkspaceFactory>();
    OpenWorkspace message{std::move(path), keep_alive};
    auto reply = await(factory.send(std::move(message)));
    if (!reply) {
      ADD_FAILURE() << "factory unreachable";
      std::abort();
    }
    return std::move(*reply);
  }

  // Opens the show directory and subscribes the stand-in connection.
  actor::Address<Workspace> open_subscribed() {
    auto workspace = open(show_);
    if (!workspace) {
      ADD_FAILURE() << to_string(workspace.error());
      std::abort();
    }
    subscribe(*workspace);
    return std::move(*workspace);
  }

  void subscribe(const actor::Address<Workspace>& workspace) {
    if (!connection_) {
      FakeConnection fake;
      fake.received = &received_;
      connection_ = actor::start(system_, std::move(fake), 16);
    }
    Subscription message{Subscribe{connection_->recipient<registry::ItemNotification>()}};
    EXPECT_TRUE(await(workspace.send(std::move(message))));
  }

  WorkspaceRequest::Result request(const actor::Address<Workspace>& workspace, WorkspaceRequest message) {
    auto reply = await(workspace.send(std::move(message)));
    if (!reply) return std::unexpected(WorkspaceError{WorkspaceError::ActorCommunication{reply.error()}});
    return std::move(*reply);
  }

  WorkspaceRequest::Result add(const actor::Address<Workspace>& workspace, fs::path url, db::models::Uuid id) {
    return request(workspace, WorkspaceRequest{AddReference{std::move(url), id}});
  }

  std::vector<proto::tessary::Item> list(const actor::Address<Workspace>& workspace) {
    auto reply = await(workspace.send(ListItems{}));
    EXPECT_TRUE(reply && *reply && std::holds_alternative<std::vector<proto::tessary::Item>>(**reply));
    if (!reply || !*reply) return {};
    return std::get<std::vector<proto::tessary::Item>>(std::move(**reply));
  }

  bool received_at_least(std::size_t count) {
    return run_until([&] { return received_.size() >= count; });
  }

  fs::path thumbnail(const db::models::Uuid& asset) const {
    return show_ / "Thumbnails" / (db::models::to_string(asset) + "-00000000-0000-0000-0000-000000000000.jpg");
  }

  TempFolder folder_{"workspace-test"};
  fs::path show_ = folder_.path() / "show";
  fs::path assets_ = show_ / "Media" / "Assets";
  asio::io_context io_;
  actor::System system_{io_};
  std::vector<proto::tessary::Item> received_;
  std::optional<actor::Address<FakeConnection>> connection_;
};

inline bool is_pending(const proto::tessary::Item& item) {
  return std::holds_alternative<proto::tessary::Item::Pending>(item.state);
}
inline std::optional<std::int32_t> error_code(const proto::tessary::Item& item) {
  if (auto* code = std::get_if<proto::tessary::Item::ErrorCode>(&item.state)) return code->value;
  return std::nullopt;
}
inline const proto::tessary::MediaDetails* media(const proto::tessary::Item& item) {
  return std::get_if<proto::tessary::MediaDetails>(&item.state);
}

}  // namespace tessary::workspace::testing
