// The console's entry.
#include "Manage/main/main.h"

namespace kestro {

main::main(asp::ObjectContext& context) : AdminPage(context, "\\Manage\\main.asp") {}

void main::AspClassInit() {
  RunEntry([&] {
    bool ready = false;
    Trap("AspClassInit", [&] {
      Write("\r\n");
      Server().SetScriptTimeout(5000);
      Write("\r\n");
      PreludeSettings();
      ready = true;
    });
    if (!ready) return;
    PreludeConfiguration();
  });
}

}  // namespace kestro
