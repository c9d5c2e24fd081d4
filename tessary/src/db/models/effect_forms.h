#pragma once
// JSON forms of the rendering descriptions inside a stored transformation:
// `Effect`, its `Uuid` message, `EffectVariable` with its tagged "type", the
// five variable kinds and `Color`. Internal to the records.

#include "proto/qk_data.h"

#include "json_reader.h"
#include "json_writer.h"

namespace tessary::db::models::forms {

bool read_effect(JsonReader& reader, proto::qk::data::Effect& effect);
void write_effect(JsonWriter& writer, const proto::qk::data::Effect& effect);

}  // namespace tessary::db::models::forms
