// Fuzz target: UrlUncode on any text, on the public page whose counter `i` it shares.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Post/Post.h"
#include "fuzz_host.h"
#include "platform/text.h"

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzing::Services services;
  fuzzing::Request r(services, {});
  Post page(r.context);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Variant decoded = page.UrlUncode(Variant(text));
  // Decoded text or Empty after a trapped error; never longer than its input in characters, and
  // the walk stops at most two places past the end.
  if (!decoded.IsEmpty() && !decoded.IsString()) abort();
  const size_t length = Utf16Length(text);
  if (decoded.IsString() && Utf16Length(decoded.str()) > length) abort();
  const int32_t i = CLng(page.i);
  if (i < 0 || static_cast<size_t>(i) > length + 2) abort();
  if (!r.scope.response.body().empty()) abort();
  return 0;
}
