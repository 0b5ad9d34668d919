// What a page object is made with: the object context of its request, and the site's settings and
// error log, which live as long as the host; where a host has them, its failure notices and the
// administrator password hash it reads again when the settings file changes, the trusted-browser
// cookies' signer and the client the request came from.
//
// The request objects belong to the platform layer, which knows nothing of the pages; the settings
// and the log belong to the pages' own layer, so the host hands them over here, beside the objects,
// rather than through them.
#pragma once

#include "platform/asp.h"

namespace kestro {

class AdminPasswordHash;
class ErrorLog;
class FaultNotices;
class PasswordChecks;
class TrustedBrowsers;
struct Settings;

struct PageContext {
  asp::ObjectContext& objects;
  const Settings& settings;
  ErrorLog& log;
  // Bounds the password verifications of the sign-in; none: each runs at once.
  PasswordChecks* password_checks = nullptr;
  // Where the prelude's failure notices go; none: they are not written.
  FaultNotices* notices = nullptr;
  // The administrator password hash read again when the settings file changes; none: the
  // settings' own.
  AdminPasswordHash* admin_password = nullptr;
  // Signs and checks the trusted-browser cookies of the sign-in; none: no browser is trusted.
  const TrustedBrowsers* trusted_browsers = nullptr;
  // The requesting client (an IPv4 address or an IPv6 /64), whose sign-in attempts share one
  // budget of verifications.
  std::string_view client = {};
};

}  // namespace kestro
