// Our declaration tables must say what the schema files say: for every
// message, the same field numbers, names, kinds, labels and oneofs, and for
// every enumeration the same named values. The schema files are read
// through libprotobuf's descriptors of its generated code.
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>

#include "proto/detail/tables.h"

#include "pictory.pb.h"
#include "qk_data.pb.h"
#include "tessary.pb.h"

namespace {

namespace gp = google::protobuf;
namespace kind = proto::detail::kind;
namespace data = proto::qk::data;
namespace pic = proto::pictory;
namespace tes = proto::tessary;

// Returns null for a name the generated pool does not know, and check_message asserts against
// that.
const gp::Descriptor* descriptor_of(std::string_view full_name) {
  return gp::DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(full_name));
}

// Checks one plain field against the schema: whether it is repeated, that it sits in no real
// oneof, and its type. Enums also compare every named value, and message kinds compare the full
// name of the element's message type.
template <class Kind, class Value>
void check_kind(const gp::FieldDescriptor* f, const std::string& where) {
  using Type = gp::FieldDescriptor;
  // Only the two Repeated kinds are expected to be repeated in the schema.
  const bool repeated = std::is_same_v<Kind, kind::RepeatedMessage> || std::is_same_v<Kind, kind::RepeatedString>;
  EXPECT_EQ(f->is_repeated(), repeated) << where;
  // real_containing_oneof ignores the synthetic oneof that a proto3 optional field gets, so such
  // fields pass as plain fields.
  EXPECT_EQ(f->real_containing_oneof(), nullptr) << where;
  if constexpr (std::is_same_v<Kind, kind::Int32>)
    EXPECT_EQ(f->type(), Type::TYPE_INT32) << where;
  else if constexpr (std::is_same_v<Kind, kind::UInt32>)
    EXPECT_EQ(f->type(), Type::TYPE_UINT32) << where;
  else if constexpr (std::is_same_v<Kind, kind::UInt64>)
    EXPECT_EQ(f->type(), Type::TYPE_UINT64) << where;
  else if constexpr (std::is_same_v<Kind, kind::Bool>)
    EXPECT_EQ(f->type(), Type::TYPE_BOOL) << where;
  else if constexpr (std::is_same_v<Kind, kind::Float>)
    EXPECT_EQ(f->type(), Type::TYPE_FLOAT) << where;
  else if constexpr (std::is_same_v<Kind, kind::Double>)
    EXPECT_EQ(f->type(), Type::TYPE_DOUBLE) << where;
  else if constexpr (std::is_same_v<Kind, kind::String> || std::is_same_v<Kind, kind::RepeatedString>)
    EXPECT_EQ(f->type(), Type::TYPE_STRING) << where;
  else if constexpr (std::is_same_v<Kind, kind::Enum>) {
    // ASSERT here, not EXPECT, because enum_type() is null for a field that is not an enum.
    ASSERT_EQ(f->type(), Type::TYPE_ENUM) << where;
    const gp::EnumDescriptor* e = f->enum_type();
    const auto& names = proto::detail::EnumNames<Value>::values;
    // Together with the count check, each of our values must be found by number in the schema
    // under the same name.
    ASSERT_EQ(static_cast<std::size_t>(e->value_count()), std::size(names)) << where;
    for (const auto& entry : names) {
      const gp::EnumValueDescriptor* v = e->FindValueByNumber(static_cast<int>(entry.value));
      ASSERT_NE(v, nullptr) << where << " " << entry.name;
      EXPECT_EQ(v->name(), entry.name) << where;
    }
  } else if constexpr (std::is_same_v<Kind, kind::StringValue>) {
    ASSERT_EQ(f->type(), Type::TYPE_MESSAGE) << where;
    EXPECT_EQ(f->message_type()->full_name(), "google.protobuf.StringValue") << where;
  } else {
    ASSERT_EQ(f->type(), Type::TYPE_MESSAGE) << where;
    // The expected message name comes from the schema of the type held inside Value (its
    // value_type).
    EXPECT_EQ(f->message_type()->full_name(), proto::detail::Schema<typename Value::value_type>::full_name) << where;
  }
}

// Checks one message against its descriptor and recurses into the message of each oneof member.
// declared gathers every field number our table names, so the totals can be compared with the
// schema at the end.
template <class T>
void check_message() {
  using S = proto::detail::Schema<T>;
  const gp::Descriptor* d = descriptor_of(S::full_name);
  ASSERT_NE(d, nullptr) << S::full_name;
  EXPECT_EQ(d->name(), S::name);
  std::set<int> declared;
  int oneofs = 0;
  proto::detail::for_each_field<T>([&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    if constexpr (proto::detail::is_oneof<F>) {
      ++oneofs;
      // A oneof whose name is a keyword of the debug text's language carries the raw-identifier prefix.
      std::string name(field.name);
      // Strips the prefix, so for example "r#type" is looked up as "type".
      if (name.starts_with("r#")) name = name.substr(2);
      const gp::OneofDescriptor* o = d->FindOneofByName(name);
      ASSERT_NE(o, nullptr) << S::full_name << "." << name;
      int members = 0;
      // std::apply with a fold runs the lambda once per tuple element, since each oneof member has
      // its own type. An ASSERT inside returns only from that member's lambda, so later members
      // are still checked.
      std::apply(
          [&](const auto&... m) {
        (
            [&](const auto& member) {
          using M = std::remove_cvref_t<decltype(member)>;
          ++members;
          declared.insert(M::number);
          const gp::FieldDescriptor* f = d->FindFieldByNumber(M::number);
          const std::string where = std::string(S::full_name) + "." + std::string(member.name);
          ASSERT_NE(f, nullptr) << where;
          EXPECT_EQ(f->name(), member.name) << where;
          EXPECT_EQ(f->containing_oneof(), o) << where;
          // The checks below assume that every oneof member in our tables is a message.
          ASSERT_EQ(f->type(), gp::FieldDescriptor::TYPE_MESSAGE) << where;
          using Alternative =
              std::variant_alternative_t<M::index,
                                         typename std::remove_cvref_t<decltype(std::declval<T&>().*field.member)>>;
          using Value =
              std::remove_cvref_t<decltype(proto::detail::project(member.projection, std::declval<Alternative&>()))>;
          EXPECT_EQ(f->message_type()->full_name(), proto::detail::Schema<Value>::full_name) << where;
          check_message<Value>();
            }(m),
            ...);
          },
          field.members);
      // The member count must equal the schema's, so a oneof member the schema has but we lack is
      // caught.
      EXPECT_EQ(members, o->field_count()) << S::full_name << "." << name;
    } else {
      declared.insert(F::number);
      const gp::FieldDescriptor* f = d->FindFieldByNumber(F::number);
      const std::string where = std::string(S::full_name) + "." + std::string(field.name);
      ASSERT_NE(f, nullptr) << where;
      EXPECT_EQ(f->name(), field.name) << where;
      check_kind<typename F::kind_type, typename F::value_type>(f, where);
    }
  });
  // Every declared number was found in the descriptor, so equal counts mean the schema has no
  // field our table leaves out.
  EXPECT_EQ(static_cast<int>(declared.size()), d->field_count()) << S::full_name;
  // real_oneof_decl_count skips synthetic oneofs, matching the real_containing_oneof check in
  // check_kind.
  EXPECT_EQ(oneofs, d->real_oneof_decl_count()) << S::full_name;
}

template <class... T>
void check_all() {
  (check_message<T>(), ...);
}

TEST(schema_agreement, tables_declare_what_the_schema_files_declare) {
  // Every message type is listed, including StringValueBox, which is checked against the schema
  // name its table gives.
  check_all<data::Uuid, data::Color, data::EffectInt, data::EffectFloat, data::EffectDouble, data::EffectColor,
            data::EffectDirection, data::EffectVariable, data::Effect, data::Transformation, pic::MediaInfo,
            pic::Request, pic::Response, pic::Error, pic::ResponseEnvelope, tes::Header, tes::ProductInformation,
            tes::Start, tes::ChangeShowDirectory, tes::AddMediaReference, tes::DuplicateMediaReference,
            tes::ApplyTransformation, tes::RemoveMediaReferences, tes::Ping, tes::RequestEnvelope, tes::ClientMessage,
            tes::MediaDetails, tes::Item, tes::ItemList, tes::Notification, tes::ErrorReply, tes::ResponseBody,
            tes::ReplyEnvelope, tes::ServerMessage, proto::detail::StringValueBox>();
}

}  // namespace
