/*
 * Builds a small but complete model folder on disk, filled with toy data, for code that needs a
 * model to start up with. The main routine writes seeded random weights, then the unit lists, the
 * n-gram models made from those units, and the text resources. It collects option lines that refer
 * to these files by bare name and writes the option file last. One language tag drives all the
 * choices: the Chinese spellings select one set of units and texts, and other tags get the English
 * set plus a pronunciation dictionary. The first failing step ends the run with a nonzero code,
 * leaving files already written in place.
 */
#include "model_folder.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "dict_builder.h"
#include "ngram/ngram.h"
#include "tools/common/file.h"
#include "tools/nuvex/weight.h"

namespace pev {
namespace testdata {

namespace {

// Exact, case-sensitive match on four spellings. Any other tag, an empty one included, takes the
// English branch everywhere.
bool is_zh(const std::string& tag) { return tag == "zh-cmn-Hans-CN" || tag == "zh" || tag == "zh-CN" || tag == "zh-Hans"; }

// Deterministic values in [-0.5, 0.5) independent of the library's
// distributions.
class Values {
 public:
  // The standard fixes the output sequence of mt19937, so one seed gives the same weights on every
  // platform.
  explicit Values(unsigned seed) : rng_(seed) {}
  // The shift keeps the top 24 of 32 bits, which a float holds exactly, so dividing by 2^24 never
  // rounds up to 1. A shifted value of 0 gives -0.5, 8388608 gives 0.0, and the largest, 16777215,
  // stays just under 0.5.
  float next() { return static_cast<float>(rng_() >> 8) / 16777216.0f - 0.5f; }

 private:
  std::mt19937 rng_;
};

// Draws one value per element from the shared generator, so the order and shapes of earlier calls
// decide what a later tensor contains. A {4, 8} shape uses up 32 draws.
vorozeruduv::nuvex::NamedTensor tensor(const std::string& name, std::vector<size_t> shape, Values& values) {
  vorozeruduv::nuvex::NamedTensor t;
  t.name = name;
  t.shape = shape;
  // Starting at 1 makes this a product: {4, 8} gives 32, an empty shape gives a single value, and
  // a zero dimension gives none.
  size_t n = 1;
  for (size_t d : shape) n *= d;
  t.values.resize(n);
  for (float& v : t.values) v = values.next();
  return t;
}

bool write_text(const std::filesystem::path& path, const std::string& text) {
  // Binary mode keeps "\n" as one byte on every platform, and truncation replaces what an earlier
  // run left.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // If the open failed, the stream is already in a failed state and the insertion does nothing, so
  // this one test covers that case too.
  return static_cast<bool>(out);
}

// A bigram ARPA model over the units with fixed, valid probabilities.
std::string toy_arpa(const std::vector<std::string>& units) {
  // These three must stay in front: the bigram count and the bigram loop below both assume that
  // real words start at index 3.
  std::vector<std::string> words = {"<unk>", "<s>", "</s>"};
  for (const std::string& u : units) {
    // Drops <blank>, <unk> and <sos/eos>, which also keeps <unk> from being listed twice. Reading
    // front() requires every unit to be non-empty.
    if (u.front() != '<') words.push_back(u);
  }
  // All unigrams share the same probability. The English word units leave 6 real words, so 9
  // entries in all, and each gets log10(1/9) = -0.954243.
  const double uni = std::log10(1.0 / static_cast<double>(words.size()));
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(6);
  // One bigram per real word. The count in the header has to equal the number of lines the last
  // loop writes.
  const size_t bigrams = words.size() - 3;
  s << "\\data\\\nngram 1=" << words.size() << "\nngram 2=" << bigrams << "\n\n\\1-grams:\n";
  for (size_t i = 0; i < words.size(); ++i) {
    s << uni << '\t' << words[i];
    // </s> ends a sentence, so nothing follows it and it carries no back-off weight. The others
    // cycle with their index: 0 at i = 3, -0.1 at i = 4, -0.2 at i = 5.
    if (words[i] != "</s>") s << '\t' << -0.1 * static_cast<double>(i % 3);
    s << '\n';
  }
  s << "\n\\2-grams:\n";
  // "<s> w" for every real word.
  for (size_t i = 3; i < words.size(); ++i) s << -0.5 << "\t<s> " << words[i] << '\n';
  s << "\n\\end\\\n";
  return s.str();
}

// A unit's id is its position in the list, so <blank> is 0 and <unk> is 1. Reordering a list
// changes the ids.
int write_units(const std::filesystem::path& path, const std::vector<std::string>& units) {
  std::vector<std::pair<std::string, std::string>> records;
  for (size_t i = 0; i < units.size(); ++i) records.emplace_back(units[i], std::to_string(i));
  return vorozeruduv::common::write_dict_file(path.string(), records);
}

// Makes the binary model by loading the ARPA text just written and saving it again, so both files
// come from the same units and the ARPA file must be written first.
int write_ngram(const std::filesystem::path& arpa, const std::filesystem::path& binary,
                const std::vector<std::string>& units, std::string& error) {
  if (!write_text(arpa, toy_arpa(units))) {
    error = "cannot write " + arpa.string();
    return -10000;
  }
  std::unique_ptr<lm::ngram::Model> model;
  // The library receives the error string directly, so a failed load returns its code without
  // setting a message here.
  const int rc = lm::ngram::Model::open(arpa.string(), model, &error);
  if (rc != 0) return rc;
  if (model->write_binary(binary.string()) != 0) {
    error = "cannot write " + binary.string();
    return -10000;
  }
  return 0;
}

// English word list in ARPAbet with stress digits, one pronunciation per
// line, "WORD(2)" for a further variant. It covers the demo sentences, the
// spoken forms of numbers, ordinals, amounts and clock times, and a few
// everyday words.
const char kEnglishWords[] = R"(;;; Toy English word list of the test model folder (not a full lexicon).
A  AH0
A(2)  EY1
ABOUT  AH0 B AW1 T
AM  AE1 M
AN  AE1 N
AND  AH0 N D
APPLE  AE1 P AH0 L
ARE  AA1 R
BOOK  B UH1 K
BROWN  B R AW1 N
CAT  K AE1 T
CENT  S EH1 N T
CENTS  S EH1 N T S
DAY  D EY1
DOG  D AO1 G
DOLLAR  D AA1 L ER0
DOLLARS  D AA1 L ER0 Z
EIGHT  EY1 T
EIGHTEEN  EY0 T IY1 N
EIGHTH  EY1 T TH
EIGHTY  EY1 T IY0
ELEVEN  IH0 L EH1 V AH0 N
FIFTEEN  F IH0 F T IY1 N
FIFTH  F IH1 F TH
FIFTY  F IH1 F T IY0
FINE  F AY1 N
FIRST  F ER1 S T
FIVE  F AY1 V
FORTY  F AO1 R T IY0
FOUR  F AO1 R
FOURTEEN  F AO1 R T IY1 N
FOURTH  F AO1 R TH
FOX  F AA1 K S
GOOD  G UH1 D
HALF  HH AE1 F
HELLO  HH AH0 L OW1
HELLO(2)  HH EH0 L OW1
HOW  HH AW1
HUNDRED  HH AH1 N D R AH0 D
I  AY1
IS  IH1 Z
IT  IH1 T
JUMPS  JH AH1 M P S
LAZY  L EY1 Z IY0
MILLION  M IH1 L Y AH0 N
MORNING  M AO1 R N IH0 NG
NICE  N AY1 S
NINE  N AY1 N
NINETEEN  N AY1 N T IY1 N
NINETY  N AY1 N T IY0
NINTH  N AY1 N TH
OF  AH1 V
OH  OW1
ONE  W AH1 N
OVER  OW1 V ER0
PAST  P AE1 S T
PERCENT  P ER0 S EH1 N T
POINT  P OY1 N T
QUICK  K W IH1 K
SECOND  S EH1 K AH0 N D
SEVEN  S EH1 V AH0 N
SEVENTEEN  S EH1 V AH0 N T IY1 N
SEVENTH  S EH1 V AH0 N TH
SEVENTY  S EH1 V AH0 N T IY0
SIX  S IH1 K S
SIXTEEN  S IH0 K S T IY1 N
SIXTH  S IH1 K S TH
SIXTY  S IH1 K S T IY0
TEN  T EH1 N
TENTH  T EH1 N TH
TEST  T EH1 S T
THANK  TH AE1 NG K
THE  DH AH0
THE(2)  DH IY0
THIRD  TH ER1 D
THIRTEEN  TH ER1 T IY1 N
THIRTY  TH ER1 D IY0
THIS  DH IH1 S
THOUSAND  TH AW1 Z AH0 N D
THREE  TH R IY1
TIME  T AY1 M
TODAY  T AH0 D EY1
TWELVE  T W EH1 L V
TWENTY  T W EH1 N T IY0
TWO  T UW1
WEATHER  W EH1 DH ER0
WORLD  W ER1 L D
YOU  Y UW1
ZERO  Z IH1 R OW0
)";

// BPE merge file: a three-word header line (no rule), then one merge per line.
const char kEnglishBpe[] =
    "#version: 0.2 merges\n"
    "t h\ns h\nc h\nc k\nn g\ne e\no o\nq u\nh e\nl l\nhe ll\nw o\n";

// Pre-BPE table: sub-word unit (with the joiner "@@" unless it ends the word)
// to internal phones. Every single letter has a unit, so any ASCII word gets
// phones from its units.
std::string english_pre_bpe() {
  // The multi-letter rows match the results of the merges in kEnglishBpe, for example "he" and
  // "ll" joining into "hell". A merge added there needs a row here, or its unit has no phones.
  static const char* const kUnits[][2] = {
      {"a", "ae"}, {"b", "b"},  {"c", "k"},  {"d", "d"},  {"e", "eh"},  {"f", "f"},  {"g", "g"},
      {"h", "hh"}, {"i", "ih"}, {"j", "jh"}, {"k", "k"},  {"l", "l"},   {"m", "m"},  {"n", "n"},
      {"o", "aa"}, {"p", "p"},  {"q", "k"},  {"r", "r"},  {"s", "s"},   {"t", "t"},  {"u", "ah"},
      {"v", "v"},  {"w", "w"},  {"x", "k s"}, {"y", "y"}, {"z", "z"},   {"th", "th"}, {"sh", "sh"},
      {"ch", "ch"}, {"ck", "k"}, {"ng", "ng"}, {"ee", "iy"}, {"oo", "uw"}, {"qu", "k w"}, {"he", "hh eh"},
      {"ll", "l"}, {"hell", "hh eh l"}, {"wo", "w ow"}};
  std::string out;
  for (const auto& u : kUnits) {
    // Each unit gets two lines with the same phones, so "x" yields "x@@" and "x", both mapped to
    // "k s".
    out += std::string(u[0]) + "@@\t" + u[1] + "\n";
    out += std::string(u[0]) + "\t" + u[1] + "\n";
  }
  return out;
}

const char kEnglishCommonWords[] =
    "the\na\nof\nand\nis\nit\nyou\ni\nthis\ngood\nday\ntime\nbook\ncat\ndog\none\ntwo\n";

// The text front end's files of an English folder and their option lines.
int write_english_files(const std::filesystem::path& root, const ModelFolderSpec& spec, std::ostringstream& options,
                        std::string& error) {
  if (!write_text(root / kPreBpeFile, english_pre_bpe()) || !write_text(root / kCommonWordFile, kEnglishCommonWords)) {
    error = "cannot write the English resource files";
    return -10000;
  }
  // A word list given by the caller is read from its own path and not copied into the folder.
  // Without one, the built-in list is written to the folder and used.
  std::string words = spec.word_list;
  if (words.empty()) {
    words = (root / kWordListFile).string();
    if (!write_text(words, kEnglishWords)) {
      error = "cannot write " + words;
      return -10000;
    }
  }
  dict_tool::BuildOptions build;
  // The info text carries only the file name of the caller's list, leaving out its directory.
  build.info = spec.word_list.empty() ? "pev " + spec.tag + " test dictionary (toy word list, not a full lexicon)"
                                      : "pev " + spec.tag + " dictionary built from " +
                                            std::filesystem::path(spec.word_list).filename().string();
  dict_tool::BuildReport report;
  const int rc = dict_tool::build_dictionary(words, (root / kEnDictFile).string(), build, report);
  if (rc != 0) {
    error = "cannot build the pronunciation dictionary from " + words;
    return rc;
  }
  // A build can succeed and still yield no words, so an empty dictionary is turned into a failure
  // with its own code.
  if (report.words == 0) {
    error = "no usable word in " + words;
    return -11001;
  }
  options << "cmu-dict-path=" << kEnDictFile << "\n";
  options << "pre-bpe-path=" << kPreBpeFile << "\n";
  options << "common-word-path=" << kCommonWordFile << "\n";
  return 0;
}

}  // namespace

// The sentences are English whatever the tag. Some contain a clock time, an ordinal or a grouped
// number, whose spoken words must also be found in kEnglishWords.
std::vector<std::string> demo_sentences() {
  return {"hello world",
          "The quick brown fox jumps over the lazy dog.",
          "Good morning, how are you?",
          "I am fine, thank you.",
          "It is 7:30 today.",
          "This book is 25 dollars.",
          "The 3rd test is 1,234."};
}

// The size of this list also sets the rows of the ctc.ctc_lo tensors: 19 for Chinese, 17 for
// English. The phone unit file and the phone n-gram model use the same list, so all of them change
// together.
std::vector<std::string> phone_units(const std::string& tag) {
  if (is_zh(tag)) {
    return {"<blank>", "<unk>", "a1", "a2", "a3", "a4", "b", "d", "e1", "e4", "i1", "i3", "m", "n", "o2", "u4",
            "zh", "sh", "<sos/eos>"};
  }
  return {"<blank>", "<unk>", "AA", "AE", "AH", "B", "D", "EH", "HH", "IY", "K", "L", "OW", "S", "T", "W",
          "<sos/eos>"};
}

std::vector<std::string> word_units(const std::string& tag) {
  if (is_zh(tag)) return {"<blank>", "<unk>", "你", "好", "我", "们", "中", "国", "<sos/eos>"};
  return {"<blank>", "<unk>", "hello", "world", "good", "morning", "the", "cat", "<sos/eos>"};
}

// Returns 0 on success. The option path is set only once the earlier steps have succeeded, just
// before the option file is written.
int write_model_folder(const std::string& dir, const ModelFolderSpec& spec, std::string& option_path,
                       std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A directory that already exists is no error, so a folder can be written again in place.
  fs::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir + ": " + ec.message();
    return -10000;
  }
  const fs::path root(dir);
  const bool zh = is_zh(spec.tag);

  // Weights: tiny random tensors under a header made for the tag.
  Values values(spec.seed);
  // A braced list is evaluated left to right, which fixes the order of the random draws. Moving an
  // entry changes the values of those after it.
  std::vector<vorozeruduv::nuvex::NamedTensor> tensors = {
      tensor("encoder.embed.weight", {4, 8}, values),
      tensor("encoder.embed.bias", {8}, values),
      tensor("ctc.ctc_lo.weight", {static_cast<size_t>(phone_units(spec.tag).size()), 8}, values),
      tensor("ctc.ctc_lo.bias", {static_cast<size_t>(phone_units(spec.tag).size())}, values),
  };
  vorozeruduv::nuvex::WeightFileHeader header;
  header.kind = "ASR,AM";
  header.lang = spec.tag;
  header.sample_rate = 16000;
  header.format = "ASR1.0";
  int rc = vorozeruduv::nuvex::write_weight((root / kWeightFile).string(), tensors, true, false, header);
  if (rc != 0) {
    error = "cannot write weights";
    return rc;
  }
  if (spec.detection_model) {
    // These draws come after the main tensors, so turning the detection model on leaves the main
    // weights unchanged for a given seed.
    std::vector<vorozeruduv::nuvex::NamedTensor> det = {tensor("encoder.embed.weight", {4, 8}, values),
                                                        tensor("classifier.weight", {2, 8}, values)};
    // Copies the main header so that language, sample rate and format agree, and changes only the
    // kind.
    vorozeruduv::nuvex::WeightFileHeader dh = header;
    dh.kind = "ASR,DETECTION";
    rc = vorozeruduv::nuvex::write_weight((root / kDetectionWeightFile).string(), det, true, false, dh);
    if (rc != 0) {
      error = "cannot write detection weights";
      return rc;
    }
  }

  // Unit lists and n-gram models.
  if ((rc = write_units(root / kPhoneUnitFile, phone_units(spec.tag))) != 0 ||
      (rc = write_units(root / kWordUnitFile, word_units(spec.tag))) != 0) {
    error = "cannot write unit lists";
    return rc;
  }
  // Both forms of each model are written whatever the spec says; its flags only decide which one
  // the option file names, if any. The helper has already handled the error text, so only the code
  // is returned.
  if ((rc = write_ngram(root / kPhoneArpa, root / kPhoneBinary, phone_units(spec.tag), error)) != 0 ||
      (rc = write_ngram(root / kWordArpa, root / kWordBinary, word_units(spec.tag), error)) != 0) {
    return rc;
  }

  // Other files start-up reads.
  const std::string bpe = zh ? "#version: 0.2 merges\n" : kEnglishBpe;
  const std::string change_norm = zh ? "你好\t您好,你们好\n" : "colour\tcolor\ngrey\tgray,greys\n";
  const std::string replace = zh ? "中国\t中华\n" : "gonna\tgoing to\n";
  if (!write_text(root / kBpeFile, bpe) || !write_text(root / kChangeNormFile, change_norm) ||
      !write_text(root / kAdvancedReplaceFile, replace) ||
      !write_text(root / kCmvnFile, "{\"mean_stat\": [0.0], \"var_stat\": [1.0], \"frame_num\": 1}\n")) {
    error = "cannot write resource files";
    return -10000;
  }

  // The options stay in memory until the end, so this run writes the option file only after the
  // other steps have reported success.
  std::ostringstream o;
  o << "# test model folder (toy data, not a trained model)\n";
  o << "lang=" << spec.tag << "\n";
  o << "log-path=" << spec.log_path << "\n";
  o << "log-level=2\n";
  o << "log-rotate-days=" << spec.log_rotate_days << "\n";
  o << "thread_pool_size=1\n";
  o << "model-path=" << kWeightFile << "\n";
  if (spec.detection_model) o << "model-path-detection=" << kDetectionWeightFile << "\n";
  o << "dict-path=" << kPhoneUnitFile << "\n";
  o << "dict-word-path=" << kWordUnitFile << "\n";
  o << "two-output=" << (spec.two_output ? "true" : "false") << "\n";
  if (spec.language_models) {
    o << "phone-language-model-path=" << (spec.binary_language_models ? kPhoneBinary : kPhoneArpa) << "\n";
    o << "word-language-model-path=" << (spec.binary_language_models ? kWordBinary : kWordArpa) << "\n";
  }
  o << "bpe-path=" << kBpeFile << "\n";
  o << "global-cmvn=" << kCmvnFile << "\n";
  o << "change-norm-file=" << kChangeNormFile << "\n";
  o << "advanced-replace-file=" << kAdvancedReplaceFile << "\n";
  o << "decoder-max-len=20\n";
  if (!zh && (rc = write_english_files(root, spec, o, error)) != 0) return rc;
  // Extra lines go in last and unchanged, with no check for a key that is already present.
  for (const std::string& line : spec.extra_option_lines) o << line << "\n";
  option_path = (root / kOptionFile).string();
  if (!write_text(option_path, o.str())) {
    error = "cannot write " + option_path;
    return -10000;
  }
  return 0;
}

}  // namespace testdata
}  // namespace pev
