// The public posting page "\Post.asp".
#pragma once

#include "common/page.h"

namespace kestro {

class Post : public Page {
 public:
  explicit Post(asp::ObjectContext& context);
  void AspClassInit() override;

  Variant strUrl, strFile, i, StrAction, actions, action, Bid, Sid;
};

}  // namespace kestro
