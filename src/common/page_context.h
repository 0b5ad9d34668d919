// What a page object is made with: the object context of its request, and the site's settings and
// error log, which live as long as the host.
//
// The request objects belong to the platform layer, which knows nothing of the pages; the settings
// and the log belong to the pages' own layer, so the host hands them over here, beside the objects,
// rather than through them.
#pragma once

#include "platform/asp.h"

namespace kestro {

class ErrorLog;
class PasswordChecks;
struct Settings;

struct PageContext {
  asp::ObjectContext& objects;
  const Settings& settings;
  ErrorLog& log;
  // Bounds the password verifications of the sign-in; none: each runs at once.
  PasswordChecks* password_checks = nullptr;
};

}  // namespace kestro
