// A second independent peer, python3-protobuf, run as a child process:
// messages it builds through its own API encode as ours do, and it reads
// and writes back byte for byte what we write for every top-level message.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "proto/codec.h"
#include "hex.h"

#include "random_message.h"
#include "testing/temp_folder.h"

namespace {

namespace fs = std::filesystem;
namespace data = proto::qk::data;
namespace pic = proto::pictory;
namespace tes = proto::tessary;

// Fixture that gives each test its own temporary folder and runs the Python peer on files placed
// there; the script and generated-code paths come from the PYTHON_PEER_SCRIPT and
// PYTHON_PEER_GENERATED macros.
class python_peer : public ::testing::Test {
 protected:
  // Runs the peer through the shell and fails on any nonzero status, showing the whole command.
  // The ASSERT returns only from run, so the calling test goes on and then fails on whatever files
  // are missing or short.
  void run(const std::string& arguments) {
    const std::string command =
        std::string("/usr/bin/python3 ") + PYTHON_PEER_SCRIPT + " " + PYTHON_PEER_GENERATED + " " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  tessary::testing::TempFolder folder_{"proto-python-peer"};
  // Must stay declared after folder_, since members are built in declaration order and path()
  // needs a constructed folder.
  const fs::path dir_ = folder_.path();
};

// Gives the compact lowercase form the peer writes: spaces are dropped and letters lowered, so a
// to_hex result such as "0A FF" becomes "0aff".
std::string lower_hex(const std::vector<std::uint8_t>& bytes) {
  std::string hex = proto::testing::to_hex(bytes);
  std::erase(hex, ' ');
  // The cast to unsigned char is needed because std::tolower is undefined for negative char
  // values.
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

TEST_F(python_peer, messages_it_builds_encode_as_ours) {
  // The peer writes one line per message it built: a name, a space, then the hex of its encoding.
  run("examples " + (dir_ / "examples.txt").string());
  std::map<std::string, std::string> theirs;
  std::ifstream in(dir_ / "examples.txt");
  // The >> read takes the name, and getline takes the rest of the line with its leading space,
  // which substr(1) drops. A message that encodes to no bytes leaves an empty rest of line, which
  // is kept as an empty string.
  for (std::string name, hex; in >> name;) {
    std::getline(in, hex);
    theirs[name] = hex.empty() ? hex : hex.substr(1);
  }

  pic::Request request{"in.mp4", "out.jpg",
                       data::Transformation{.position = -1.0f,
                                            .width = 480,
                                            .height = 270,
                                            .alpha_type = data::AlphaMode::Straight,
                                            .use_default_native_rotation = true}};
  request.transformation->effects.push_back(data::Effect{.uuid = data::Uuid{}, .enabled = true});
  request.transformation->effects[0].variables.push_back(
      {"tint", "", data::EffectColor{data::Color{1.0f, 0.5f, 0.0f, 0.0f}, std::nullopt}});

  const tes::Item media_item{
      "u", tes::MediaDetails{
               pic::MediaInfo{
                   .url = "C:\\Shows\\a.mp4", .width = 1920, .rotation = -90, .content_type = pic::ContentType::Video},
               std::string{}}};
  // Keys must match the peer's example names, and each value must encode the same message the peer
  // builds under that name.
  const std::map<std::string, std::vector<std::uint8_t>> ours = {
      {"ping_request", proto::encode(tes::ClientMessage{tes::RequestEnvelope{tes::Header{"7"}, tes::Ping{5}}})},
      {"ping_reply", tes::encode_server_message(tes::ServerMessage{
                         tes::ReplyEnvelope{tes::Header{"7"}, tes::ResponseBody{tes::ResponseBody::Ping{5}}}})},
      {"pending_notification", tes::encode_server_message(tes::ServerMessage{tes::Notification{
                                   tes::Item{"0f8fad5b-d9cb-469f-a165-70867728950e", tes::Item::Pending{}}}})},
      {"error_reply", tes::encode_server_message(tes::ServerMessage{
                          tes::ReplyEnvelope{tes::Header{}, tes::ErrorReply{500, "Not implemented"}}})},
      {"empty_start_reply", tes::encode_server_message(tes::ServerMessage{
                                tes::ReplyEnvelope{tes::Header{"s"}, tes::ResponseBody{tes::ResponseBody::Start{}}}})},
      {"media_notification", tes::encode_server_message(tes::ServerMessage{tes::Notification{media_item}})},
      {"effect_request", pic::encode_pictory_request(request)},
      {"child_error", pic::encode_pictory_response(pic::ResponseEnvelope{pic::Error{}})},
  };
  // Equal sizes catch an example that exists on only one side before the hex values are compared.
  ASSERT_EQ(theirs.size(), ours.size());
  for (const auto& [name, bytes] : ours) EXPECT_EQ(lower_hex(bytes), theirs[name]) << name;
}

TEST_F(python_peer, reads_and_writes_back_what_we_write) {
  // A fixed seed makes the 2000 messages the same on every run of one build.
  proto_compat::Rng rng(77);
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> sent;
  // Each round adds one message of each top-level type, and the tag 0 to 3 tells the peer which
  // type to parse the bytes as.
  for (int i = 0; i < 500; ++i) {
    sent.emplace_back(0, proto::encode(proto_compat::random_message<tes::ClientMessage>(rng)));
    sent.emplace_back(1, proto::encode(proto_compat::random_message<tes::ServerMessage>(rng)));
    sent.emplace_back(2, proto::encode(proto_compat::random_message<pic::Request>(rng)));
    sent.emplace_back(3, proto::encode(proto_compat::random_message<pic::ResponseEnvelope>(rng)));
  }
  {
    // The enclosing block closes the stream, so the file is flushed before the peer reads it.
    std::ofstream out(dir_ / "in.bin", std::ios::binary);
    for (const auto& [type, bytes] : sent) {
      // Each record is one type byte, a four-byte length in host byte order, then the encoded
      // bytes. The peer's reader and writer must use the same layout.
      const auto length = static_cast<std::uint32_t>(bytes.size());
      out.put(static_cast<char>(type));
      out.write(reinterpret_cast<const char*>(&length), 4);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  run("roundtrip " + (dir_ / "in.bin").string() + " " + (dir_ / "out.bin").string());
  std::ifstream in(dir_ / "out.bin", std::ios::binary);
  // Records come back in the order they were sent, one for each record sent.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const int type = in.get();
    std::uint32_t length = 0;
    in.read(reinterpret_cast<char*>(&length), 4);
    std::vector<std::uint8_t> back(length);
    in.read(reinterpret_cast<char*>(back.data()), length);
    // Checking good() after both reads catches a short or missing output file before any
    // comparison is made.
    ASSERT_TRUE(in.good()) << i;
    // A type byte that differs from the one sent is reported as a message the peer refused.
    ASSERT_EQ(type, sent[i].first) << i << " refused by the peer";
    ASSERT_EQ(back, sent[i].second) << i;
  }
}

}  // namespace
