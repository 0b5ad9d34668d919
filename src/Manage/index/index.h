// The administrators' sign-in page "\Manage\index.asp": the sign-in form, the credential check,
// the sign-out, the console frame and the welcome page.
#pragma once

#include "common/admin_page.h"

namespace kestro {

class index : public AdminPage {
 public:
  explicit index(asp::ObjectContext& context);
  void AspClassInit() override;

  Variant StrAction;

  void main();
  void Frame();
  void Logout();
  void login();
  void check();
};

}  // namespace kestro
