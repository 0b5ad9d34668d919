// The public posting page's entry: the document lead-in, the prelude, the document head with the
// region picker scripts of a whole-country site, the body start tag and the route.
#include "Post/Post.h"

#include <optional>

#include "Post/furniture.h"
#include "platform/text.h"

namespace kestro {

using namespace postpage;

namespace {

constexpr std::string_view kDocType =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";
constexpr std::string_view kHtmlStart = "<html xmlns=\"http://www.w3.org/1999/xhtml\">";

constexpr std::string_view kDescriptionLead =
    "Coravel是一个提供免费发布房产信息,招聘求职,二手买卖,本地服务,征婚交友,社区活动,城市资讯的"
    "全方位分类信息平台,";

// The section names the description and keywords metas carry after the site's own keywords.
constexpr std::string_view kWordList =
    "个人出租中介出租个人求租房屋合租人出售中介出售房屋求购其他房产商铺出租商铺求租商"
    "铺转让商铺办公出租办公求租办公出售办公求购跳蚤市场电脑配件手机通讯数码产品办公用"
    "品书籍音像家用电器居家用品美容用品 二手产品服装饰品文体用品摩托单车演出票务婴幼"
    "用品其他买卖车辆配件交友征婚同乡会女找男友兴趣交友男找女友男士征婚女士征婚活动伙"
    "伴其他信息同城生活社区公告宠物天地娱乐活动商业合作其他信息拼车上下班打折/团购捐"
    "助/志愿者专职兼职其他兼职医疗/护理律师/顾问政/保姆司仪/公关歌手/教练导游/"
    "司机财务/会计 家教/辅导电脑/网站动画/设计翻译/录入写作/教育广告/艺术调查"
    "/促销演员/摄像企业招聘其他职位客服/编辑行政/文秘财务/会计业务/销售市场/管"
    "理软件/网络广告/设计求职简历普通求职高级求职车求职其他求职实习/应届";

// The region pickers of a whole-country site: the outside scripts city.js and selectcity.js
// define showCitySelect and showAreaSelect, which give the selects' markup for the elements
// `city` and `area`.
constexpr std::string_view kRegionScripts[] = {
    "<script type=\"text/javascript\" src=\"images/city.js\"></script>",
    "<script type=\"text/javascript\" src=\"images/selectcity.js\"></script>",
    "<script type=\"text/javascript\">",
    "function onChangeCity(formName, countryName, provinceName, cityName, areaName) {",
    "  var form = document.forms[formName];",
    "  var country = form.elements[countryName].value;",
    "  var province = form.elements[provinceName].value;",
    "  var city = document.getElementById('city');",
    "  if (country != 0) {",
    "    if (province != 0) {",
    "      city.innerHTML = showCitySelect(formName, countryName, provinceName, cityName, "
    "areaName, country, province, '');",
    "      if (window['add3code_' + province] == '') {",
    "        document.getElementById('area').innerHTML = showAreaSelect(areaName, province, '');",
    "      }",
    "    } else {",
    "      city.innerHTML = showCitySelect(formName, countryName, provinceName, cityName, "
    "areaName, country, '', '');",
    "    }",
    "  } else {",
    "    city.innerHTML = showCitySelect(formName, countryName, provinceName, cityName, "
    "areaName, '', '', '');",
    "  }",
    "}",
    "function onChangeArea(formName, cityName, areaName) {",
    "  var city = document.forms[formName].elements[cityName].value;",
    "  if (city != '') {",
    "    document.getElementById('area').innerHTML = showAreaSelect(areaName, city, '');",
    "  }",
    "}",
    "function initCity(formName, countryName, provinceName, cityName, areaName) {",
    "  document.getElementById('city').innerHTML = showCitySelect(formName, countryName, "
    "provinceName, cityName, areaName, '1', '19', '190');",
    "  document.getElementById('area').innerHTML = showAreaSelect(areaName, '190', '1278');",
    "}",
    "</script>",
};

constexpr std::string_view kRefusal = "对不起，获取参数错误！";

// The route's form type by its numeric value: the procedure of form type n stands at n - 1.
using FormProcedure = void (Post::*)();
constexpr FormProcedure kForms[] = {&Post::main,  &Post::main2, &Post::main3,
                                    &Post::main4, &Post::main5, &Post::main6,
                                    &Post::main7, &Post::main8, &Post::main9};

// The form a route component names, when its value is a whole number from 1 to 9. A value that
// converts to no number selects nothing, as a value out of range does.
FormProcedure FormOfType(const Variant& form_type) {
  double n = 0;
  try {
    n = CDbl(form_type);
  } catch (const ScriptError&) {
    return nullptr;
  }
  for (int k = 1; k <= 9; ++k)
    if (n == k) return kForms[k - 1];
  return nullptr;
}

}  // namespace

Post::Post(const PageContext& context) : Page(context, "\\Post.asp") {
  library_counter_ = &i;
}

void Post::AspClassInit() {
  RunEntry([&] {
    bool ready = false;
    Trap("AspClassInit", [&] {
      WriteLine(kDocType);
      WriteLine(kHtmlStart);
      PreludeSettings();
      ready = true;
    });
    if (!ready) return;
    // From here on a failing step is passed over; a page stop still ends the request.
    PreludeConfiguration();
    SetCurrentPageName();
    WriteHead();
    WriteBodyStart();
    WriteSiteHeader();
    WriteSearchBar();
    Route();
    WriteSiteFooter();
  });
}

bool Post::WholeCountry() {
  return IsEqual(Alltypes, Variant(0));
}

bool Post::MemberSignedIn() {
  const Variant none = Equals(Session().Get("userid"), Variant(""));
  return !none.IsNull() && !IsTrue(none);
}

void Post::SetCurrentPageName() {
  PassOver([&] {
    strUrl = Variant(Replace(Trim(TextOf(Request().ServerVariables("script_name"))), "\\", "/"));
  });
  PassOver([&] {
    const std::string url = TextOf(strUrl);
    const size_t slash = url.rfind('/');
    strFile = Variant(slash == std::string::npos ? url : url.substr(slash + 1));
  });
}

void Post::WriteHead() {
  PassOver([&] {
    const std::string site_words = Html(keywords), title = Html(Webtitle);
    Write({
        "<head>\r\n<title>",
        title,
        "</title>\r\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />\r\n"
        "<meta name=\"description\" content=\"",
        kDescriptionLead,
        site_words,
        kWordList,
        "\" />\r\n<meta name=\"keywords\" content=\"",
        site_words,
        kWordList,
        "\" />\r\n<link href=\"images/style.css\" rel=\"stylesheet\" type=\"text/css\" />\r\n",
    });
  });
  if (TestPassOver([&] { return WholeCountry(); })) {
    PassOver([&] {
      for (std::string_view line : kRegionScripts)
        WriteLine(line);
    });
  }
  PassOver([&] { WriteLine("</head>"); });
}

void Post::WriteBodyStart() {
  PassOver([&] {
    if (TestPassOver([&] { return WholeCountry(); }))
      WriteLine(
          "<body onload=\"initCity('pub_info','country','provetion','citys','areas');"
          "document.f.a.focus();\">");
    else
      WriteLine("<body>");
  });
}

void Post::Route() {
  PassOver([&] { StrAction = Variant(Request().RawQueryString()); });
  PassOver([&] {
    // An empty query string has no component at all; a missing one leaves its variable as it was.
    const std::string query = TextOf(StrAction);
    VariantArray parts;
    if (!query.empty())
      for (std::string& part : Split(query, ","))
        parts.emplace_back(std::move(part));
    Variant* const targets[] = {&action, &Bid, &Sid, &types};
    for (size_t k = 0; k < parts.size() && k < std::size(targets); ++k)
      *targets[k] = parts[k];
    actions = Variant(std::move(parts));
  });
  PassOver([&] { Session().Set("upfile", Variant("")); });

  const bool posting = action.IsString() && action.str() == "main";
  const bool merchants = action.IsString() && action.str() == "shanghulist";
  if (posting) {
    if (!IsNumeric(Bid) || !IsNumeric(Sid) || !IsNumeric(types))
      Alert(Variant(""), Variant(kRefusal));
    if (const FormProcedure form = FormOfType(types)) PassOver([&] { (this->*form)(); });
  } else if (merchants) {
    PassOver([&] { shanghulist(); });
  } else {
    PassOver([&] { list(); });
  }
}

}  // namespace kestro
