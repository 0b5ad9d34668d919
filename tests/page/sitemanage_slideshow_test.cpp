// The console's home-page banner and its two slideshows: the banner's round trip through the
// editor's hidden field, and a slideshow upload writing its pictures and its script byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/console_fixture.h"

namespace kestro::testing {
namespace {

namespace fs = std::filesystem;
using script::AlertGo;

// The frame every console response opens with.
const std::string& kHead = kConsoleHead;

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
  const PageResult saved = Run("action=savehengfu", Fields{{"hengfu", "<p class=\"a\">It's, "},
                                                           {"hengfu", "中文\r\n"},
                                                           {"hengfu", " & <b>more</b>"}});
  EXPECT_EQ(saved.body, kHead + AlertGo("?action=hengguanggao", "信息已经修改成功."));
  const std::string banner = "<p class=\"a\">It's, 中文\r\n & <b>more</b>";
  EXPECT_EQ(Banner(), banner);

  const PageResult editor = Run("action=hengguanggao");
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
  for (const std::optional<Fields>& form :
       {std::optional<Fields>(), std::optional<Fields>(Fields{{"hengfu", ""}, {"hengfu", ""}})}) {
    const PageResult r = Run("action=savehengfu", form);
    EXPECT_EQ(r.body, kHead + AlertGo("javascript:history.back(1)", "请正确横幅广告内容."));
  }
  EXPECT_EQ(Banner(), "old");
  Run("action=savehengfu", Fields{{"hengfu", "   "}});
  EXPECT_EQ(Banner(), "   ");
}

TEST_F(BannerTest, ABannerNeverSavedShowsAnEmptyField) {
  site.Exec("Update config set hengfu=NULL Where id=1");
  const PageResult r = Run("action=hengguanggao");
  EXPECT_TRUE(Contains(r.body, "id=\"hengfu\" value=\"\">\r\n"));
  EXPECT_EQ(r.log, "");
}

// ---- Slideshows ----

struct Part {
  std::string name;
  std::string value;                     // text, or the file's bytes
  std::optional<std::string> file_name;  // set for a file part
};

const std::string kBoundary = "----KestroSlideshowBoundary";

std::string MultipartBody(const std::vector<Part>& parts) {
  std::string body;
  for (const Part& p : parts) {
    body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.file_name) {
      body += "; filename=\"" + EncodeCp936(*p.file_name) +
              "\"\r\nContent-Type: application/octet-stream";
      body += "\r\n\r\n" + p.value + "\r\n";
    } else {
      body += "\r\n\r\n" + EncodeCp936(p.value) + "\r\n";
    }
  }
  return body + "--" + kBoundary + "--\r\n";
}

// The script the writers publish, put together from its fixed lines.
std::string ExpectedScript(bool forum, const std::string& links, const std::string& pics,
                           const std::string& texts) {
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
  std::string out;
  for (const std::string& line : lines)
    out += line + "\r\n";
  return EncodeCp936(out);
}

class SlideshowTest : public ConsoleFixture {
 protected:
  PageResult Upload(const std::string& action, const std::vector<Part>& parts) {
    return UploadBody(action, MultipartBody(parts));
  }
  PageResult UploadBody(const std::string& action, std::string body) {
    asp::RequestData data;
    data.method = "POST";
    data.query = "action=" + action;
    data.content_type = "multipart/form-data; boundary=" + kBoundary;
    data.body = std::move(body);
    return site.RunRequest<main>(std::move(data), session);
  }
  fs::path Site() const { return site.root() / "site"; }
  std::vector<std::string> Pictures() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Site() / "UpPic"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Content with line breaks, dashes and a NUL byte is copied untouched.
const std::string kJpegA = std::string("\xFF\xD8\xFF\xE0\r\n--not a boundary\r\n\0a", 26);
const std::string kJpegB = "\xFF\xD8 picture b \r\n";

TEST_F(SlideshowTest, HomeUploadSavesPicturesAndWritesTheScriptByteForByte) {
  const PageResult r = Upload("dohdp", {{"upcount", "2", {}},
                                        {"file1", kJpegA, "a.jpg"},
                                        {"url1", "/", {}},
                                        {"file2", kJpegB, "b.jpg"},
                                        {"url2", "/", {}}});
  EXPECT_EQ(r.body, kHead + AlertGo("?action=changgui", "恭喜，幻灯片已经重新设置成功！"));
  EXPECT_EQ(r.log, "");
  EXPECT_EQ(Pictures(), (std::vector<std::string>{"Index_01.jpg", "Index_02.jpg"}));
  EXPECT_EQ(ReadFile(Site() / "UpPic" / "Index_01.jpg"), kJpegA);
  EXPECT_EQ(ReadFile(Site() / "UpPic" / "Index_02.jpg"), kJpegB);
  EXPECT_EQ(ReadFile(Site() / "images" / "0.js"),
            ExpectedScript(false, "/|/", "./UpPic/Index_01.jpg|./UpPic/Index_02.jpg", " | "));
  EXPECT_FALSE(fs::exists(Site() / "bbs" / "images" / "0.js"));
}

TEST_F(SlideshowTest, ForumUploadNamesPicturesByNumberAndTakesOnlyPictureTypes) {
  const PageResult r = Upload("bbsdohdp", {{"upcount", "6", {}},
                                           {"file1", kJpegA, "A.JPG"},
                                           {"url1", "./a'b\\c", {}},
                                           {"file2", kJpegB, "photo.2008.jpg"},
                                           {"url2", "http://例子.example/?q=1|2", {}},
                                           {"file3", kJpegB, "C:\\pics\\c.png"},
                                           {"url3", "</script>", {}},
                                           {"file4", kJpegB, "..\\..\\evil.asp"},
                                           {"url4", "", {}},
                                           {"file5", "", ""},
                                           {"url5", "./", {}},
                                           {"file6", kJpegB, "../../x.gif"},
                                           {"url6", "./", {}}});
  EXPECT_EQ(r.body, kHead + AlertGo("?action=changgui", "恭喜，幻灯片已经重新设置成功！"));
  // Only the accepted pictures are saved, under their numbers; nothing lands outside UpPic.
  EXPECT_EQ(Pictures(), (std::vector<std::string>{"Bbs_01.JPG", "Bbs_03.png"}));
  EXPECT_FALSE(fs::exists(site.root() / "evil.asp"));
  EXPECT_FALSE(fs::exists(site.root() / "x.gif"));
  EXPECT_EQ(ReadFile(Site() / "bbs" / "images" / "0.js"),
            ExpectedScript(true, "./a\\'b\\\\c|http://例子.example/?q=1|2|\\x3C/script>||./|./",
                           "../UpPic/Bbs_01.JPG||../UpPic/Bbs_03.png|||", " | | | | | "));
  EXPECT_FALSE(fs::exists(Site() / "images" / "0.js"));
}

TEST_F(SlideshowTest, APictureThatCannotBeSavedIsStillNamedButAnUnwritableScriptIsNotAnnounced) {
  const std::vector<Part> upload = {
      {"upcount", "1", {}}, {"file1", kJpegA, "a.gif"}, {"url1", "/", {}}};
  fs::remove_all(Site() / "UpPic");
  PageResult r = Upload("dohdp", upload);
  EXPECT_EQ(r.body, kHead + AlertGo("?action=changgui", "恭喜，幻灯片已经重新设置成功！"));
  ASSERT_EQ(LogMessages(r.log).size(), 1u);
  EXPECT_EQ(LogMessages(r.log)[0].rfind("\\Post.asp, SaveAs: ", 0), 0u);
  EXPECT_EQ(ReadFile(Site() / "images" / "0.js"),
            ExpectedScript(false, "/", "./UpPic/Index_01.gif", " "));

  // The script's folder is gone: the picture is saved, the failure logged, and no alert claims
  // success.
  fs::create_directories(Site() / "UpPic");
  fs::remove_all(Site() / "images");
  r = Upload("dohdp", upload);
  EXPECT_EQ(r.body, kHead + "\r\n");
  ASSERT_EQ(LogMessages(r.log).size(), 1u);
  EXPECT_EQ(LogMessages(r.log)[0].rfind("\\Manage\\main.asp, dohdp: ", 0), 0u);
  EXPECT_EQ(ReadFile(Site() / "UpPic" / "Index_01.gif"), kJpegA);
}

TEST_F(SlideshowTest, ACountOutsideTheFormsChoicesChangesNothingAndIsLogged) {
  const std::string published = "published";
  std::ofstream(Site() / "images" / "0.js", std::ios::binary) << published;
  for (const char* count : {"", "abc", "0", "21", "2.5", "40000"}) {
    const PageResult r =
        Upload("dohdp", {{"upcount", count, {}}, {"file1", kJpegA, "a.jpg"}, {"url1", "/", {}}});
    EXPECT_EQ(r.body, kHead + "\r\n") << count;
    ASSERT_EQ(LogMessages(r.log).size(), 1u) << count;
    EXPECT_EQ(LogMessages(r.log)[0].rfind("\\Manage\\main.asp, dohdp: ", 0), 0u);
  }
  // Opened without the form: the parser's word, then the same failure.
  const PageResult r = UploadBody("dohdp", "");
  EXPECT_EQ(r.body, kHead + "请选择文件\r\n");
  EXPECT_EQ(LogMessages(r.log).size(), 1u);
  EXPECT_TRUE(Pictures().empty());
  EXPECT_EQ(ReadFile(Site() / "images" / "0.js"), published);
}

TEST_F(SlideshowTest, AnOversizedUploadIsRefusedWholeAndThePublishedScriptStays) {
  const std::string published = "published";
  std::ofstream(Site() / "images" / "0.js", std::ios::binary) << published;
  std::string body = MultipartBody(
      {{"upcount", "1", {}}, {"file1", std::string(2048000, 'x'), "a.jpg"}, {"url1", "/", {}}});
  const PageResult r = UploadBody("dohdp", body);
  EXPECT_EQ(r.body, kHead + "<div align=center><br>请确认您上传的图片文件不大于2000K</div>");
  EXPECT_TRUE(Pictures().empty());
  EXPECT_EQ(ReadFile(Site() / "images" / "0.js"), published);
}

TEST_F(SlideshowTest, FormsPostTheirUploadWithTwentyCountsAndTheirDefaultLink) {
  struct Case {
    std::string form, writer, hint, link;
  };
  for (const Case& c : {Case{"huandengpian", "dohdp", "图片宽度：224 高度：160", "/"},
                        Case{"bbshuandengpian", "bbsdohdp", "图片宽度：350 高度：255", "./"}}) {
    const PageResult r = site.Run<main>("action=" + c.form, session);
    EXPECT_TRUE(Contains(r.body, "<form name='form1' method='post' action='?action=" + c.writer +
                                     "' enctype='multipart/form-data'>\r\n"));
    EXPECT_TRUE(Contains(r.body, "<b>设置幻灯片信息</b>"));
    EXPECT_TRUE(Contains(r.body,
                         "<select name='upcount' onchange='setid();'>\r\n        "
                         "<option value='1'>设置1个图片</option>\r\n"));
    EXPECT_TRUE(
        Contains(r.body, "<option value='20'>设置20个图片</option>\r\n</select></span> " + c.hint));
    EXPECT_FALSE(Contains(r.body, "<option value='21'"));
    EXPECT_FALSE(Contains(r.body, "selected"));
    EXPECT_TRUE(Contains(r.body,
                         "<td id='upid' colspan='2'>Picture 1:<input type='file' name='file1' "
                         "style='width:400'><br><br>Address1:<input type='text' name='url1' "
                         "style='width:327' value='" +
                             c.link + "'>"));
    EXPECT_TRUE(Contains(r.body, "style=\"width:327\" value=\"" + c.link + "\"><br><br>'"));
    EXPECT_EQ(r.log, "");
  }
}

}  // namespace
}  // namespace kestro::testing
