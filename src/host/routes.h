// The routes the host answers besides the site folder's files: what each one is, who it is for,
// and where its requests run.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/page_context.h"

namespace kestro {
class Page;
}

namespace kestro::host {

// What answers a route: a page object, or the host's sign-in code image.
enum class RouteKind { page, code_image };

// Who a route is for. An administration page refuses requests that are not the console's own
// navigation (403).
enum class Audience { public_site, administration };

// Which group of workers runs the route's requests that do not run on the I/O thread. The
// administration pages and the code image have workers of their own, so that a flood of sign-in
// attempts or a slow console list never holds up the public page.
enum class Workers { public_pool, admin_pool };

// Which requests may run on the I/O thread that read them (on the embedded database only, and only
// while their session is free): none, every GET and HEAD, or a GET or HEAD of the sign-in form.
enum class QuickRequests { none, reads, sign_in_form_reads };

// Which requests to a page may send a body larger than Options::small_body_limit.
enum class LargeBodies { never, signed_in, always };

struct PageRoute {
  std::string path;        // matched without regard to ASCII case
  std::string script_dir;  // the page's virtual folder: "/Manage" or "/"
  RouteKind kind = RouteKind::page;
  Audience audience = Audience::public_site;
  bool sign_in_form = false;  // a cross-site look at the sign-in form itself is still served
  Workers workers = Workers::public_pool;
  QuickRequests quick = QuickRequests::reads;
  // `signed_in`: only a signed-in administrator's session may send a large body.
  LargeBodies large_bodies = LargeBodies::never;
  // Makes the page object; empty for the code image.
  std::function<std::unique_ptr<Page>(const PageContext&)> make;
};

// The site's routes: /Manage/index.asp, /Manage/main.asp, /Post.asp and the code image
// /Manage/CODE.ASP.
std::vector<PageRoute> SitePages();

}  // namespace kestro::host
