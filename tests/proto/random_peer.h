// Random values of the libprotobuf peer's messages, filled through
// reflection, and the removal of negative zeros (the one value the peer
// writes and we, by design, do not).
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "random_values.h"

namespace proto_compat {

namespace gp = google::protobuf;

// Declared ahead because fill_peer and fill_peer_field call each other when they recurse into
// submessages.
inline void fill_peer_field(Rng& rng, gp::Message& message, const gp::FieldDescriptor* field);

// Fills a message of any generated type through reflection. All oneofs are settled first, then
// every field outside a oneof is filled.
inline void fill_peer(Rng& rng, gp::Message& message) {
  const gp::Descriptor* descriptor = message.GetDescriptor();
  for (int i = 0; i < descriptor->oneof_decl_count(); ++i) {
    const gp::OneofDescriptor* oneof = descriptor->oneof_decl(i);
    // pick runs from 0 to field_count, and the top value leaves the oneof empty. For example, a
    // oneof with 3 members picks 0 to 3, and a pick of 3 sets nothing.
    const int pick = static_cast<int>(rng() % (oneof->field_count() + 1));
    if (pick < oneof->field_count()) fill_peer_field(rng, message, oneof->field(pick));
  }
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const gp::FieldDescriptor* field = descriptor->field(i);
    // Oneof members are skipped here, so only the member chosen above is ever set.
    if (field->containing_oneof() == nullptr) fill_peer_field(rng, message, field);
  }
}

inline void fill_peer_field(Rng& rng, gp::Message& message, const gp::FieldDescriptor* field) {
  const gp::Reflection* r = message.GetReflection();
  // A repeated field gets 0 to 3 elements. Message elements are filled recursively and every other
  // element is added with AddString.
  if (field->is_repeated()) {
    for (std::size_t n = rng() % 4; n > 0; --n) {
      if (field->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE)
        fill_peer(rng, *r->AddMessage(&message, field));
      else
        r->AddString(&message, field, random_text(rng));
    }
    // Returning here keeps repeated fields out of the scalar switch below.
    return;
  }
  switch (field->cpp_type()) {
    case gp::FieldDescriptor::CPPTYPE_INT32: r->SetInt32(&message, field, random_int32(rng)); break;
    case gp::FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(&message, field, random_uint32(rng)); break;
    case gp::FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(&message, field, random_bits64(rng)); break;
    case gp::FieldDescriptor::CPPTYPE_BOOL: r->SetBool(&message, field, coin(rng)); break;
    case gp::FieldDescriptor::CPPTYPE_FLOAT: r->SetFloat(&message, field, random_floating<float>(rng)); break;
    case gp::FieldDescriptor::CPPTYPE_DOUBLE: r->SetDouble(&message, field, random_floating<double>(rng)); break;
    case gp::FieldDescriptor::CPPTYPE_STRING: r->SetString(&message, field, random_text(rng)); break;
    case gp::FieldDescriptor::CPPTYPE_ENUM:
      // Half the time the value is 0 to 3, the rest of the time any int32, including numbers the
      // enum may not declare.
      r->SetEnumValue(&message, field, coin(rng) ? static_cast<int>(rng() % 4) : random_int32(rng));
      break;
    // Setting any member of a oneof clears the others, so this branch only ever fills the member
    // that fill_peer already picked.
    case gp::FieldDescriptor::CPPTYPE_MESSAGE:
      // Oneof members were chosen already; other messages are present half the time.
      if (field->containing_oneof() != nullptr || coin(rng)) fill_peer(rng, *r->MutableMessage(&message, field));
      break;
    // Any other C++ type, int64 for example, is left at its default.
    default: break;
  }
}

// Turns every negative zero into positive zero.
inline void clear_negative_zeros(gp::Message& message) {
  const gp::Descriptor* descriptor = message.GetDescriptor();
  const gp::Reflection* r = message.GetReflection();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const gp::FieldDescriptor* field = descriptor->field(i);
    // Recurses into every repeated element and into singular submessages that are set. Unset ones
    // are skipped so MutableMessage does not create them and change the serialisation.
    if (field->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE) {
      if (field->is_repeated()) {
        for (int k = 0; k < r->FieldSize(message, field); ++k)
          clear_negative_zeros(*r->MutableRepeatedMessage(&message, field, k));
      } else if (r->HasField(message, field)) {
        clear_negative_zeros(*r->MutableMessage(&message, field));
      }
    } else if (field->cpp_type() == gp::FieldDescriptor::CPPTYPE_FLOAT) {
      // -0.0f == 0.0f is true, so this rewrites both zeros as +0. NaN compares unequal and is left
      // untouched.
      if (r->GetFloat(message, field) == 0.0f) r->SetFloat(&message, field, 0.0f);
    } else if (field->cpp_type() == gp::FieldDescriptor::CPPTYPE_DOUBLE) {
      if (r->GetDouble(message, field) == 0.0) r->SetDouble(&message, field, 0.0);
    }
  }
}

}  // namespace proto_compat
