// The HTML encoding of a script value, which the console and the public page give every text from
// the database, the session or the request on its way into their HTML.
#pragma once

#include <string>

#include "platform/text.h"
#include "platform/variant.h"

namespace kestro {

// A value's text made safe for element text and attribute values (Null writes nothing).
inline std::string Html(const Variant& value) {
  return HtmlEncode(TextOf(value));
}

}  // namespace kestro
