// The save of the console's post and merchant edit forms, one procedure over the two kinds of
// record: the order of its tests, each refusal with its own message and nothing stored.
#include <gtest/gtest.h>

#include "support/console_records.h"

namespace kestro::testing {
namespace {

// A kind of record as its save is reached and checked.
struct SavedKind {
  const char* save_action;
  const char* table;
  const char* title;  // the stored title of record 1
};
const SavedKind kPost{"saveeditfinfo", "info", "两室一厅出租"};
const SavedKind kMerchant{"saveeditsinfo", "shanghu", "老王火锅"};

class RecordSaveTest : public ConsoleRecordsTest {
 protected:
  // A form that passes every test of either kind, for record 1 (a post ignores the district).
  static Fields GoodForm() {
    return {{"title", "新标题"}, {"Bid", "3"},        {"Sid", "6"},
            {"diqu", "西城区"},  {"address", "新址"}, {"email", "n@w.cn"},
            {"tel", "123"},      {"content", "正文"}, {"upfile", ""}};
  }
  PageResult Save(const SavedKind& kind, const Fields& form) {
    return Run(std::string("action=") + kind.save_action + "&id=1", form);
  }
};

TEST_F(RecordSaveTest, SaveReportsOnlyTheFirstFailingTest) {
  struct Case {
    Fields changes;
    const char* post;      // the post's refusal; null where the post saves
    const char* merchant;  // the merchant's
  };
  const std::string text4001(4001, 'a');
  // 3,998 characters and one line break: the break counts five.
  const std::string text3998 = std::string(1999, 'a') + "\r\n" + std::string(1999, 'b');
  const Case cases[] = {
      {{{"title", ""}, {"address", ""}, {"diqu", ""}}, "请输入标题", "请输入标题"},
      {{{"Bid", ""}, {"Sid", "x"}}, "正确选择大类", "正确选择大类"},
      {{{"Bid", "x"}, {"diqu", ""}}, "正确选择大类", "正确选择大类"},
      {{{"Bid", "1.5"}}, "正确选择大类", "正确选择大类"},
      {{{"Sid", ""}, {"email", ""}}, "正确选择小类", "正确选择小类"},
      {{{"email", ""}, {"address", ""}, {"diqu", ""}}, "请正确填写email", "请正确填写email"},
      {{{"email", "a@b"}}, "请正确填写email", "请正确填写email"},
      {{{"email", " x@y.cn"}}, "请正确填写email", "请正确填写email"},
      // The merchant's district comes between the e-mail and the address.
      {{{"diqu", ""}, {"address", ""}}, "请输入联系地址", "请输入所属地区"},
      {{{"address", ""}, {"tel", ""}}, "请输入联系地址", "请输入联系地址"},
      {{{"tel", ""}, {"content", ""}}, "请输入电话", "请输入电话"},
      {{{"content", ""}}, "请正确填写信息正文", "请正确填写信息正文"},
      {{{"content", text4001}, {"title", "李记维修"}}, "请正确填写信息正文", "请正确填写信息正文"},
      {{{"content", text3998}}, "请正确填写信息正文", "请正确填写信息正文"},
      // Apostrophes are dropped before the length is taken: nothing is left.
      {{{"content", "'''"}}, "请正确填写信息正文", "请正确填写信息正文"},
      // Another merchant's name, in any letter case the database's comparison ignores.
      {{{"title", "李记维修"}}, nullptr, "公司名称重复"},
      {{{"title", "李记维修'"}}, nullptr, "公司名称重复"},
  };
  for (const SavedKind* kind : {&kPost, &kMerchant}) {
    for (const Case& c : cases) {
      const char* message = kind == &kPost ? c.post : c.merchant;
      if (!message) continue;
      Fields form = GoodForm();
      for (const auto& [name, value] : c.changes)
        SetField(form, name, value);
      const PageResult r = Save(*kind, form);
      EXPECT_EQ(r.body, AlertBack(message)) << kind->table << ": " << message;
      EXPECT_EQ(r.log, "");
    }
    EXPECT_EQ(TextOf(Value(std::string("Select title From ") + kind->table + " Where id=1")),
              kind->title);
  }
}

}  // namespace
}  // namespace kestro::testing
