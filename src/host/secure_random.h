// Random bytes from the kernel's secure source, for session ids and sign-in codes.
#pragma once

#include <cstddef>

namespace kestro::host {

// Fills `out` with `n` bytes from getrandom(); raises std::runtime_error if the kernel refuses.
void FillSecureRandom(void* out, size_t n);

}  // namespace kestro::host
