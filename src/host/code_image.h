// The sign-in code image: a random 4-digit code drawn as a small noisy PNG.
//
// The digits wobble in place, each in its own dark colour, over a speckled background crossed by
// random lines, so the picture is not text a program can simply read off.
#pragma once

#include <string>

namespace kestro::host {

inline constexpr int kCodeImageWidth = 64;
inline constexpr int kCodeImageHeight = 24;

// Four random digits from the kernel's secure source.
std::string RandomCode();
// The PNG bytes of `code` (digits only; anything else is drawn as a blank).
std::string DrawCodeImage(const std::string& code);

}  // namespace kestro::host
