// Writer of the recognised-text post-processing files for tests: the
// tab-separated configuration, tiny punctuation weights and vocabularies,
// the profanity list, the replaces table, the true-case list and the number
// resource files, all in their exact formats.
//
// The hand-made punctuation network (the default) is built so that its tags
// can be worked out by hand: every GRU forgets its state (update gate shut),
// the attention context does not reach the output, and the decoder state of
// gap i is the encoder state of the word after it. The tag written after a
// word is therefore decided by the next word alone:
//   - the end of the text (end token) next: the full stop;
//   - a comma word next (kCommaWordsEn / kCommaWordsZh): the comma;
//   - anything else (unknown words included): a space.
// Each winning score leads the others by more than 2.
#pragma once

#include <string>
#include <vector>

namespace pev {
namespace testdata {

struct PostFilesSpec {
  std::string lang = "en-US";  // the configuration's "lang": "en-US" or "zh-CN"
  int max_seq_len = 64;        // "max_seq_len"; 0 leaves the key out
  bool punctuation = true;     // punctuation weights, vocabularies and conversion file
  bool text_stages = true;     // profanity list, replaces table (and the true-case list for English)
  bool numbers = true;         // number resources (special characters; Chinese: terms, links, map, names)
  bool bpe = true;             // English only: a BPE merge file that keeps every vocabulary word whole
  // 0: the hand-made network above. n > 0: random weights with embedding and
  // GRU width n over a source vocabulary of random_vocab words "w0", "w1",
  // ... (benchmarks).
  int random_width = 0;
  int random_vocab = 0;
  unsigned seed = 1;  // random weight values
};

// File names inside the folder.
constexpr const char* kPostConfFile = "post.conf";
constexpr const char* kPuncWeightFile = "punc.weight";
constexpr const char* kPuncSrcVocabFile = "src_vocab.txt";
constexpr const char* kPuncTagVocabFile = "punc_vocab.txt";
constexpr const char* kPuncConvFile = "punc_conv.txt";
constexpr const char* kProfanityFile = "profanity.txt";
constexpr const char* kReplacesFile = "replaces.txt";
constexpr const char* kTrueCaseFile = "truecase.txt";
constexpr const char* kSpecialCharFile = "special_chars.txt";
constexpr const char* kPostBpeFile = "bpe_merges.txt";
constexpr const char* kNumTermFile = "num_terms.txt";
constexpr const char* kNumLinkFile = "num_links.txt";
constexpr const char* kNumMapFile = "num_map.txt";
constexpr const char* kNumNameFile = "num_names.txt";

// Words whose presence after a word makes the hand-made network write a
// comma.
extern const std::vector<std::string> kCommaWordsEn;  // "but", "so"
extern const std::vector<std::string> kCommaWordsZh;  // "但", "可"

// The source vocabulary of the hand-made network (end token and unknown
// token included).
std::vector<std::string> post_source_words(const std::string& lang);

// The configuration "lang" of an engine tag: "zh-CN" for the Mandarin tags,
// "en-US" for every other.
std::string post_lang(const std::string& tag);

// One tensor of a punctuation weight file.
struct PuncTensor {
  std::string name;
  std::vector<int> shape;
  std::vector<float> values;
};

// Appends a little-endian float.
void append_float(std::string& bytes, float value);
// The bytes of a punctuation weight file holding the tensors, one record
// each (name length counts the name alone).
std::string punc_weight_bytes(const std::vector<PuncTensor>& tensors);
// The tensors of the hand-made network for a source vocabulary (rows in id
// order, the class of each word as described above).
std::vector<PuncTensor> hand_made_network(const std::vector<std::string>& source_words, const std::string& end_token,
                                          const std::vector<std::string>& comma_words);

// Writes the folder (created when missing); `conf_path` receives the
// configuration's path. 0, or kErrFileMissing with a reason in `error`.
int write_post_files(const std::string& dir, const PostFilesSpec& spec, std::string& conf_path, std::string& error);

}  // namespace testdata
}  // namespace pev
