/*
 * Feeds arbitrary bytes to the text post-processing code. text() runs them as recognised text
 * through prebuilt chains and normalisers, while files() loads them as one kind of resource,
 * chosen by the first byte, and then uses the result on fixed texts. Both share a fixture built on
 * first use, whose folder also holds the scratch files for loaders that take a path. Both return 0
 * whatever the input, so a failure shows as an abort or crash and not as a return value.
 */
#include "asrpost/fuzz/fuzz_bodies.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "asrpost/asr_post.h"
#include "asrpost/punc/cpu_resource.h"
#include "testkit/post_chain.h"

namespace asrpost_fuzz {

namespace {

using pev::testdata::PostFilesSpec;

// Longest text run through the chains: recognised texts are short, and the
// cap keeps every run fast.
constexpr size_t kMaxText = 4096;

// Chains and normalisers over the test kit's folders, built once in a
// temporary folder that is removed at exit.
struct Fixture {
  Fixture() {
    // mkdtemp writes the final name into this array, so it must be writable. The pointer it
    // returns refers to the same array, hence the copy into `root`.
    char pattern[] = "/tmp/pev_asrpost_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    root = made != nullptr ? made : "/tmp";
    std::string error;
    en = pev::testdata::make_post_chain(root + "/en", PostFilesSpec(), nullptr, error);
    PostFilesSpec zh_spec;
    zh_spec.lang = "zh-CN";
    zh = pev::testdata::make_post_chain(root + "/zh", zh_spec, nullptr, error);
    // The fuzz bodies dereference both chains without a check, so a fixture that could not be
    // built must stop the process here.
    if (!en || !zh) std::abort();
    const std::string zh_dir = root + "/zh/";
    cn_num.load((zh_dir + pev::testdata::kNumTermFile).c_str());
    cn_num.load_one_word((zh_dir + pev::testdata::kNumLinkFile).c_str());
    cn_num.load_zh_word((zh_dir + pev::testdata::kNumMapFile).c_str());
    cn_num.load_name((zh_dir + pev::testdata::kNumNameFile).c_str());
    cn_num.load_special_charater((zh_dir + pev::testdata::kSpecialCharFile).c_str());
    en_num.load_special_charater((root + "/en/" + pev::testdata::kSpecialCharFile).c_str());
  }
  ~Fixture() {
    std::error_code ec;
    // When mkdtemp failed, `root` is the shared "/tmp" itself, which must not be deleted. The
    // error_code overload reports a failed removal without throwing out of the destructor.
    if (root != "/tmp") std::filesystem::remove_all(root, ec);
  }
  std::string root;
  std::unique_ptr<asr::offline::AsrPost> en, zh;
  asr::CnNum cn_num;
  En_num en_num;
};

Fixture& fixture() {
  // Built on the first call and reused by later runs, so the cost of loading the resources is paid
  // once per process.
  static Fixture f;
  return f;
}

std::string scratch_file(const std::string& name, const std::string& body) {
  const std::string path = fixture().root + "/" + name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is handed out. A later run with the same name overwrites the content.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
  return path;
}

const char* const kEnglishTexts[] = {"i live in london but my phd is good", "twenty five dollars so colour",
                                     "what a damn bad day"};
const char* const kChineseTexts[] = {"二 十 三 个 苹 果 但 是 我 有 三 点 五 个", "百 分 之 五 十",
                                     "他 是 坏 人 3 加 五"};

void use_text_stages(const std::string& body) {
  // Loading consumes a stream, so each of the four loaders gets its own over the same bytes.
  std::istringstream a(body), b(body), c(body), d(body);
  asr::Profanity profanity;
  profanity.load(a);
  asr::Replaces replaces;
  replaces.load(b);
  asr::TrueCaser english, russian;
  english.load(c, "");
  russian.load(d, "ru-RU");
  for (const char* t : {kEnglishTexts[0], kEnglishTexts[2], kChineseTexts[2], "Я люблю москва. ёж"}) {
    // Two copies, because the stages edit in place and profanity runs in both modes: `x` goes on
    // to the replacements, `y` to the English true-caser.
    std::string x = t, y = t;
    profanity.process(x, true);
    profanity.process(y, false);
    replaces.process(x);
    english.process(y, true);
    russian.process(t, true);
  }
}

void use_cn_num(asr::CnNum& n) {
  for (const char* t : kChineseTexts) {
    std::string out;
    std::vector<std::string> sources, conversions;
    n.process(t, out, sources, conversions);
    n.Special_symbol(n.post_process(out, conversions, "<num>"));
  }
}

void use_punctuation_weights(const std::string& body) {
  nuvex::ModelCpu model;
  // The same bytes are parsed twice: here straight from memory, with the result ignored, and below
  // through a file, where load also checks the tensor shapes and vocabulary ids.
  punc::CpuResource().parse_weight(reinterpret_cast<const unsigned char*>(body.data()), body.size(), model);
  const std::string dir = fixture().root + "/en/";
  // A limit of 8 ids leaves 7 words per window, so the nine words below need two. The first window
  // reads words 0 to 6 and keeps one as right context, writing tags for 0 to 5; the second starts
  // again at word 6.
  punc::CpuPunc p(8, "</S>");
  if (p.load(scratch_file("weights", body).c_str(), (dir + pev::testdata::kPuncSrcVocabFile).c_str(),
             (dir + pev::testdata::kPuncTagVocabFile).c_str()) != 0) {
    return;
  }
  std::string out;
  p.process({"hello", "but", "world", "zzz", "", "so", "a", "b", "c"}, out, false, true);
  p.process({"你", "好"}, out, true, false);
}

void use_conf(const std::string& body) {
  // The configuration sits beside the English folder's resources.
  const std::string path = fixture().root + "/en/fuzz.conf";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
  std::map<std::string, std::string> conf;
  int max_seq_len = 0;
  std::string message;
  if (asr::offline::read_post_conf(path, conf, max_seq_len, message) != 0) return;
  asr::offline::AsrPost chain(conf, max_seq_len, nullptr);
  chain.init(message);
  std::string out;
  // The chain is run whatever init made of the configuration, so partly loaded resources are
  // exercised too.
  for (const char* t : {kEnglishTexts[1], kChineseTexts[0]}) chain.process(t, out, true, true, true);
}

void use_bpe(const std::string& body) {
  vorozeruduv::bpe::BpeRanks ranks;
  vorozeruduv::bpe::load_bpe_ranks(scratch_file("merges", body), ranks);
  // This chain gets nothing but a language. It is here to call bpe_segment, which receives the
  // fuzzed ranks as an argument.
  asr::offline::AsrPost chain({{"lang", "en-US"}}, 8, nullptr);
  std::vector<std::string> pieces;
  for (const char* w : {"hello", "london", "zzz", ""}) chain.bpe_segment(pieces, w, ranks);
}

}  // namespace

int text(const uint8_t* data, size_t size) {
  // The zero test must come first, since size - 1 would wrap around for an empty input. The cap
  // applies to the text without the flag byte, so 4097 bytes in all still run.
  if (size == 0 || size - 1 > kMaxText) return 0;
  Fixture& f = fixture();
  const uint8_t flags = data[0];
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  // For example, a first byte of 5 (binary 101) selects the Chinese chain with punctuation off and
  // number normalisation on.
  const asr::offline::AsrPost& chain = (flags & 1) ? *f.zh : *f.en;
  std::string out;
  chain.process(input, out, true, (flags & 2) != 0, (flags & 4) != 0);
  asr::offline::run_post(nullptr, input, out, true, true, false);
  asr::replace_space(input);
  f.en_num.process(input);
  std::string cn_out;
  std::vector<std::string> sources, conversions;
  f.cn_num.process(input, cn_out, sources, conversions);
  f.cn_num.Special_symbol(input);
  // Display units always concatenate back to the text before its first NUL.
  std::vector<std::string> pieces;
  if (Utf8Spliter().split(input, pieces) == 0) {
    std::string joined;
    for (const std::string& p : pieces) joined += p;
    if (joined != std::string(input.c_str())) std::abort();
  }
  return 0;
}

int files(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Fixture& f = fixture();
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::istringstream in(body);
  // The remainder runs from 0 to 8, and 8 has no case of its own: a first byte of 17 lands in the
  // default branch and tests the merge ranks. Adding a reader means raising the modulus, which
  // also changes the reader that existing corpus files reach.
  switch (data[0] % 9) {
    case 0:
      use_punctuation_weights(body);
      break;
    case 1: {
      punc::Vocab v;
      v.load(in);
      v.word2idx("hello");
      break;
    }
    case 2: {
      punc::CpuPunc p(8, "</S>");
      p.parse_conversion(in);
      break;
    }
    case 3:
      use_conf(body);
      break;
    case 4:
      use_text_stages(body);
      break;
    case 5: {
      // Only the map is loaded here, from the fuzzed bytes; the other lists stay as constructed.
      // The next case does the reverse.
      asr::CnNum n;
      n.load_zh_word(in);
      use_cn_num(n);
      break;
    }
    case 6: {
      asr::CnNum n;  // the fixture's map with fuzzed lists
      std::ifstream map(f.root + "/zh/" + pev::testdata::kNumMapFile, std::ios::binary);
      n.load_zh_word(map);
      std::istringstream terms(body), links(body), names(body);
      n.load(terms);
      n.load_one_word(links);
      n.load_name(names);
      use_cn_num(n);
      break;
    }
    case 7: {
      asr::CnNum n;
      std::ifstream map(f.root + "/zh/" + pev::testdata::kNumMapFile, std::ios::binary);
      n.load_zh_word(map);
      n.load_special_charater(in);
      use_cn_num(n);
      En_num e;
      // `in` was already consumed by the Chinese normaliser, so the English one needs a fresh
      // stream.
      std::istringstream again(body);
      e.load_special_charater(again);
      for (const char* t : kEnglishTexts) e.process(t);
      break;
    }
    default:
      use_bpe(body);
  }
  return 0;
}

}  // namespace asrpost_fuzz
