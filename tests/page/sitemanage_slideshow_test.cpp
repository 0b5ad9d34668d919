// The console's home-page banner and its two slideshows: the banner's round trip through the
// editor's hidden field; a slideshow upload writing its pictures and its script byte for byte,
// refused whole when it is not of the form's shape, and bringing its links to the movie as typed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/console_fixture.h"
#include "support/immutable_file.h"
#include "support/multipart.h"
#include "support/small_disk.h"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;
using script::AlertBack;
using script::AlertGo;

// The frame every console response opens with.
const std::string& kHead = kConsoleHead;

// Reads in binary mode, so line ends and NUL bytes come through unchanged. A file that cannot be
// opened gives an empty string, so a missing file shows up as a failed comparison and not as an
// exception.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- Banner ----

class BannerTest : public ConsoleFixture {
 protected:
  std::string Banner() { return TextOf(site.Scalar("Select hengfu From config Where id=1")); }
};

TEST_F(BannerTest, PartsAreJoinedStoredAsPostedAndComeBackEncodedInTheHiddenField) {
  // The banner is posted in several fields of one name, and they are joined with nothing in
  // between. The first part ends in a comma and a space, so an added separator would show as a
  // doubled one.
  const PageResult saved = Run("action=savehengfu", Fields{{"hengfu", "<p class=\"a\">It's, "},
                                                           {"hengfu", "中文\r\n"},
                                                           {"hengfu", " & <b>more</b>"}});
  EXPECT_EQ(saved.body, kHead + AlertGo("?action=hengguanggao", "信息已经修改成功."));
  // Unlike the settings and member forms, the banner keeps its apostrophe: it is markup and is
  // stored exactly as posted.
  const std::string banner = "<p class=\"a\">It's, 中文\r\n & <b>more</b>";
  EXPECT_EQ(Banner(), banner);

  const PageResult editor = Run("action=hengguanggao");
  // This attribute stands in double quotes, so the apostrophe may stay as it is while the double
  // quotes are encoded. The line break becomes character references, so that it survives the trip
  // through the hidden field.
  EXPECT_TRUE(
      Contains(editor.body,
               "<input name=\"hengfu\" type=\"hidden\" id=\"hengfu\" value=\"&lt;p "
               "class=&quot;a&quot;&gt;It's, 中文&#13;&#10; &amp; &lt;b&gt;more&lt;/b&gt;\">"
               "\r\n"));
  EXPECT_TRUE(
      Contains(editor.body,
               "<iframe id=\"eWebEditor1\" src=\"eweb/ewebeditor.asp?id=hengfu&style=standard2\""));
  EXPECT_TRUE(
      Contains(editor.body, "<form name='form1' method='post' action='?action=savehengfu'>"));
  EXPECT_TRUE(Contains(editor.body, "注意宽度不要超过776,同时居中显示."));
  // The table's last end carries no line break; the dispatcher's follows.
  EXPECT_EQ(editor.body.substr(editor.body.size() - 10), "</table>\r\n");
  EXPECT_EQ(editor.log, "");
}

TEST_F(BannerTest, OnlyTheEmptyTextIsRefused) {
  site.Exec("Update config set hengfu='old' Where id=1");
  // Covers a request without a form and one whose two parts are both empty, so that their joined
  // text is empty as well.
  for (const std::optional<Fields>& form :
       {std::optional<Fields>(), std::optional<Fields>(Fields{{"hengfu", ""}, {"hengfu", ""}})}) {
    const PageResult r = Run("action=savehengfu", form);
    // This refusal goes through AlertGo with a history address as its target, not through
    // AlertBack as in the other saves.
    EXPECT_EQ(r.body, kHead + AlertGo("javascript:history.back(1)", "请正确横幅广告内容."));
  }
  EXPECT_EQ(Banner(), "old");
  // Three spaces are not the empty text: nothing is trimmed before the check, and they are stored
  // as they are.
  Run("action=savehengfu", Fields{{"hengfu", "   "}});
  EXPECT_EQ(Banner(), "   ");
}

TEST_F(BannerTest, ABannerNeverSavedShowsAnEmptyField) {
  // NULL differs from the empty string and must still give an empty value attribute, with nothing
  // logged.
  site.Exec("Update config set hengfu=NULL Where id=1");
  const PageResult r = Run("action=hengguanggao");
  EXPECT_TRUE(Contains(r.body, "id=\"hengfu\" value=\"\">\r\n"));
  EXPECT_EQ(r.log, "");
}

// ---- Slideshows ----

const std::string& kBoundary = kMultipartBoundary;

// The script the writers publish, put together from its fixed lines.
std::string ExpectedScript(bool forum, const std::string& links, const std::string& pics,
                           const std::string& texts) {
  // Home and forum scripts differ only in the picture size and in the path to the movie. The three
  // lists are pasted in as given, so a caller must pass them in the form the script file carries.
  const std::vector<std::string> lines = {
      forum ? "var focus_width=350" : "var focus_width=224",
      forum ? "var focus_height=255" : "var focus_height=160",
      "var text_height=0",
      forum ? "var swf_path='../images/';" : "var swf_path='images/';",
      "var swf_height=focus_height+text_height",
      "",
      "var links='" + links + "';",
      "var pics='" + pics + "';",
      "var texts='" + texts + "';",
      "",
      R"(document.write('<object classid="clsid:d27cdb6e-ae6d-11cf-96b8-444553540000" codebase="http://download.macromedia.com/pub/shockwave/cabs/flash/swflash.cab#version=6,0,0,0" width="'+ focus_width +'" height="'+ swf_height +'">');)",
      R"(document.write('<param name="allowScriptAccess" value="sameDomain"><param name="movie" value="'+swf_path+'pixviewer.swf"><param name="quality" value="high"><param name="bgcolor" value="#ffffff">');)",
      R"(document.write('<param name="menu" value="false"><param name=wmode value="opaque">');)",
      R"(document.write('<param name="FlashVars" value="pics='+pics+'&links='+links+'&texts='+texts+'&borderwidth='+focus_width+'&borderheight='+focus_height+'&textheight='+text_height+'">');)",
      R"(document.write('<embed src="'+swf_path+'pixviewer.swf" wmode="opaque" FlashVars="pics='+pics+'&links='+links+'&texts='+texts+'&borderwidth='+focus_width+'&borderheight='+focus_height+'&textheight='+text_height+'" menu="false" bgcolor="#ffffff" quality="high" width="'+ focus_width +'" height="'+ focus_height +'" allowScriptAccess="sameDomain" type="application/x-shockwave-flash" pluginspage="http://www.macromedia.com/go/getflashplayer" />');)",
      "document.write('</object>');",
      "",
  };
  // Each entry ends in CR LF, the last empty one included, so the script finishes with a blank
  // line.
  std::string out;
  for (const std::string& line : lines)
    out += line + "\r\n";
  // The literals here are UTF-8 while the published script is CP936, so the text is converted
  // before the bytes are compared.
  return EncodeCp936(out);
}

class SlideshowTest : public ConsoleFixture {
 protected:
  // Builds a well-formed body from its parts. Tests that need a body of their own, such as an
  // empty one, call UploadBody directly.
  PageResult Upload(const std::string& action, const std::vector<Part>& parts) {
    return UploadBody(action, MultipartBody(parts));
  }
  // Sends the body as it is, under a content type naming the boundary that MultipartBody uses; the
  // two must agree or no part would be found. The action travels in the query string, outside the
  // multipart body.
  PageResult UploadBody(const std::string& action, std::string body) {
    asp::RequestData data;
    data.method = "POST";
    data.query = "action=" + action;
    data.content_type = "multipart/form-data; boundary=" + kBoundary;
    data.body = std::move(body);
    return site.RunRequest<main>(std::move(data), session);
  }
  fs::path Site() const { return site.root() / "site"; }
  // The names in a folder, sorted.
  static std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    // A directory is listed in no particular order, hence the sort below. Hidden files are
    // included, so a leftover temporary file would also fail a comparison of the pictures.
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> Pictures() const { return Names(Site() / "UpPic"); }
  // The temporary stream is closed at the end of the statement, so the whole text is in the file
  // before the next request runs.
  void Publish(const std::string& text) {
    std::ofstream(Site() / "images" / "0.js", std::ios::binary) << text;
  }
};

// Stands for a script published earlier. It is not a real script, so any write by an upload that
// should have been refused is easy to see.
const std::string kPublished = "published";
const std::string kSuccess = kHead + AlertGo("?action=changgui", "恭喜，幻灯片已经重新设置成功！");
// A failure the writer's trap logged: nothing but the dispatcher's line break is written.
const std::string kFailed = kHead + "\r\n";

// Makes writes past `bytes` fail in this process while it lives, as a full disk does: the file-size
// limit is lowered and SIGXFSZ ignored, so a write past it fails with EFBIG instead of ending the
// process.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit is lowered, so there is no moment at which a long write
  // could end the process.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved_;
    // Only the soft limit is lowered. The hard one stays, which lets the destructor raise the
    // limit again without special rights.
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  // Undoes the constructor in reverse: the limit is back before the signal gets its old handler.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, handler_);
  }
  // A copy would restore the limit a second time, perhaps while another object still relies on the
  // lowered one.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t handler_ = SIG_DFL;
};

// Content with line breaks, dashes and a NUL byte is copied untouched.
const std::string kJpegA = std::string("\xFF\xD8\xFF\xE0\r\n--not a boundary\r\n\0a", 26);
// Ends in a line break, directly before the one that belongs to the multipart delimiter. A parser
// that strips more than the delimiter's own would shorten the picture.
const std::string kJpegB = "\xFF\xD8 picture b \r\n";

// Shows the naming scheme: the pictures are renamed by their position in the form, not by the
// names the client sent, and the script lists them in that same order.
TEST_F(SlideshowTest, HomeUploadSavesPicturesAndWritesTheScriptByteForByte) {
  const PageResult r = Upload("dohdp", {{"upcount", "2", {}},
                                        {"file1", kJpegA, "a.jpg"},
                                        {"url1", "/", {}},
                                        {"file2", kJpegB, "b.jpg"},
                                        {"url2", "/", {}}});
  EXPECT_EQ(r.body, kSuccess);
  EXPECT_EQ(r.log, "");
  EXPECT_EQ(Pictures(), (std::vector<std::string>{"Index_01.jpg", "Index_02.jpg"}));
  EXPECT_EQ(ReadFile(Site() / "UpPic" / "Index_01.jpg"), kJpegA);
  EXPECT_EQ(ReadFile(Site() / "UpPic" / "Index_02.jpg"), kJpegB);
  // The texts hold one space for each picture, joined by bars, so two pictures give a space, a bar
  // and a space.
  EXPECT_EQ(ReadFile(Site() / "images" / "0.js"),
            ExpectedScript(false, "/|/", "./UpPic/Index_01.jpg|./UpPic/Index_02.jpg", " | "));
  // The two slideshows publish to separate folders, and the home upload must leave the forum's
  // alone.
  EXPECT_FALSE(fs::exists(Site() / "bbs" / "images" / "0.js"));
}

TEST_F(SlideshowTest, ForumUploadNamesPicturesByNumberWhateverTheClientCalledThem) {
  // Only the extension survives from the client's name, in its own letter case. A full Windows
  // path such as the second one is reduced to .png, and the picture becomes Bbs_02.png.
  const PageResult r = Upload("bbsdohdp", {{"upcount", "3", {}},
                                           {"file1", kJpegA, "A.JPG"},
                                           {"url1", "./", {}},
                                           {"file2", kJpegB, "C:\\pics\\c.png"},
                                           {"url2", "http://例子.example/a/b.html", {}},
                                           {"file3", kJpegB, "x.Gif"},
                                           {"url3", "./", {}}});
  EXPECT_EQ(r.body, kSuccess);
  EXPECT_EQ(Pictures(), (std::vector<std::string>{"Bbs_01.JPG", "Bbs_02.png", "Bbs_03.Gif"}));
  // Links of plain characters are written as posted.
  EXPECT_EQ(ReadFile(Site() / "bbs" / "images" / "0.js"),
            ExpectedScript(true, "./|http://例子.example/a/b.html|./",
                           "../UpPic/Bbs_01.JPG|../UpPic/Bbs_02.png|../UpPic/Bbs_03.Gif", " | | "));
  // The reverse of the check in the home test: a forum upload writes no home script.
  EXPECT_FALSE(fs::exists(Site() / "images" / "0.js"));
}

// The published script run as a browser runs it, in node with a stand-in for document.write;
// gives what it wrote (UTF-8). The script file is CP936; node is handed a UTF-8 copy.
std::string RunScriptInNode(const fs::path& script, const fs::path& work) {
  const fs::path copy = work / "script.js", driver = work / "driver.js";
  // Both files are written through temporary streams, which close at the end of their statements.
  // This matters because another process reads them right after.
  std::ofstream(copy, std::ios::binary) << DecodeCp936(ReadFile(script));
  // The driver runs the script in a fresh context whose document has only a write function.
  // Everything written is gathered and printed once at the end, so the script may use no other
  // browser object.
  std::ofstream(driver, std::ios::binary)
      << "const fs = require('fs');\n"
         "let html = '';\n"
         "require('vm').runInNewContext(fs.readFileSync(process.argv[2], 'utf8'),\n"
         "  { document: { write: (s) => { html += s; } } });\n"
         "process.stdout.write(html);\n";
  // The paths stand in single quotes for the shell, so they may contain spaces but no single
  // quote.
  const std::string command = "node '" + driver.string() + "' '" + copy.string() + "'";
  std::string out;
  // If the process cannot be started the result stays empty, and the caller asserts that it is
  // not.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    // Appends by length, so the output may hold any byte. The loop ends on the first read that
    // gives nothing.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
      out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The movie's parameters as it reads them from an attribute value: pairs split on "&", each value
// URL-decoded and split on "|".
std::vector<std::pair<std::string, std::vector<std::string>>> MovieParameters(
    const std::string& value) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const std::string& pair : Split(value, "&")) {
    // Splits at the first equals sign only, so any later one stays in the value.
    const size_t eq = pair.find('=');
    // The value is decoded before it is split on the bar, so an encoded bar would separate entries
    // too. For example, borderwidth=224 becomes the name borderwidth with the single entry 224.
    out.emplace_back(pair.substr(0, eq), Split(PercentDecode(pair.substr(eq + 1)), "|"));
  }
  return out;
}

TEST_F(SlideshowTest, LinksReachTheMovieAsTypedThroughBothOfItsElements) {
  // Any result but zero from the shell means that node was not found. The test is then skipped and
  // not failed, since it cannot tell anything without it.
  if (std::system("command -v node > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "node is not installed: the published script is run in node to read back "
                    "what it hands the movie";
  // The links hold characters that mean something at one of the layers they pass: the script's
  // string literal, the HTML attribute, the pair splitting and the URL decoding. "%41" must not
  // arrive as A, nor "a+b" as "a b". None contains a bar, since that separates the entries.
  const std::vector<std::string> links = {"/",
                                          "./",
                                          "/show.asp?action=view&id=5",
                                          "say \"hi\"",
                                          "\"><img src=x onerror=alert(1)>",
                                          "it's",
                                          "<b>",
                                          "C:\\x\\y",
                                          "%41",
                                          "a+b=c#d",
                                          "a\r\nb",
                                          "/房产/出租.asp?q=三室 两厅"};
  std::vector<Part> parts = {{"upcount", std::to_string(links.size()), {}}};
  std::vector<std::string> pics;
  // Counts from 1 because the form numbers its fields from 1, so link i stands at index i - 1.
  for (size_t i = 1; i <= links.size(); ++i) {
    parts.push_back({"file" + std::to_string(i), kJpegB, "a.jpg"});
    parts.push_back({"url" + std::to_string(i), links[i - 1], {}});
    // The name puts a 0 before the number and does not pad to two digits: the tenth picture is
    // Index_010.jpg, not Index_10.jpg.
    pics.push_back("./UpPic/Index_0" + std::to_string(i) + ".jpg");
  }
  // Later steps read the script this upload publishes, so there is no point in going on without
  // it.
  ASSERT_EQ(Upload("dohdp", parts).body, kSuccess);
  // The working files go to the root above the site folder, so they do not mix with what the site
  // serves.
  const std::string html = RunScriptInNode(Site() / "images" / "0.js", site.root());
  ASSERT_FALSE(html.empty());

  // The value ends at the first double quote, as an HTML parser reads it; the element goes on as
  // the script wrote it.
  struct Attribute {
    std::string lead, tail;
  };
  // The movie's parameters are written twice, once in a param element and once as an attribute of
  // the embed element. Each is found by the text before its value and checked by the text that
  // must follow.
  for (const Attribute& at : {Attribute{"<param name=\"FlashVars\" value=\"", "\">"},
                              Attribute{" FlashVars=\"", "\" menu=\"false\""}}) {
    const size_t from = html.find(at.lead);
    ASSERT_NE(from, std::string::npos) << html;
    const size_t start = from + at.lead.size(), end = html.find('"', start);
    // This is the check against breaking out: if a link put a raw double quote into the value, the
    // attribute would end there and the text after it would not be the script's own.
    EXPECT_EQ(html.compare(end, at.tail.size(), at.tail), 0) << html.substr(end);
    const auto params = MovieParameters(html.substr(start, end - start));
    using Param = std::pair<std::string, std::vector<std::string>>;
    // Order matters, since the parameters are compared by position. The sizes are those of the
    // home slideshow, 224 by 160 with a text height of 0.
    const std::vector<Param> expected = {{"pics", pics},
                                         {"links", links},
                                         {"texts", std::vector<std::string>(links.size(), " ")},
                                         {"borderwidth", {"224"}},
                                         {"borderheight", {"160"}},
                                         {"textheight", {"0"}}};
    // Asserted and not merely expected, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(params.size(), expected.size()) << at.lead;
    for (size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(params[k].first, expected[k].first);
      EXPECT_EQ(params[k].second, expected[k].second) << expected[k].first;
    }
  }
  // One of the links carries an img tag. Finding no such tag anywhere in the output shows that it
  // stayed inside the values.
  EXPECT_EQ(html.find("<img"), std::string::npos);
}

TEST_F(SlideshowTest, AnUploadNotOfTheFormsShapeIsRefusedBeforeAnythingIsSaved) {
  // Gives the refusals something to preserve; the end of the test checks that these bytes are
  // still there.
  Publish(kPublished);
  const std::string bad_count = "图片数目不对，请设置1到20个图片";
  const std::string bad_files = "上传的图片文件数与设置的图片数目不符，请重新设置";
  auto bad_type = [](int k) {
    return "第" + std::to_string(k) + "个图片的格式不对，只能是jpg、jpeg、gif或png图片";
  };
  // Valid parts to combine, so that each case below shows only what is wrong with it.
  const Part one{"upcount", "1", {}}, two{"upcount", "2", {}};
  const Part a{"file1", kJpegA, "a.jpg"}, b{"file2", kJpegB, "b.jpg"};
  const Part url1{"url1", "/", {}}, url2{"url2", "/", {}};
  struct Case {
    std::vector<Part> parts;
    std::string refusal;
  };
  // The counts 0 and 21 sit just outside the accepted 1 to 20, and 2.5 comes with two complete
  // pictures, so only its fraction is refused. An empty name and an empty content both count as no
  // file chosen. The names photo.2008.jpg and ../../x.gif get the type's refusal although they end
  // in an accepted extension.
  const Case cases[] = {
      {{{"upcount", "0", {}}, a, url1}, bad_count},
      {{{"upcount", "21", {}}, a, url1}, bad_count},
      {{{"upcount", "-1", {}}, a, url1}, bad_count},
      {{{"upcount", "2.5", {}}, a, url1, b, url2}, bad_count},
      {{two, a, url1, url2}, bad_files},
      {{one, a, url1, b}, bad_files},
      // A good first picture is not saved when the second is missing or of another type.
      {{two, a, url1, {"file2", "", ""}, url2}, "请为第2个图片选择文件"},
      {{two, a, url1, {"file2", "", "b.jpg"}, url2}, "请为第2个图片选择文件"},
      {{two, a, url1, {"file2", kJpegB, "photo.2008.jpg"}, url2}, bad_type(2)},
      {{two, a, url1, {"file2", kJpegB, "../../x.gif"}, url2}, bad_type(2)},
      {{two, {"file1", kJpegA, "..\\..\\evil.asp"}, url1, b, url2}, bad_type(1)},
      // Two neighbouring checks failing at once: the earlier speaks.
      {{one, {"file1", kJpegA, "a.txt"}, url1, b}, bad_files},
      {{two, {"file1", kJpegA, "a.txt"}, url1, {"file2", "", ""}, url2}, bad_type(1)},
  };
  for (const Case& c : cases) {
    const PageResult r = Upload("dohdp", c.parts);
    EXPECT_EQ(r.body, kHead + AlertBack(c.refusal)) << c.parts[0].value;
    EXPECT_EQ(r.log, "");
  }
  // Several cases have a good first picture, so an empty folder shows that all the pictures are
  // checked before the first is saved.
  EXPECT_TRUE(Pictures().empty());
  EXPECT_EQ(ReadFile(Site() / "images" / "0.js"), kPublished);
  // Two levels above the picture folder is the root above the site, which is where these names
  // would lead if they were used as paths.
  EXPECT_FALSE(fs::exists(site.root() / "evil.asp"));
  EXPECT_FALSE(fs::exists(site.root() / "x.gif"));
}

// What a publish that could not save picture `k` answers.
std::string SaveRefusal(int k) {
  return kHead +
         AlertBack("第" + std::to_string(k) + "个图片保存失败，请检查网站目录的写入权限和磁盘空间");
}

// Every file and folder under `root` that a visitor can be served (no dot file), with its bytes.
std::map<std::string, std::string> Served(const fs::path& root) {
  std::map<std::string, std::string> files;
  // Walks by hand, not with a range loop, because skipping a folder's content needs the iterator
  // itself.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path().filename().string().front() == '.') {
      // Without this the walk would go on into a hidden folder and list its files, whose own names
      // need not start with a dot.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // Keys are paths relative to the root. A folder gets a fixed text in place of its bytes, so an
    // empty folder that vanishes or appears is noticed as well.
    files[fs::relative(it->path(), root).string()] =
        it->is_directory() ? "(folder)" : ReadFile(it->path());
  }
  return files;
}

// The hidden files a publish may have left in the slideshow's folders.
std::vector<std::string> HiddenLeftovers(const fs::path& site) {
  std::vector<std::string> names;
  for (const char* folder : {"UpPic", "images", "bbs/images"}) {
    // With an error code a missing folder yields an empty listing and no exception. Some of the
    // faults below remove such a folder on purpose.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(site / folder, ec))
      if (entry.path().filename().string().front() == '.') names.push_back(entry.path().string());
  }
  return names;
}

// Builds an upload of the right shape for any number of pictures: the count always agrees with the
// files, and the names and links are valid. What fails in the tests using it is then the saving
// and not the checks.
std::vector<Part> PictureUpload(const std::vector<std::string>& pictures) {
  std::vector<Part> parts = {{"upcount", std::to_string(pictures.size()), {}}};
  for (size_t i = 1; i <= pictures.size(); ++i) {
    parts.push_back({"file" + std::to_string(i), pictures[i - 1], "p.jpg"});
    parts.push_back({"url" + std::to_string(i), "/", {}});
  }
  return parts;
}

TEST_F(SlideshowTest, AFailedPublishLeavesThePublishedSlideshowAsItWasAndSaysWhichPicture) {
  const fs::path pics = Site() / "UpPic", images = Site() / "images";
  // Three pictures replace a published set of two, so a half-done publish would show both as
  // changed bytes and as an extra file.
  const std::vector<Part> small = PictureUpload({kJpegB, kJpegA, kJpegB});
  // Only the middle picture is large: its 4000 bytes exceed the limit of 3000 set for this case,
  // while the first one fits. The failure thus comes after one picture has already been written.
  const std::vector<Part> large_second = PictureUpload({kJpegB, std::string(4000, 'b'), kJpegB});
  const std::string save_failed = "\\Post.asp, SaveAs: Write to file failed.";
  const std::string writer_failed = "\\Manage\\main.asp, dohdp: ";
  using Locks = std::vector<std::unique_ptr<ImmutableFile>>;
  // Makes `path` immutable for the case; false when the flag cannot be set here.
  auto lock = [](Locks& locks, const fs::path& path) {
    // Each lock is held by pointer, so it stays where it is while the vector grows. The caller's
    // vector decides how long the locks live.
    locks.push_back(std::make_unique<ImmutableFile>(path));
    return locks.back()->set();
  };
  // One way for a publish to fail, with what the visitor and the log must then say. The upload is
  // held by reference, so it must be one of the lists declared above, which outlive the table.
  struct Fault {
    const char* what;
    std::function<bool(Locks&)> cause;  // false: it cannot be caused here
    const std::vector<Part>& upload;
    std::optional<rlim_t> file_size_limit;
    std::string answer, logged;
    bool leaves_hidden_files = false;
  };
  // A failure at a picture is answered with that picture's number, one at the script with the bare
  // frame. The limit of 1024 bytes lets every small picture through but not the script, whose
  // fixed lines alone are longer than that.
  const Fault faults[] = {
      {"the disk fills while picture 2 is written", [](Locks&) { return true; }, large_second, 3000,
       SaveRefusal(2), save_failed},
      {"the disk fills while the script is written", [](Locks&) { return true; }, small, 1024,
       kFailed, writer_failed + "Device I/O error"},
      {"the pictures' folder is gone",
       [&](Locks&) { return fs::remove_all(pics) > 0; },
       small,
       {},
       SaveRefusal(1),
       save_failed},
      {"the pictures' folder cannot be written",
       [&](Locks& l) { return lock(l, pics); },
       small,
       {},
       SaveRefusal(1),
       save_failed},
      {"published picture 2 cannot be replaced",
       [&](Locks& l) { return lock(l, pics / "Index_02.jpg"); },
       small,
       {},
       SaveRefusal(2),
       writer_failed + (pics / "Index_02.jpg").string() +
           " cannot be put in place: Operation not permitted"},
      {"the script's folder cannot be written",
       [&](Locks& l) { return lock(l, images); },
       small,
       {},
       kFailed,
       writer_failed + "Permission denied"},
      {"the published script cannot be replaced",
       [&](Locks& l) { return lock(l, images / "0.js"); },
       small,
       {},
       kFailed,
       writer_failed + "Permission denied"},
      // New files may be made there but none renamed or removed: the pictures, already moved,
      // are put back; the two hidden files stay, never served.
      {"the script's folder lets no file go",
       [&](Locks&) {
         // Gives true only if the append-only flag could be set. Otherwise the case is skipped
         // below, since without the flag the publish would succeed.
         return std::system(("chattr +a '" + images.string() + "' 2>/dev/null").c_str()) == 0;
       },
       small,
       {},
       kFailed,
       writer_failed + "Permission denied",
       true},
      {"a folder stands in the script's place",
       [&](Locks&) {
         // The folder put in place of the script is itself not empty, so it can neither be
         // overwritten by a file nor removed as an empty folder.
         fs::remove(images / "0.js");
         return fs::create_directories(images / "0.js" / "inside");
       },
       small,
       {},
       kFailed,
       writer_failed + "Permission denied"},
      {"the script's folder is gone",
       [&](Locks&) { return fs::remove_all(images) > 0; },
       small,
       {},
       kFailed,
       writer_failed + "Path not found"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    // An earlier case may have left the append-only flag on the folder, which would keep
    // remove_all below from emptying it. On the first round this does nothing.
    std::system(("chattr -a '" + images.string() + "' 2>/dev/null").c_str());
    for (const fs::path& folder : {pics, images}) {
      // Each case starts from newly made folders, because the one before may have removed them or
      // put something else inside.
      fs::remove_all(folder);
      fs::create_directories(folder);
    }
    // Publishes the slideshow that must survive the fault. It has to come before the fault is
    // caused, or it would fail itself.
    ASSERT_EQ(Upload("dohdp", PictureUpload({kJpegA, kJpegB})).body, kSuccess);
    // Declared inside the loop, so the locks of one case are gone before the next one clears the
    // folders.
    Locks locks;
    if (!f.cause(locks)) {
      std::cout << "[  SKIPPED ] " << f.what << ": the immutable attribute cannot be set here\n";
      // Leaves out only this case; the faults that need no special rights still run.
      continue;
    }
    // Taken after the fault was caused, so a folder or file that the fault itself removed does not
    // count as a change made by the publish.
    const std::map<std::string, std::string> published = Served(Site());
    PageResult r;
    {
      // The lowered limit covers the upload alone. It ends with this block, before the results are
      // compared and any output of the test itself is written.
      std::optional<FileSizeLimit> full;
      if (f.file_size_limit) full.emplace(*f.file_size_limit);
      r = Upload("dohdp", f.upload);
    }
    EXPECT_EQ(r.body, f.answer);
    // Exactly one message is expected, so a failure must not be logged a second time on its way
    // up.
    EXPECT_EQ(LogMessages(r.log), std::vector<std::string>{f.logged});
    EXPECT_EQ(Served(Site()), published);
    // Where hidden files have to stay, the comparison above has already shown that they are not
    // among the served ones.
    if (!f.leaves_hidden_files) {
      EXPECT_EQ(HiddenLeftovers(Site()), std::vector<std::string>{});
    }
  }
  // Clears the flag once more after the last round, since files in an append-only folder cannot be
  // deleted.
  std::system(("chattr -a '" + images.string() + "' 2>/dev/null").c_str());
}

TEST_F(SlideshowTest, OnAFullDiskAPublishChangesNothingAndNamesThePictureThatDidNotFit) {
  // Mounts a disk of 1 MiB at the site folder, so that writes run out of real space and not into a
  // process limit as in the test above.
  SmallDisk disk(Site(), 1024 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  for (const char* folder : {"UpPic", "images", "bbs/images"})
    fs::create_directories(Site() / folder);
  // The published set takes 200 KiB of the disk and must still be there, unchanged, after both
  // failures.
  ASSERT_EQ(
      Upload("dohdp", PictureUpload({std::string(100 * 1024, 'a'), std::string(100 * 1024, 'b')}))
          .body,
      kSuccess);
  const std::vector<Part> three =
      PictureUpload(std::vector<std::string>(3, std::string(300 * 1024, 'n')));
  // Room for one new picture, then none.
  struct Case {
    size_t room;
    int refused;
  };
  // Each new picture needs 300 KiB. With 400 KiB free the first fits and the second does not, so
  // picture 2 is named; with no room left it is picture 1.
  for (const Case c : {Case{400 * 1024, 2}, Case{0, 1}}) {
    disk.Fill(c.room);
    // Taken after the disk was filled, so whatever the filling adds is present on both sides of
    // the comparison.
    const std::map<std::string, std::string> published = Served(Site());
    const PageResult r = Upload("dohdp", three);
    EXPECT_EQ(r.body, SaveRefusal(c.refused));
    EXPECT_EQ(LogMessages(r.log),
              std::vector<std::string>{"\\Post.asp, SaveAs: Write to file failed."});
    EXPECT_EQ(Served(Site()), published);
    // Checked in each round: a leftover of the first failed publish would take up room that the
    // second round counts on.
    EXPECT_EQ(HiddenLeftovers(Site()), std::vector<std::string>{});
  }
}

TEST_F(SlideshowTest, ACountThatIsNoNumberOrOverflowsChangesNothingAndIsLogged) {
  Publish(kPublished);
  // The first two are no numbers, and the last two lie outside the 16-bit range of -32768 to
  // 32767. They fail while being converted, so they are logged, whereas 21 or -1 convert and get
  // the refusal about the count.
  for (const char* count : {"", "abc", "40000", "-40000"}) {
    const PageResult r =
        Upload("dohdp", {{"upcount", count, {}}, {"file1", kJpegA, "a.jpg"}, {"url1", "/", {}}});
    EXPECT_EQ(r.body, kFailed) << count;
    // Asserted because the next line reads the first message, which must exist.
    ASSERT_EQ(LogMessages(r.log).size(), 1u) << count;
    EXPECT_EQ(LogMessages(r.log)[0].rfind("\\Manage\\main.asp, dohdp: ", 0), 0u);
  }
  // Opened without the form: the parser's word, then the same failure.
  const PageResult r = UploadBody("dohdp", "");
  // The parser's message is written first, and the page then goes on to fail on the missing count,
  // so the failure's line break follows the message.
  EXPECT_EQ(r.body, kHead + "请选择文件\r\n");
  EXPECT_EQ(LogMessages(r.log).size(), 1u);
  EXPECT_TRUE(Pictures().empty());
  EXPECT_EQ(ReadFile(Site() / "images" / "0.js"), kPublished);
}

TEST_F(SlideshowTest, AnOversizedUploadIsRefusedWholeAndThePublishedScriptStays) {
  const std::string published = "published";
  std::ofstream(Site() / "images" / "0.js", std::ios::binary) << published;
  // The picture alone is 2048000 bytes, that is 2000 times 1024. The boundaries and the other
  // parts push the whole body above that figure.
  std::string body = MultipartBody(
      {{"upcount", "1", {}}, {"file1", std::string(2048000, 'x'), "a.jpg"}, {"url1", "/", {}}});
  const PageResult r = UploadBody("dohdp", body);
  // This answer has no line break at its end, unlike the logged failures, which write the frame
  // and a line break.
  EXPECT_EQ(r.body, kHead + "<div align=center><br>请确认您上传的图片文件不大于2000K</div>");
  EXPECT_TRUE(Pictures().empty());
  EXPECT_EQ(ReadFile(Site() / "images" / "0.js"), published);
}

TEST_F(SlideshowTest, FormsPostTheirUploadWithTwentyCountsAndTheirDefaultLink) {
  struct Case {
    std::string form, writer, hint, link;
  };
  // The sizes in the hints are those the scripts use, 224 by 160 for the home page and 350 by 255
  // for the forum. The default links differ as well: the forum's is relative to its own folder.
  for (const Case& c : {Case{"huandengpian", "dohdp", "图片宽度：224 高度：160", "/"},
                        Case{"bbshuandengpian", "bbsdohdp", "图片宽度：350 高度：255", "./"}}) {
    const PageResult r = site.Run<main>("action=" + c.form, session);
    // The form stands in the outer cell around the inner table, so it holds the picture fields.
    EXPECT_TRUE(Contains(r.body, "<tr><td><form name='form1' method='post' action='?action=" +
                                     c.writer + "' enctype='multipart/form-data'>\r\n<table "));
    EXPECT_TRUE(Contains(r.body, "</table></form></td></tr>\r\n</table>\r\n"));
    EXPECT_TRUE(Contains(r.body, "<b>设置幻灯片信息</b>"));
    EXPECT_TRUE(Contains(r.body,
                         "<select name='upcount' onchange='setid();'>\r\n        "
                         "<option value='1'>设置1个图片</option>\r\n"));
    EXPECT_TRUE(
        Contains(r.body, "<option value='20'>设置20个图片</option>\r\n</select></span> " + c.hint));
    // The list ends at 20, the same upper limit that the upload itself enforces.
    EXPECT_FALSE(Contains(r.body, "<option value='21'"));
    // With nothing marked, a browser shows the first choice, one picture, which agrees with the
    // single pair of fields the page is drawn with.
    EXPECT_FALSE(Contains(r.body, "selected"));
    EXPECT_TRUE(Contains(r.body,
                         "<td id='upid' colspan='2'>Picture 1:<input type='file' name='file1' "
                         "style='width:400'><br><br>Address1:<input type='text' name='url1' "
                         "style='width:327' value='" +
                             c.link + "'>"));
    // The default link occurs a second time, in double quotes inside a quoted script string, apart
    // from the field drawn in the page. Both places have to carry the same link, so changing the
    // default means changing both.
    EXPECT_TRUE(Contains(r.body, "style=\"width:327\" value=\"" + c.link + "\"><br><br>'"));
    EXPECT_EQ(r.log, "");
  }
}

}  // namespace
}  // namespace kestro::testing
