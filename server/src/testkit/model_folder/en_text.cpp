// English text front end files of a test folder: pre-BPE table, common word
// list, word list and the pronunciation dictionary built from it.
#include <filesystem>
#include <sstream>

#include "testkit/dict_builder.h"
#include "testkit/model_folder/context.h"
#include "tools/common/status.h"

namespace pev {
namespace testdata {

namespace {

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
CHAPTER  CH AE1 P T ER0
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
MAY  M EY1
MILLION  M IH1 L Y AH0 N
MINUS  M AY1 N AH0 S
MORNING  M AO1 R N IH0 NG
NEGATIVE  N EH1 G AH0 T IH0 V
NICE  N AY1 S
NINE  N AY1 N
NINETEEN  N AY1 N T IY1 N
NINETY  N AY1 N T IY0
NINTH  N AY1 N TH
NUMBER  N AH1 M B ER0
OF  AH1 V
OH  OW1
ONE  W AH1 N
OVER  OW1 V ER0
PAST  P AE1 S T
PERCENT  P ER0 S EH1 N T
PLUS  P L AH1 S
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

// Pre-BPE table: sub-word unit (with the joiner "@@" unless it ends the word)
// to internal phones. Every single letter has a unit, so any ASCII word gets
// phones from its units.
std::string english_pre_bpe() {
  static const char* const kUnits[][2] = {
      {"a", "ae"},  {"b", "b"},          {"c", "k"},    {"d", "d"},   {"e", "eh"},  {"f", "f"},    {"g", "g"},
      {"h", "hh"},  {"i", "ih"},         {"j", "jh"},   {"k", "k"},   {"l", "l"},   {"m", "m"},    {"n", "n"},
      {"o", "aa"},  {"p", "p"},          {"q", "k"},    {"r", "r"},   {"s", "s"},   {"t", "t"},    {"u", "ah"},
      {"v", "v"},   {"w", "w"},          {"x", "k s"},  {"y", "y"},   {"z", "z"},   {"th", "th"},  {"sh", "sh"},
      {"ch", "ch"}, {"ck", "k"},         {"ng", "ng"},  {"ee", "iy"}, {"oo", "uw"}, {"qu", "k w"}, {"he", "hh eh"},
      {"ll", "l"},  {"hell", "hh eh l"}, {"wo", "w ow"}};
  std::string out;
  for (const auto& u : kUnits) {
    out += std::string(u[0]) + "@@\t" + u[1] + "\n";
    out += std::string(u[0]) + "\t" + u[1] + "\n";
  }
  return out;
}

const char kEnglishCommonWords[] = "the\na\nof\nand\nis\nit\nyou\ni\nthis\ngood\nday\ntime\nbook\ncat\ndog\none\ntwo\n";

// The text front end's files of an English folder and their option lines.
}  // namespace

int write_english_text_part(FolderContext& ctx) {
  if (ctx.zh) return 0;
  const std::filesystem::path& root = ctx.root;
  const ModelFolderSpec& spec = ctx.spec;
  std::ostringstream& options = ctx.options;
  std::string& error = ctx.error;
  if (!write_text(root / kPreBpeFile, english_pre_bpe()) || !write_text(root / kCommonWordFile, kEnglishCommonWords)) {
    error = "cannot write the English resource files";
    return pev::kErrFileMissing;
  }
  std::string words = spec.word_list;
  if (words.empty()) {
    words = (root / kWordListFile).string();
    if (!write_text(words, kEnglishWords)) {
      error = "cannot write " + words;
      return pev::kErrFileMissing;
    }
  }
  dict_tool::BuildOptions build;
  build.info = spec.word_list.empty() ? "pev " + spec.tag + " test dictionary (toy word list, not a full lexicon)"
                                      : "pev " + spec.tag + " dictionary built from " +
                                            std::filesystem::path(spec.word_list).filename().string();
  dict_tool::BuildReport report;
  const int rc = dict_tool::build_dictionary(words, (root / kEnDictFile).string(), build, report);
  if (rc != 0) {
    error = "cannot build the pronunciation dictionary from " + words;
    return rc;
  }
  if (report.words == 0) {
    error = "no usable word in " + words;
    return pev::kErrBadData;
  }
  options << "cmu-dict-path=" << kEnDictFile << "\n";
  options << "pre-bpe-path=" << kPreBpeFile << "\n";
  options << "common-word-path=" << kCommonWordFile << "\n";
  return 0;
}

}  // namespace testdata
}  // namespace pev
