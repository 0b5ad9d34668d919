// The site's route table.
#include "host/routes.h"

#include "Manage/index/index.h"
#include "Manage/main/main.h"
#include "Post/Post.h"

namespace kestro::host {

namespace {

using MakePage = std::function<std::unique_ptr<Page>(const PageContext&)>;

template <class P>
MakePage Maker() {
  return [](const PageContext& c) -> std::unique_ptr<Page> { return std::make_unique<P>(c); };
}

PageRoute Route(std::string path, std::string script_dir, MakePage make) {
  PageRoute r;
  r.path = std::move(path);
  r.script_dir = std::move(script_dir);
  r.make = std::move(make);
  return r;
}

}  // namespace

std::vector<PageRoute> SitePages() {
  std::vector<PageRoute> routes;

  PageRoute sign_in = Route("/Manage/index.asp", "/Manage", Maker<index>());
  sign_in.audience = Audience::administration;
  sign_in.sign_in_form = true;
  sign_in.workers = Workers::admin_pool;
  sign_in.quick = QuickRequests::sign_in_form_reads;
  routes.push_back(std::move(sign_in));

  PageRoute console = Route("/Manage/main.asp", "/Manage", Maker<main>());
  console.audience = Audience::administration;
  console.workers = Workers::admin_pool;
  console.quick = QuickRequests::none;
  // The console's uploads (slideshow pictures, the banner) are its only large bodies.
  console.large_bodies = LargeBodies::signed_in;
  routes.push_back(std::move(console));

  routes.push_back(Route("/Post.asp", "/", Maker<Post>()));

  // Shown inside the sign-in form as an image, so it is not refused across sites; it runs with the
  // sign-in attempts it serves.
  PageRoute code_image = Route("/Manage/CODE.ASP", "/Manage", {});
  code_image.kind = RouteKind::code_image;
  code_image.workers = Workers::admin_pool;
  routes.push_back(std::move(code_image));
  return routes;
}

}  // namespace kestro::host
