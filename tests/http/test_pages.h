// A test-only page the HTTP tests add to the host's routes ("/test/echo.asp"): it echoes what the
// request context gave it and touches the session, so the tests can see the host's side alone.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "common/page.h"
#include "host/server.h"

namespace kestro::testing {

class EchoPage : public Page {
 public:
  explicit EchoPage(const PageContext& context) : Page(context, "\\test\\echo.asp") {}

  void AspClassInit() override {
    asp::Request& req = Request();
    const std::string op = CStr(req.QueryString("op"));
    if (op == "form") {
      // Form values are read only now, as a page asks for them.
      Write("form=" + CStr(req.Form("v")) + ";query=" + CStr(req.QueryString("q")) +
            ";raw=" + req.RawQueryString() + ";script=" + CStr(req.ServerVariables("SCRIPT_NAME")) +
            ";bytes=" + std::to_string(req.TotalBytes()));
    } else if (op == "redirect") {
      Response().Redirect(CStr(req.QueryString("to")));
    } else if (op == "set") {
      Session().Set("k", req.QueryString("v"));
      Write("stored");
    } else if (op == "get") {
      Write("k=" + CStr(Session().Get("k")));
    } else if (op == "timeout") {
      Session().SetTimeout(CInt(req.QueryString("m")));
      Session().Set("k", Variant("kept"));
    } else if (op == "count") {
      // A read-modify-write with a pause in the middle: lost updates show if two requests of one
      // session ever overlap.
      const int n = Session().Get("n").IsEmpty() ? 0 : CInt(Session().Get("n"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Session().Set("n", Variant(n + 1));
      Write(std::to_string(n + 1));
    } else if (op == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(CInt(req.QueryString("ms"))));
      Write("slept");
    } else if (op == "status") {
      Response().status = CInt(req.QueryString("code"));
      Write("status set");
    } else if (op == "throw") {
      throw std::runtime_error("a fault that escaped the page");
    }
  }
};

inline host::PageRoute EchoRoute() {
  host::PageRoute r;
  r.path = "/test/echo.asp";
  r.script_dir = "/test";
  r.large_bodies = host::LargeBodies::always;
  r.make = [](const PageContext& c) -> std::unique_ptr<Page> {
    return std::make_unique<EchoPage>(c);
  };
  return r;
}

// The host's options with the echo page added.
inline void AddEchoPage(Settings&, host::Options& options) {
  options.extra_routes.push_back(EchoRoute());
}

}  // namespace kestro::testing
