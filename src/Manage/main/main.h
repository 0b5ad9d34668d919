// The administrators' console "\Manage\main.asp": the dispatcher, its 51 operations and the list
// pager that every paged console list writes under its rows.
//
// Each operation is a public procedure named exactly as its query value `action`. The dispatcher's
// table (main.cpp) lists all 51 names in their fixed order; an operation is added by declaring its
// procedure here and putting its address into its row of the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/admin_page.h"

namespace kestro {

class main : public AdminPage {
 public:
  explicit main(asp::ObjectContext& context);
  void AspClassInit() override;

  // The body stream of a picture upload (kept by the upload parser) and the operation key.
  std::shared_ptr<Object> Data_Zelvo;
  Variant action;

  // ---- Posts (posts.cpp) ----
  void infolist();
  void tuijianinfo();
  void untuijianinfo();
  void batDelinfos();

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
  // A new recordset for the request ("Adodb.Recordset").
  std::shared_ptr<ado::Recordset> CreateRecordset();
  // The query value `name` through InSql.
  Variant QueryValue(std::string_view name);

 private:
  void Dispatch();
  void SetRecommendation(std::string_view procedure, int recommended, std::string_view message);
};

}  // namespace kestro
