// A helper process for the cross-process database tests.
//
//   db_crash_child add <database folder>
//       Adds references one after the other, each on a media path of its own, and
//       prints each reference's uuid on its own line once its batch is
//       written. Runs until killed.
//   db_crash_child hold <database folder>
//       Opens the database, prints "ready" and keeps it open until its
//       standard input ends.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "tessary/db/gateway.h"
#include "tessary/db/handlers.h"

namespace {

int add_forever(tessary::db::Database& database) {
  for (;;) {
    // A path of its own for every reference, also across restarts, so that
    // each addition writes a whole group: asset, snapshot and reference.
    const auto uuid = tessary::db::models::Uuid::random_v4();
    const std::string path = "/media/clip-" + tessary::db::models::to_string(uuid) + ".mp4";
    const auto added = tessary::db::handle(database, tessary::db::AddReference{path, uuid});
    if (!added) {
      std::cerr << tessary::db::to_string(added.error()) << '\n';
      return 1;
    }
    std::cout << tessary::db::models::to_string(uuid) << std::endl;
  }
}

int hold(tessary::db::Gateway&) {
  std::cout << "ready" << std::endl;
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: db_crash_child add|hold <database folder>\n";
    return 2;
  }
  auto gateway = tessary::db::open_database(argv[2]);
  if (!gateway) {
    std::cerr << tessary::db::to_string(gateway.error()) << '\n';
    return 1;
  }
  const std::string_view mode = argv[1];
  if (mode != "add") return hold(*gateway);
  tessary::db::Database database(std::move(*gateway));
  return add_forever(database);
}
