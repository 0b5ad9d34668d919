// The administrators' console "\Manage\main.asp": the dispatcher, its operations and the list
// pager that every paged console list writes under its rows.
//
// Names: a page class is named after the site's page it runs (`main` for main.asp, `index` for
// index.asp, `Post` for Post.asp), and its procedures and page variables keep the names the site's
// scripts give them (`infolist`, `Rs`, `strSql`; the sign-in page's `index::main()` is its
// procedure "main", beside this class of the same name). Only what the scripts never name (helpers,
// types, files) is named in our own words.
//
// Each operation is a public procedure named exactly as its query value `action`. The dispatcher's
// table (main.cpp) lists every name in its fixed order; an operation is added by declaring its
// procedure here and putting its address into its row of the table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/admin_page.h"

namespace kestro {

namespace console {
struct RecordKind;
}

class main : public AdminPage {
 public:
  explicit main(const PageContext& context);
  void AspClassInit() override;

  // The operation key.
  Variant action;

  // ---- Posts (posts.cpp) ----
  void infolist();
  void tuijianinfo();
  void untuijianinfo();
  void batDelinfos();

  // ---- Post edit and delete (post_edit.cpp) ----
  void editfinfo();
  void saveeditfinfo();
  void delfinfo();

  // ---- Merchants (merchants.cpp) ----
  void shanglist();
  void editsinfo();
  void saveeditsinfo();
  void delsinfo();

  // ---- Complaint review (complaints.cpp) ----
  void usertousu();
  void yanzhengtousu();
  void batShenhe();
  void batDelinfo();

  // ---- Site administration: categories (sitemanage/categories.cpp) ----
  void flei();
  void addflei();
  void saveaddflei();
  void editflei();
  void saveeditflei();
  void countflei();
  void delflei();
  void sflei();
  void addsflei();
  void saveaddsflei();
  void editsflei();
  void saveeditsflei();
  void countsflei();
  void delsflei();

  // ---- Site administration: settings and word list (sitemanage/settings.cpp) ----
  void changgui();
  void savechanggui();
  void changgui1();
  void savechanggui1();

  // ---- Site administration: members, links, banner, slideshows (sitemanage/members.cpp,
  // links.cpp, banner.cpp, slideshows.cpp) ----
  void userlist();
  void adduser();
  void saveadduser();
  void edituserinfo();
  void saveuserinfo();
  void deluser();
  void linklist();
  void addlink();
  void saveaddlink();
  void editlinfo();
  void saveeditlink();
  void dellinfo();
  void hengguanggao();
  void savehengfu();
  void huandengpian();
  void dohdp();
  void bbshuandengpian();
  void bbsdohdp();
  // The constants of one slideshow, the home page's or the forum's (slideshows.cpp).
  struct Slideshow;

  // ---- List pager (pager.cpp) ----
  // Where a paged list stands: the page shown, the number of pages, the rows per page and the rows
  // of the whole list.
  struct PagerState {
    int64_t page = 1;
    int64_t page_count = 1;
    int64_t page_size = 0;
    int64_t record_count = 0;
  };
  // How the jump select's span names its class: the member list writes it without quotes.
  enum class PagerSelectClass { Quoted, Unquoted };

  // First step, once the list has rows and has written its header row: reads the requested page
  // (form field `page`, else query key `page`), gives the recordset the page size `pagenum` and
  // stands it on the first row of that page.
  PagerState WritePagerPosition(ado::Recordset& rs);
  // The state of an empty list, which runs no positioning: page 1 of 1, no rows.
  PagerState EmptyPagerState();
  // Second step, after the list's table: the navigation row. `base` is the list's address ending
  // in "&", written into the links as it is.
  void WritePager(const PagerState& state, std::string_view base,
                  PagerSelectClass select_class = PagerSelectClass::Quoted);

 protected:
  // The query value `name` through InSql.
  Variant QueryValue(std::string_view name);
  // The id test of the console's record operations: the value as a whole number (optional sign,
  // digits, within 32 bits), or the alert-and-back with `message`, which ends the page.
  int32_t CheckedNumber(const Variant& value, std::string_view message = "获取参数错误");
  // The same for the query value `key`.
  int32_t CheckedQueryNumber(std::string_view key, std::string_view message = "获取参数错误");

 private:
  void Dispatch();
  void SetRecommendation(std::string_view procedure, int recommended, std::string_view message);
  // Site administration, categories: the checks and the store of the add and edit saves (no id:
  // a new row).
  void SaveBigCategory(std::optional<int32_t> id);
  void SaveSmallCategory(std::optional<int32_t> id);
  // Site administration, members, links, banner, slideshows:
  // a link's posted fields, checked in order (the description goes to `Content`), and the
  // checked return address `urls` (links.cpp);
  struct PostedLink {
    Variant title, weburl, orders;
  };
  PostedLink ReadPostedLink();
  Variant LinkReturnAddress();
  // a slideshow's form and its writer (slideshows.cpp).
  void WriteSlideshowForm(const Slideshow& show);
  void PublishSlideshow(const Slideshow& show);
  // Posts and merchants (records.cpp): the edit form of the record the query's id names, and
  // the save of its posted form, checked in order.
  void WriteRecordForm(const console::RecordKind& kind);
  void SaveRecord(const console::RecordKind& kind);
  // Complaint review: the post's status back to normal, its complaint reason gone (complaints.cpp).
  void ClearComplaint(int32_t id);
};

}  // namespace kestro
