// The link between a connection and the recordsets opened on it: when the connection closes, the
// link loses its engine and the recordsets stop reading. Internal to the data-access layer.
#pragma once

namespace kestro::ado {

class Engine;

struct SessionLink {
  Engine* engine = nullptr;
};

}  // namespace kestro::ado
