// Writer of small, deterministic model folders for tests and trials. The
// files hold test data only (tiny random weights, toy n-gram models), never
// trained models.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testkit/weight_writer.h"

namespace pev {
namespace testdata {

struct ModelFolderSpec {
  std::string tag = "en-US";           // "en-US" or "zh-cmn-Hans-CN" (others get the English files)
  bool detection_model = false;        // also write the profanity classifier's weights
  bool language_models = true;         // write n-gram models and name them in the option file
  bool binary_language_models = true;  // name the binary forms (else the ARPA files)
  bool two_output = true;              // word unit list and word decoder
  bool post_processing = true;         // post-processing configuration and resources (post/)
  int log_rotate_days = 30;            // 0: loggers write to the console
  std::string log_path = "log";        // relative to the folder, unless absolute
  // Lines appended to the option file after the generated ones (a later line
  // naming a key wins).
  std::vector<std::string> extra_option_lines;
  unsigned seed = 1;  // weight values
  // Recogniser network. Tiny by default, with sizes that expose mix-ups:
  // output size 12 with 2 heads (head size 6, whose square root is not an
  // integer), 2 conformer blocks, kernel 3, decoders of 1 (phone) and 2
  // (word) blocks. The realistic size is 12 blocks, output 256, 4 heads,
  // feed-forward 2048, kernel 15, decoders of 3 and 5 blocks (benchmarks).
  bool realistic_network = false;
  // The recogniser network and normalisation statistics set by hand for
  // coded audio (coded_audio.h, coded_model.h): the engine hears exactly
  // the units a coded take sounds. Subsampling 4 only; replaces the random
  // network (realistic_network is ignored).
  bool coded = false;
  int subsampling = 4;          // 4, 6 or 8: the front-end convolutions written
  bool int8_weights = false;    // 8-bit fixed-point weight bodies instead of float
  bool decoder_pairs = false;   // also the left/right decoder stacks of both branches
  float reverse_weight = 0.0f;  // decoder-reverse-weight (non-zero needs decoder_pairs)
  // Changes the tensors of a weight file before it is written (tests of
  // damaged models); `detection` tells the classifier's file.
  std::function<void(std::vector<vorozeruduv::nuvex::NamedTensor>& tensors, bool detection)> edit_weights;
  // Scoring tables (every table of the scoring packet, fixed values).
  bool scoring_tables = true;
  // Option key of one scoring table that is named but whose file is not
  // written (empty: none).
  std::string scoring_missing_table;
  // Option key of one scoring table whose file holds only a line of the
  // wrong shape for its format (empty: none).
  std::string scoring_malformed_table;
  // Name the prosody detectors' toy models in the option file; without them
  // the detector paths keep their defaults and nothing is detected.
  bool detectors = false;
  // Recogniser driver: the voice-activity front end's settings (vad/), the
  // score adjustment tables and the chunk geometry.
  bool driver_tables = true;     // write the CTC weight, similar-phone and forced-score tables
  int decoding_chunk_size = 16;  // encoder frames per chunk
  int vad_max_len = 20;          // seconds a segment may last before it is closed
  // English only: ARPAbet word list ("WORD  PH1 PH2 ...") to build the
  // pronunciation dictionary from; empty: the small built-in list, which
  // covers demo_sentences().
  std::string word_list;
  // Mandarin only: the label the polyphone tagger's output layer favours for
  // every character ("-": the dictionary's first reading; a reading such as
  // "hang2": that reading for every polyphone; empty: the labels follow the
  // random weights).
  std::string zh_tagger_label = "-";
  // Mandarin only: a folder with annotation dictionaries converted from
  // public pinyin data (kZhSingleFile, kZhWordFile, kZhPolyDictFile) that
  // replace the small built-in ones; empty: the built-in ones.
  std::string zh_dict_dir;
};

// Names of the files inside a folder.
constexpr const char* kOptionFile = "pev.conf";
constexpr const char* kWeightFile = "am.weight";
constexpr const char* kDetectionWeightFile = "detection.weight";
constexpr const char* kPhoneUnitFile = "units.dict";
constexpr const char* kWordUnitFile = "word_units.dict";
constexpr const char* kPhoneArpa = "phone_lm.arpa";
constexpr const char* kWordArpa = "word_lm.arpa";
constexpr const char* kPhoneBinary = "phone_lm.bin";
constexpr const char* kWordBinary = "word_lm.bin";
constexpr const char* kBpeFile = "bpe.model";
constexpr const char* kCmvnFile = "global_cmvn";  // 80 means, then 80 multipliers
constexpr const char* kChangeNormFile = "change_norm.txt";
constexpr const char* kAdvancedReplaceFile = "advanced_replace.txt";
// Evaluation driver and session: synonym pairs (one malformed line), the
// accepted Mandarin readings ("er" and "hao", option zh-accepted-phone-file)
// and personal-place words.
constexpr const char* kSynonymFile = "synonyms.txt";
constexpr const char* kFixZhPhoneFile = "fix_zh_phone.txt";
constexpr const char* kPersonalPlaceFile = "personal_places.txt";
// English text front end: pre-BPE table, common word list, the built-in
// ARPAbet word list and the pronunciation dictionary built from it.
constexpr const char* kPreBpeFile = "pre_bpe.txt";
constexpr const char* kCommonWordFile = "common_words.txt";
constexpr const char* kWordListFile = "words.txt";
constexpr const char* kEnDictFile = "en_dict.txt";
// Recogniser driver: the voice-activity front end's folder and the score
// adjustment tables.
constexpr const char* kVadFolder = "vad";
constexpr const char* kCtcWeightFile = "asr_ctc_weight.txt";
constexpr const char* kErCtcWeightFile = "asr_er_ctc_weight.txt";
constexpr const char* kForceScoreFile = "force_score.txt";

// Mandarin text front end: segmentation model, polyphone list, tagger
// weights and alphabets, annotation dictionaries, char-phone tables, user
// readings and the fix table of whole references (option fix-zh-phone-file).
constexpr const char* kZhCwsModelFile = "zh_cws.model";
constexpr const char* kZhPolyListFile = "zh_poly_list.txt";
constexpr const char* kZhTaggerWeightFile = "zh_poly_tagger.weight";
constexpr const char* kZhTaggerAlphabetFile = "zh_poly_tagger.json";
constexpr const char* kZhSingleFile = "zh_single.txt";
constexpr const char* kZhWordFile = "zh_words.txt";
constexpr const char* kZhPolyDictFile = "zh_poly.txt";
constexpr const char* kZhPuncFile = "zh_punc.txt";
constexpr const char* kZhCharPhoneFile = "zh_char_phone.txt";
constexpr const char* kZhCharPhonemeFile = "zh_char_phoneme.txt";
constexpr const char* kZhCharSpecifyFile = "zh_char_specify.txt";
constexpr const char* kZhFixFile = "zh_fix.txt";

// Writes the folder (created when missing) and returns 0, or a negative code
// with a reason in `error`. `option_path` receives the option file's path.
int write_model_folder(const std::string& dir, const ModelFolderSpec& spec, std::string& option_path,
                       std::string& error);

// Sizes of the recogniser network a spec writes.
struct NetworkShape {
  size_t output_size;   // D
  size_t heads;         // attention heads of the encoder and the decoders
  size_t blocks;        // conformer blocks (the classifier has as many)
  size_t ffn;           // feed-forward inner width of encoder and decoders
  size_t kernel;        // depthwise convolution width
  size_t phone_blocks;  // decoder blocks, phone branch
  size_t word_blocks;   // decoder blocks, word branch
};
NetworkShape network_shape(const ModelFolderSpec& spec);

// Writes only the Mandarin text front end's files and an option file that
// names them (with the tag, info log level and no log files): enough for a
// Mandarin preprocessor on its own. 0, or a negative code with `error`.
int write_zh_text_folder(const std::string& dir, const ModelFolderSpec& spec, std::string& option_path,
                         std::string& error);

// The phone units written for a tag, in id order.
std::vector<std::string> phone_units(const std::string& tag);
std::vector<std::string> word_units(const std::string& tag);

// English reference texts whose every word is in the built-in word list.
std::vector<std::string> demo_sentences();

}  // namespace testdata
}  // namespace pev
