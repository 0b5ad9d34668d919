// The console's two picture slideshows, the home page's and the forum's: the upload form for 1 to
// 20 pictures with a link each, and the writer that saves the pictures in the site's UpPic folder
// and rewrites the slideshow script (images/0.js or bbs/images/0.js) whole.
//
// A publish changes the live slideshow all at once or not at all: the pictures and the script are
// written under hidden names and moved into place only when every one of them is written, so a
// full disk or a folder that cannot be written leaves the published pictures and script exactly
// as they were, and the administrator is told which picture could not be saved.
//
// Both slideshows run the same steps with their own constants. A picture's name on the server is
// built from the slideshow's prefix, its number and its extension, which must be one of the
// picture types: the client's file name never becomes a path. An upload is checked whole before
// anything is saved, so a request that does not carry a picture for each counted picture leaves
// the published slideshow as it was. Links are percent-encoded for the movie's parameter string,
// which also keeps them inside the script's strings and the HTML attribute the script writes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Manage/main/furniture.h"
#include "Manage/main/main.h"
#include "common/upload.h"
#include "platform/fso.h"
#include "platform/text.h"

namespace kestro {

using namespace console;

struct main::Slideshow {
  std::string_view form;          // the form's operation
  std::string_view writer;        // the writer's operation, which the form posts to
  std::string_view script_file;   // from the console's folder
  std::string_view width;         // focus_width
  std::string_view height;        // focus_height
  std::string_view swf_path;      // the movie's folder, seen from the including page
  std::string_view prefix;        // of the picture names
  std::string_view pics_path;     // before each picture name in the script
  std::string_view default_link;  // of each link field in the form
};

namespace {

constexpr main::Slideshow kHomeSlideshow{"huandengpian", "dohdp",    "\\..\\images\\0.js",
                                         "224",          "160",      "images/",
                                         "Index_0",      "./UpPic/", "/"};
constexpr main::Slideshow kForumSlideshow{
    "bbshuandengpian", "bbsdohdp", "\\..\\bbs\\images\\0.js", "350", "255", "../images/", "Bbs_0",
    "../UpPic/",       "./"};

constexpr int kMaxPictures = 20;

// Where the movie's plug-in and player come from.
constexpr std::string_view kPluginCabinetAddress =
    "http://download.macromedia.com/pub/shockwave/cabs/flash/swflash.cab";
constexpr std::string_view kPlayerDownloadAddress = "http://www.macromedia.com/go/getflashplayer";

constexpr std::string_view kMovieLines =
    "document.write('<object classid=\"clsid:d27cdb6e-ae6d-11cf-96b8-444553540000\" "
    "codebase=\"{cab}#version=6,0,0,0\" width=\"'+ focus_width +'\" height=\"'+ swf_height "
    "+'\">');\r\n"
    "document.write('<param name=\"allowScriptAccess\" value=\"sameDomain\"><param "
    "name=\"movie\" value=\"'+swf_path+'pixviewer.swf\"><param name=\"quality\" "
    "value=\"high\"><param name=\"bgcolor\" value=\"#ffffff\">');\r\n"
    "document.write('<param name=\"menu\" value=\"false\"><param name=wmode "
    "value=\"opaque\">');\r\n"
    "document.write('<param name=\"FlashVars\" "
    "value=\"pics='+pics+'&links='+links+'&texts='+texts+'&borderwidth='+focus_width+'&"
    "borderheight='+focus_height+'&textheight='+text_height+'\">');\r\n"
    "document.write('<embed src=\"'+swf_path+'pixviewer.swf\" wmode=\"opaque\" "
    "FlashVars=\"pics='+pics+'&links='+links+'&texts='+texts+'&borderwidth='+focus_width+'&"
    "borderheight='+focus_height+'&textheight='+text_height+'\" menu=\"false\" "
    "bgcolor=\"#ffffff\" quality=\"high\" width=\"'+ focus_width +'\" height=\"'+ focus_height "
    "+'\" allowScriptAccess=\"sameDomain\" type=\"application/x-shockwave-flash\" "
    "pluginspage=\"{player}\" />');\r\n"
    "document.write('</object>');\r\n";

// What is wrong with the picture count of an upload; empty when it is a whole number from 1 to 20,
// as the form's select gives it. A count that is no number, or one beyond the 16-bit conversion,
// raises that conversion's error, which the writer's trap logs.
std::string CountFault(const Variant& upcount) {
  CInt(upcount);
  const std::optional<int32_t> n = ParseWholeNumber(TextOf(upcount));
  if (!n || *n < 1 || *n > kMaxPictures) return "图片数目不对，请设置1到20个图片";
  return {};
}

// The extension of a client file name (the text after its first "."), when it is a picture type;
// it keeps the client's letter case.
std::optional<std::string> PictureExtension(const std::string& file_name) {
  const size_t dot = file_name.find('.');
  const std::string ext = dot == std::string::npos ? file_name : file_name.substr(dot + 1);
  for (std::string_view accepted : {"jpg", "jpeg", "gif", "png"})
    if (EqualsIgnoreCase(ext, accepted)) return ext;
  return std::nullopt;
}

// What is wrong with file field number `k`; empty when it carries a picture of an accepted type.
std::string PictureFault(const main_FileInfo* file, int k) {
  const std::string n = std::to_string(k);
  if (!file || CDbl(file->FileSize) <= 0) return "请为第" + n + "个图片选择文件";
  if (!PictureExtension(TextOf(file->FileName)))
    return "第" + n + "个图片的格式不对，只能是jpg、jpeg、gif或png图片";
  return {};
}

// The server's name of picture number `k`, an accepted picture: built from the slideshow's
// constants and the accepted extension alone.
std::string PictureName(const main_FileInfo& file, int k, const main::Slideshow& show) {
  return std::string(show.prefix) + std::to_string(k) + "." +
         *PictureExtension(TextOf(file.FileName));
}

// The refusal of a publish whose picture number `k` could not be written or put in place.
std::string SaveFailure(size_t k) {
  return "第" + std::to_string(k) + "个图片保存失败，请检查网站目录的写入权限和磁盘空间";
}

// A link as an entry of the movie's lists. The movie reads its parameters as a query string whose
// values it URL-decodes, and the script writes them into a double-quoted HTML attribute from a
// single-quoted script string; encoding the characters that mean something in any of these brings
// each entry to the movie as typed. "|" is left alone: it separates entries. Text without these
// characters is written unchanged.
std::string MovieListEntry(std::string_view text) {
  static constexpr std::string_view kEncoded = "%&\"'<>\\+=#\r\n";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (kEncoded.find(c) == std::string_view::npos) {
      out += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

// The files of one publish. Each new file is written beside its place under a hidden name (the
// leading dot keeps the static server from ever serving it) and moved into place only once every
// file of the publish has been written, so a failure anywhere leaves each published file as it
// was. Before the first move, each file that is being replaced gets a second hidden name that
// keeps it, so a move that fails halfway puts back the ones made before it. Every hidden file is
// removed on every way out.
class FilePublish {
 public:
  // `owner` makes the hidden names of concurrent publishes differ.
  explicit FilePublish(const void* owner)
      : tag_(std::to_string(reinterpret_cast<std::uintptr_t>(owner))) {}
  ~FilePublish() {
    for (const File& f : files_) {
      if (!f.moved) ::unlink(f.staged.c_str());
      if (f.kept_old) ::unlink(f.kept.c_str());
    }
  }
  FilePublish(const FilePublish&) = delete;
  FilePublish& operator=(const FilePublish&) = delete;

  // Where the new content of `target` is to be written.
  std::string Stage(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path();
    const std::string name = target.filename().string();
    files_.push_back(
        {target, folder / ("." + name + ".new-" + tag_), folder / ("." + name + ".old-" + tag_)});
    return files_.back().staged.string();
  }

  const std::filesystem::path& Target(size_t index) const { return files_.at(index).target; }

  // What went wrong with which file.
  struct Failure {
    size_t index;  // in the order of Stage
    int error;     // errno
  };

  // Moves every staged file into place, in the order they were staged; nullopt when all are.
  // On a failure nothing is left changed.
  std::optional<Failure> Commit() {
    for (size_t i = 0; i < files_.size(); ++i) {
      File& f = files_[i];
      // Each new file is on the disk before any takes its place, so a crash after the moves
      // finds no empty file where a published one was.
      if (!Flush(f.staged)) return Failure{i, errno};
      ::unlink(f.kept.c_str());  // left by a publish that was cut off
      if (::link(f.target.c_str(), f.kept.c_str()) == 0) {
        f.kept_old = true;
      } else if (errno != ENOENT) {
        return Failure{i, errno};
      }
    }
    for (size_t i = 0; i < files_.size(); ++i) {
      if (::rename(files_[i].staged.c_str(), files_[i].target.c_str()) != 0) {
        const int error = errno;
        PutBack(i);
        return Failure{i, error};
      }
      files_[i].moved = true;
    }
    return std::nullopt;
  }

 private:
  struct File {
    std::filesystem::path target, staged, kept;
    bool kept_old = false;  // `kept` names the file `target` named before
    bool moved = false;     // `staged` was moved to `target`
  };

  static bool Flush(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return flushed;
  }

  // Undoes the moves of the files before `end`.
  void PutBack(size_t end) {
    for (size_t i = 0; i < end; ++i) {
      File& f = files_[i];
      // A file that cannot be put back stays under its second name rather than be lost.
      if (f.kept_old) {
        ::rename(f.kept.c_str(), f.target.c_str());
        f.kept_old = false;
      } else {
        ::unlink(f.target.c_str());
      }
    }
  }

  const std::string tag_;
  std::vector<File> files_;
};

std::string MovieLines() {
  std::string out = Replace(kMovieLines, "{cab}", kPluginCabinetAddress);
  return Replace(out, "{player}", kPlayerDownloadAddress);
}

}  // namespace

void main::huandengpian() {
  WriteSlideshowForm(kHomeSlideshow);
}

void main::bbshuandengpian() {
  WriteSlideshowForm(kForumSlideshow);
}

void main::dohdp() {
  PublishSlideshow(kHomeSlideshow);
}

void main::bbsdohdp() {
  PublishSlideshow(kForumSlideshow);
}

void main::WriteSlideshowForm(const Slideshow& show) {
  Trap(show.form, [&] {
    const std::string link(show.default_link);
    std::string out = "\r\n<br>\r\n";
    out += "<table width='560' border='0' align='center' cellpadding='0' cellspacing='0'>\r\n";
    // The form stands inside the outer cell, around the inner table: a form element between a
    // table and its row holds nothing, and the browser would post none of the picture fields that
    // setid() writes into the cell upid.
    out += "<tr><td><form name='form1' method='post' action='?action=";
    out += show.writer;
    out += "' enctype='multipart/form-data'>\r\n";
    out +=
        "<table width='560' border='0' align='center' cellpadding='5' cellspacing='1' "
        "bgcolor='#CCCCCC'>\r\n";
    out += TitleRow("设置幻灯片信息", 2);
    out += "<tr valign='top' bgcolor='#FFFFFF'><td width='40%' colspan='2'>\r\n";
    out += "<script language=\"javascript\">\r\n";
    out += "function setid() {\r\n";
    out += "  var count = document.form1.upcount;\r\n";
    out += "  var str = '<br>';\r\n";
    out += "  if (!count.value) count.value = 1;\r\n";
    out += "  for (var i = 1; i <= count.value; i++) {\r\n";
    out +=
        "    str += 'Picture ' + i + ':<input type=\"file\" name=\"file' + i + '\" "
        "style=\"width:400\"><br><br>';\r\n";
    out +=
        "    str += 'Address' + i + ':<input type=\"text\" name=\"url' + i + '\" "
        "style=\"width:327\" value=\"" +
        link + "\"><br><br>';\r\n";
    out += "  }\r\n";
    out += "  document.getElementById('upid').innerHTML = str + '<br>';\r\n";
    out += "}\r\n";
    out += "</script>\r\n";
    out += "<span class='select1'><select name='upcount' onchange='setid();'>\r\n";
    out += "        ";
    for (int i = 1; i <= kMaxPictures; ++i) {
      const std::string n = std::to_string(i);
      out += "<option value='" + n + "'>设置" + n + "个图片</option>\r\n";
    }
    out += "</select></span> 图片宽度：";
    out += show.width;
    out += " 高度：";
    out += show.height;
    out += "</td></tr>\r\n";
    out +=
        "<tr bgcolor='#FFFFFF'><td id='upid' colspan='2'>Picture 1:<input type='file' "
        "name='file1' style='width:400'><br><br>Address1:<input type='text' name='url1' "
        "style='width:327' value='" +
        link + "'></td></tr>\r\n";
    out +=
        "<tr bgcolor='#FFFFFF'><td colspan='2' align='center'><input type='submit' "
        "name='Submit' value='提交信息'></td></tr>\r\n";
    out += "</table></form></td></tr>\r\n";
    out += "</table>\r\n";
    Write(out);
  });
}

void main::PublishSlideshow(const Slideshow& show) {
  Trap(show.writer, [&] {
    FilePublish publish(this);
    std::vector<std::string> links, pictures, captions;
    std::string script = "var focus_width=";
    script += show.width;
    script += "\r\nvar focus_height=";
    script += show.height;
    script += "\r\nvar text_height=0\r\nvar swf_path='";
    script += show.swf_path;
    script += "';\r\nvar swf_height=focus_height+text_height\r\n\r\n";
    {
      // The parser holds the body; every picture is saved before it goes.
      main_upload_Zelvo upload(page_context());
      const Variant upcount = upload.Form(Variant("upcount"));
      if (const std::string fault = CountFault(upcount); !fault.empty())
        Alert(Variant(""), Variant(fault));
      const int count = CInt(upcount);
      if (!upload.objFile) Raise(err::ObjectRequired, "Object required: 'objFile'");

      // One file field for each picture, each carrying a picture; else nothing is saved.
      const std::vector<std::string> fields = upload.objFile->Keys();
      if (fields.size() != static_cast<size_t>(count))
        Alert(Variant(""), Variant("上传的图片文件数与设置的图片数目不符，请重新设置"));
      std::vector<std::shared_ptr<main_FileInfo>> files;
      for (int k = 1; k <= count; ++k) {
        files.push_back(upload.File(Variant(fields[static_cast<size_t>(k - 1)])));
        if (const std::string fault = PictureFault(files.back().get(), k); !fault.empty())
          Alert(Variant(""), Variant(fault));
      }

      for (int i = 1; i <= count; ++i) {
        links.push_back(MovieListEntry(TextOf(upload.Form(Variant("url" + std::to_string(i))))));
        main_FileInfo& file = *files[static_cast<size_t>(i - 1)];
        const std::string name = PictureName(file, i, show);
        // The record has logged why it could not save the picture.
        if (file.SaveAs(Variant(publish.Stage(Server().MapPath("../UpPic/" + name)))))
          Alert(Variant(""), Variant(SaveFailure(static_cast<size_t>(i))));
        pictures.push_back(std::string(show.pics_path) + name);
        captions.emplace_back(" ");  // a blank, which the movie takes as it is
      }
      script += "var links='" + Join(links, "|") + "';\r\n";
      script += "var pics='" + Join(pictures, "|") + "';\r\n";
      script += "var texts='" + Join(captions, "|") + "';\r\n\r\n";
      script += MovieLines();
    }
    auto fs = Server().Create<FileSystemObject>("Scripting.FileSystemObject");
    auto file = fs->CreateTextFile(publish.Stage(Server().MapPath(show.script_file)), true);
    file->WriteLine(script);
    file->Close();
    if (const std::optional<FilePublish::Failure> failed = publish.Commit()) {
      // The pictures were staged first, one each, and the script last.
      if (failed->index < pictures.size()) {
        LogTrapped(show.writer,
                   std::runtime_error(publish.Target(failed->index).string() +
                                      " cannot be put in place: " + std::strerror(failed->error)));
        Alert(Variant(""), Variant(SaveFailure(failed->index + 1)));
      }
      Raise(70, "Permission denied");
    }
    Alert(Variant("?action=changgui"), Variant("恭喜，幻灯片已经重新设置成功！"));
  });
}

}  // namespace kestro
