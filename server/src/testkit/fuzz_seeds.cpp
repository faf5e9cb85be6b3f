/*
 * Builds the starting inputs of ten fuzz corpora and writes them under the source tree.
 * write_fuzz_seeds makes a scratch folder holding an English model folder, then runs one *_seeds
 * function per corpus, each shaping its bytes the way its target decodes them, often with a
 * selector byte in front. They all share one Writer, which holds the two folders and the reason of
 * a failure; its put writes one file. The model folder has to exist before the dictionary and
 * n-gram seeds read from it. The first false result skips everything after it, and the scratch
 * folder is removed either way.
 */
#include "testkit/fuzz_seeds.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ngram/ngram.h"
#include "testkit/audio.h"
#include "testkit/dict_builder.h"
#include "testkit/frontend_fixtures.h"
#include "testkit/model_folder.h"
#include "tools/common/status.h"
#include "tools/nuvex/weight.h"

namespace pev {
namespace testdata {

namespace {

namespace fs = std::filesystem;
namespace fx = asr::frontend::fixtures;
using nlohmann::json;

// Corpus folders, relative to the source root.
const char kApi[] = "server/src/tests/corpus/pev_api_fuzz";
// These paths must stay relative: Writer::put joins them to the root with the path operator /,
// which would drop the root if the right side were absolute.
const char kEnPre[] = "server/src/pev/preprocess/en/tests/corpus/pev_en_pre_fuzz";
const char kEnReaders[] = "server/src/pev/readers/tests/corpus/pev_en_readers_fuzz";
const char kZipDict[] = "server/src/pev/dict/tests/corpus/pev_dict_fuzz";
const char kDictReader[] = "server/src/tools/fuzz/corpus/pev_dict_reader_fuzz";
const char kWeight[] = "server/src/tools/fuzz/corpus/pev_weight_reader_fuzz";
const char kNgram[] = "server/src/ngram/tests/corpus/pev_ngram_fuzz";
const char kOps[] = "server/src/tools/ops/tests/corpus/pev_nuvex_ops_fuzz";
const char kConf[] = "server/src/frontend/fuzz/corpus/pev_frontend_fuzz_conf";
const char kPcm[] = "server/src/frontend/fuzz/corpus/pev_frontend_fuzz_pcm";

// A file that cannot be opened reads as an empty string, with no error, so callers name files that
// an earlier step has written.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The count constructor keeps a zero selector as a real first byte; a string built from a C string
// would end at it. For example, 0 before "ab" gives three bytes.
std::string prefixed(uint8_t first, const std::string& rest) { return std::string(1, static_cast<char>(first)) + rest; }

// Splits each sample by shifts, low byte first, so the result does not depend on the byte order of
// the machine. The cast to unsigned makes the shift of a negative sample well defined: -2 becomes
// 0xFFFE and is stored as FE FF.
std::string pcm_bytes(const std::vector<int16_t>& samples) {
  std::string out;
  out.reserve(samples.size() * 2);
  for (int16_t s : samples) {
    const uint16_t u = static_cast<uint16_t>(s);
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// State shared by all the seed functions. Files that end up in the tree go below root, and
// intermediate files that a tool has to write or read by path go below scratch.
struct Writer {
  fs::path root;
  fs::path scratch;
  std::string error;

  // Creates the corpus folder when needed and replaces a file of the same name; truncating keeps
  // the tail of a longer old seed from surviving. Other files in the folder are left alone, so a
  // seed renamed here leaves its old file behind. The result of create_directories is not looked
  // at because a missing folder makes the open fail, which the stream test then reports.
  bool put(const char* corpus, const std::string& name, const std::string& bytes) {
    const fs::path dir = root / corpus;
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return fail("cannot write " + (dir / name).string());
    return true;
  }
  // Returns false so that a caller can record the reason and leave in one statement. The text
  // replaces any earlier reason.
  bool fail(const std::string& why) {
    error = why;
    return false;
  }
};

// Function byte, buffer byte (length = 4 * byte - 32), request text.
bool api_seeds(Writer& w) {
  const std::string big(1, static_cast<char>(255));  // 988 bytes
  const std::string tiny(1, static_cast<char>(12));  // 16 bytes: the short reply
  // Leaving out len selects the 988-byte reply buffer. The get_result_short_buffer seed passes
  // tiny instead, so its file starts with the bytes 05 0C, followed by the JSON text.
  auto seed = [&](const std::string& name, int function, const json& request, const std::string& len = "") {
    return w.put(kApi, name, std::string(1, static_cast<char>(function)) + (len.empty() ? big : len) + request.dump());
  };
  const json session = {{"lang", "en-US"}, {"sample_rate", "16000"}, {"uuid", "s"}};
  auto reset = [](const json& params, const json& extra = json::object()) {
    json r = {{"old_id", "s"}, {"new_id", "s"},  {"lang", "en-US"}, {"sample_rate", "16000"},
              {"scale", 100},  {"looseness", 4}, {"params", params}};
    // update replaces keys that are already there, so extra can override a default as well as add
    // a setting: reset_renames turns new_id from "s" into "t" while old_id stays "s".
    r.update(extra);
    return r;
  };
  const json text = {{"refText", "Hello world, it is 10:30."}};
  // The && chain stops at the first seed that cannot be written, and ok carries that result
  // through the loops below, so no later put runs and the first reason stays in the writer.
  bool ok =
      seed("version", 0, json::object()) &&
      seed("init_model_missing_config", 1,
           {{"lang", "en-US"}, {"sample_rate", "16000"}, {"config_path", "/nonexistent/pev.conf"}}) &&
      seed("init_session", 2, {{"lang", "en-US"}, {"sample_rate", "16000"}, {"uuid", "t"}}) &&
      seed("set_data", 4, {{"lang", "en-US"}, {"uuid", "s"}, {"sample_rate", "16000"}, {"bool_last_packet", true}}) &&
      seed("get_result", 5, session) && seed("get_result_short_buffer", 5, session, tiny) &&
      seed("release_session", 6, session) && seed("release_model", 7, {{"lang", "en-US"}}) &&
      seed("release_all", 8, json::object());
  // One reset request (function 3) for each mode that gets its reference from refText. The modes
  // in the next loop get a list of answers instead.
  for (const char* mode :
       {"phoneme", "word", "sentence", "chapter", "wordcheck", "sentencecheck", "wordspell", "recite", "poem"}) {
    json params = text;
    params["mode"] = mode;
    ok = ok && seed(std::string("reset_") + mode, 3, reset(params));
  }
  for (const char* mode : {"qa", "topic", "retell", "choice", "elective"}) {
    ok = ok && seed(std::string("reset_") + mode, 3,
                    reset({{"mode", mode}, {"answer", json::array({"hello world", "good morning"})}}));
  }
  // The first braces of each reset call land inside "params", the second at the top level of the
  // request. In reset_every_setting, "binary" is therefore nested while "ratio" sits beside
  // "lang"; moving a setting across changes which level the request carries it on.
  ok = ok &&
       seed("reset_extchoice", 3,
            reset({{"mode", "extchoice"}, {"answer", {"yes"}}, {"keyword", {"yes"}}, {"distractor", {"no"}}})) &&
       seed("reset_freedom_realtime", 3, reset({{"mode", "freedom"}}, {{"realtime", true}})) &&
       seed("reset_every_setting", 3,
            reset({{"mode", "sentence"},
                   {"refText", "hello world"},
                   {"comparisonResult", {{"a", 1}}},
                   {"binary", true},
                   {"phonemes", true},
                   {"symbol", 0},
                   {"dict_type", "KK"},
                   {"dict_input", "IPA88"},
                   {"accent", 1},
                   {"realtime_full", true}},
                  {{"ratio", 1.5},
                   {"connti", 1},
                   {"realtime", true},
                   {"maxSuffixSilence", 3},
                   {"maxPrefixSilenceMs", 1500},
                   {"pauseInterval", 300},
                   {"precision", "0.5"}})) &&
       seed("reset_renames", 3, reset({{"mode", "word"}, {"refText", "apple"}}, {{"new_id", "t"}}));
  return ok;
}

// Selector byte (mode = byte % 11 in the target's list: phoneme, word,
// sentence, chapter, wordcheck, sentencecheck, wordspell, recite, qa,
// elective, freedom; notation = byte / 16 % 3; a user pronunciation when bit
// 7 is set; symbol = bit 0), then the reference text.
bool en_pre_seeds(Writer& w) {
  // Searches for the smallest byte below 128 that decodes to the wanted mode and notation. Mode 2
  // with notation 2 needs a byte from 32 to 47 with remainder 2, which gives 35. Each notation
  // owns at least one full block of 16 values and there are only 11 modes, so each pair in range
  // has a match. Bit 0 is not chosen but follows from the match: 35 has it set, while mode 2 with
  // notation 0 gives 2, which has it clear.
  auto selector = [](int mode, int notation, bool pron) {
    for (int b = 0; b < 128; ++b) {
      if (b % 11 == mode && (b / 16) % 3 == notation) return static_cast<uint8_t>(pron ? b | 0x80 : b);
    }
    // Reached only for a mode outside 0 to 10 or a notation outside 0 to 2; the table below uses
    // neither.
    return static_cast<uint8_t>(0);
  };
  struct Seed {
    const char* name;
    int mode;
    int notation;  // 0 CMU, 1 KK, 2 IPA88
    bool pron;
    const char* text;
  };
  // Some literals are split right after a hex escape because the escape takes in every hex digit
  // that follows: "\xAC" directly before "1.5" would be read as one longer escape. Adjacent pieces
  // are joined by the compiler, so the text itself has no gap.
  const Seed seeds[] = {
      {"phoneme_cmu", 0, 0, false, "hh ax l ow"},
      {"phoneme_ipa", 0, 2, false, "h \xC9\x99 l o\xCA\x8A , w \xC9\x9C r l d"},
      {"word", 1, 0, false, "Hello"},
      {"word_annotated", 1, 1, false, "apple(p:ae p l)"},
      {"sentence", 2, 0, false, "Hello, world. Is it?"},
      {"sentence_numbers", 2, 2, false, "It costs $1,000 on June 1, 1990, at 10:30 am; 50 % of 3.5 kg."},
      {"sentence_annotations", 2, 0, false, "hello(s:1, z:hh ax l ow) world"},
      {"sentence_forms", 2, 1, false, "Tom's cat is well-known in the U.S.; they're 34-year-old twins."},
      {"sentence_user_pron", 2, 0, true, "tomato potato hello"},
      {"sentence_amounts", 2, 0, false,
       "The firm raised \xE2\x82\xAC"
       "1.5 million, not $1,000.50; it came 101st (z:hh ay) of 111."},
      {"chapter", 3, 0, false, "Chapter II. So, then we go home. The 2nd of May was sunny! Was it?"},
      {"wordcheck", 4, 0, false, "Hello"},
      {"sentencecheck", 5, 2, false, "Hello world"},
      {"wordspell", 6, 0, false, "Cat!"},
      {"recite", 7, 0, false, "Hi 1990. well-known words"},
      {"qa", 8, 1, false, "I would like a cup of tea, please."},
      {"elective", 9, 0, false, "Hello world"},
      {"freedom", 10, 2, false, "caf\xC3\xA9 hello zzqux"},
      {"sentence_everyday", 2, 0, false,
       "At 9:05 read pages 10-20 (1990\xE2\x80\x93"
       "1995); gum is $0.99 or 50\xC2\xA2. We live on Main St. near "
       "Mt. Everest, etc. Read the FAQ of the WWF: they'd've told 'em .5 of it, Tom & Jerry, Q&A."},
      {"recite_everyday", 7, 0, false,
       "In 2001 I paid $5.50 for 2-3 tablets at 9:05; Dr. Who said \xD0\xBF\xD1\x80\xD0\xB8."},
  };
  for (const Seed& s : seeds) {
    if (!w.put(kEnPre, s.name, prefixed(selector(s.mode, s.notation, s.pron), s.text))) return false;
  }
  return true;
}

// These texts go into the corpus without a selector byte, so the first character of each is
// already part of the input.
bool en_readers_seeds(Writer& w) {
  const std::pair<const char*, const char*> seeds[] = {{"cardinal", "1990"},
                                                       {"grouped", "1,234,567"},
                                                       {"decimal", "3.14159"},
                                                       {"negative", "-42"},
                                                       {"time", "10:30"},
                                                       {"fraction", "3/4"},
                                                       {"ordinal", "21st"},
                                                       {"month_day", "June 1"},
                                                       {"currency", "$5.99"},
                                                       {"euro_scale",
                                                        "\xE2\x82\xAC"
                                                        "1.5 million"},
                                                       {"unit", "5kg"},
                                                       {"percent", "50%"},
                                                       {"decade", "1990s"},
                                                       {"phone", "415-2671"},
                                                       {"range",
                                                        "1990\xE2\x80\x93"
                                                        "1995"},
                                                       {"cents", "$0.99"},
                                                       {"cent_sign", "50\xC2\xA2"}};
  for (const auto& s : seeds) {
    if (!w.put(kEnReaders, s.first, s.second)) return false;
  }
  return true;
}

// Pronunciation dictionary files as they are (the target reads them whole):
// the test dictionary, and one of headwords that share a hash ("glbvs" and
// "yacxa"; "deuterons" and "harbach" of the public word list).
bool zipdict_seeds(Writer& w, const fs::path& model) {
  // The word list goes through the dictionary builder in memory: read_word_list fills the lexicon
  // and write_dictionary turns it into the image that is stored as the second seed.
  std::istringstream list(
      "YACXA  Y AE1 K\nGLBVS  G L IH1 B\nGLBVS(2)  G L AA1 B\nDEUTERONS  D UW1 T ER0 AA2 N Z\n"
      "HARBACH  HH AA1 R B AA2 K\n");
  dict_tool::BuildOptions options;
  options.info = "headwords sharing a hash";
  dict_tool::BuildReport report;
  dict_tool::Lexicon lexicon;
  dict_tool::read_word_list(list, options, lexicon, report);
  std::ostringstream shared;
  // The order of this chain matters: write_dictionary fills the stream, and shared.str() is
  // evaluated only after it has returned 0. Swapping the last two terms would store an empty seed.
  return w.put(kZipDict, "test_dictionary.txt", read_all(model / kEnDictFile)) &&
         dict_tool::write_dictionary(shared, lexicon, options, report) == 0 &&
         w.put(kZipDict, "shared_hashes.txt", shared.str());
}

// Selector byte (bit 0: rewrite as length-scrambled records), then bytes.
bool dict_reader_seeds(Writer& w, const fs::path& model) {
  // The records seed holds two length-prefixed records: 3 and "abc", then 7 and "a\tb c d". That
  // is 1 + 3 + 1 + 7 = 12 bytes, the count given to the constructor; a changed record needs both
  // its length byte and this total changed. The length bytes are separate literals so that the
  // escape "\x03" does not take in the letters "abc" as hex digits.
  return w.put(kDictReader, "phone_units.dict", prefixed(0, read_all(model / kPhoneUnitFile))) &&
         w.put(kDictReader, "word_units.dict", prefixed(0, read_all(model / kWordUnitFile))) &&
         w.put(kDictReader, "records",
               prefixed(1, std::string("\x03"
                                       "abc"
                                       "\x07"
                                       "a\tb c d",
                                       12)));
}

// Mode byte (0 bare body, 1 protected file, 2 and 3 a body that the target
// wraps in a valid float or 8-bit header), then bytes.
bool weight_seeds(Writer& w) {
  using vorozeruduv::nuvex::NamedTensor;
  // The number of values must equal the product of the dimensions: 2 * 1 * 3 * 3 = 18 for the
  // first tensor and 4 for the second.
  const std::vector<NamedTensor> tensors = {{"encoder.embed.conv.0.weight",
                                             {2, 1, 3, 3},
                                             {0.5f, -1, 0.25f, 2, 0, 1, -0.5f, 3, 1, 0, 0.125f, -2, 1, 1, 0, 4, -4, 2}},
                                            {"encoder.after_norm.bias", {4}, {0.1f, 0.2f, -0.3f, 0.4f}}};
  std::string bare, protected_float, protected_int8, int8_body;
  vorozeruduv::nuvex::WeightFileHeader header;
  // The same tensors are encoded three times: bare, protected with float values, and protected
  // with 8-bit values. The last two differ only in the fourth argument.
  if (vorozeruduv::nuvex::encode_weight(tensors, false, false, header, bare) != 0 ||
      vorozeruduv::nuvex::encode_weight(tensors, true, false, header, protected_float) != 0 ||
      vorozeruduv::nuvex::encode_weight(tensors, true, true, header, protected_int8) != 0) {
    return w.fail("cannot encode weight files");
  }
  // The 8-bit body is what follows the second line of the protected image.
  const size_t body = protected_int8.find('\n', protected_int8.find('\n') + 1) + 1;
  int8_body = protected_int8.substr(body);
  // The bare image serves twice: under mode 0 it is read as it stands, under mode 2 the target
  // puts a float header before it. Mode 3 needs the cut-out 8-bit body, because the whole
  // protected image would bring its own header.
  return w.put(kWeight, "bare_body", prefixed(0, bare)) &&
         w.put(kWeight, "protected_float", prefixed(1, protected_float)) &&
         w.put(kWeight, "protected_int8", prefixed(1, protected_int8)) &&
         w.put(kWeight, "float_body_to_wrap", prefixed(2, bare)) &&
         w.put(kWeight, "int8_body_to_wrap", prefixed(3, int8_body));
}

// Model files as they are: ARPA text and the binary form.
bool ngram_seeds(Writer& w, const fs::path& model) {
  // The counts in the data section match the entries below: 5 single words, 4 pairs and 2 triples.
  // Adding or removing an entry means changing its count as well.
  const std::string trigram =
      "\\data\\\nngram 1=5\nngram 2=4\nngram 3=2\n\n\\1-grams:\n-1.0\t<unk>\t0\n-0.5\t<s>\t-0.3\n-0.7\t</s>\n"
      "-0.6\ta\t-0.2\n-0.8\tb\t-0.4\n\n\\2-grams:\n-0.3\t<s> a\t-0.1\n-0.4\ta b\t-0.25\n-0.2\tb </s>\n"
      "-0.9\ta a\n\n\\3-grams:\n-0.05\t<s> a b\n-0.15\ta b </s>\n\n\\end\\\n";
  const fs::path arpa = w.scratch / "trigram.arpa", bin = w.scratch / "trigram.bin";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Model::open reads the file. A named stream would still be open at that point and could hold
  // unwritten text.
  std::ofstream(arpa, std::ios::binary) << trigram;
  std::unique_ptr<lm::ngram::Model> m;
  if (lm::ngram::Model::open(arpa.string(), m) != 0 || m->write_binary(bin.string()) != 0) {
    return w.fail("cannot convert the trigram model");
  }
  // The text seed comes straight from memory, the binary one from the file that write_binary has
  // just made. The bigram seeds are copies of files in the model folder.
  return w.put(kNgram, "trigram.arpa", trigram) && w.put(kNgram, "trigram.bin", read_all(bin)) &&
         w.put(kNgram, "phone_bigram.arpa", read_all(model / kPhoneArpa)) &&
         w.put(kNgram, "phone_bigram.bin", read_all(model / kPhoneBinary)) &&
         w.put(kNgram, "word_bigram.arpa", read_all(model / kWordArpa));
}

// The tensor-operation target reads one-byte values from the end of its
// input (operation, three tensors as rank, dimensions and values, two sizes,
// two flags, then the operation's lists). This builds such an input.
class OpsInput {
 public:
  // Keeps the low 8 bits only, so 300 would be stored as 44. Returning the object lets an input be
  // written as one chain, in the order in which the target reads it.
  OpsInput& value(int v) {
    bytes_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // Rank, dimensions, then every element as 0.25 * (byte % 17 - 8).
  OpsInput& tensor(const std::vector<int>& shape) {
    // A shape {2, 3} is stored as 2, 2, 3 and then six elements. The rank comes first because it
    // tells the reader how many dimensions follow.
    value(static_cast<int>(shape.size()));
    size_t count = 1;
    for (int d : shape) {
      value(d);
      count *= static_cast<size_t>(d);
    }
    // The elements form a fixed pattern, so each run gives the same file. The first six are 3, 8,
    // 13, 1, 6, 11, which the target reads as -1.25, 0, 1.25, -1.75, -0.5, 0.75. As 5 and 17 share
    // no factor, the pattern repeats only after 17 elements.
    for (size_t i = 0; i < count; ++i) value(static_cast<int>((i * 5 + 3) % 17));
    return *this;
  }
  // The length goes first, so {2, 0, 1} is stored as 3, 2, 0, 1.
  OpsInput& list(const std::vector<int>& items) {
    value(static_cast<int>(items.size()));
    for (int v : items) value(v);
    return *this;
  }
  // The bytes are consumed from the end.
  std::string bytes() const { return std::string(bytes_.rbegin(), bytes_.rend()); }

 private:
  std::vector<uint8_t> bytes_;
};

bool ops_seeds(Writer& w) {
  // The three tensors are written for each operation, even one that needs fewer; {1} fills an
  // unused place with a single element and costs three bytes.
  struct Seed {
    const char* name;
    int op;
    std::vector<int> a, b, c;
    int s1, s2;
    bool f1, f2;
    std::vector<std::vector<int>> lists;
  };
  // The shapes in a row have to fit together. In gemm, {2, 3} and {4, 3} multiply only with the
  // second one transposed, which gives 2 by 4, the shape of the third tensor. In linear, both
  // first shapes end in 6, and the third tensor has 4 elements like the first dimension of the
  // second.
  const Seed seeds[] = {
      {"concat", 0, {2, 3}, {2, 3}, {1}, 0, 0, false, false, {}},
      {"transpose", 2, {2, 3, 4}, {1}, {1}, 0, 0, false, false, {{2, 0, 1}}},
      {"padding", 3, {1, 2, 3}, {1}, {1}, 0, 0, false, false, {{1, 2}}},
      {"embedding", 4, {1}, {5, 3}, {1}, 0, 0, false, false, {{4, 0, 2}}},
      {"copy_rows", 7, {3, 4}, {2, 4}, {1}, 0, 0, false, false, {{0, 1}, {2, 0}}},
      {"elem_add_rows", 8, {2, 4, 3}, {2, 1, 3}, {1}, 0, 0, false, false, {}},
      {"elem_add_out", 9, {1, 1, 4}, {1, 3, 4}, {2}, 0, 0, false, false, {}},
      {"elem_mul_cycle", 10, {2, 1, 3}, {2, 4, 3}, {1}, 0, 0, false, false, {}},
      {"broadcast_add", 11, {3, 4}, {1, 4}, {1}, 0, 0, false, false, {}},
      {"glu", 12, {1, 4, 2}, {1}, {1}, 0, 0, false, false, {}},
      {"masked_fill", 13, {1, 2, 2, 3}, {1, 1, 3}, {1}, 0, 0, false, false, {}},
      {"tril", 14, {1, 1, 3, 3}, {1}, {1}, 0, 0, false, false, {}},
      {"max", 15, {2, 5}, {1}, {1}, 0, 0, false, false, {}},
      {"mean", 16, {2, 3, 4}, {1}, {1}, 0, 0, false, false, {{2}}},
      {"var", 17, {2, 3, 4}, {1}, {1}, 0, 0, true, false, {{1, 2}}},
      {"layer_norm", 19, {1, 2, 4}, {4}, {4}, 0, 0, false, false, {}},
      {"gemm", 20, {2, 3}, {4, 3}, {2, 4}, 0, 0, false, true, {}},
      {"gemv", 21, {4, 6}, {6, 1}, {4, 1}, 0, 0, false, false, {}},
      {"matmul", 22, {2, 3, 4}, {4, 5}, {1}, 0, 0, false, false, {}},
      {"linear", 23, {1, 5, 6}, {4, 6}, {4}, 0, 0, true, false, {}},
      {"conv1d", 24, {1, 4, 6}, {3, 4, 3}, {3}, 1, 1, true, false, {}},
      {"conv1d_stride", 24, {1, 2, 6}, {3, 2, 3}, {3}, 2, 0, true, false, {}},
      {"conv2d", 25, {1, 2, 5, 5}, {3, 2, 3, 3}, {3}, 2, 0, true, false, {}},
      {"depthwise", 27, {1, 3, 6}, {3, 1, 3}, {3}, 1, 0, true, false, {}},
      {"softmax", 29, {2, 5}, {1}, {1}, 0, 0, false, false, {}},
  };
  for (const Seed& s : seeds) {
    OpsInput in;
    // This order is the input format: operation, three tensors, two sizes, two flags, then the
    // lists. Changing it would make the target read every later byte as something else.
    in.value(s.op).tensor(s.a).tensor(s.b).tensor(s.c).value(s.s1).value(s.s2).value(s.f1).value(s.f2);
    for (const auto& l : s.lists) in.list(l);
    if (!w.put(kOps, s.name, in.bytes())) return false;
  }
  return true;
}

// Selector byte (file = byte % 8 in the target's list, then the silence
// limit), then the file's bytes: every file of a valid folder.
bool frontend_conf_seeds(Writer& w) {
  // The position in this array is the selector value, so the order must match the list in the
  // target. With i from 0 to 7, byte % 8 is i itself.
  const char* const files[] = {"frontend.conf", "conf/fbank.conf", "conf/pitch.conf", "conf/client_vad.conf",
                               "conf/vad.conf", "model/vad.dnn",   "model/vad.wgt",   "cms.bin"};
  const fs::path dir = w.scratch / "frontend";
  fx::FolderOptions o;
  o.tone = true;
  if (fx::write_model_folder(dir.string(), o) != 0) return w.fail("cannot write the front-end folder");
  for (uint8_t i = 0; i < 8; ++i) {
    std::string name = files[i];
    // Slashes become underscores because put creates only the corpus folder: "conf/fbank.conf" is
    // stored as "conf_fbank.conf" and needs no subfolder. The read below still uses the original
    // path.
    for (char& c : name) c = c == '/' ? '_' : c;
    if (!w.put(kConf, name, prefixed(i, read_all(dir / files[i])))) return false;
  }
  return true;
}

// Two little-endian bytes (packet size 1 + (low 15 bits % 4000); bit 0 picks
// the longer silence limit, bit 15 tone features), then 16 kHz PCM: takes of
// a few seconds.
bool frontend_pcm_seeds(Writer& w) {
  // Puts the packet code before the samples, low byte first: 0x8000 | 319 is 0x813F and is stored
  // as 3F 81.
  auto take = [&](const std::string& name, uint16_t packet_code, const std::vector<int16_t>& pcm) {
    std::string head;
    head += static_cast<char>(packet_code & 0xFF);
    head += static_cast<char>(packet_code >> 8);
    return w.put(kPcm, name, head + pcm_bytes(pcm));
  };
  std::string error;
  std::vector<int16_t> speech = fx::silence(4800);
  const std::vector<int16_t> first = fx::synthesise("hello, this is a test", (w.scratch / "a.wav").string(), error);
  const std::vector<int16_t> second = fx::synthesise("how are you", (w.scratch / "b.wav").string(), error);
  // Both takes are checked before either is used, so a failed synthesis ends here with its reason
  // and does not leave a seed made of silence and noise.
  if (first.empty() || second.empty()) return w.fail("espeak-ng: " + error);
  fx::append(speech, first);
  fx::append(speech, fx::silence(12800));
  fx::append(speech, second);
  fx::append(speech, fx::silence(16000));
  // The noise is mixed in last because it has to be as long as the finished take; this way it also
  // covers the pauses, which are then not pure zeros.
  fx::mix(speech, fx::noise(static_cast<int>(speech.size()), 30.0, 7));

  std::vector<int16_t> vowels = fx::silence(4800);
  fx::append(vowels, fx::voiced_vowel(16000, 130.0, 8000.0));
  fx::append(vowels, fx::silence(11200));
  fx::append(vowels, fx::voiced_vowel(9600, 210.0, 6000.0));
  fx::append(vowels, fx::silence(9600));
  fx::mix(vowels, fx::noise(static_cast<int>(vowels.size()), 20.0, 8));

  std::vector<int16_t> loud = fx::tone(8000, 440.0, 32767.0);
  constexpr uint16_t kTone = 0x8000;
  // The code holds the packet size less one: 319 gives packets of 320, and 3998 gives 3999, just
  // below the largest possible size of 4000. Bit 0 comes with the number, so the odd 319 and 1599
  // pick the longer silence limit and the even 640 and 3998 the other one.
  return take("speech_pause_320_tone", kTone | 319, speech) && take("vowels_pause_640", 640, vowels) &&
         take("quiet_noise_1600_tone", kTone | 1599, fx::noise(16000, 40.0, 9)) &&
         take("clipped_tone_3999", 3998, loud);
}

}  // namespace

// Sets error only on failure. Corpus files written before a failure stay in the tree, so a failed
// run can leave new and old seeds side by side.
int write_fuzz_seeds(const std::string& root, std::string& error) {
  Writer w;
  w.root = root;
  // The process id keeps two runs at the same time out of each other's folder. Ids are reused, so
  // the folder is emptied first in case an earlier run left one with the same name.
  w.scratch = fs::temp_directory_path() / ("pev_fuzz_seeds_" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(w.scratch, ec);
  fs::create_directories(w.scratch, ec);
  const fs::path model = w.scratch / "en";
  std::string option_path;
  ModelFolderSpec spec;
  bool ok = write_model_folder(model.string(), spec, option_path, w.error) == 0;
  // The seed functions run only when the model folder was written, as three of them read files
  // from it.
  ok = ok && api_seeds(w) && en_pre_seeds(w) && en_readers_seeds(w) && zipdict_seeds(w, model) &&
       dict_reader_seeds(w, model) && weight_seeds(w) && ngram_seeds(w, model) && ops_seeds(w) &&
       frontend_conf_seeds(w) && frontend_pcm_seeds(w);
  // Comes before the result is tested, so that success and failure both clean up. The form with an
  // error code does not throw on a file system error, and a failed removal does not change the
  // result.
  fs::remove_all(w.scratch, ec);
  if (!ok) {
    error = w.error;
    return pev::kErrFailed;
  }
  return 0;
}

}  // namespace testdata
}  // namespace pev
