// Any bytes as a reference text, in every mode and notation: the
// preprocessor returns a status and never crashes, hangs or throws.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/option.h"
#include "core/record.h"
#include "pev/dict/zipdict.h"
#include "pev/preprocess/en/pre.h"
#include "testkit/dict_builder.h"
#include "testkit/fuzz_support.h"

namespace {

struct Fixture {
  pev::Option option;
  pev::dict::ZipDict dict;
  std::unique_ptr<pev::pre::EnPreProcess> pre;
  Fixture() {
    const std::string data = PEV_EN_TEST_DATA;
    pev::dict_tool::BuildOptions build;
    pev::dict_tool::BuildReport report;
    const std::string dict_path = pev::fuzzing::scratch_path("en_dict.txt");
    pev::dict_tool::build_dictionary(data + "/words.txt", dict_path, build, report);
    dict.init(dict_path);
    option.lang = "en-US";
    option.cmu_dict_path = dict_path;
    option.bpe_path = data + "/bpe.txt";
    option.pre_bpe_path = data + "/pre_bpe.txt";
    option.common_word_path = data + "/common.txt";
    pre = std::make_unique<pev::pre::EnPreProcess>(&option);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  static const char* const kModes[] = {"phoneme",   "word",   "sentence", "chapter",  "wordcheck", "sentencecheck",
                                       "wordspell", "recite", "qa",       "elective", "freedom"};
  static const char* const kNotations[] = {"CMU", "KK", "IPA88"};
  if (size == 0) return 0;
  const size_t selector = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string mode = kModes[selector % (sizeof(kModes) / sizeof(kModes[0]))];
  const std::string notation = kNotations[(selector / 16) % 3];
  pev::pre::Pronunciations pron;
  if (selector & 0x80) pron["hello"] = {(selector & 0x40) != 0, text.substr(0, 64)};
  std::vector<pev::WordInfo> words;
  fixture.pre->process(words, text, mode, &fixture.dict, pron, {","}, notation, static_cast<int>(selector & 1));
  return 0;
}
