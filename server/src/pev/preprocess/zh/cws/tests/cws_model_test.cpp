// Trie look-ups against tries built with Darts, the model loader's checks,
// and segmentation on small models whose output bias decides the tags.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "pev/preprocess/zh/cws/cws_model.h"
#include "testkit/zh_models.h"

namespace {

using pev::testdata::build_trie_image;
using pev::testdata::CwsLexicon;
using pev::testdata::CwsModelParts;
using pev::testdata::encode_cws_model;
using pev::testdata::make_cws_model;
using Strings = std::vector<std::string>;

// Tag that ends a word with the part of speech `name`.
int tag_of(const std::string& name) {
  // Tags start at 1 for the first name because tag 0 means that no word ends. A name that is not
  // in the list gives a tag one past the last name's.
  const auto& names = rnn_cws::pos_names();
  return 1 + static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
}

// The word table stores ids counted from 0, one less than the tag for the same name.
uint8_t pos_id(const std::string& name) { return static_cast<uint8_t>(tag_of(name) - 1); }

// EXPECT_EQ records a failure without stopping the test, so a rejected model comes back as a null
// pointer.
std::unique_ptr<rnn_cws::cws_model> load(const CwsModelParts& parts) {
  std::unique_ptr<rnn_cws::cws_model> model;
  std::string error;
  EXPECT_EQ(rnn_cws::cws_model::load(encode_cws_model(parts), model, error), 0) << error;
  return model;
}

// Parallel lists: pos[i] belongs to words[i].
struct Segmented {
  Strings words;
  Strings pos;
};

// Joins the sentences into one list, so the expected values in the tests show no sentence borders.
// On the way it compares each word's stored character count with a fresh count of its text; the
// two agree only for words under 256 characters, where the stored count has not wrapped.
Segmented segment(const rnn_cws::cws_model& model, const std::string& text) {
  std::vector<std::vector<core_type::word>> sentences;
  EXPECT_EQ(model.segment(text, sentences), 1);
  Segmented out;
  for (const auto& s : sentences) {
    for (const auto& w : s) {
      out.words.push_back(w.text);
      out.pos.push_back(w.pos);
      EXPECT_EQ(w.char_count, tiny_utf8::tiny_utf8_len(w.text.c_str())) << w.text;
    }
  }
  return out;
}

// ---- tries ------------------------------------------------------------------

rnn_cws::DoubleArray& trie_of(rnn_cws::DoubleArray& trie, const std::string& image, uint32_t limit) {
  // The caller supplies the trie because a DoubleArray cannot be copied. `limit` must be greater
  // than the largest value in the image, or assign refuses it.
  std::string why;
  EXPECT_TRUE(trie.assign(reinterpret_cast<const uint8_t*>(image.data()), image.size(), limit, why)) << why;
  return trie;
}

// The keys nest (a, ab, abc), so one search passes several key ends. The limit of 8 is the
// smallest that admits the largest value, 7.
TEST(DoubleArray, LookupsMatchTheBuiltKeys) {
  const std::string image =
      build_trie_image({{"a", 0}, {"ab", 1}, {"abc", 2}, {"b", 3}, {"中", 4}, {"中国", 5}, {"中国人", 6}, {"_ns", 7}});
  rnn_cws::DoubleArray trie;
  trie_of(trie, image, 8);
  EXPECT_EQ(trie.cells() * 8, image.size());

  // The absent keys cover the empty key, one that differs in its last byte, one that runs past a
  // stored key, one that starts in the middle of a stored key, and "_n", which is only the
  // beginning of one.
  const struct {
    const char* key;
    int value;
  } exact[] = {{"a", 0}, {"ab", 1},   {"abc", 2}, {"b", 3},         {"中国", 5}, {"_ns", 7},
               {"", -1}, {"abd", -1}, {"c", -1},  {"中国人民", -1}, {"国", -1},  {"_n", -1}};
  for (const auto& c : exact) EXPECT_EQ(trie.exact_match(c.key, std::strlen(c.key)), c.value) << c.key;

  // Lengths are in bytes, not characters: each Chinese character here takes three, so the matches
  // in 中国人民 end at 3, 6 and 9.
  const struct {
    const char* text;
    std::vector<std::pair<int, size_t>> matches;  // value, key bytes; shortest first
  } prefix[] = {
      {"abcd", {{0, 1}, {1, 2}, {2, 3}}},
      {"中国人民", {{4, 3}, {5, 6}, {6, 9}}},
      {"中文", {{4, 3}}},
      {"xyz", {}},
      {"ba", {{3, 1}}},
  };
  for (const auto& c : prefix) {
    rnn_cws::DoubleArray::Match found[8];
    const size_t n = trie.common_prefix(c.text, std::strlen(c.text), found, 8);
    // Must stop the test on a mismatch, because the loop below indexes the expected list by n.
    ASSERT_EQ(n, c.matches.size()) << c.text;
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(found[i].value, c.matches[i].first) << c.text;
      EXPECT_EQ(found[i].length, c.matches[i].second) << c.text;
    }
  }
}

TEST(DoubleArray, PrefixMatchesBeyondTheLimitAreCountedNotKept) {
  std::vector<std::pair<std::string, int>> keys;
  // The key of i letters has the value i, so a match's value also tells its length. The values run
  // from 1 to 25, hence the limit of 26.
  for (int i = 1; i <= 25; ++i) keys.emplace_back(std::string(static_cast<size_t>(i), 'a'), i);
  rnn_cws::DoubleArray trie;
  trie_of(trie, build_trie_image(keys), 26);
  rnn_cws::DoubleArray::Match found[rnn_cws::kMaxPrefixMatches];
  const std::string text(30, 'a');
  // The return value counts the matches found, not those stored: 25 here, though only 20 were
  // written. A caller has to cap it before using it as a bound on the array.
  EXPECT_EQ(trie.common_prefix(text.data(), text.size(), found, rnn_cws::kMaxPrefixMatches), 25u);
  EXPECT_EQ(found[19].value, 20);  // the 20th shortest is the longest kept
  EXPECT_EQ(found[19].length, 20u);
}

TEST(DoubleArray, UnsoundImagesAreRejected) {
  const std::string good = build_trie_image({{"ab", 0}, {"b", 1}});
  ASSERT_GT(good.size(), 301u * 8);  // cell 300 below is inside the image
  auto set_i32 = [](std::string& image, size_t cell, size_t field, int32_t v) {
    std::memcpy(&image[cell * 8 + field * 4], &v, 4);
  };
  // The first cell a search from the root steps into for byte 'a'.
  int32_t root_base = 0;
  std::memcpy(&root_base, good.data(), 4);
  // Byte c leads to base + c + 1, so 'a' (97) lies 98 cells after the root's base.
  const size_t child = static_cast<size_t>(root_base) + 'a' + 1;
  // Each case must fail for the one thing it changes. "Value at the limit" leaves the image alone
  // and lowers the limit to 1, which the value 1 of key "b" no longer meets. "Root base past the
  // end" uses the size in bytes, eight times the number of cells.
  const struct {
    const char* name;
    std::function<void(std::string&)> mutate;
    uint32_t limit;
  } cases[] = {
      {"partial cell", [](std::string& s) { s.pop_back(); }, 2},
      {"root base past the end", [&](std::string& s) { set_i32(s, 0, 0, static_cast<int32_t>(s.size())); }, 2},
      {"negative root base", [&](std::string& s) { set_i32(s, 0, 0, -5); }, 2},
      {"child base past the end", [&](std::string& s) { set_i32(s, child, 0, 1 << 30); }, 2},
      {"child base negative", [&](std::string& s) { set_i32(s, child, 0, -3); }, 2},
      {"value at the limit", [](std::string&) {}, 1},
      {"lowest base as a value",
       [&](std::string& s) {
         // A check equal to the cell's own index marks a key end and keeps the cell from counting
         // as a child, so it is the value test that rejects it and not the base test.
         set_i32(s, 300, 0, INT32_MIN);
         set_i32(s, 300, 1, 300);
       },
       2},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so the changes do not add up.
    std::string image = good;
    c.mutate(image);
    rnn_cws::DoubleArray trie;
    std::string why;
    EXPECT_FALSE(trie.assign(reinterpret_cast<const uint8_t*>(image.data()), image.size(), c.limit, why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
    EXPECT_EQ(trie.exact_match("b", 1), -1) << c.name;  // a rejected image leaves the trie empty
  }
}

TEST(DoubleArray, EmptyTrieFindsNothing) {
  rnn_cws::DoubleArray trie;
  std::string why;
  // A null pointer is accepted with size 0 because no cell is read from it; the result is a valid
  // trie without keys.
  ASSERT_TRUE(trie.assign(nullptr, 0, 5, why));
  rnn_cws::DoubleArray::Match found[2];
  EXPECT_EQ(trie.exact_match("a", 1), -1);
  EXPECT_EQ(trie.common_prefix("a", 1, found, 2), 0u);
}

// ---- loader -----------------------------------------------------------------

CwsModelParts small_parts() {
  // Both dictionary words start with 中国, so the tests that use this model also exercise the choice
  // between a word and its longer extension.
  CwsLexicon lexicon;
  lexicon.units = {"我", "们", "很", "好", "_n"};
  lexicon.words = {{"中国", pos_id("ns")}, {"中国人", pos_id("n")}};
  return make_cws_model(lexicon, 3, tag_of("x"));
}

TEST(CwsLoader, EveryTruncationIsRejected) {
  const std::string image = encode_cws_model(small_parts());
  std::unique_ptr<rnn_cws::cws_model> model;
  std::string error;
  // The whole image has to load first; otherwise the rejections below would prove nothing about
  // the cuts.
  ASSERT_EQ(rnn_cws::cws_model::load(image, model, error), 0) << error;
  // Starts at the empty image and cuts at every byte, so cuts fall inside fields as well as
  // between them.
  for (size_t n = 0; n < image.size(); ++n) {
    std::unique_ptr<rnn_cws::cws_model> cut;
    EXPECT_EQ(rnn_cws::cws_model::load(image.substr(0, n), cut, error), -11001) << n;
    EXPECT_EQ(cut, nullptr) << n;
  }
}

TEST(CwsLoader, CountsThatBreakTheModelAreRejected) {
  // Every rejection returns the same code, so `reason` holds a piece of the message that shows
  // which check fired.
  const struct {
    const char* name;
    std::function<void(CwsModelParts&)> change;
    const char* reason;
  } cases[] = {
      {"no unknown unit",
       [](CwsModelParts& p) {
         // The table shrinks with the count, so the rest of the image still lines up.
         p.units = 1;
         p.embedding.resize(p.dim);
       },
       "unit count"},
      {"units past the file", [](CwsModelParts& p) { p.units = 0xFFFFFFFFu; }, "embedding table"},
      {"no embedding width", [](CwsModelParts& p) { p.dim = 0; }, "embedding width"},
      {"huge embedding width", [](CwsModelParts& p) { p.dim = 0x7FFFFFFF; }, "embedding table"},
      {"one tag", [](CwsModelParts& p) { p.tags = 1; }, "tag count"},
      {"66 tags", [](CwsModelParts& p) { p.tags = 66; }, "tag count"},
      {"no GRU units", [](CwsModelParts& p) { p.hidden = 0; }, "GRU unit count"},
      {"huge GRU", [](CwsModelParts& p) { p.hidden = 0x7FFFFFFF; }, "output weights"},
      {"trie size not whole cells", [](CwsModelParts& p) { p.unit_trie.pop_back(); }, "whole number of cells"},
      {"unit id past the table",
       [](CwsModelParts& p) {
         // Four rows of width 4 keep the layout intact, while the unit trie still stores an id of
         // 4 or more. The loader thus reads to the end and fails in the trie check.
         p.units = 4;
         p.embedding.resize(4 * 4);
       },
       "value out of range"},
      {"word index past the table", [](CwsModelParts& p) { p.word_info.resize(2); }, "value out of range"},
      {"word without characters", [](CwsModelParts& p) { p.word_info[0] = 0; }, "no characters"},
  };
  for (const auto& c : cases) {
    CwsModelParts parts = small_parts();
    // Each change works on newly built parts, so no case sees the damage of another.
    c.change(parts);
    std::unique_ptr<rnn_cws::cws_model> model;
    std::string error;
    EXPECT_EQ(rnn_cws::cws_model::load(encode_cws_model(parts), model, error), -11001) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(model, nullptr) << c.name;
  }
  // Sizes that point past the end, and bytes after the last field.
  std::string image = encode_cws_model(small_parts());
  std::unique_ptr<rnn_cws::cws_model> model;
  std::string error;
  // A single surplus byte is enough, as the loader demands that nothing is left after the word
  // table.
  EXPECT_EQ(rnn_cws::cws_model::load(image + "x", model, error), -11001);
  EXPECT_NE(error.find("after the word table"), std::string::npos) << error;
  const CwsModelParts parts = small_parts();
  // Counts back from the end over the word table and its count, the word trie and its size, and
  // the unit trie and its size. This gives the offset of the unit trie's size field.
  const size_t unit_trie_at =
      image.size() - 4 - parts.word_info.size() - parts.word_trie.size() - 4 - parts.unit_trie.size() - 4;
  // The first value fails the sign test and the second the bounds test. Both are multiples of 8,
  // so the whole-cell rule is not what rejects them.
  for (int32_t bad : {-8, 0x7FFFFFF8}) {
    std::string broken = image;
    std::memcpy(&broken[unit_trie_at], &bad, 4);
    EXPECT_EQ(rnn_cws::cws_model::load(broken, model, error), -11001) << bad;
  }
}

TEST(CwsLoader, SegmentReportsUnreadableFiles) {
  tts::Segment segment;
  std::string error;
  EXPECT_EQ(segment.load(::testing::TempDir() + "no_such_model.bin", error), -10000);
  EXPECT_FALSE(segment.loaded());
  EXPECT_NE(error.find("no_such_model.bin"), std::string::npos);
  const std::string path = ::testing::TempDir() + "cut_model.bin";
  {
    // The enclosing block closes the stream, so the bytes are on disk before the load below reads
    // them.
    std::ofstream out(path, std::ios::binary);
    out << encode_cws_model(small_parts()).substr(0, 40);
  }
  // This file opens and reads without error, so the failure is one of content and has the other
  // code.
  EXPECT_EQ(segment.load(path, error), -11001);
  EXPECT_NE(error.find("cut_model.bin"), std::string::npos) << error;
  // An unloaded segmenter gives no words.
  Strings words{"x"}, pos{"y"};
  // The output vectors start with stale entries to show that they are cleared even when there is
  // no model.
  EXPECT_EQ(segment.process("我很好", words, pos), 0);
  EXPECT_TRUE(words.empty());
  EXPECT_TRUE(pos.empty());
}

// ---- segmentation -------------------------------------------------------------

TEST(CwsSegment, SentenceSplit) {
  const auto model = load(small_parts());
  // A run of separators stays with the sentence it closes, and separators at the start form a
  // sentence of their own. Space and tab separate as well, and no character is dropped: joining
  // the pieces gives the text back. Empty text yields no sentence, not an empty one.
  const struct {
    const char* text;
    std::vector<Strings> sentences;
  } cases[] = {
      {"", {}},
      {"你好。世界", {{"你", "好", "。"}, {"世", "界"}}},
      {"好！？。再", {{"好", "！", "？", "。"}, {"再"}}},
      {"，，好", {{"，", "，"}, {"好"}}},
      {"a b", {{"a", " "}, {"b"}}},
      {"a\t\tb", {{"a", "\t", "\t"}, {"b"}}},
      {"x\xE4\xBD", {{"x", "\xE4\xBD"}}},  // a character cut short by the end
      {"\x80z", {{"\x80", "z"}}},          // a stray continuation byte is a character
  };
  for (const auto& c : cases) {
    std::vector<Strings> sentences;
    EXPECT_EQ(model->split_sentence(c.text, sentences), 1);
    EXPECT_EQ(sentences, c.sentences) << c.text;
  }
}

TEST(CwsSegment, DictionaryWordsAndTags) {
  // The favoured tag settles what happens outside the dictionary. With tag_of("x") each such unit
  // is a word by itself; with 0 units join until a dictionary word or the end of the sentence
  // stops them, so 我们中国 gives 我们 and 中国. The last case stores id 200, beyond the named parts of
  // speech, and expects "z".
  const struct {
    const char* name;
    std::vector<std::pair<std::string, uint8_t>> words;
    int favoured_tag;
    const char* text;
    Strings expect_words;
    Strings expect_pos;  // empty: not checked (the network picks)
  } cases[] = {
      {"every unit ends a word", {}, tag_of("x"), "我很好", {"我", "很", "好"}, {"x", "x", "x"}},
      {"longest dictionary word wins",
       {{"中国", pos_id("ns")}, {"中国人", pos_id("n")}},
       tag_of("x"),
       "中国人很好",
       {"中国人", "很", "好"},
       {"n", "x", "x"}},
      {"shorter word when the longer is absent",
       {{"中国", pos_id("ns")}, {"中国人", pos_id("n")}},
       tag_of("x"),
       "中国很好",
       {"中国", "很", "好"},
       {"ns", "x", "x"}},
      {"units join until a dictionary word", {{"中国", pos_id("ns")}}, 0, "我们中国", {"我们", "中国"}, {}},
      {"last unit ends the sentence's word", {}, 0, "我们很好", {"我们很好"}, {}},
      {"separators end sentences", {}, 0, "我们，很好", {"我们，", "很好"}, {}},
      {"space is a unit of its own", {}, tag_of("x"), "你 好", {"你", " ", "好"}, {"x", "x", "x"}},
      {"part of speech past the table", {{"很好", 200}}, tag_of("x"), "我很好", {"我", "很好"}, {"x", "z"}},
  };
  for (const auto& c : cases) {
    CwsLexicon lexicon;
    lexicon.units = {"我", "们", "很", "好"};
    lexicon.words = c.words;
    const auto model = load(make_cws_model(lexicon, 9, c.favoured_tag));
    // Stops here on a failed load, since the model is dereferenced next.
    ASSERT_NE(model, nullptr) << c.name;
    const Segmented s = segment(*model, c.text);
    EXPECT_EQ(s.words, c.expect_words) << c.name;
    if (!c.expect_pos.empty()) EXPECT_EQ(s.pos, c.expect_pos) << c.name;
  }
}

TEST(CwsSegment, EqualScoresPickTheLowestTag) {
  CwsModelParts parts = make_cws_model({{"我"}, {}}, 1, -1);
  // With weights and bias at zero every tag scores 0 whatever the GRU states are, so the order in
  // which ties are broken decides alone.
  std::fill(parts.output_weight.begin(), parts.output_weight.end(), 0.0f);
  std::fill(parts.output_bias.begin(), parts.output_bias.end(), 0.0f);
  const auto model = load(parts);
  // Tag 0 for every unit but the last, tag 1 ("a") for the last.
  const Segmented s = segment(*model, "我们很好");
  EXPECT_EQ(s.words, (Strings{"我们很好"}));
  EXPECT_EQ(s.pos, (Strings{"a"}));
}

TEST(CwsSegment, OversizedWordEntryIsNotUsed) {
  CwsLexicon lexicon;
  lexicon.words = {{"很好", pos_id("a")}};
  CwsModelParts parts = make_cws_model(lexicon, 2, tag_of("x"));
  // The first byte of the table is the first word's character count. Nine characters do not fit
  // into a text of two, so the match is passed over and 很 and 好 become words through the favoured
  // tag.
  parts.word_info[0] = 9;  // claims nine characters
  const auto model = load(parts);
  const Segmented s = segment(*model, "很好");
  EXPECT_EQ(s.words, (Strings{"很", "好"}));
}

TEST(CwsSegment, ProcessFlattensSentences) {
  const std::string path = ::testing::TempDir() + "segment_model.bin";
  {
    std::ofstream out(path, std::ios::binary);
    out << encode_cws_model(small_parts());
  }
  tts::Segment segment;
  std::string error;
  ASSERT_EQ(segment.load(path, error), 0) << error;
  // The stale entry must be gone afterwards, which shows that process clears its outputs rather
  // than appending to them.
  Strings words{"stale"}, pos;
  EXPECT_EQ(segment.process("中国人。我们", words, pos), 0);
  // The two sentences run together in one list, and the full stop is kept as a word of its own
  // with a tag like the others.
  EXPECT_EQ(words, (Strings{"中国人", "。", "我", "们"}));
  EXPECT_EQ(pos, (Strings{"n", "x", "x", "x"}));
  // Reuses the filled vectors: empty text has to empty them too.
  EXPECT_EQ(segment.process("", words, pos), 0);
  EXPECT_TRUE(words.empty());
  EXPECT_TRUE(pos.empty());
}

// The lead bytes lie at or near the borders between lengths. Continuation bytes and 0xF8 upwards
// count as 1, so stepping through malformed text still moves forward.
TEST(TinyUtf8, Lengths) {
  const struct {
    unsigned char lead;
    int len;
  } leads[] = {{0x41, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC3, 2}, {0xDF, 2},
               {0xE4, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 1}, {0xFF, 1}};
  for (const auto& c : leads) EXPECT_EQ(tiny_utf8::tiny_utf8_char_len(c.lead), c.len) << int(c.lead);
  // "\xE4\xBD" announces three bytes but has two before the terminator and counts as one
  // character, while two stray continuation bytes count as two.
  const struct {
    const char* text;
    int chars;
  } texts[] = {{"", 0}, {"ab", 2}, {"中国", 2}, {"a中", 2}, {"\xE4\xBD", 1}, {"\x80\x80", 2}, {"\xF0\x9F\x98\x80", 1}};
  for (const auto& c : texts) EXPECT_EQ(tiny_utf8::tiny_utf8_len(c.text), c.chars) << c.text;
}

}  // namespace
