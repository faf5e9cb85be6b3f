// Mandarin text front end files of a test folder: segmentation model,
// polyphone list, tagger weights and alphabets, annotation dictionaries,
// char-phone tables, user readings and the fix table. Small toy data: the
// segmenter and tagger weights are generated, not trained; their output
// layers favour one tag and one label, so their output is predictable.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "testkit/model_folder/context.h"
#include "testkit/zh_models.h"

namespace pev {
namespace testdata {

namespace {

// Single characters and their readings (neutral tone written 5).
const char kSingleChars[] =
    "你\tni3\n好\thao3\n世\tshi4\n界\tjie4\n我\two3\n爱\tai4\n中\tzhong1\n国\tguo2\n人\tren2\n银\tyin2\n"
    "在\tzai4\n展\tzhan3\n览\tlan3\n馆\tguan3\n一\tyi1\n不\tbu4\n看\tkan4\n花\thua1\n儿\ter2\n是\tshi4\n"
    "的\tde5\n他\tta1\n们\tmen5\n来\tlai2\n去\tqu4\n大\tda4\n小\txiao3\n学\txue2\n生\tsheng1\n老\tlao3\n"
    "师\tshi1\n天\ttian1\n气\tqi4\n很\then3\n水\tshui3\n买\tmai3\n卖\tmai4\n雨\tyu3\n女\tnv3\n绿\tlv4\n"
    "对\tdui4\n吃\tchi1\n饭\tfan4\n早\tzao3\n上\tshang4\n有\tyou3\n也\tye3\n请\tqing3\n说\tshuo1\n书\tshu1\n"
    "读\tdu2\n写\txie3\n字\tzi4\n点\tdian3\n吗\tma5\n呢\tne5\n走\tzou3\n路\tlu4\n起\tqi3\n床\tchuang2\n"
    "等\tdeng3\n下\txia4\n喝\the1\n茶\tcha2\n样\tyang4\n庆\tqing4\n北\tbei3\n京\tjing1\n今\tjin1\n明\tming2\n"
    "年\tnian2\n月\tyue4\n日\tri4\n家\tjia1\n里\tli3\n朋\tpeng2\n友\tyou3\n可\tke3\n以\tyi3\n想\txiang3\n"
    "要\tyao4\n个\tge4\n两\tliang3\n三\tsan1\n五\twu3\n九\tjiu3\n十\tshi2\n钱\tqian2\n快\tkuai4\n会\thui4\n"
    "哪\tna3\n玩\twan2\n火\thuo3\n车\tche1\n站\tzhan4\n手\tshou3\n表\tbiao3\n雪\txue3\n冷\tleng3\n热\tre4\n"
    "风\tfeng1\n山\tshan1\n河\the2\n美\tmei3\n丽\tli4\n注\tzhu4\n意\tyi4\n廿\tnian4\n二\ter4\n"
    "安\tan1\n华\thua2\n医\tyi1\n院\tyuan4\n衣\tyi1\n服\tfu2\n部\tbu4\n跑\tpao3\n步\tbu4\n布\tbu4\n置\tzhi4\n"
    "第\tdi4\n课\tke4\n哥\tge1\n岁\tsui4\n号\thao4\n星\txing1\n期\tqi1\n元\tyuan2\n零\tling2\n"
    "〇\tling2\n𠮷\tji2\n四\tsi4\n六\tliu4\n七\tqi1\n八\tba1\n百\tbai3\n千\tqian1\n万\twan4\n"
    "级\tji2\n分\tfen1\n本\tben3\n次\tci4\n电\tdian4\n话\thua4\n队\tdui4\n这\tzhe4\n"
    "云\tyun2\n选\txuan3\n全\tquan2\n军\tjun1\n运\tyun4\n训\txun4\n允\tyun3\n孕\tyun4\n韵\tyun4\n"
    "迅\txun4\n讯\txun4\n到\tdao4\n受\tshou4\n度\tdu4\n没\tmei2\n";

// Polyphones: the list of the tagger and the dictionary of readings. A
// character listed here is not in the single-character dictionary.
const char kPolyDict[] =
    "行\txing2,hang2\n长\tchang2,zhang3\n重\tzhong4,chong2\n还\thai2,huan2\n乐\tle4,yue4\n得\tde5,dei3,de2\n"
    "吭\tkeng1\n了\tle5,liao3\n句\tju4,gou1\n区\tqu1,ou1\n曲\tqu1,qu3\n与\tyu3,yu4,yu2\n";

// Syllables are joined by hyphens and can be fewer than the characters: 花儿 has the single syllable
// huar1. A word may also be read otherwise than its characters alone, as 朋友 ends in you5 while 友
// is you3.
const char kWordDict[] =
    "你好\tni3-hao3\n世界\tshi4-jie4\n中国\tzhong1-guo2\n银行\tyin2-hang2\n展览\tzhan3-lan3\n学生\txue2-sheng1\n"
    "老师\tlao3-shi1\n天气\ttian1-qi4\n花儿\thuar1\n哪儿\tnar3\n朋友\tpeng2-you5\n北京\tbei3-jing1\n"
    "今天\tjin1-tian1\n明天\tming2-tian1\n火车站\thuo3-che1-zhan4\n手表\tshou3-biao3\n可以\tke3-yi3\n"
    "快乐\tkuai4-le4\n美丽\tmei3-li4\n医生\tyi1-sheng1\n医院\tyi1-yuan4\n衣服\tyi1-fu5\n部分\tbu4-fen5\n"
    "哥哥\tge1-ge5\n跑步\tpao3-bu4\n布置\tbu4-zhi4\n一个\tyi1-ge5\n电话\tdian4-hua4\n队长\tdui4-zhang3\n"
    "这个\tzhe4-ge5\n到了\tdao4-liao3\n受不了\tshou4-bu4-liao3\n";

// Several marks share a line here, parted by tabs, so keys_of would return just the first mark of
// each line.
const char kPunctuation[] =
    "，\t。\t！\t？\t；\t：\t、\t·\n…\t—\t“\t”\t‘\t’\t《\t》\t（\t）\n,\t.\t!\t?\t;\t:\t\"\t'\t-\t/\n";

// Latin letters and digits as Mandarin syllables (the char-phone table), and
// pinyin letters as phones (the table of mode "phoneme").
const char* const kLetterPhones[][2] = {
    {"a", "ei1"},   {"b", "b i4"},  {"c", "s ei1"},  {"d", "d i4"},  {"e", "y i4"},  {"f", "f u2"},
    {"g", "j i4"},  {"h", "h a1"},  {"i", "ai4"},    {"j", "j ie4"}, {"k", "k ei4"}, {"l", "l e4"},
    {"m", "m u2"},  {"n", "n en1"}, {"o", "ou1"},    {"p", "p i1"},  {"q", "q iu1"}, {"r", "er4"},
    {"s", "s i1"},  {"t", "t i4"},  {"u", "y ou1"},  {"v", "w ei1"}, {"w", "d a4"},  {"x", "k e4"},
    {"y", "w ai4"}, {"z", "z ei4"}, {"0", "l ing2"}, {"1", "y i1"},  {"2", "er4"},   {"3", "s an1"},
    {"4", "s i4"},  {"5", "w u3"},  {"6", "l iu4"},  {"7", "q i1"},  {"8", "b a1"},  {"9", "j iu3"}};

// Initial and final are parted by a blank here, unlike in kPolyDict, and the order of readings is
// separate too: 行 begins with h ang2 here and with xing2 there.
const char kCharSpecify[] = "行\th ang2, x ing2\n长\tch ang2, zh ang3\n";

// These readings differ from what the first reading of each character would give: 重 is listed as
// zhong4 first but 重庆 needs chong2, 一 alone is yi1 but yi2 in 一会儿, and 与 is yu3 first but yu4 in
// 与会.
const char kFixTable[] = "重庆\tchong2-qing4\n一会儿\tyi2-hui4-er0\n与会\tyu4-hui4\n";

// The first column of a two-column table.
std::vector<std::string> keys_of(const std::string& table) {
  // A line without a tab is kept whole, because substr takes a length of npos as the rest of the
  // line. The newline at the end of a table adds no empty key, but a blank line inside it does.
  std::vector<std::string> keys;
  std::istringstream in(table);
  for (std::string line; std::getline(in, line);) keys.push_back(line.substr(0, line.find('\t')));
  return keys;
}

// Splits UTF-8 text by the lead byte of each character: 你 starts with 0xE4 and takes 3 bytes, 𠮷
// starts with 0xF0 and takes 4. The step is at least one byte, so the loop ends on malformed text
// too, and substr shortens a character cut off at the end.
std::vector<std::string> characters_of(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// The fallback is used only when the file cannot be opened. A file that opens but is empty gives
// an empty table.
std::string read_or(const std::filesystem::path& path, const std::string& fallback) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fallback;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The segmentation model: every character of the dictionaries is a unit, the
// word dictionary is the word trie (all nouns), and every unit ends a word.
CwsModelParts segmenter(const std::string& singles, const std::string& polys, const std::string& words) {
  // The set drops characters listed in both tables and sorts the rest by bytes, so the order of
  // units does not depend on the order of the dictionary lines. "_n" is appended after the sorted
  // units.
  std::set<std::string> units;
  for (const std::string* table : {&singles, &polys}) {
    for (const auto& key : keys_of(*table)) units.insert(key);
  }
  CwsLexicon lexicon;
  lexicon.units.assign(units.begin(), units.end());
  lexicon.units.push_back("_n");
  for (const auto& w : keys_of(words)) {
    // The limits count characters, not bytes: 你好 is 6 bytes but 2 characters and is kept. Words of
    // one character are left out, as are those of 256 or more.
    if (characters_of(w).size() >= 2 && characters_of(w).size() < 256) lexicon.words.emplace_back(w, 26);  // "n"
  }
  return make_cws_model(lexicon, 17, 27);  // tag 27 ends a word as "n"
}

// Collects the tagger's characters and labels from the same tables that supply the dictionaries,
// so each polyphone and each of its readings has an entry. The favoured label is passed on without
// a check that it is among the labels.
TaggerSpec tagger(const std::string& singles, const std::string& polys, const std::string& favoured) {
  TaggerSpec spec;
  std::set<std::string> chars;
  for (const std::string* table : {&singles, &polys}) {
    for (const auto& key : keys_of(*table)) chars.insert(key);
  }
  spec.chars.assign(chars.begin(), chars.end());
  std::set<std::string> readings;
  std::istringstream in(polys);
  for (std::string line; std::getline(in, line);) {
    // For "区\tqu1,ou1" this yields qu1 and ou1; 曲 lists qu1 as well, and the set keeps one label
    // for both. Without a tab, npos + 1 wraps to 0 and the whole line is read as readings.
    std::istringstream values(line.substr(line.find('\t') + 1));
    for (std::string r; std::getline(values, r, ',');) readings.insert(r);
  }
  // "-" comes before the sorted readings and so holds index 0; inserting anything ahead of it
  // would shift every label.
  spec.labels.push_back("-");
  spec.labels.insert(spec.labels.end(), readings.begin(), readings.end());
  spec.favoured_label = favoured;
  return spec;
}

}  // namespace

// Other languages return 0 at once, which lets the folder writer run this part for any tag. Option
// lines are added only after all files are written, so a failure here leaves the option text
// untouched.
int write_zh_text_part(FolderContext& ctx) {
  if (!ctx.zh) return 0;
  const std::filesystem::path& root = ctx.root;
  const std::filesystem::path data = ctx.spec.zh_dict_dir;
  // Converted public data replaces the built-in dictionaries when given.
  const std::string singles = data.empty() ? kSingleChars : read_or(data / kZhSingleFile, kSingleChars);
  // Each table falls back on its own, so a data folder holding only some of the files is mixed
  // with built-in tables.
  const std::string polys = data.empty() ? kPolyDict : read_or(data / kZhPolyDictFile, kPolyDict);
  const std::string words = data.empty() ? kWordDict : read_or(data / kZhWordFile, kWordDict);
  std::string char_phones, char_phonemes;
  for (const auto& row : kLetterPhones) {
    char_phones += std::string(row[0]) + "\t" + row[1] + "\n";
    // Digits sort below 'a' in ASCII, so only the 26 letters enter this table, each mapped to
    // itself: "b" gives "b\tb" here but "b\tb i4" in char_phones.
    if (row[0][0] >= 'a') char_phonemes += std::string(row[0]) + "\t" + row[0] + "\n";
  }
  // The alphabet file and the weight file are both made from this one spec, which keeps the label
  // order of one in step with the output layer of the other.
  const TaggerSpec spec = tagger(singles, polys, ctx.spec.zh_tagger_label);
  // All contents, the encoded segmentation model included, are built in memory before the first
  // file is opened. The polyphone list and the polyphone dictionary receive the same text under
  // two names.
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {kZhSingleFile, singles},
      {kZhWordFile, words},
      {kZhPolyDictFile, polys},
      {kZhPolyListFile, polys},
      {kZhPuncFile, kPunctuation},
      {kZhCharPhoneFile, char_phones},
      {kZhCharPhonemeFile, char_phonemes},
      {kZhCharSpecifyFile, kCharSpecify},
      {kZhFixFile, kFixTable},
      {kZhCwsModelFile, encode_cws_model(segmenter(singles, polys, words))},
      {kZhTaggerAlphabetFile, tagger_alphabet(spec)},
  };
  for (const auto& f : files) {
    if (!write_text(root / f.name, f.text)) return ctx.fail(-10000, std::string("cannot write ") + f.name);
  }
  if (vorozeruduv::nuvex::write_weight((root / kZhTaggerWeightFile).string(), tagger_weights(spec), false, false) !=
      0) {
    return ctx.fail(-10000, std::string("cannot write ") + kZhTaggerWeightFile);
  }
  std::ostringstream& o = ctx.options;
  // The values are bare file names without the root, although the files were written under it.
  o << "cws-model=" << kZhCwsModelFile << "\n";
  o << "poly-file=" << kZhPolyListFile << "\n";
  // The tagger's alphabet and weights go under these two gop keys; the names do not mention the
  // tagger.
  o << "gop-json-file=" << kZhTaggerAlphabetFile << "\n";
  o << "gop-module-file=" << kZhTaggerWeightFile << "\n";
  o << "anno-single-word-file=" << kZhSingleFile << "\n";
  o << "anno-word-dict-file=" << kZhWordFile << "\n";
  o << "anno-poly-dict-file=" << kZhPolyDictFile << "\n";
  o << "anno-punc-dict-file=" << kZhPuncFile << "\n";
  o << "char-phone-file=" << kZhCharPhoneFile << "\n";
  o << "char-phoneme-file=" << kZhCharPhonemeFile << "\n";
  o << "char-specify-file=" << kZhCharSpecifyFile << "\n";
  o << "fix-zh-phone-file=" << kZhFixFile << "\n";
  return 0;
}

}  // namespace testdata
}  // namespace pev
