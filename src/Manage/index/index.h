// The administrators' sign-in page "\Manage\index.asp": the sign-in form, the credential check,
// the sign-out, the console frame and the welcome page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/admin_page.h"

namespace kestro {

class index : public AdminPage {
 public:
  explicit index(const PageContext& context);
  void AspClassInit() override;

  Variant StrAction;

  // The operations, named as their query values.
  void main();
  void Frame();
  void Logout();
  void login();
  void check();

 private:
  void WritePageHead();
  void Dispatch();
  void WritePageTail();
  void WriteMenu();
  // Sends anyone but the configured administrator to the sign-out; ends the page then.
  void RequireAdministrator();
  // A refused attempt: back to the form with the attempts made and left.
  [[noreturn]] void RefuseAttempt(std::string_view opening, int64_t attempts);
  // Turned away unverified (too many verifications under way, or the budget spent): 503 and back
  // to the form.
  [[noreturn]] void RefuseWhileBusy();
  // Verifies `password` against the administrator password hash within the host's bounds, and
  // gives a browser that passes its trusted-browser cookie; nullopt when turned away unverified.
  std::optional<bool> VerifyAdministratorPassword(const std::string& password);
};

}  // namespace kestro
