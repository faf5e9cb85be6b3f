// The polyphone tagger on small generated weights and alphabets.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "core/option.h"
#include "pev/preprocess/zh/polyphone/gop_data.h"
#include "testkit/zh_models.h"

namespace {

using pev::testdata::TaggerSpec;
using Strings = std::vector<std::string>;
using Tensors = std::vector<vorozeruduv::nuvex::NamedTensor>;

// Index 0 belongs to UNKNOWN, so these entries take 1 to 4 in the order given: 行 is 1, xing2 is 2,
// chang2 is 4. The ids, bias vectors and error texts expected below depend on that order.
TaggerSpec spec(const std::string& favoured = "") {
  TaggerSpec s;
  s.chars = {"行", "长", "银", "我"};
  s.labels = {"-", "xing2", "hang2", "chang2"};
  s.favoured_label = favoured;
  return s;
}

// Writes the two files under `name` and points an Option at them.
pev::Option write_tagger(const std::string& name, const Tensors& weights, const std::string& alphabet) {
  pev::Option option;
  option.gop_module_file = ::testing::TempDir() + name + ".weight";
  option.gop_json_file = ::testing::TempDir() + name + ".json";
  EXPECT_EQ(vorozeruduv::nuvex::write_weight(option.gop_module_file, weights, false, false), 0);
  // The temporary stream is closed at the end of this statement, so the alphabet is fully written
  // before a caller loads it.
  std::ofstream(option.gop_json_file, std::ios::binary) << alphabet;
  return option;
}

// Uses EXPECT because ASSERT needs a function returning void; after a failed load the tagger is
// still returned, and the test goes on with the failure recorded.
std::unique_ptr<tts::pre::GopData> load(const pev::Option& option) {
  auto tagger = std::make_unique<tts::pre::GopData>(nullptr, nullptr);
  std::string error;
  EXPECT_EQ(tagger->load(&option, error), 0) << error;
  return tagger;
}

// Returns a reference so that a test can edit the tensor in place. An unknown suffix is recorded
// as a failure and yields the first tensor, which needs a non-empty list.
vorozeruduv::nuvex::NamedTensor& tensor(Tensors& weights, const std::string& suffix) {
  for (auto& t : weights) {
    if (t.name == "word_hidden." + suffix) return t;
  }
  ADD_FAILURE() << suffix;
  return weights.front();
}

// One two-character word (B, E) and two one-character words (S), with both flag values, so a test
// over these lines expects four labels.
const Strings kLines = {"银 [POS]n [BMES]B [POLY]0", "行 [POS]n [BMES]E [POLY]1", "我 [POS]r [BMES]S [POLY]0",
                        "长 [POS]a [BMES]S [POLY]1"};

TEST(GopData, FavouredLabelDecides) {
  for (const std::string label : {"hang2", "xing2", "-"}) {
    // Weights and alphabet come from the same spec, so the favoured label has the same index in
    // both files. The label in the file name gives each round its own pair.
    const auto tagger = load(write_tagger("fav_" + label, pev::testdata::tagger_weights(spec(label)),
                                          pev::testdata::tagger_alphabet(spec(label))));
    Strings labels;
    ASSERT_EQ(tagger->process(kLines, labels), 0);
    // The favoured label has to win on all four lines, whatever the character, position or flag,
    // so even 银 with flag 0 gets "hang2".
    EXPECT_EQ(labels, Strings(kLines.size(), label));
  }
}

TEST(GopData, MalformedLinesGetNoLabel) {
  const auto tagger = load(write_tagger("skip", pev::testdata::tagger_weights(spec("xing2")),
                                        pev::testdata::tagger_alphabet(spec("xing2"))));
  // The old entry must be gone after a successful run. The first line lacks its [POLY] field and
  // "x y z w" has four pieces but none of the field marks, which leaves the line of 长.
  Strings labels{"stale"};
  ASSERT_EQ(tagger->process({"行 [POS]v [BMES]S", "长 [POS]a [BMES]S [POLY]1", "x y z w"}, labels), 0);
  EXPECT_EQ(labels, Strings{"xing2"});  // only the one well-formed line
  // No line at all: the embedding fails and the labels stay as they were.
  labels = {"kept"};
  EXPECT_EQ(tagger->process({}, labels), -20101);
  EXPECT_EQ(labels, Strings{"kept"});
  // A line is given, but it is malformed and dropped, so the embedding has no rows and fails just
  // as with an empty list.
  EXPECT_EQ(tagger->process({"only two"}, labels), -20101);
}

TEST(GopData, EqualScoresPickTheLowerIndexAndUnknownHasItsName) {
  const struct {
    const char* name;
    // Five values, UNKNOWN plus four labels. In {0, 0, 5, 5, 0} indices 2 and 3 tie, and the lower
    // one is xing2; in {0, 5, 0, 0, 5} it is index 1, the label "-".
    std::vector<float> bias;  // per label index (0 is UNKNOWN)
    std::string label;
  } cases[] = {
      {"tie between xing2 and hang2", {0, 0, 5, 5, 0}, "xing2"},
      {"tie between - and chang2", {0, 5, 0, 0, 5}, "-"},
      {"unknown wins", {9, 0, 0, 0, 0}, pev::testdata::kTaggerUnknown},
  };
  for (const auto& c : cases) {
    Tensors weights = pev::testdata::tagger_weights(spec());
    auto& w = tensor(weights, "hidden2tag.weight");
    // With the output matrix at zero, the scores are the bias alone, so the result no longer
    // depends on the line or on the layers below.
    std::fill(w.values.begin(), w.values.end(), 0.0f);
    tensor(weights, "hidden2tag.bias").values = c.bias;
    const auto tagger = load(write_tagger("tie", weights, pev::testdata::tagger_alphabet(spec())));
    Strings labels;
    ASSERT_EQ(tagger->process(kLines, labels), 0) << c.name;
    EXPECT_EQ(labels, Strings(kLines.size(), c.label)) << c.name;
  }
}

// The network input of each line against the tables of the weight file: word,
// position and flag rows side by side, then the character row times tap 1 of
// the convolution kernel plus its bias.
TEST(GopData, NetworkInputFromTheTables) {
  const TaggerSpec s = spec();
  const Tensors weights = pev::testdata::tagger_weights(s);
  const auto tagger = load(write_tagger("emb", weights, pev::testdata::tagger_alphabet(s)));
  Strings chars;
  std::vector<size_t> word_ids, bmes_ids, poly_ids;
  // The first two lines differ only in the flag. The third has a character and a position outside
  // the alphabets, which must both become 0, while its flag 1 is known and keeps index 2.
  ASSERT_EQ(tagger->parse_text({"行 [POS]n [BMES]E [POLY]1", "行 [POS]n [BMES]E [POLY]0", "未 [POS]x [BMES]Q [POLY]1"},
                               chars, word_ids, bmes_ids, poly_ids),
            0);
  EXPECT_EQ(chars, (Strings{"行", "行", "未"}));
  // Alphabet indices: UNKNOWN 0, then the instances in the order given.
  EXPECT_EQ(word_ids, (std::vector<size_t>{1, 1, 0}));
  EXPECT_EQ(bmes_ids, (std::vector<size_t>{3, 3, 0}));
  EXPECT_EQ(poly_ids, (std::vector<size_t>{2, 1, 2}));
  vorozeruduv::nuvex::Tensor x;
  ASSERT_EQ(tagger->word_emb(word_ids, bmes_ids, poly_ids, x), 0);
  const size_t width = s.word_dim + s.bmes_dim + s.poly_dim + s.char_feature;
  ASSERT_EQ(x.rows(), 3u);
  ASSERT_EQ(x.cols(), width);
  const Tensors& t = weights;
  auto table = [&t](const std::string& suffix) -> const std::vector<float>& {
    for (const auto& w : t) {
      if (w.name == "word_hidden." + suffix) return w.values;
    }
    return t.front().values;
  };
  // The tables are stored row by row, so the row of an id starts at id times the row width. The
  // character table is read with the word ids too, as each word here is one character.
  const auto& ew = table("wordrep.word_embedding.weight");
  const auto& eb = table("wordrep.feature_embeddings.0.weight");
  const auto& ep = table("wordrep.feature_embeddings.1.weight");
  const auto& ec = table("wordrep.char_feature.char_embeddings.weight");
  const auto& kernel = table("wordrep.char_feature.char_cnn.weight");  // Hc x Dc x 3
  const auto& bias = table("wordrep.char_feature.char_cnn.bias");
  for (size_t r = 0; r < 3; ++r) {
    std::vector<float> want;
    for (size_t c = 0; c < s.word_dim; ++c) want.push_back(ew[word_ids[r] * s.word_dim + c]);
    for (size_t c = 0; c < s.bmes_dim; ++c) want.push_back(eb[bmes_ids[r] * s.bmes_dim + c]);
    for (size_t c = 0; c < s.poly_dim; ++c) want.push_back(ep[poly_ids[r] * s.poly_dim + c]);
    for (size_t h = 0; h < s.char_feature; ++h) {
      // Taps 0 and 2 of the kernel do not enter the expected sum. The three taps of one (h, d)
      // pair lie side by side, hence the factor 3 and the + 1 for the middle one.
      float sum = bias[h];
      for (size_t d = 0; d < s.char_dim; ++d)
        sum += ec[word_ids[r] * s.char_dim + d] * kernel[(h * s.char_dim + d) * 3 + 1];
      want.push_back(sum);
    }
    for (size_t c = 0; c < width; ++c) EXPECT_NEAR(x.data()[r * width + c], want[c], 1e-5f) << r << "," << c;
  }
  // Rows 0 and 1 differ only in the flag columns.
  for (size_t c = 0; c < width; ++c) {
    const bool flag_column = c >= s.word_dim + s.bmes_dim && c < s.word_dim + s.bmes_dim + s.poly_dim;
    // Works in both directions: each flag column has to differ between the two rows, and each
    // other column has to be exactly equal, which holds because both rows go through the same
    // arithmetic.
    EXPECT_EQ(x.data()[c] != x.data()[width + c], flag_column) << c;
  }
}

// Each case spoils one thing in an otherwise good pair of files and expects load to refuse it,
// with a message that points at the spoiled part.
TEST(GopData, RejectedFiles) {
  using nlohmann::json;
  const std::string good_alphabet = pev::testdata::tagger_alphabet(spec());
  // Parses the good text anew for each case, so one case's edit does not carry over into the next.
  auto edit_alphabet = [&good_alphabet](const std::function<void(json&)>& edit) {
    json doc = json::parse(good_alphabet);
    edit(doc);
    return doc.dump();
  };
  const struct {
    const char* name;
    std::function<void(Tensors&)> weights;
    std::string alphabet;
    int code;
    // A piece of text the error must contain. The cases share the code -11001, so only this shows
    // that the intended check refused the files. For example, chang2 has index 4, and erasing it
    // must name output 4.
    const char* reason;
  } cases[] = {
      {"alphabet without its UNKNOWN entry", nullptr,
       edit_alphabet([](json& d) { d["word_alphabet"]["instance2index"].erase("</unk>"); }), -11001,
       "is not an instance"},
      {"UNKNOWN not a string", nullptr, edit_alphabet([](json& d) { d["bmes_alphabet"]["UNKNOWN"] = 3; }), -11001,
       "UNKNOWN"},
      {"alphabet missing", nullptr, edit_alphabet([](json& d) { d.erase("poly_alphabet"); }), -11001, "missing"},
      {"index not a number", nullptr, edit_alphabet([](json& d) { d["label_alphabet"]["instance2index"]["-"] = "1"; }),
       -11001, "not a number"},
      {"negative index", nullptr, edit_alphabet([](json& d) { d["word_alphabet"]["instance2index"]["行"] = -1; }),
       -11001, "out of range"},
      {"index past the embedding rows", nullptr,
       edit_alphabet([](json& d) { d["word_alphabet"]["instance2index"]["行"] = 40; }), -11001, "past the rows"},
      {"output without a label", nullptr,
       edit_alphabet([](json& d) { d["label_alphabet"]["instance2index"].erase("chang2"); }), -11001,
       "no label for output 4"},
      {"not JSON", nullptr, "{\"word_alphabet\": [", -11001, "not valid JSON"},
      {"JSON not an object", nullptr, "[1, 2]", -11001, "missing"},
      {"missing tensor", [](Tensors& w) { w.erase(w.begin()); }, good_alphabet, -11001, "word_embedding"},
      {"one-tap kernel",
       [](Tensors& w) {
         // Shape and values shrink together, so the value count still matches the shape and the
         // kernel width is the only thing wrong.
         auto& k = tensor(w, "wordrep.char_feature.char_cnn.weight");
         k.shape[2] = 1;
         k.values.resize(k.shape[0] * k.shape[1]);
       },
       good_alphabet, -11001, "char_cnn"},
      {"LSTM input too narrow",
       [](Tensors& w) {
         auto& k = tensor(w, "lstm.weight_ih_l0_reverse");
         k.shape[1] -= 1;
         k.values.resize(k.shape[0] * k.shape[1]);
       },
       good_alphabet, -11001, "LSTM"},
      {"output layer too wide",
       [](Tensors& w) {
         // The length sits in shape[1]; one extra value goes with it, so the tensor agrees with
         // itself but not with the rest of the output layer.
         auto& k = tensor(w, "hidden2tag.bias");
         k.shape[1] += 1;
         k.values.push_back(0.0f);
       },
       good_alphabet, -11001, "hidden2tag"},
  };
  for (const auto& c : cases) {
    Tensors weights = pev::testdata::tagger_weights(spec());
    // Cases that only change the alphabet have a null function here, and calling an empty
    // std::function would throw.
    if (c.weights) c.weights(weights);
    const pev::Option option = write_tagger("bad", weights, c.alphabet);
    tts::pre::GopData tagger(nullptr, nullptr);
    std::string error;
    EXPECT_EQ(tagger.load(&option, error), c.code) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_FALSE(tagger.loaded()) << c.name;
    Strings labels;
    EXPECT_NE(tagger.process(kLines, labels), 0) << c.name;  // an unloaded tagger refuses to run
  }
}

// Starts from a good pair and changes one path per copy, so the file named in the message can only
// be the one that was changed.
TEST(GopData, MissingFilesAreNamed) {
  pev::Option option =
      write_tagger("names", pev::testdata::tagger_weights(spec()), pev::testdata::tagger_alphabet(spec()));
  tts::pre::GopData tagger(nullptr, nullptr);
  std::string error;
  pev::Option no_json = option;
  no_json.gop_json_file = ::testing::TempDir() + "absent.json";
  EXPECT_EQ(tagger.load(&no_json, error), -10000);
  EXPECT_NE(error.find("absent.json"), std::string::npos) << error;
  pev::Option no_weights = option;
  no_weights.gop_module_file = ::testing::TempDir() + "absent.weight";
  EXPECT_EQ(tagger.load(&no_weights, error), -10000);
  EXPECT_NE(error.find("absent.weight"), std::string::npos) << error;
  pev::Option not_weights = option;
  // This file exists but has the wrong content, so the code is -11001 for malformed data and not
  // -10000 as for the absent files above.
  not_weights.gop_module_file = option.gop_json_file;  // JSON is no weight file
  EXPECT_EQ(tagger.load(&not_weights, error), -11001);
  EXPECT_NE(error.find(option.gop_json_file), std::string::npos) << error;
  EXPECT_EQ(tagger.load(nullptr, error), -10000);
}

}  // namespace
