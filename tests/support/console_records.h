// What the page tests of the console's post, merchant and complaint screens share: a site with
// categories of both kinds, posts, merchants and comments; the alert answers with the console's
// frame in front; and a reader that takes an edit form's fields as a browser would post them.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/console_fixture.h"

namespace kestro::testing {

// The alert-and-go and alert-and-back answers, frame included.
inline std::string AlertGo(const std::string& url, const std::string& message) {
  return kConsoleHead + script::AlertGo(url, message);
}
inline std::string AlertBack(const std::string& message) {
  return kConsoleHead + script::AlertBack(message);
}
// The response of an operation that failed and was logged: the frame and its closing line break.
inline const std::string kNothingShown = kConsoleHead + "\r\n";

// Undoes the HTML encoding of the pages.
inline std::string HtmlDecode(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (const auto& [entity, text] : entities) {
      const std::string e(entity);
      if (s.compare(i, e.size(), e) == 0) {
        out += text;
        i += e.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

// The text between `from` and `to` after position `at`; nullopt when either is missing.
inline std::optional<std::string> Between(const std::string& s, const std::string& from,
                                          const std::string& to, size_t at = 0) {
  const size_t a = s.find(from, at);
  if (a == std::string::npos) return std::nullopt;
  const size_t b = s.find(to, a + from.size());
  if (b == std::string::npos) return std::nullopt;
  return s.substr(a + from.size(), b - a - from.size());
}

// The fields of an edit form as a browser posts them: each text input's value, each select's
// marked option (the first when none is marked), and the text area's text with the line feed
// after the opening tag dropped and every line break sent as CR LF.
inline Fields FormAsPosted(const std::string& body) {
  Fields fields;
  for (const char* name : {"title", "diqu", "address", "email", "tel", "upfile"}) {
    const std::string n(name);
    if (const auto value =
            Between(body, "<input name='" + n + "' type='text' id='" + n + "' value='", "'>"))
      fields.emplace_back(n, HtmlDecode(*value));
  }
  for (const char* name : {"Bid", "Sid"}) {
    const auto select = Between(body, std::string("<select name='") + name + "'", "</select>");
    if (!select) continue;
    std::optional<std::string> value;
    const std::string mark = "<option value='";
    for (size_t at = select->find(mark); at != std::string::npos; at = select->find(mark, at + 1)) {
      const size_t from = at + mark.size();
      const std::string option = select->substr(from, select->find('>', from) - from);
      const size_t quote = option.find('\'');
      if (!value || option.substr(quote) == "' selected") value = option.substr(0, quote);
      if (option.substr(quote) == "' selected") break;
    }
    if (value) fields.emplace_back(name, HtmlDecode(*value));
  }
  if (auto text = Between(body, "<textarea name='content' cols='75' rows='20' id='content'>",
                          "</textarea>")) {
    std::string shown = HtmlDecode(*text);
    if (shown.rfind("\r\n", 0) == 0)
      shown.erase(0, 2);
    else if (!shown.empty() && shown[0] == '\n')
      shown.erase(0, 1);
    std::string posted;
    for (size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n') continue;
      if (shown[i] == '\r' || shown[i] == '\n')
        posted += "\r\n";
      else
        posted += shown[i];
    }
    fields.emplace_back("content", posted);
  }
  return fields;
}

// The value a form gives a field; empty when it has none.
inline std::string FieldOf(const Fields& fields, const std::string& name) {
  for (const auto& [n, v] : fields)
    if (n == name) return v;
  return {};
}
inline void SetField(Fields& fields, const std::string& name, const std::string& value) {
  for (auto& [n, v] : fields)
    if (n == name) {
      v = value;
      return;
    }
  fields.emplace_back(name, value);
}

// Categories of both kinds, posts (one under complaint, one in the complaint category, one whose
// small category is gone), their comments, and merchants.
class ConsoleRecordsTest : public ConsoleFixture {
 protected:
  ConsoleRecordsTest() {
    site.Exec(
        "Insert into Bclass (id, title, type, \"order\", nums) values (1, '房产', 1, 2, 5), "
        "(2, '招聘', 1, 1, 0), (3, '餐饮', 2, 2, 0), (4, '维修', 2, 1, 0), (22, '投诉', 1, 9, 3)");
    site.Exec(
        "Insert into Sclass (id, title, bid, type, nums) values (1, '出租', 1, 1, 4), "
        "(2, '全职', 2, 1, 0), (3, '火锅', 3, 2, 0), (4, '家电', 4, 2, 0), "
        "(5, '投诉类', 22, 1, 1), (6, '川菜', 3, 2, 0)");
    site.Exec(
        "Insert into info (id, title, bid, sid, tuijian, tuijianmess, addtime, content, address, "
        "email, tel, upfile) values "
        "(1, '两室一厅出租', 1, 1, 1, null, '2008-07-31 09:05:03', '南向<br>\n近地铁', "
        "'中关村1号', 'a@b.cn', '010-1', 'UpPic/1.jpg'), "
        "(2, '招聘厨师', 2, 2, 4, '<i>虚假</i>信息', '2009-01-02 13:14:15', '包吃住', '西单', "
        "'c@d.cn', '010-2', ''), "
        "(3, '投诉某商家', 22, 5, 1, null, '2010-03-04 05:06:07', '服务差', '东单', 'e@f.cn', "
        "'010-3', ''), "
        "(4, '无小类', 1, 99, 4, '重复', '2010-05-06 07:08:09', 'x', 'y', 'g@h.cn', '1', ''), "
        "(5, '推荐后被投诉', 1, 1, 4, '价格不实', '2010-06-07 08:09:10', 'z', 'w', 'i@j.cn', "
        "'2', '')");
    site.Exec(
        "Insert into GuestBook (Objid, content) values (1, '好'), (1, '还在吗'), (2, '多少钱')");
    site.Exec(
        "Insert into shanghu (id, title, bid, sid, addtime, diqu, address, email, tel, content, "
        "upfile) values "
        "(1, '老王火锅', 3, 3, '2008-07-31 09:05:03', '海淀区', '知春路1号', 'w@h.cn', '6201', "
        "'麻辣<br>\n鲜香', ''), "
        "(2, '李记维修', 4, 4, '2009-02-03 10:11:12', '朝阳区', '望京2号', 'l@w.cn', '6202', "
        "'上门', 'UpPic/2.jpg'), "
        "(3, '没有小类', 3, 99, '2010-01-01 00:00:00', 'a', 'b', 'c@d.cn', '1', 'e', '')");
  }

  Variant Value(const std::string& sql, const ado::Params& params = {}) {
    return site.Scalar(sql, params);
  }
  int Count(const std::string& sql, const ado::Params& params = {}) {
    return CLng(site.Scalar(sql, params));
  }
};

}  // namespace kestro::testing
