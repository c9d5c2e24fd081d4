// Wire compatibility with libprotobuf's generated code for the same schema
// files: over randomised messages of every type (fixed seeds), the peer reads
// everything we write and writes it back byte for byte, and we read
// everything the peer writes and write it back byte for byte. The one
// documented difference: we never write a negative-zero float.
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "proto/codec.h"

#include "pictory.pb.h"
#include "qk_data.pb.h"
#include "random_message.h"
#include "random_peer.h"
#include "tessary.pb.h"

namespace {

using namespace proto_compat;

// Messages per type for each round-trip test. The merge test uses a quarter of this.
constexpr int iterations = 2000;

// Ties one of our types to the libprotobuf type generated from the same schema message, so each
// typed test can use both.
template <class O, class P>
struct Pair {
  using Ours = O;
  using Peer = P;
};

template <class T>
class wire_compat : public ::testing::Test {};

namespace data = proto::qk::data;
namespace pic = proto::pictory;
namespace tes = proto::tessary;

using AllMessages = ::testing::Types<
    Pair<data::Uuid, ::qk::data::Uuid>, Pair<data::Color, ::qk::data::Color>,
    Pair<data::EffectInt, ::qk::data::EffectInt>, Pair<data::EffectFloat, ::qk::data::EffectFloat>,
    Pair<data::EffectDouble, ::qk::data::EffectDouble>, Pair<data::EffectColor, ::qk::data::EffectColor>,
    Pair<data::EffectDirection, ::qk::data::EffectDirection>, Pair<data::EffectVariable, ::qk::data::EffectVariable>,
    Pair<data::Effect, ::qk::data::Effect>, Pair<data::Transformation, ::qk::data::Transformation>,
    Pair<pic::MediaInfo, ::pictory::MediaInfo>, Pair<pic::Request, ::pictory::Request>,
    Pair<pic::Response, ::pictory::Response>, Pair<pic::Error, ::pictory::Error>,
    Pair<pic::ResponseEnvelope, ::pictory::ResponseEnvelope>, Pair<tes::Header, ::tessary::Header>,
    Pair<tes::ProductInformation, ::tessary::ProductInformation>, Pair<tes::Start, ::tessary::Start>,
    Pair<tes::ChangeShowDirectory, ::tessary::ChangeShowDirectory>,
    Pair<tes::AddMediaReference, ::tessary::AddMediaReference>,
    Pair<tes::DuplicateMediaReference, ::tessary::DuplicateMediaReference>,
    Pair<tes::ApplyTransformation, ::tessary::ApplyTransformation>,
    Pair<tes::RemoveMediaReferences, ::tessary::RemoveMediaReferences>, Pair<tes::Ping, ::tessary::Ping>,
    Pair<tes::RequestEnvelope, ::tessary::RequestEnvelope>, Pair<tes::ClientMessage, ::tessary::ClientMessage>,
    Pair<tes::MediaDetails, ::tessary::MediaDetails>, Pair<tes::Item, ::tessary::Item>,
    Pair<tes::ItemList, ::tessary::ItemList>, Pair<tes::Notification, ::tessary::Notification>,
    Pair<tes::ErrorReply, ::tessary::ErrorReply>, Pair<tes::ResponseBody, ::tessary::ResponseBody>,
    Pair<tes::ReplyEnvelope, ::tessary::ReplyEnvelope>, Pair<tes::ServerMessage, ::tessary::ServerMessage>>;
// Runs every typed test below once for each Pair in AllMessages.
TYPED_TEST_SUITE(wire_compat, AllMessages);

// The peer's API takes bytes as std::string, so our vector is copied into one.
std::string as_string(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A view with no copy, valid only while text is alive and unchanged.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <class T>
Rng seeded() {
  // The seed differs per type through a hash of the type's name. Both typeid names and std::hash
  // are implementation-defined, so the sequences stay fixed within one build but may differ
  // between toolchains.
  return Rng(20240611u ^ std::hash<std::string>{}(typeid(T).name()));
}

// For each message: our size prediction matches the encoding, the peer parses it, the peer
// reserialises the same bytes, and we decode those bytes and re-encode them unchanged.
TYPED_TEST(wire_compat, the_peer_reads_what_we_write_and_writes_the_same_bytes) {
  using Ours = typename TypeParam::Ours;
  using Peer = typename TypeParam::Peer;
  Rng rng = seeded<Ours>();
  for (int i = 0; i < iterations; ++i) {
    const Ours message = random_message<Ours>(rng);
    const std::vector<std::uint8_t> ours = proto::encode(message);
    ASSERT_EQ(ours.size(), proto::encoded_len(message));
    Peer peer;
    ASSERT_TRUE(peer.ParseFromString(as_string(ours))) << i;
    const std::string theirs = peer.SerializeAsString();
    // On failure, the peer's DebugString shows how it read the message.
    ASSERT_EQ(as_string(ours), theirs) << i << "\n" << peer.DebugString();
    const auto back = proto::decode<Ours>(as_bytes(theirs));
    ASSERT_TRUE(back.has_value()) << proto::to_string(back.error());
    ASSERT_EQ(proto::encode(*back), ours) << i;
  }
}

TYPED_TEST(wire_compat, we_read_what_the_peer_writes_and_write_the_same_bytes) {
  using Ours = typename TypeParam::Ours;
  using Peer = typename TypeParam::Peer;
  // Seeding with Peer rather than Ours gives a different stream from the first test, and the Pair
  // seed below gives a third.
  Rng rng = seeded<Peer>();
  for (int i = 0; i < iterations; ++i) {
    Peer peer;
    fill_peer(rng, peer);
    const std::string theirs = peer.SerializeAsString();
    // We decode the peer's original bytes, negative zeros included. Only afterwards is the peer
    // cleared, so the comparison uses a serialisation without negative zeros, matching what we
    // write.
    const auto decoded = proto::decode<Ours>(as_bytes(theirs));
    ASSERT_TRUE(decoded.has_value()) << i << ": " << proto::to_string(decoded.error()) << "\n" << peer.DebugString();
    clear_negative_zeros(peer);
    ASSERT_EQ(as_string(proto::encode(*decoded)), peer.SerializeAsString()) << i << "\n" << peer.DebugString();
  }
}

// Parsing two concatenated encodings merges them in libprotobuf: singular scalars take the last
// value, repeated fields are appended and submessages merge. Our decode must give the same result.
TYPED_TEST(wire_compat, two_messages_in_a_row_merge_as_the_peer_merges_them) {
  using Ours = typename TypeParam::Ours;
  using Peer = typename TypeParam::Peer;
  Rng rng = seeded<Pair<Ours, Peer>>();
  for (int i = 0; i < iterations / 4; ++i) {
    const std::string joined =
        as_string(proto::encode(random_message<Ours>(rng))) + as_string(proto::encode(random_message<Ours>(rng)));
    Peer peer;
    ASSERT_TRUE(peer.ParseFromString(joined));
    const auto decoded = proto::decode<Ours>(as_bytes(joined));
    ASSERT_TRUE(decoded.has_value()) << proto::to_string(decoded.error());
    clear_negative_zeros(peer);
    ASSERT_EQ(as_string(proto::encode(*decoded)), peer.SerializeAsString()) << i << "\n" << peer.DebugString();
  }
}

}  // namespace
