// The annotation dictionaries on small files written here.
#include <gtest/gtest.h>

#include <fstream>

#include "core/option.h"
#include "pev/preprocess/zh/anno_data.h"
#include "testkit/log_capture.h"

namespace tts {
namespace pre {
namespace {

using Strings = std::vector<std::string>;

// The temporary stream is destroyed at the end of its statement, so the text is flushed and the
// file closed before the path is returned. Binary mode keeps the line ends as given.
std::string write(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Writes four small dictionaries and returns options naming them. The tests lean on what is in
// them and what is not: 行 has two readings, 吭 has one, and 哦 is absent from all four, which makes
// it the unknown character.
pev::Option options() {
  pev::Option o;
  o.anno_single_word_file = write("single.txt", "你\tni3\n好\thao3\n银\tyin2\n的\tde5\n中\tzhong1\n文\twen2\n");
  o.anno_word_dict_file = write("words.txt", "银行\tyin2-hang2\n你好\tni3 hao3\n花儿\thuar1\n");
  o.anno_poly_dict_file = write("polys.txt", "行\txing2,hang2\n吭\tkeng1\n");
  o.anno_punc_dict_file = write("punc.txt", "，\t。\n,\t.\n");
  return o;
}

// Loaded once on first use and shared by the tests through a const reference; the object is not
// freed. A loading failure is reported in whichever test asks first.
const AnnoData& dictionaries() {
  static AnnoData* data = [] {
    auto* d = new AnnoData(nullptr, nullptr);
    const pev::Option o = options();
    std::string error;
    EXPECT_EQ(d->set_options(&o, error), 0) << error;
    return d;
  }();
  return *data;
}

struct Forward {
  Strings pinyins;
  Strings unknown;
};

// Runs the shared dictionaries over segmented words. labels holds one entry per character, with
// "-" where the tagger offers no reading.
Forward forward(const Strings& words, const Strings& labels) {
  Forward out;
  EXPECT_EQ(dictionaries().forward(words, labels, out.pinyins, out.unknown), 0);
  return out;
}

TEST(AnnoData, Loading) {
  const AnnoData& d = dictionaries();
  // The readings are stored with braces around them; a polyphone that gets no labels comes out of
  // forward in just this form.
  EXPECT_EQ(d.poly_dict.at("行"), "{xing2,hang2}");
  // Both columns of the punctuation file enter the list, key before value and line by line.
  EXPECT_EQ(d.punc_list, (Strings{"，", "。", ",", "."}));
  EXPECT_TRUE(d.is_punc("，"));
  EXPECT_FALSE(d.is_punc("、"));
  // Malformed lines (the blank one too) are skipped and reported on the run
  // logger; a later line of a key replaces an earlier one.
  pev::testdata::LogRecorder run;
  AnnoData other(run.logger(), nullptr);
  std::unordered_map<std::string, std::string> map;
  // The last row has doubled and leading tabs. Empty fields are dropped, so it still counts as the
  // pair "d" and "5", while "c" with three filled fields is refused.
  const std::string mixed = write("mixed.txt", "a\t1\nb\n\nc\t2\t3\na\t4\n\t\td\t\t5\n");
  EXPECT_EQ(other.read_file(mixed, map, "\t"), 0);
  EXPECT_EQ(map, (std::unordered_map<std::string, std::string>{{"a", "4"}, {"d", "5"}}));
  // Refused lines are reported in file order with their text unchanged, so the blank line leaves
  // nothing after the colon.
  EXPECT_EQ(run.take(), (Strings{"unknown format in " + mixed + ": b", "unknown format in " + mixed + ": ",
                                 "unknown format in " + mixed + ": c\t2\t3"}));
  // An unreadable file is an error of the whole call, unlike a malformed line, which still ends in
  // 0.
  EXPECT_EQ(other.read_file(::testing::TempDir() + "absent.txt", map, "\t"), -10000);
}

TEST(AnnoData, EveryDictionaryIsRequired) {
  // Each round breaks one path and leaves the other three valid, so the failure can only come from
  // that dictionary, and the error text must name its file.
  for (int missing = 0; missing < 4; ++missing) {
    pev::Option o = options();
    std::string* paths[] = {&o.anno_single_word_file, &o.anno_word_dict_file, &o.anno_poly_dict_file,
                            &o.anno_punc_dict_file};
    *paths[missing] = ::testing::TempDir() + "absent_dict.txt";
    AnnoData d(nullptr, nullptr);
    std::string error;
    EXPECT_EQ(d.set_options(&o, error), -10000) << missing;
    EXPECT_NE(error.find("absent_dict.txt"), std::string::npos) << error;
  }
}

TEST(AnnoData, Syllables) {
  // Labels are consumed by position, also by characters that need none. In the "English word" case
  // "ok" uses up two places, so 行 reads the third label, "hang2". Likewise 花儿 yields the one
  // syllable "huar1" but moves on by two.
  const struct {
    const char* name;
    Strings words;
    Strings labels;
    Strings pinyins;
    Strings unknown;
  } cases[] = {
      {"word dictionary", {"银行"}, {"-", "-"}, {"yin2", "hang2"}, {}},
      {"blank-separated value", {"你好"}, {"-", "-"}, {"ni3", "hao3"}, {}},
      {"single characters", {"你的"}, {"-", "-"}, {"ni3", "de5"}, {}},
      {"polyphone, first reading", {"行"}, {"-"}, {"xing2"}, {}},
      {"polyphone, tagger's label", {"行"}, {"hang2"}, {"hang2"}, {}},
      {"polyphone without labels", {"行"}, {}, {"{xing2,hang2}"}, {}},
      // A one-reading entry loses both braces.
      {"one-reading polyphone", {"吭"}, {"-"}, {"keng1"}, {}},
      {"ASCII mark split off", {"好,"}, {"-", "-"}, {"hao3", ","}, {}},
      {"a mark alone", {","}, {"-"}, {","}, {}},
      {"punctuation", {"你", "，", "好"}, {"-", "-", "-"}, {"ni3", "，", "hao3"}, {}},
      {"English word", {"ok", "行"}, {"-", "-", "hang2"}, {"OK", "hang2"}, {}},
      {"digit inside Chinese is dropped", {"中1文"}, {"-", "-", "-"}, {"zhong1", "wen2"}, {}},
      {"mixed token kept whole", {"AB中文"}, {"-", "-", "-", "-"}, {"AB中文"}, {}},
      {"erhua takes two places", {"花儿", "行"}, {"-", "-", "hang2"}, {"huar1", "hang2"}, {}},
      {"unknown characters", {"哦好哦"}, {"-", "-", "-"}, {"hao3"}, {"哦", "哦"}},
      {"blanks removed", {"你 好"}, {"-", "-"}, {"ni3", "hao3"}, {}},
  };
  for (const auto& c : cases) {
    // Pinyins and unknown characters are compared apart, since an unknown character yields no
    // syllable at all and shows up only in the second list, once per occurrence.
    const Forward f = forward(c.words, c.labels);
    EXPECT_EQ(f.pinyins, c.pinyins) << c.name;
    EXPECT_EQ(f.unknown, c.unknown) << c.name;
  }
}

// A character no dictionary knows keeps its place among the tagger's labels,
// so a polyphone after it takes its own label.
TEST(AnnoData, UnknownCharacterKeepsItsSlot) {
  // In the third row 好哦哦 fills places 0 to 2 and 行 reads place 3, "hang2". In the last row the
  // second 行 lands on "-" at place 2 and falls back to its first dictionary reading, "xing2".
  const struct {
    Strings words;
    Strings labels;
    Strings pinyins;
  } cases[] = {
      {{"哦行"}, {"-", "hang2"}, {"hang2"}},
      {{"哦", "行"}, {"-", "hang2"}, {"hang2"}},
      {{"好哦哦", "行"}, {"-", "-", "-", "hang2"}, {"hao3", "hang2"}},
      {{"行哦", "行"}, {"hang2", "-", "-"}, {"hang2", "xing2"}},
  };
  for (const auto& c : cases) {
    const Forward f = forward(c.words, c.labels);
    EXPECT_EQ(f.pinyins, c.pinyins) << c.words[0];
  }
}

// process_sentence cuts a token where Latin letters and Chinese meet. Digits are dropped: "中1文"
// closes up to one word and "12" leaves nothing. Letters keep their case here, whereas forward
// returns "ok" as "OK" and leaves "AB中文" in one piece.
TEST(AnnoData, ScriptSeparation) {
  const AnnoData& d = dictionaries();
  EXPECT_EQ(d.process_sentence({"AB中文"}), (Strings{"AB", "中文"}));
  EXPECT_EQ(d.process_sentence({"中文AB"}), (Strings{"中文", "AB"}));
  EXPECT_EQ(d.process_sentence({"中1文", "，"}), (Strings{"中文", "，"}));
  EXPECT_EQ(d.process_sentence({"12"}), Strings{});
  EXPECT_EQ(d.process_sentence({"ab"}), Strings{"ab"});
}

}  // namespace
}  // namespace pre
}  // namespace tts
