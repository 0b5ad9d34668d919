// The session keys that more than the page which writes them depend on.
//
// The sign-in page writes them and the console reads them; the host's session store ranks sessions
// by them, so that a signed-in administrator is never dropped to make room and a sign-in under way
// goes before a mere visit. A key spelt differently in one place would silently end both, so the
// pages, the host and the tests all name them from here.
#pragma once

#include <string_view>

namespace kestro {

// The signed-in administrator's user name; absent or empty while nobody is signed in.
inline constexpr std::string_view kSignedInKey = "adminuser";
// The code the code image drew, which the sign-in check compares once and clears.
inline constexpr std::string_view kSignInCodeKey = "GetCode";

}  // namespace kestro
