// A mark shared by the one who asks for a rendering and the generator that
// serves it, carried by `Generate`. The asker keeps it to learn whether the
// child has begun (a request still queued needs no second one behind it) and
// to withdraw a request it no longer wants; the generator marks it when it
// takes the request and drops a withdrawn one without asking the child.
//
// Main thread only (the generator and its askers all live there), hence the
// plain flags.
#pragma once

namespace tessary::generator {

struct RenderTicket {
  // Set by the generator when it takes the request for its child.
  bool started = false;
  // Set by the asker; only meaningful while `started` is false.
  bool withdrawn = false;
};

}  // namespace tessary::generator
