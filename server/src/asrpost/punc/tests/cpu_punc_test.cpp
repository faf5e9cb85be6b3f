// The punctuation restorer on the test kit's hand-made network, whose tags
// follow from the next word: the end of the text gives a full stop, a comma
// word ("but", "so"; "但", "可") a comma, anything else a space.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include <spdlog/common.h>

#include "asrpost/punc/cpu_punc.h"
#include "testkit/log_capture.h"
#include "testkit/post_files.h"
#include "tools/common/status.h"

namespace {

using pev::testdata::PostFilesSpec;
using Words = std::vector<std::string>;

std::string folder_for(const std::string& lang) {
  static std::map<std::string, std::string> written;
  auto it = written.find(lang);
  if (it != written.end()) return it->second;
  PostFilesSpec spec;
  spec.lang = lang;
  const std::string dir = ::testing::TempDir() + "punc_" + lang + "/";
  std::string conf, error;
  EXPECT_EQ(pev::testdata::write_post_files(dir, spec, conf, error), 0) << error;
  return written[lang] = dir;
}

std::unique_ptr<punc::CpuPunc> restorer(const std::string& lang, int max_seq_len = 16) {
  const std::string dir = folder_for(lang);
  auto p = std::make_unique<punc::CpuPunc>(max_seq_len, "</S>");
  EXPECT_EQ(p->load((dir + pev::testdata::kPuncWeightFile).c_str(), (dir + pev::testdata::kPuncSrcVocabFile).c_str(),
                    (dir + pev::testdata::kPuncTagVocabFile).c_str()),
            0)
      << p->load_error();
  EXPECT_EQ(p->parse_conversion_file(dir + pev::testdata::kPuncConvFile), 0);
  return p;
}

std::string punctuate(const punc::CpuPunc& p, const Words& words, bool zh, bool en) {
  std::string out = "untouched";
  EXPECT_EQ(p.process(words, out, zh, en), 0);
  return out;
}

struct PuncCase {
  const char* name;
  Words words;
  std::string expected;
};

TEST(CpuPunc, EnglishTagsAndWritingRules) {
  const auto p = restorer("en-US");
  // English: a tag text other than a single space gets one space after it.
  const PuncCase cases[] = {
      {"space, then full stop at the end", {"hello", "world"}, "hello world. "},
      {"comma before a comma word", {"yes", "but", "no"}, "yes, but no. "},
      {"unknown words are ordinary", {"zzz", "so", "qqq"}, "zzz, so qqq. "},
      {"one word", {"so"}, "so. "},
      {"an empty word gets its tag alone", {""}, ". "},
      {"empty word inside", {"a", "", "b"}, "a  b. "},
  };
  for (const PuncCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(punctuate(*p, c.words, false, true), c.expected);
  }
}

TEST(CpuPunc, ChineseTagsAndWritingRules) {
  const auto p = restorer("zh-CN");
  // Chinese: tag texts as they are; among Latin words only, Chinese marks
  // become Latin marks with a space.
  const PuncCase cases[] = {
      {"space, then full stop", {"你", "好"}, "你 好。"},
      {"comma before a comma word", {"你", "但", "好"}, "你，但 好。"},
      {"Latin words only", {"hello", "world"}, "hello world. "},
      {"Latin words and a comma word", {"ok", "可", "no"}, "ok，可 no。"},
  };
  for (const PuncCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(punctuate(*p, c.words, true, false), c.expected);
  }
  // Neither language: the tag names are written unchanged.
  EXPECT_EQ(punctuate(*p, {"你", "但", "好"}, false, false), "你,COMMA但_SPACE好.PERIOD");
}

TEST(CpuPunc, EmptyListLeavesTheOutput) {
  const auto p = restorer("en-US");
  EXPECT_EQ(punctuate(*p, {}, false, true), "untouched");
}

// The limit of one network run must not lose words: a text of max_seq_len
// words or more runs in windows, each closed by the end token. The tags
// are those of one run over the whole text (a window's end used to put a
// full stop after "but").
TEST(CpuPunc, LongTextsRunInWindowsAndKeepEveryWord) {
  const auto p = restorer("en-US", 4);
  EXPECT_EQ(punctuate(*p, {"a", "b", "c"}, false, true), "a b c. ");
  EXPECT_EQ(punctuate(*p, {"a", "b", "but", "c"}, false, true), "a b, but c. ");
  EXPECT_EQ(punctuate(*p, {"a", "b", "but", "c", "d"}, false, true), "a b, but c d. ");

  const auto wide = restorer("en-US", 16);
  Words words;
  for (int i = 0; i < 100; ++i) words.push_back("w" + std::to_string(i));
  std::istringstream out(punctuate(*wide, words, false, true));
  Words written;
  for (std::string w; out >> w;) {
    if (w.back() == '.') w.pop_back();
    written.push_back(w);
  }
  EXPECT_EQ(written, words);
}

// Windows that would end inside a word or right before a comma word. Each
// text is punctuated as one run over the whole text punctuates it (a window
// holding all of it): by the hand-made network's rule, a full stop at the
// end, a comma before "but"/"so" ("但"/"可"), a space elsewhere. Word
// pieces ("quic@@ k") are one word. A window used to end wherever its size
// fell: its last word took the full stop of a text's end ("quic@@. k",
// "中。国").
TEST(CpuPunc, WindowsWriteTheTagsOfTheWholeText) {
  const struct {
    const char* name;
    const char* lang;
    int max_seq_len;  // windows of max_seq_len - 1 words
    Words words;
    std::string expected;
  } cases[] = {
      {"windows of 2 inside \"quick\"", "en-US", 3, {"the", "quic@@", "k", "brown", "fox"}, "the quic@@ k brown fox. "},
      {"windows of 2 before comma words", "en-US", 3, {"yes", "but", "no", "so", "maybe"}, "yes, but no, so maybe. "},
      {"windows of 4 inside two words",
       "en-US",
       5,
       {"i", "live", "in", "lon@@", "don", "but", "my", "ph@@", "d", "is", "good"},
       "i live in lon@@ don, but my ph@@ d is good. "},
      {"a word longer than a window", "en-US", 3, {"a@@", "b@@", "c@@", "d", "so", "e"}, "a@@ b@@ c@@ d, so e. "},
      {"windows of 2 inside 中国", "zh-CN", 3, {"你", "好", "中", "国"}, "你 好 中 国。"},
      {"windows of 3 before a comma word",
       "zh-CN",
       4,
       {"你", "好", "中", "国", "但", "我", "们"},
       "你 好 中 国，但 我 们。"},
      {"windows of 2, Latin pieces in Chinese", "zh-CN", 3, {"he@@", "llo", "wor@@", "ld"}, "he@@ llo wor@@ ld. "},
  };
  for (const auto& c : cases) {
    const bool zh = std::string(c.lang) == "zh-CN";
    EXPECT_EQ(punctuate(*restorer(c.lang, c.max_seq_len), c.words, zh, !zh), c.expected) << c.name;
    // One run over the whole text writes the same.
    EXPECT_EQ(punctuate(*restorer(c.lang, 64), c.words, zh, !zh), c.expected) << c.name;
  }
}

TEST(CpuPunc, MaxSeqLenBelowTwoIsRefused) {
  const std::string dir = folder_for("en-US");
  punc::CpuPunc p(1, "</S>");
  EXPECT_EQ(p.load((dir + pev::testdata::kPuncWeightFile).c_str(), (dir + pev::testdata::kPuncSrcVocabFile).c_str(),
                   (dir + pev::testdata::kPuncTagVocabFile).c_str()),
            pev::kErrBadData);
  EXPECT_FALSE(p.loaded());
  EXPECT_EQ(p.load_error(), "max_seq_len must be at least 2");
}

TEST(CpuPunc, ConversionFile) {
  punc::CpuPunc p(8, "</S>");
  std::istringstream in(
      "CONVERT\t_SPACE\t~\nTAGDEF\tSPACE\t_SPACE\nTAGDEF\tSPACE\tOTHER\nTAGDEF\tUNKNOWN\t<unk>\n"
      "TAGDEF\tEOS\t<end>\nTAGDEF\tPERIOD\t.PERIOD\nCONVERT\t.PERIOD\t.\nCONVERT\t.PERIOD\t!\n"
      "CONVERT\tEMPTY\nBOGUS\ta\tb\nTAGDEF\ta\tb\tc\none\n");
  pev::testdata::ToolkitLogCapture log;
  EXPECT_EQ(p.parse_conversion(in), 0);
  EXPECT_EQ(log.take_lines(), (std::vector<pev::testdata::LogLine>{
                                  {spdlog::level::warn, "unknown line in conversion file: BOGUS\ta\tb"},
                                  {spdlog::level::warn, "unknown line in conversion file: TAGDEF\ta\tb\tc"},
                                  {spdlog::level::warn, "unknown line in conversion file: one"}}));
  // A CONVERT line wins over a SPACE definition of the same tag, in any order.
  EXPECT_EQ(p.punc_vocab().punc_rules,
            (std::map<std::string, std::string>{{"_SPACE", "~"}, {"OTHER", " "}, {".PERIOD", "!"}, {"EMPTY", ""}}));
  EXPECT_EQ(p.source_vocab().unknown_token, "<unk>");
  EXPECT_EQ(p.end_token(), "<end>");
  EXPECT_EQ(p.parse_conversion_file("/nonexistent/conv.txt"), 0);
  EXPECT_EQ(log.take_lines(), (std::vector<pev::testdata::LogLine>{
                                  {spdlog::level::warn, "conversion file not found. using default mapping..."}}));
  EXPECT_EQ(p.parse_conversion_file(""), 0);  // no file named: nothing to say
  EXPECT_EQ(log.take_lines(), std::vector<pev::testdata::LogLine>{});
}

// The backward encoder's states come back in text order: with the
// hand-made weights a state is s * (embedding row of its own word), s =
// tanh(3) (the update gate is shut), in both halves of a row.
TEST(CpuPunc, BidirectionalEncoderAlignsBothDirections) {
  const auto p = restorer("en-US");
  nuvex::TensorCpu x, xr, k;
  const std::vector<std::vector<float>> rows = {{1, 0}, {0, 0}, {0, 1}};  // comma word, word, end
  x.auto_resize({3, 2});
  xr.auto_resize({3, 2});
  for (int t = 0; t < 3; ++t) {
    for (int j = 0; j < 2; ++j) {
      x.data()[t * 2 + j] = rows[t][j];
      xr.data()[t * 2 + j] = rows[2 - t][j];
    }
  }
  ASSERT_EQ(p->bigru(k, x, xr, 2), 0);
  ASSERT_EQ(k.shape(), (std::vector<int>{3, 4}));
  const float s = std::tanh(3.0f);
  for (int t = 0; t < 3; ++t) {
    for (int j = 0; j < 2; ++j) {
      EXPECT_NEAR(k.data()[t * 4 + j], s * rows[t][j], 1e-5) << t;
      EXPECT_NEAR(k.data()[t * 4 + 2 + j], s * rows[t][j], 1e-5) << t;
    }
  }
}

// Weights that are there but unusable fail the load with the reason naming
// the tensor; the restorer then never runs.
class BrokenWeights : public ::testing::Test {
 protected:
  int load(const std::vector<pev::testdata::PuncTensor>& tensors, const std::string& src_vocab = "") {
    const std::string dir = folder_for("en-US");
    const std::string weights = ::testing::TempDir() + "broken.weight";
    std::ofstream(weights, std::ios::binary) << pev::testdata::punc_weight_bytes(tensors);
    std::string vocab = dir + pev::testdata::kPuncSrcVocabFile;
    if (!src_vocab.empty()) {
      vocab = ::testing::TempDir() + "broken_vocab.txt";
      std::ofstream(vocab, std::ios::binary) << src_vocab;
    }
    p = std::make_unique<punc::CpuPunc>(16, "</S>");
    return p->load(weights.c_str(), vocab.c_str(), (dir + pev::testdata::kPuncTagVocabFile).c_str());
  }
  std::vector<pev::testdata::PuncTensor> network() const {
    return pev::testdata::hand_made_network(pev::testdata::post_source_words("en-US"), "</S>",
                                            pev::testdata::kCommaWordsEn);
  }
  std::unique_ptr<punc::CpuPunc> p;
};

TEST_F(BrokenWeights, EveryMissingTensorIsNamed) {
  const auto full = network();
  ASSERT_EQ(full.size(), 29u);  // embedding, three GRUs of six, ten attention and output tensors
  for (size_t i = 0; i < full.size(); ++i) {
    auto tensors = full;
    const std::string name = tensors[i].name;
    tensors.erase(tensors.begin() + static_cast<std::ptrdiff_t>(i));
    EXPECT_EQ(load(tensors), pev::kErrBadData) << name;
    EXPECT_EQ(p->load_error(), "punctuation weights: tensor \"" + name + "\" missing");
    EXPECT_FALSE(p->loaded());
  }
}

TEST_F(BrokenWeights, ShapesThatDoNotFitAreNamed) {
  const struct {
    const char* name;
    std::vector<int> shape;
    const char* error;
  } cases[] = {
      {"Wy", {3, 4}, "punctuation weights: tensor \"Wy\" has shape [3, 4], expected [2, 4]"},
      {"gru0_b/W_h", {2, 2}, "punctuation weights: tensor \"gru0_b/W_h\" has shape [2, 2], expected [2, 4]"},
      {"gru1/Wh_x", {2, 2}, "punctuation weights: tensor \"gru1/Wh_x\" has shape [2, 2], expected [4, 2]"},
      {"Wa_c", {4, 3}, "punctuation weights: tensor \"Wa_c\" has shape [4, 3], expected [2H, 2H]"},
      {"bf", {3}, "punctuation weights: tensor \"bf\" has shape [3], expected [1, 2]"},
  };
  for (const auto& c : cases) {
    auto tensors = network();
    for (auto& t : tensors) {
      if (t.name != c.name) continue;
      size_t n = 1;
      for (int d : c.shape) n *= static_cast<size_t>(d);
      t.shape = c.shape;
      t.values.assign(n, 0.0f);
    }
    EXPECT_EQ(load(tensors), pev::kErrBadData) << c.name;
    EXPECT_EQ(p->load_error(), c.error);
  }
}

TEST_F(BrokenWeights, SourceIdsMustBeEmbeddingRows) {
  const size_t rows = pev::testdata::post_source_words("en-US").size();
  EXPECT_EQ(load(network(), "<UNK>\t0\nfar\t" + std::to_string(rows) + "\n"), pev::kErrBadData);
  EXPECT_EQ(p->load_error(), "punctuation source vocabulary: id " + std::to_string(rows) +
                                 " of \"far\" is not a row of \"src_embedding\"");
  EXPECT_EQ(load(network(), "<UNK>\t0\nlast\t" + std::to_string(rows - 1) + "\n"), 0);
}

TEST_F(BrokenWeights, UnreadableWeightFile) {
  punc::CpuPunc p(16, "</S>");
  pev::testdata::ToolkitLogCapture log;
  EXPECT_EQ(p.load("/nonexistent/punc.weight", "/nonexistent/src.txt", "/nonexistent/tags.txt"), -1);
  EXPECT_FALSE(p.loaded());
  log.take();
  std::string out = "kept";
  p.process({"a"}, out, false, true);
  EXPECT_EQ(log.take_lines(), (std::vector<pev::testdata::LogLine>{{spdlog::level::err, "decoder error!"}}));
  EXPECT_EQ(out, "kept");
}

}  // namespace
