// The administrators' console "\Manage\main.asp": the dispatcher and its 51 operations.
#pragma once

#include "common/admin_page.h"

namespace kestro {

class main : public AdminPage {
 public:
  explicit main(asp::ObjectContext& context);
  void AspClassInit() override;

  // The body stream of a picture upload (kept by the upload parser) and the operation key.
  std::shared_ptr<Object> Data_Zelvo;
  Variant action;
};

}  // namespace kestro
