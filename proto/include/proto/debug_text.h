// The debug text form of the rendering messages and of the child's Request,
// as log lines of both programs print it, e.g.
//   Request { input: "a.mp4", output: "b.jpg", transformation: None }
// Pure functions, callable from any thread.
#pragma once

#include <string>

#include "proto/pictory.h"
#include "proto/qk_data.h"

namespace proto::qk::data {

std::string debug_text(const Transformation& value);
std::string debug_text(const Effect& value);
std::string debug_text(const EffectVariable& value);
std::string debug_text(const Uuid& value);
std::string debug_text(const EffectInt& value);
std::string debug_text(const EffectFloat& value);
std::string debug_text(const EffectDouble& value);
std::string debug_text(const EffectColor& value);
std::string debug_text(const EffectDirection& value);
std::string debug_text(const Color& value);

}  // namespace proto::qk::data

namespace proto::pictory {

// The debug text of a Request, printed by the service's generator client and
// by the child for each request it reads.
std::string format_request_debug(const Request& request);

}  // namespace proto::pictory
