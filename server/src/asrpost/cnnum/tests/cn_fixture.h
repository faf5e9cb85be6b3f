// A Chinese number normaliser loaded from small in-memory resources.
#pragma once

#include <sstream>
#include <string>

#include "asrpost/cnnum/cn_num.h"

namespace cntest {

// The numeral map used throughout: digits, units, date and time words,
// percent, fraction and measure words.
constexpr const char kMap[] =
    "zero 零\none 一\ntwo_yao 幺\ntwo 二\ntwo_liang 两\nthree 三\nfour 四\nfive 五\nsix 六\nseven 七\n"
    "eight 八\nnine 九\nten 十\nhundred 百\nthousand 千\nyear 年\nmouth 月\nday 日\nnumber 号\nhour 时\n"
    "minute 分\nsecond 秒\nspot 点\npercent 百分之\none_hundred_percent 百分之百\nof 之\nman 男\nwoman 女\n"
    "rice 米\ngram 克\nvolt 伏\nwatt 瓦\nweight_jin 斤\n";

struct Resources {
  std::string map = kMap;
  std::string terms;
  std::string links = "点\n到\n";
  std::string names;
  std::string special;
};

inline void load(asr::CnNum& n, const Resources& r) {
  std::istringstream map(r.map), terms(r.terms), links(r.links), names(r.names), special(r.special);
  n.load(terms);
  n.load_one_word(links);
  n.load_zh_word(map);
  n.load_name(names);
  n.load_special_charater(special);
}

// The units of a text (one Chinese character each).
inline std::vector<std::string> units(const asr::CnNum& n, const std::string& text) {
  std::vector<std::string> u;
  n.splitter.split(text, u);
  return u;
}

}  // namespace cntest
