// The public posting page "\Post.asp": the site header and search bar, one route target (a
// category chooser or one of the nine posting forms) and the site footer.
//
// The route is the raw query string split on ",": operation, big category, small category and form
// type ("main,3,15,1"). The page only reads the database; the forms post to the site's outside save
// handler system.asp.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/page.h"

namespace kestro {

class Post : public Page {
 public:
  explicit Post(const PageContext& context);
  void AspClassInit() override;

  // ---- Posting forms (forms.cpp, merchant_form.cpp) ----
  void main();   // form type 1: rooms for rent
  void main2();  // houses for sale
  void main3();  // shops and offices
  void main4();  // flea market
  void main5();  // CVs
  void main6();  // company jobs
  void main7();  // part-time work
  void main8();  // dating
  void main9();  // merchant registration

  // ---- Category choosers (choosers.cpp) ----
  void list();
  void shanghulist();

  Variant strUrl, strFile, i, StrAction, actions, action, Bid, Sid;

 private:
  // ---- Entry (Post.cpp) ----
  void SetCurrentPageName();
  void WriteHead();
  void WriteBodyStart();
  void Route();
  bool WholeCountry();
  bool MemberSignedIn();

  // ---- Site header, search bar, footer (header.cpp) ----
  void WriteSiteHeader();
  void WriteSearchBar();
  void WriteHotKeywords();
  void WriteSiteFooter();

  // ---- Choosers (choosers.cpp) ----
  void WriteChooserBlock(std::string_view title, int kind);
  void WriteChooserTail();

  // ---- What the posting forms share (forms.cpp) ----
  // What sets the forms of form types 1 to 8 apart, besides their form-specific row (the labels
  // and inputs under the change-category button), which `specific_row` writes.
  struct ClassifiedForm {
    std::string_view description;    // the description block's label
    std::string_view wizard_action;  // the wizard pop-up's system.asp action; empty: none
  };
  void WriteClassifiedForm(const ClassifiedForm& form,
                           const std::function<std::string()>& specific_row);
  // The frame, the category bar (two queries) and the service cell.
  void WriteFormTop();
  // The form table and the form element posting to `target`, opening the cell that holds every
  // block up to the submit row.
  void WriteFormOpen(std::string_view target);
  // Closes the form and its tables, then the spacer and the grey rule.
  void WriteFormClose();
  std::string ChangeCategoryButton();
  std::string DistrictOptions();
  std::string EmailRow();
  std::string PasswordBlock();
  std::string SubmitRow(std::string_view label);
  std::string AgeList();
};

}  // namespace kestro
