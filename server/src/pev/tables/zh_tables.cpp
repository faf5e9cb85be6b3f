/*
 * Builds the Mandarin and kana lookup tables as the library loads and offers three string helpers
 * for pinyin. The tone-mark and kana maps are computed by functions from a compact rule, while the
 * other tables are written out as literals. is_zh_consonant and zh_initial_of share zh_consonants:
 * one asks for an exact match after trimming, the other takes the first entry that is a prefix, so
 * the order of that list decides its answer. zh_spell_v works by plain text replacement and reads
 * no table.
 */
#include "pev/tables/zh_tables.h"

#include <cstdint>

namespace pev {
namespace {

using OrderedMap = std::map<std::string, std::string>;

// UTF-8 form of one code point of the Basic Multilingual Plane.
std::string utf8_of(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Three bytes carry 4 + 6 + 6 bits: 0x30A1 gives 0xE3 0x82 0xA1. There is no four-byte form,
    // so code points above 0xFFFF must not be passed in.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

OrderedMap make_tone_marks() {
  // Per vowel: the bare vowel, then tones 1 to 4 (precomposed letters).
  static const char* const kRows[][6] = {
      {"a", "a", "ā", "á", "ǎ", "à"}, {"e", "e", "ē", "é", "ě", "è"}, {"i", "i", "ī", "í", "ǐ", "ì"},
      {"o", "o", "ō", "ó", "ǒ", "ò"}, {"u", "u", "ū", "ú", "ǔ", "ù"}, {"v", "ü", "ǖ", "ǘ", "ǚ", "ǜ"},
  };
  OrderedMap map;
  for (const auto& row : kRows) {
    // Column 0 is the key letter, so tone t sits in column t + 1: "v" with tone 3 makes the key
    // "v3" and takes row[4], "ǚ".
    for (int tone = 0; tone <= 4; ++tone) map.emplace(std::string(row[0]) + std::to_string(tone), row[tone + 1]);
  }
  return map;
}

OrderedMap make_kana() {
  OrderedMap map;
  // The two blocks run in parallel, so one subtraction pairs them: 0x30A1 maps to 0x3041 and the
  // last letter, 0x30F4, to 0x3094.
  for (uint32_t cp = 0x30A1; cp <= 0x30F4; ++cp) {
    if (cp == 0x30EE) continue;  // small wa has no row
    map.emplace(utf8_of(cp), utf8_of(cp - 0x60));
  }
  // The mark lies outside the loop's range, and 0x60 below it is 0x309C, a voicing mark and not a
  // letter, so it is added by hand.
  map.emplace(utf8_of(0x30FC), utf8_of(0x30FC));
  return map;
}

// These are all ASCII, and the bytes of a multi-byte UTF-8 character are 0x80 or above, so
// trimming by byte cannot cut a character in half.
bool is_trim_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Keep the two-letter initials ahead of their first letters when editing: with "z" before "zh",
// zh_initial_of("zhong1") would return "z" and leave "hong1" as the final.
const StringList zh_consonants = {"zh", "z", "y", "x", "w", "t", "sh", "s", "r",  "q", "p", "n",
                                  "m",  "l", "k", "j", "h", "g", "f",  "d", "ch", "c", "b"};
const StringList zh_bound_finals = {"i", "u", "v", "ui", "iu", "ie", "ve", "in", "un", "vn", "ing", "ong"};
const StringList zh_whole_syllables = {"zhi",  "chi", "shi", "ri",  "zi",  "ci",   "si",  "ye", "yi", "yin",
                                       "ying", "wu",  "yu",  "yue", "yun", "yuan", "a",   "o",  "e",  "ai",
                                       "ei",   "ao",  "ou",  "er",  "an",  "en",   "ang", "eng"};
const StringList zh_medial_finals = {"ia", "iao", "ian", "iang", "iong", "ua", "uai", "uan", "uang"};
const StringList zh_initials_with_o = {"b", "p", "m", "f"};
const StringList zh_initials_with_e = {"d", "t", "n", "l", "g", "k", "h"};

const std::map<std::string, std::string> pinyin_tone_marks = make_tone_marks();

// Syllables stand in the order they are spoken. Readings carry the word's own tone, such as yi1
// for 一, with no tone change for what follows.
const std::map<std::string, std::vector<ZhSyllable>> zh_number_words = {
    {"zero", {{"零", "ling2"}}},
    {"one", {{"一", "yi1"}}},
    {"one_yao", {{"幺", "yao1"}}},
    {"two", {{"二", "er4"}}},
    {"two_liang", {{"两", "liang3"}}},
    {"three", {{"三", "san1"}}},
    {"four", {{"四", "si4"}}},
    {"five", {{"五", "wu3"}}},
    {"six", {{"六", "liu4"}}},
    {"seven", {{"七", "qi1"}}},
    {"eight", {{"八", "ba1"}}},
    {"nine", {{"九", "jiu3"}}},
    {"ten", {{"十", "shi2"}}},
    {"hundred", {{"百", "bai3"}}},
    {"thousand", {{"千", "qian1"}}},
    {"ten_thousand", {{"万", "wan4"}}},
    {"hundred_million", {{"亿", "yi4"}}},
    {"spot", {{"点", "dian3"}}},
    {"percent", {{"百", "bai3"}, {"分", "fen1"}, {"之", "zhi1"}}},
    {"permille", {{"千", "qian1"}, {"分", "fen1"}, {"之", "zhi1"}}},
    {"minute_of", {{"分", "fen1"}}},
    {"of", {{"之", "zhi1"}}},
    {"minute", {{"分", "fen1"}}},
    {"second", {{"秒", "miao3"}}},
    {"negative", {{"负", "fu4"}}},
    {"below_zero", {{"零", "ling2"}, {"下", "xia4"}}},
    {"degree", {{"度", "du4"}}},
    {"half", {{"半", "ban4"}}},
    {"to", {{"到", "dao4"}}},
    {"plus", {{"加", "jia1"}}},
    {"yuan", {{"元", "yuan2"}}},
    {"dollar", {{"美", "mei3"}, {"元", "yuan2"}}},
    {"euro", {{"欧", "ou1"}, {"元", "yuan2"}}},
    {"pound", {{"英", "ying1"}, {"镑", "bang4"}}},
};

// The entries are not sorted by length: "个" stands before "个月", so stopping at the first entry
// that matches would cut the longer word short.
const StringList zh_measure_words = {
    "个",   "位", "名", "口",   "只", "条",   "头",   "匹",   "张",   "本",   "页", "篇", "首", "句",   "件",   "双",
    "对",   "套", "把", "支",   "枝", "根",   "块",   "片",   "颗",   "粒",   "朵", "棵", "座", "栋",   "间",   "家",
    "所",   "辆", "台", "部",   "架", "艘",   "杯",   "瓶",   "碗",   "盘",   "盒", "袋", "包", "箱",   "份",   "种",
    "样",   "次", "遍", "趟",   "回", "场",   "节",   "门",   "堂",   "天",   "周", "年", "岁", "小时", "钟头", "分钟",
    "秒钟", "秒", "分", "角",   "毛", "元",   "块钱", "斤",   "公斤", "千克", "克", "吨", "米", "公里", "千米", "厘米",
    "毫米", "里", "升", "毫升", "倍", "个月", "人",   "辈子", "步",   "笔",   "批", "群", "排", "封",   "幅",   "顶"};

const StringList zh_ordinal_words = {"月", "号", "日", "楼",   "层", "年级", "级",
                                     "班", "等", "路", "号线", "届", "期",   "点"};
const StringList zh_code_words = {"电话", "手机", "手机号", "座机",   "号码", "邮编", "邮政编码", "编号",
                                  "账号", "帐号", "密码",   "验证码", "工号", "学号", "卡号",     "尾号",
                                  "单号", "房间", "房号",   "分机",   "热线", "传真", "拨打",     "致电",
                                  "代码", "车次", "航班",   "车牌",   "QQ",   "微信"};
const std::map<std::string, std::string> zh_aspect_particles = {{"了", "le0"}, {"着", "zhe0"}, {"过", "guo0"}};
const StringList zh_particle_words = {"到了"};
const std::map<std::string, std::string> katakana_to_hiragana = make_kana();

bool is_zh_consonant(const std::string& text) {
  // Text made of trim bytes alone, or none at all, ends with begin == end; core is then empty and
  // the answer is false.
  size_t begin = 0, end = text.size();
  while (begin < end && is_trim_byte(text[begin])) ++begin;
  while (end > begin && is_trim_byte(text[end - 1])) --end;
  const std::string core = text.substr(begin, end - begin);
  return !core.empty() && in_list(zh_consonants, core);
}

std::string zh_initial_of(const std::string& syllable) {
  for (const auto& initial : zh_consonants) {
    // compare clips to the syllable's length, so a syllable shorter than the initial simply fails
    // to match. "er4" matches no entry and falls through to the empty string. Leading blanks are
    // not skipped here.
    if (syllable.compare(0, initial.size(), initial) == 0) return initial;
  }
  return std::string();
}

std::string zh_spell_v(const std::string& reading) {
  std::string out = reading;
  for (const char* initial : {"j", "q", "x", "y"}) {
    // The gap covers both spellings: initial and final split by a blank ("j u4") and joined
    // ("ju4").
    for (const char* gap : {" ", ""}) {
      const std::string from = std::string(initial) + gap + "u";
      const std::string to = std::string(initial) + gap + "v";
      // Replaces each occurrence in the string, wherever it stands, so a reading of several
      // syllables is converted in one call. The search resumes after the new text, and since a "v"
      // is never matched, a second call changes nothing.
      for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
        out.replace(at, from.size(), to);
      }
    }
  }
  return out;
}

}  // namespace pev
