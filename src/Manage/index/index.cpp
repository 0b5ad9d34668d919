// The sign-in page's entry.
#include "Manage/index/index.h"

namespace kestro {

index::index(asp::ObjectContext& context) : AdminPage(context, "\\Manage\\index.asp") {}

void index::AspClassInit() {
  RunEntry([&] {
    bool ready = false;
    Trap("AspClassInit", [&] {
      PreludeSettings();
      ready = true;
    });
    if (!ready) return;
    PreludeConfiguration();
  });
}

void index::main() {}
void index::Frame() {}
void index::Logout() {}
void index::login() {}
void index::check() {}

}  // namespace kestro
