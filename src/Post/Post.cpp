// The public posting page's entry.
#include "Post/Post.h"

namespace kestro {

Post::Post(asp::ObjectContext& context) : Page(context, "\\Post.asp") {
  library_counter_ = &i;
}

void Post::AspClassInit() {
  RunEntry([&] {
    bool ready = false;
    Trap("AspClassInit", [&] {
      WriteLine(
          "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
          "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">");
      WriteLine("<html xmlns=\"http://www.w3.org/1999/xhtml\">");
      PreludeSettings();
      ready = true;
    });
    if (!ready) return;
    PreludeConfiguration();
  });
}

}  // namespace kestro
