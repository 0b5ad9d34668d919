// The page object: one per request, carrying the page variables, the request context, the error
// trap, the page prelude and the common function library that every page class shares.
//
// The host creates the page object with its PageContext (the constructor attaches the request
// context), calls AspClassInit once, and destroys it (its destructor detaches the context and gives
// the connection back to the pool).
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/page_context.h"
#include "common/settings.h"
#include "platform/ado/ado.h"
#include "platform/asp.h"
#include "platform/variant.h"

namespace kestro {

enum class PreludeFailure;  // common/fault_notices.h

class Page {
 public:
  // `page_path` names the page in error-log lines ("\Manage\main.asp").
  Page(const PageContext& context, std::string page_path);
  virtual ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // The request's entry; always returns normally.
  virtual void AspClassInit() = 0;

  // ---- Common page variables ----
  Variant Content;
  std::shared_ptr<ado::Recordset> Rs;
  Variant strSql;
  Variant Suser, Spass, Stitle;
  Variant Zelvo_DbName, YourServer, YourUid, YourPassword;
  Variant Connstr;
  std::shared_ptr<ado::Connection> Conn;
  Variant StrParth;
  Variant keywords, Webtitle, BadWords, Url, pagenum, tel, pinglun, qq, email, worktime, beian,
      Alltypes;
  Variant types;

  // ---- Common function library (common/library.cpp) ----
  // Parameters the procedure writes back are taken by reference; the others by value.
  Variant InSql(const Variant& Pandrel_Str);
  [[noreturn]] void Alert(const Variant& Url, const Variant& Mess);
  void ChkBadWords2(const Variant& strMess);
  Variant ChkBadWord(Variant& fString);
  Variant noHTML(Variant& Pandrel_Str);
  Variant BoldWord(Variant& strContent, const Variant& word);
  bool isemail(const Variant& strng);
  Variant FormatMyDate(const Variant& myDate, Variant& Template);
  Variant UrlUncode(const Variant& encodestr);
  Variant ReadText(const Variant& mPath, const Variant& fName, Variant& fPath);

  const std::string& page_path() const { return page_path_; }
  const PageContext& page_context() const { return context_; }

 protected:
  // ---- Request context ----
  void OpenAspContext();
  void CloseAspContext();
  // Each raises 424 (object required) when the host gave no such object.
  asp::Request& Request();
  asp::Response& Response();
  asp::Server& Server();
  asp::Session& Session();
  const Settings& settings() const { return context_.settings; }
  // A new recordset for the request ("Adodb.Recordset").
  std::shared_ptr<ado::Recordset> CreateRecordset();

  // Output helpers: Write writes as it is (pieces one after another), WriteLine adds CR LF,
  // WriteLines writes each text with CR LF after it. Pieces written straight into the response
  // spare a page the text it would otherwise join first.
  void Write(std::string_view text) { Response().Write(text); }
  void Write(std::initializer_list<std::string_view> pieces);
  void WriteLine(std::string_view text);
  void WriteLines(std::initializer_list<std::string_view> lines);

  // ---- Error trap ----
  // Runs `body` as procedure `procedure`: a page stop passes on; any other error is logged as
  // "<page path>, <procedure>: <description>" and the procedure returns normally.
  template <class F>
  void Trap(std::string_view procedure, F&& body);
  // Runs one step of the stretch of AspClassInit that passes failing steps over: a page stop passes
  // on, any other error is dropped without a log line.
  template <class F>
  void PassOver(F&& step);
  // A test in that stretch: a test that fails counts as true, so the steps it guards run.
  template <class F>
  bool TestPassOver(F&& test);
  void LogError(std::string_view text);
  void LogTrapped(std::string_view procedure, const std::exception& e);

  // Ends the page after its last output (Response.End, then the page stop).
  [[noreturn]] void EndPage();
  // Redirects and ends the page.
  [[noreturn]] void RedirectPage(std::string_view url);

  // ---- Page prelude (common/prelude.cpp) ----
  // Steps up to and including the creation of the connection object; these run under the trap of
  // AspClassInit.
  void PreludeSettings();
  // The rest: open the connection, the district list, the configuration row. Passes failing steps
  // over; ends the page with its failure texts when the connection or the row is missing.
  void PreludeConfiguration();
  // Ends the page with a prelude failure text: status 503, the host's notice of `message`, then
  // the text and the page stop.
  [[noreturn]] void EndWithFailure(PreludeFailure kind, const std::string& message,
                                   const std::string& text);

  // Runs the whole entry under the page stop: the stop ends it quietly, as the host expects.
  template <class F>
  void RunEntry(F&& entry);

  // The counter the public page's library functions share (its page variable `i`); null elsewhere.
  Variant* library_counter_ = nullptr;

 private:
  PageContext context_;
  std::string page_path_;
  asp::Request* request_ = nullptr;
  asp::Response* response_ = nullptr;
  asp::Server* server_ = nullptr;
  asp::Session* session_ = nullptr;
};

// Each text followed by CR LF, joined: a block of page text. A block that never changes is best
// joined once and kept, so that a page writes it in one piece.
std::string Lines(std::initializer_list<std::string_view> lines);

// The district list of the site's city, set by the prelude.
inline constexpr std::string_view kDistrictList =
    "海淀区|石景山区|丰台区|宣武区|崇文区|房山区|东城区|西城区|朝阳区|昌平区|通州区|密云区|怀柔区|"
    "大兴区|顺义区|延庆县|平谷区|门头沟区";

// ---- Template members ----

template <class F>
void Page::Trap(std::string_view procedure, F&& body) {
  try {
    body();
  } catch (const PageStop&) {
    throw;
  } catch (const std::exception& e) {
    LogTrapped(procedure, e);
  }
}

template <class F>
void Page::PassOver(F&& step) {
  try {
    step();
  } catch (const PageStop&) {
    throw;
  } catch (const std::exception&) {
  }
}

template <class F>
bool Page::TestPassOver(F&& test) {
  try {
    return test();
  } catch (const PageStop&) {
    throw;
  } catch (const std::exception&) {
    return true;
  }
}

template <class F>
void Page::RunEntry(F&& entry) {
  try {
    entry();
  } catch (const PageStop&) {
    // The page ended itself: what it wrote is its response.
  } catch (const std::exception& e) {
    LogTrapped("AspClassInit", e);
  }
}

}  // namespace kestro
