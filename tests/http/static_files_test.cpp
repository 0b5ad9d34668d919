// The site folder's files as served: which are sandboxed and how, the console's framing rule, and
// the remembered resolutions of paths, which must never serve a file the full checks refuse.
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/static_files.h"
#include "http/http_site.h"

namespace kestro::testing {
namespace {

using namespace std::chrono_literals;

TEST(StaticFileHeaders, OnlyPassiveFilesRunOutsideASandboxAndNoneIsSniffed) {
  HttpSite web;
  struct Case {
    const char* name;
    const char* content_type;
    bool sandboxed;
  };
  const Case cases[] = {
      {"UpPic/page.html", "text/html", true},
      {"UpPic/PAGE.HTM", "text/html", true},
      {"UpPic/page.xhtml", "application/octet-stream", true},
      {"UpPic/pic.svg", "image/svg+xml", true},
      {"UpPic/feed.xml", "text/xml", true},
      {"UpPic/data.json", "application/json", true},
      {"UpPic/movie.swf", "application/x-shockwave-flash", true},
      {"UpPic/doc.pdf", "application/pdf", true},
      {"UpPic/noextension", "application/octet-stream", true},
      {"images/style.css", "text/css", false},
      {"images/0.js", "application/javascript", false},
      {"UpPic/a.jpg", "image/jpeg", false},
      {"UpPic/a.PNG", "image/png", false},
      {"images/a.gif", "image/gif", false},
      {"images/f.woff2", "font/woff2", false},
      {"readme.txt", "text/plain", false},
  };
  // Every file gets the same script text, so a difference in the headers can come only from its
  // name. That includes names whose extension is in capitals, such as PAGE.HTM and a.PNG.
  for (const Case& c : cases)
    WriteFile(web.site_folder() / c.name, "<script>parent.document.title='ran'</script>");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = std::string("/") + c.name;
    const Reply get = Fetch(web.port(), "GET", target);
    // Sending back the Last-Modified value just received makes this a conditional request for an
    // unmodified file. The 304 has no new body, yet it must carry the same type and sandbox
    // headers as the 200.
    const Reply unchanged =
        Fetch(web.port(), "GET", target, {{"If-Modified-Since", get.Header("Last-Modified")}});
    const Reply head = Fetch(web.port(), "HEAD", target);
    for (const Reply& reply : {get, unchanged, head}) {
      EXPECT_EQ(reply.Header("Content-Type"), c.content_type);
      EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
      // Exactly "sandbox": no allow-same-origin, no allow-scripts.
      EXPECT_EQ(reply.Header("Content-Security-Policy"), c.sandboxed ? "sandbox" : "");
    }
    EXPECT_EQ(get.status, 200u);
    EXPECT_EQ(unchanged.status, 304u);
  }
}

TEST(ConsoleFraming, TheAdministrationPagesAllowOnlyTheirOwnOriginToFrameThem) {
  HttpSite web;
  struct Case {
    const char* target;
    bool console;
  };
  // The path is matched whatever its case, as /manage/MAIN.asp shows. Being under /Manage is not
  // enough to get the headers: CODE.ASP is there too and must have neither.
  const Case cases[] = {
      {"/Manage/index.asp", true},
      {"/Manage/index.asp?action=login", true},
      {"/Manage/index.asp?action=Frame", true},
      {"/manage/MAIN.asp?action=changgui", true},
      {"/Post.asp", false},
      {"/Manage/CODE.ASP", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Reply r = Fetch(web.port(), "GET", c.target);
    // No session cookie is sent, so a console page may answer with a redirect instead of 200. The
    // framing headers are required on that answer as well.
    EXPECT_LT(r.status, 400u);
    EXPECT_EQ(r.Header("X-Frame-Options"), c.console ? "SAMEORIGIN" : "");
    EXPECT_EQ(r.Header("Content-Security-Policy"), c.console ? "frame-ancestors 'self'" : "");
  }
}

// A folder with a file, links in it and a file outside it; a clock the test moves.
class RememberedPaths : public ::testing::Test {
 protected:
  // The process id and test name keep the folders of tests running side by side apart. The clock
  // lambda reads now_ through this at each call, so moving now_ later takes effect in files_.
  RememberedPaths()
      : top_(std::filesystem::temp_directory_path() /
             ("kestro-static-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        site_(top_ / "site"),
        files_(site_, [this] { return now_; }) {
    std::filesystem::remove_all(top_);
    WriteFile(site_ / "dir" / "page.txt", "first");
    WriteFile(site_ / "other.txt", "other");
    WriteFile(top_ / "outside" / "page.txt", "outside");
    // This file lies inside the site but is one the server must refuse, so a link to it tests the
    // refusal separately from leaving the folder.
    WriteFile(site_ / "secret.db", "secret");
  }
  ~RememberedPaths() override { std::filesystem::remove_all(top_); }

  // What serving `path` gives: the file's text, or "404".
  std::string Serve(std::string_view path) {
    // The text is read through the descriptor that Open returned, not by opening the path again,
    // so it shows the very file that was resolved. A failed read gives an empty string, which
    // cannot be mistaken for "404".
    std::optional<host::StaticFile> f = files_.Open(path);
    if (!f) return "404";
    std::string text(f->size, '\0');
    const ssize_t n = ::pread(f->fd.get(), text.data(), text.size(), 0);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
  }
  // The rename puts a different file under the name in one step, so the path is never missing in
  // between.
  void Replace(const std::filesystem::path& p, const std::string& text) {
    WriteFile(p.string() + ".new", text);
    std::filesystem::rename(p.string() + ".new", p);
  }
  // The clock moves by exactly the limit, so a resolution of precisely that age must already count
  // as due for a new check.
  void Later() { now_ += host::StaticFiles::kRecheckAfter; }

  // The order of these members matters: site_ is built from top_, and files_ from site_ with a
  // clock that reads now_, so files_ has to come last.
  const std::filesystem::path top_, site_;
  std::chrono::steady_clock::time_point now_{};
  host::StaticFiles files_;
};

// Later() is not called here, so each change must be noticed while the remembered resolution is
// still fresh. "again" is as long as "first", so size alone would not reveal that change. A stale
// size of 5 would cut "renamed over" to "renam".
TEST_F(RememberedPaths, AFileRemovedReplacedOrRewrittenIsSeenAtOnce) {
  EXPECT_EQ(Serve("/dir/page.txt"), "first");
  std::filesystem::remove(site_ / "dir" / "page.txt");
  EXPECT_EQ(Serve("/dir/page.txt"), "404");
  WriteFile(site_ / "dir" / "page.txt", "again");
  EXPECT_EQ(Serve("/dir/page.txt"), "again");
  Replace(site_ / "dir" / "page.txt", "renamed over");
  EXPECT_EQ(Serve("/dir//page.txt"), "renamed over");
  WriteFile(site_ / "dir" / "page.txt", "rewritten");
  EXPECT_EQ(Serve("/dir/page.txt"), "rewritten");
}

TEST_F(RememberedPaths, NothingOutsideOrRefusedIsServedEvenWithinTheSecond) {
  EXPECT_EQ(Serve("/dir/page.txt"), "first");
  // The folder on the path becomes a link out of the site.
  std::filesystem::rename(site_ / "dir", top_ / "moved");
  // The outside folder also holds a page.txt, so following the link would give "outside" and not a
  // plain miss. The original file still exists unchanged under "moved", so checking only that file
  // would not reveal the swap.
  std::filesystem::create_directory_symlink(top_ / "outside", site_ / "dir");
  EXPECT_EQ(Serve("/dir/page.txt"), "404");
  // Past the limit the path is resolved afresh, and that must refuse it too.
  Later();
  EXPECT_EQ(Serve("/dir/page.txt"), "404");

  // The file itself becomes a link to a refused one, or out of the site.
  EXPECT_EQ(Serve("/other.txt"), "other");
  std::filesystem::remove(site_ / "other.txt");
  // The requested name still ends in .txt, so the refusal has to come from what the link leads to.
  std::filesystem::create_symlink(site_ / "secret.db", site_ / "other.txt");
  EXPECT_EQ(Serve("/other.txt"), "404");
  std::filesystem::remove(site_ / "other.txt");
  std::filesystem::create_symlink(top_ / "outside" / "page.txt", site_ / "other.txt");
  EXPECT_EQ(Serve("/other.txt"), "404");
}

TEST_F(RememberedPaths, ALinkRepointedIsFollowedAgainWithinASecond) {
  // A link whose target stays inside the site is served, which gives the test a remembered
  // resolution to make stale.
  std::filesystem::create_symlink(site_ / "other.txt", site_ / "link.txt");
  EXPECT_EQ(Serve("/link.txt"), "other");
  std::filesystem::remove(site_ / "link.txt");
  std::filesystem::create_symlink(top_ / "outside" / "page.txt", site_ / "link.txt");
  // Until the resolution is a second old it may still give the file it led to, never the new one.
  EXPECT_NE(Serve("/link.txt"), "outside");
  Later();
  EXPECT_EQ(Serve("/link.txt"), "404");
  // And back inside: served again.
  std::filesystem::remove(site_ / "link.txt");
  std::filesystem::create_symlink(site_ / "dir" / "page.txt", site_ / "link.txt");
  // The clock moves again so that nothing remembered about this name from before can decide the
  // answer.
  Later();
  EXPECT_EQ(Serve("/link.txt"), "first");
}

}  // namespace
}  // namespace kestro::testing
