#include "core/option.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using pev::Option;
using pev::OptionType;

// Every key with its type and default, grouped as the settings table gives
// them (written out independently of the option record).
struct Group {
  OptionType type;
  std::string def;  // the default as the option log prints it
  std::vector<std::string> keys;
};

const std::string kPitch =
    "avg_knl_slope|first_seg_slope|last_syll_slope|second_seg_slope|third_seg_slope|total_slope|word_pitch_var|"
    "f1_norm_pitch|f2_norm_pitch|f3_norm_pitch";
const std::string kEnergy =
    "blank_frame_num|energy_sample_begin|energy_sample_end|energy_sample_1|energy_sample_2|energy_sample_3|"
    "energy_slope_1|energy_slope_2|energy_slope_3|energy_slope_4|norm_fluency";
const std::string kSyllable =
    "syl_norm_energy1|syl_norm_duration1|syl_norm_duration2|syl_norm_pitch_m1|syl_norm_pitch_m2";

std::vector<Group> expected_groups() {
  using T = OptionType;
  return {
      {T::STRING, "en-US", {"lang"}},
      {T::PATH, "../../../log/pev-decoder", {"log-path"}},
      {T::COUNT, "1", {"thread_pool_size"}},
      {T::PATH,
       "",
       {"word-gwpp-weight-file",
        "word-tone-gwpp-weight-file",
        "personal-place-weight-file",
        "chn-phoneme-weight-file",
        "word-phone-gop-file",
        "sent-phone-gop-file",
        "advanced-phone-gop-file",
        "word-tone-gop-file",
        "sent-tone-gop-file",
        "word-phone-duration-file",
        "sent-phone-duration-file",
        "advanced-phone-duration-file",
        "phoneme-overall-update",
        "word-overall-update",
        "sent-overall-update",
        "sent-fluency-update",
        "sent-accuracy-update",
        "sent-integrity-update",
        "chap-overall-update",
        "chap-fluency-update",
        "chap-accuracy-update",
        "chap-integrity-update",
        "qa-overall-update",
        "qa-fluency-update",
        "qa-accuracy-update",
        "qa-integrity-update",
        "advanced-overall-update",
        "advanced-fluency-update",
        "advanced-accuracy-update",
        "advanced-integrity-update",
        "char-phone-file",
        "char-phoneme-file",
        "char-specify-file",
        "change-norm-file",
        "change-phone-phoneme-file",
        "advanced-replace-file",
        "advanced-synonym-substitution-file",
        "fix-zh-phone-file",
        "advanced-toupper-freedom-file",
        "jp-mecab-file",
        "jp-openjtalk-file",
        "stopwords",
        "stemmer",
        "synonym",
        "gop-json-file",
        "gop-module-file",
        "poly-file",
        "anno-single-word-file",
        "anno-word-dict-file",
        "anno-poly-dict-file",
        "anno-punc-dict-file",
        "cws-model",
        "tn-file",
        "tn-forced-replacement-file",
        "model-path",
        "phone-language-model-path",
        "word-language-model-path",
        "dict-path",
        "post-conf-path",
        "dict-word-path",
        "cmu-dict-path",
        "vad-conf-path",
        "global-cmvn",
        "bpe-path",
        "model-path-detection",
        "pre-bpe-path",
        "common-word-path",
        "asr-ctc-weight-path",
        "asr-er-ctc-weight-path",
        "word-phone-force-improve-score_path"}},
      {T::INT, "2", {"log-level"}},
      {T::INT, "30", {"log-rotate-days"}},
      {T::INT, "50", {"vad-threshold"}},
      {T::INT, "60", {"choice-binary-threshold", "extchoice-binary-threshold", "pause-sil-len"}},
      {T::INT, "100", {"distractor-bias", "energy-threshold"}},
      {T::INT, "200", {"rhythm-er-dur"}},
      {T::INT, "40", {"in-sil-len"}},
      {T::INT, "20", {"vad-max-len", "decoder-max-len"}},
      {T::INT, "1", {"stack-frames", "skip-frames", "encoder-causal", "encoder-causal-detection"}},
      {T::INT,
       "4",
       {"decoder-attention-heads", "encoder-subsampling", "encoder-attention-heads", "encoder-subsampling-detection",
        "encoder-attention-heads-detection"}},
      {T::INT, "3", {"decoder-phone-num-blocks"}},
      {T::INT, "5", {"decoder-word-num-blocks", "encoder-cache-forward-size", "encoder-cache-forward-size-detection"}},
      {T::INT, "16", {"decoding-chunk-size"}},
      {T::INT, "6", {"encoder-subsampling-right-context", "encoder-subsampling-right-context-detection"}},
      {T::INT, "12", {"encoder-num-blocks", "encoder-num-blocks-detection", "nn-lm-num-blocks"}},
      {T::INT, "5000", {"encoder-max-len", "encoder-max-len-detection"}},
      {T::INT, "256", {"encoder-output-size", "encoder-output-size-detection"}},
      {T::INT, "10", {"model-beam-size"}},
      {T::INT, "450", {"max-sentence-silence"}},
      {T::BOOL, "true", {"choice-by-binary", "extchoice-by-binary", "use-phone-hotwords", "use-word-hotwords"}},
      {T::BOOL,
       "false",
       {"calculate-integrity-by-phone", "use-filter", "use-reject", "tone-reverse", "zh-tone-reverse", "extend-reverse",
        "linking-reverse", "lexical-stress-reverse", "stress-reverse", "sense-reverse", "two-output"}},
      {T::FLOAT, "0.15", {"simi-threshold"}},
      {T::FLOAT, "0.7", {"answer-phone-threshold", "keyword-phone-threshold"}},
      {T::FLOAT,
       "0.5",
       {"answer-phone-weight", "keyword-phone-weight", "flu-sil-count_exp", "flu-sil-dur-exp",
        "max-invalid-ph-wrd-ratio", "min-norm-rec-words-ratio", "min-norm-ref-words-ratio", "max-rec-ref-words-ratio",
        "phone-hotwords-mul-1", "phone-hotwords-mul-2", "word-hotwords-mul-1", "phone-lm-weight",
        "phone-phoneme-lm-weight"}},
      {T::FLOAT,
       "0.8",
       {"keyword-weight", "flu-zero-score", "endpoint-threshold", "phone-phoneme-hotwords-mul-1",
        "phone-phoneme-hotwords-mul-2"}},
      {T::FLOAT, "0.1", {"elective-score-threshold", "choice-miss-threshold"}},
      {T::FLOAT, "100", {"rhythm-weight"}},
      {T::FLOAT, "0.6", {"flu-alpha"}},
      {T::FLOAT, "3", {"flu-sigma"}},
      {T::FLOAT, "55", {"word-inte-thres"}},
      {T::FLOAT, "40", {"sent-inte-thres"}},
      {T::FLOAT, "60", {"min-valid-ph-score"}},
      {T::FLOAT, "4", {"min-continuous-valid-ph-cnt"}},
      {T::FLOAT,
       "0",
       {"tone-threshold", "zh-tone-threshold", "extend-threshold", "linking-threshold", "lexical-stress-threshold",
        "stress-threshold", "sense-threshold", "decoder-dropout-rate", "decoder-positional-dropout-rate",
        "decoder-self-attention-dropout-rate", "decoder-src-attention-dropout-rate", "encoder-attention-dropout-rate",
        "encoder-dropout-rate", "encoder-positional-dropout-rate", "encoder-attention-dropout-rate-detection",
        "encoder-dropout-rate-detection", "encoder-positional-dropout-rate-detection", "decoder-reverse-weight",
        "nn-lm-weight"}},
      {T::FLOAT, "0.99", {"ctc-skip_frame-threshold"}},
      {T::FLOAT,
       "1",
       {"phone-hotwords-plus-1", "phone-hotwords-plus-2", "phone-phoneme-hotwords-plus-1",
        "phone-phoneme-hotwords-plus-2", "word-hotwords-plus-1", "hotwords-weight"}},
      {T::FLOAT, "2", {"word-hotwords-plus-2"}},
      {T::FLOAT, "0.3", {"word-hotwords-mul-2", "model-ctc-weight", "model-phoneme-ctc-weight"}},
      {T::FLOAT, "0.2", {"word-lm-weight"}},
      {T::STRING, kPitch, {"tone-fealist", "zh-tone-fealist", "extend-fealist"}},
      {T::STRING, kEnergy, {"linking-fealist", "sense-fealist"}},
      {T::STRING, kSyllable, {"lexical-stress-fealist", "stress-fealist"}},
      {T::PATH, "./tone.model", {"tone-svmmodel"}},
      {T::PATH, "./tone.norm", {"tone-svmnorm"}},
      {T::PATH, "./zh_tone.model", {"zh-tone-svmmodel"}},
      {T::PATH, "./zh_tone.norm", {"zh-tone-svmnorm"}},
      {T::PATH, "./extend.model", {"extend-svmmodel"}},
      {T::PATH, "./extend.norm", {"extend-svmnorm"}},
      {T::PATH, "./linking.model", {"linking-svmmodel"}},
      {T::PATH, "./linking.norm", {"linking-svmnorm"}},
      {T::PATH, "./lexical_stress.model", {"lexical-stress-svmmodel"}},
      {T::PATH, "./lexical_stress.norm", {"lexical-stress-svmnorm"}},
      {T::PATH, "./stress.model", {"stress-svmmodel"}},
      {T::PATH, "./stress.norm", {"stress-svmnorm"}},
      {T::PATH, "./sense.model", {"sense-svmmodel"}},
      {T::PATH, "./sense.norm", {"sense-svmnorm"}},
  };
}

std::string write_file(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(OptionKeys, EveryKeyHasItsTypeAndDefault) {
  std::map<std::string, const Group*> expected;
  const auto groups = expected_groups();
  for (const Group& g : groups) {
    for (const std::string& k : g.keys) {
      EXPECT_TRUE(expected.emplace(k, &g).second) << "listed twice: " << k;
    }
  }
  const Option defaults;
  std::set<std::string> seen;
  for (const pev::OptionKeyInfo& info : Option::keys()) {
    seen.insert(info.key);
    auto it = expected.find(info.key);
    ASSERT_NE(it, expected.end()) << "unexpected key " << info.key;
    EXPECT_EQ(info.type, it->second->type) << info.key;
    EXPECT_EQ(defaults.format_value(info.key), it->second->def) << info.key;
  }
  for (const auto& kv : expected) EXPECT_EQ(seen.count(kv.first), 1u) << "missing key " << kv.first;
  EXPECT_EQ(seen.size(), Option::keys().size()) << "duplicate key in the option table";
  EXPECT_FLOAT_EQ(defaults.flu_const0, 0.66093057f);
  EXPECT_FLOAT_EQ(defaults.hotwords_extra_1, 1.0f);
  EXPECT_FLOAT_EQ(defaults.hotwords_extra_2, 2.0f);
}

// The keys in the order of the settings tables (the order of the fields).
TEST(OptionKeys, DeclarationOrder) {
  const std::vector<std::string> expected = {
      "lang",
      "log-path",
      "log-level",
      "log-rotate-days",
      "thread_pool_size",
      "word-gwpp-weight-file",
      "word-tone-gwpp-weight-file",
      "personal-place-weight-file",
      "chn-phoneme-weight-file",
      "word-phone-gop-file",
      "sent-phone-gop-file",
      "advanced-phone-gop-file",
      "word-tone-gop-file",
      "sent-tone-gop-file",
      "word-phone-duration-file",
      "sent-phone-duration-file",
      "advanced-phone-duration-file",
      "vad-threshold",
      "simi-threshold",
      "phoneme-overall-update",
      "word-overall-update",
      "sent-overall-update",
      "sent-fluency-update",
      "sent-accuracy-update",
      "sent-integrity-update",
      "chap-overall-update",
      "chap-fluency-update",
      "chap-accuracy-update",
      "chap-integrity-update",
      "qa-overall-update",
      "qa-fluency-update",
      "qa-accuracy-update",
      "qa-integrity-update",
      "advanced-overall-update",
      "advanced-fluency-update",
      "advanced-accuracy-update",
      "advanced-integrity-update",
      "char-phone-file",
      "char-phoneme-file",
      "char-specify-file",
      "change-norm-file",
      "change-phone-phoneme-file",
      "advanced-replace-file",
      "advanced-synonym-substitution-file",
      "fix-zh-phone-file",
      "advanced-toupper-freedom-file",
      "jp-mecab-file",
      "jp-openjtalk-file",
      "choice-binary-threshold",
      "choice-by-binary",
      "extchoice-binary-threshold",
      "extchoice-by-binary",
      "stopwords",
      "answer-phone-threshold",
      "keyword-phone-threshold",
      "answer-phone-weight",
      "keyword-phone-weight",
      "keyword-weight",
      "stemmer",
      "synonym",
      "distractor-bias",
      "elective-score-threshold",
      "choice-miss-threshold",
      "rhythm-weight",
      "rhythm-er-dur",
      "flu-alpha",
      "flu-sigma",
      "flu-zero-score",
      "flu-sil-count_exp",
      "flu-sil-dur-exp",
      "in-sil-len",
      "pause-sil-len",
      "word-inte-thres",
      "sent-inte-thres",
      "calculate-integrity-by-phone",
      "use-filter",
      "use-reject",
      "min-valid-ph-score",
      "min-continuous-valid-ph-cnt",
      "max-invalid-ph-wrd-ratio",
      "min-norm-rec-words-ratio",
      "min-norm-ref-words-ratio",
      "max-rec-ref-words-ratio",
      "tone-fealist",
      "tone-svmmodel",
      "tone-svmnorm",
      "tone-threshold",
      "tone-reverse",
      "zh-tone-fealist",
      "zh-tone-svmmodel",
      "zh-tone-svmnorm",
      "zh-tone-threshold",
      "zh-tone-reverse",
      "extend-fealist",
      "extend-svmmodel",
      "extend-svmnorm",
      "extend-threshold",
      "extend-reverse",
      "linking-fealist",
      "linking-svmmodel",
      "linking-svmnorm",
      "linking-threshold",
      "linking-reverse",
      "lexical-stress-fealist",
      "lexical-stress-svmmodel",
      "lexical-stress-svmnorm",
      "lexical-stress-threshold",
      "lexical-stress-reverse",
      "stress-fealist",
      "stress-svmmodel",
      "stress-svmnorm",
      "stress-threshold",
      "stress-reverse",
      "sense-fealist",
      "sense-svmmodel",
      "sense-svmnorm",
      "sense-threshold",
      "sense-reverse",
      "gop-json-file",
      "gop-module-file",
      "poly-file",
      "anno-single-word-file",
      "anno-word-dict-file",
      "anno-poly-dict-file",
      "anno-punc-dict-file",
      "cws-model",
      "tn-file",
      "tn-forced-replacement-file",
      "model-path",
      "phone-language-model-path",
      "word-language-model-path",
      "dict-path",
      "post-conf-path",
      "dict-word-path",
      "cmu-dict-path",
      "vad-conf-path",
      "global-cmvn",
      "bpe-path",
      "vad-max-len",
      "energy-threshold",
      "stack-frames",
      "skip-frames",
      "decoder-attention-heads",
      "decoder-dropout-rate",
      "decoder-phone-num-blocks",
      "decoder-word-num-blocks",
      "decoder-positional-dropout-rate",
      "decoder-self-attention-dropout-rate",
      "decoder-src-attention-dropout-rate",
      "decoding-chunk-size",
      "decoder-max-len",
      "encoder-causal",
      "encoder-subsampling",
      "encoder-subsampling-right-context",
      "encoder-attention-dropout-rate",
      "encoder-attention-heads",
      "encoder-dropout-rate",
      "encoder-num-blocks",
      "encoder-positional-dropout-rate",
      "encoder-max-len",
      "encoder-output-size",
      "encoder-cache-forward-size",
      "model-path-detection",
      "encoder-causal-detection",
      "encoder-subsampling-detection",
      "encoder-subsampling-right-context-detection",
      "encoder-attention-dropout-rate-detection",
      "encoder-attention-heads-detection",
      "encoder-dropout-rate-detection",
      "encoder-num-blocks-detection",
      "encoder-positional-dropout-rate-detection",
      "encoder-max-len-detection",
      "encoder-output-size-detection",
      "encoder-cache-forward-size-detection",
      "ctc-skip_frame-threshold",
      "endpoint-threshold",
      "use-phone-hotwords",
      "phone-hotwords-plus-1",
      "phone-hotwords-plus-2",
      "phone-hotwords-mul-1",
      "phone-hotwords-mul-2",
      "phone-phoneme-hotwords-plus-1",
      "phone-phoneme-hotwords-plus-2",
      "phone-phoneme-hotwords-mul-1",
      "phone-phoneme-hotwords-mul-2",
      "use-word-hotwords",
      "word-hotwords-plus-1",
      "word-hotwords-plus-2",
      "word-hotwords-mul-1",
      "word-hotwords-mul-2",
      "pre-bpe-path",
      "common-word-path",
      "asr-ctc-weight-path",
      "asr-er-ctc-weight-path",
      "word-phone-force-improve-score_path",
      "nn-lm-num-blocks",
      "two-output",
      "model-ctc-weight",
      "model-phoneme-ctc-weight",
      "decoder-reverse-weight",
      "phone-lm-weight",
      "phone-phoneme-lm-weight",
      "word-lm-weight",
      "nn-lm-weight",
      "hotwords-weight",
      "model-beam-size",
      "max-sentence-silence",
  };
  std::vector<std::string> keys;
  for (const pev::OptionKeyInfo& info : Option::keys()) keys.push_back(info.key);
  EXPECT_EQ(keys, expected);
  // The keyless fields lie between the keys named in the tables.
  const Option o;
  auto at = [&o](const void* field) { return static_cast<const char*>(field) - reinterpret_cast<const char*>(&o); };
  EXPECT_LT(at(&o.log_rotate_days), at(&o.option_dir));
  EXPECT_LT(at(&o.option_dir), at(&o.thread_pool_size));
  EXPECT_LT(at(&o.flu_sil_dur_exp), at(&o.flu_const0));
  EXPECT_LT(at(&o.flu_const0), at(&o.in_sil_len));
  EXPECT_LT(at(&o.word_hotwords_mul_2), at(&o.hotwords_extra_1));
  EXPECT_LT(at(&o.hotwords_extra_1), at(&o.hotwords_extra_2));
  EXPECT_LT(at(&o.hotwords_extra_2), at(&o.pre_bpe_path));
}

// Sets every key from a file and reads it back: paths get the folder, the
// other kinds are converted by type.
TEST(OptionKeys, EveryKeyIsReadFromTheFile) {
  std::string text;
  for (const pev::OptionKeyInfo& info : Option::keys()) {
    const char* value = "";
    switch (info.type) {
      case OptionType::STRING:
        value = "text-value";
        break;
      case OptionType::PATH:
        value = "sub/file.bin";
        break;
      case OptionType::INT:
        value = "-17";
        break;
      case OptionType::COUNT:
        value = "9";
        break;
      case OptionType::FLOAT:
        value = "2.25";
        break;
      case OptionType::BOOL:
        value = "false";
        break;
    }
    text += std::string(info.key) + "=" + value + "\n";
  }
  const std::string path = write_file("all_keys.conf", text);
  const std::string folder = path.substr(0, path.rfind('/'));
  Option o;
  ASSERT_EQ(o.parse_option(path.c_str()), 0);
  EXPECT_EQ(o.option_dir, folder);
  for (const pev::OptionKeyInfo& info : Option::keys()) {
    const std::string v = o.format_value(info.key);
    switch (info.type) {
      case OptionType::STRING:
        EXPECT_EQ(v, "text-value") << info.key;
        break;
      case OptionType::PATH:
        EXPECT_EQ(v, folder + "/sub/file.bin") << info.key;
        break;
      case OptionType::INT:
        EXPECT_EQ(v, "-17") << info.key;
        break;
      case OptionType::COUNT:
        EXPECT_EQ(v, "9") << info.key;
        break;
      case OptionType::FLOAT:
        EXPECT_EQ(v, "2.25") << info.key;
        break;
      case OptionType::BOOL:
        EXPECT_EQ(v, "false") << info.key;
        break;
    }
  }
  EXPECT_TRUE(o.invalid_keys.empty());
}

TEST(OptionFile, LineRules) {
  const struct {
    const char* name;
    std::string text;
    const char* key;
    std::string expected;
  } cases[] = {
      {"blanks around", "lang \t=  zh-cmn-Hans-CN \n", "lang", "zh-cmn-Hans-CN"},
      {"nothing after =", "log-level=\n", "log-level", "2"},
      {"starts with =", "=5\n", "log-level", "2"},
      {"two separate =", "log-level=3=4\n", "log-level", "2"},
      {"double ==", "log-level==3\n", "log-level", "3"},
      {"trailing comment", "log-level=3 # three\n", "log-level", "2"},
      {"hash in path", "model-path=a#b\n", "model-path", ""},
      {"key case", "Lang=zh\n", "lang", "en-US"},
      {"unknown key", "no-such-key=1\nlog-level=4\n", "log-level", "4"},
      {"last wins", "log-level=3\nlog-level=5\n", "log-level", "5"},
      {"crlf", "log-level=1\r\nlang=zh\r\n", "lang", "zh"},
      {"no final newline", "log-level=6", "log-level", "6"},
      {"bool no", "two-output=no\n", "two-output", "true"},
      {"bool blanks", "two-output=   \n", "two-output", "true"},  // trims to empty text
      {"bool FALSE", "two-output=true\ntwo-output=FALSE\n", "two-output", "false"},
      {"int prefix", "log-level=12abc\n", "log-level", "12"},
      {"int of fraction", "log-level=0.5\n", "log-level", "0"},
      {"int of exponent", "log-level=1e3\n", "log-level", "1"},
      {"float of exponent", "flu-sigma=1e3\n", "flu-sigma", "1000"},
      {"count negative", "thread_pool_size=-1\n", "thread_pool_size", "18446744073709551615"},
      {"fealist keeps text", "sense-fealist=./a|b\n", "sense-fealist", "./a|b"},
      {"not a number keeps default", "log-level=abc\n", "log-level", "2"},
      {"out of range keeps default", "log-level=99999999999\n", "log-level", "2"},
  };
  for (const auto& c : cases) {
    Option o;
    o.parse_option(write_file("rules.conf", c.text).c_str());
    EXPECT_EQ(o.format_value(c.key), c.expected) << c.name;
  }
}

TEST(OptionFile, UnconvertibleValuesAreRecorded) {
  Option o;
  o.parse_option(write_file("bad.conf", "log-level=abc\nflu-sigma=x\nlog-rotate-days=3\n").c_str());
  EXPECT_EQ(o.invalid_keys, (std::vector<std::string>{"log-level", "flu-sigma"}));
  EXPECT_EQ(o.log_rotate_days, 3);
}

TEST(OptionFile, PathResolution) {
  const std::string path =
      write_file("paths.conf", "model-path=am.bin\nbpe-path=/abs/bpe.model\nsense-svmmodel=./sense.model\n");
  const std::string folder = path.substr(0, path.rfind('/'));
  Option o;
  o.parse_option(path.c_str());
  EXPECT_EQ(o.model_path, folder + "/am.bin");
  EXPECT_EQ(o.bpe_path, "/abs/bpe.model");  // absolute values stay absolute
  EXPECT_EQ(o.sense_svmmodel, folder + "/./sense.model");
  EXPECT_NE(o.sense_svmmodel, Option().sense_svmmodel);

  // The folder part of the path as given: none gives ".", a root file "".
  Option plain;
  plain.parse_option("no_such_file.conf");
  EXPECT_EQ(plain.option_dir, ".");
  plain.get_value("model-path", "x.bin");
  EXPECT_EQ(plain.model_path, "./x.bin");
  Option root;
  root.parse_option("/no_such_file.conf");
  EXPECT_EQ(root.option_dir, "");
  root.get_value("model-path", "x.bin");
  EXPECT_EQ(root.model_path, "/x.bin");
}

TEST(OptionFile, EmptyOrMissingFileKeepsDefaults) {
  for (const std::string& path : {write_file("empty.conf", "# nothing\n\n"), std::string("/no/such/dir/x.conf")}) {
    Option o;
    EXPECT_EQ(o.parse_option(path.c_str()), 0);
    EXPECT_EQ(o.log_path, "../../../log/pev-decoder");
    EXPECT_EQ(o.decoder_max_len, 20);  // a safe default although no file names it
    EXPECT_EQ(o.thread_pool_size, 1u);
  }
}

TEST(OptionFile, DerivedFluencyConstant) {
  Option o;
  o.parse_option(write_file("flu.conf", "flu-zero-score=0.5\nflu-alpha=0.25\n").c_str());
  o.compute_derived();
  EXPECT_FLOAT_EQ(o.flu_const0, std::sqrt(std::log(0.5f) / std::log(0.25f)));
  EXPECT_EQ(std::stof(o.format_value("flu-const0")), o.flu_const0);
}

}  // namespace
