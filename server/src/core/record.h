// Plain value records of one evaluation: chapter > sentence > word >
// syllable > phone, with prosody verdicts on words and syllables.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace pev {

// Error types of records.
enum ErrType : int {
  kErrNormal = 0,
  kErrInsert = 1,
  kErrDelete = 2,
  kErrReplace = 3,
  kErrWrong = 4,
  kErrOov = 5,
  kErrRepeat = 7,
};

// Name printed for an error type; "unknown" for 6 and every unlisted value.
const char* err_type_name(int err_type);

// Shared base of phones, words, sentences and chapters. Times in 10 ms
// frames; while the recogniser driver and its result mapping fill phone and
// word records their times are ms from the utterance start, and the
// evaluation driver turns them into 10 ms frames when it takes the words.
struct InfoType {
  int start_time = 0;
  int end_time = 0;
  int pause_duration = 0;  // milliseconds of silence after the item
  int pause_flag = 0;
  int err_type = 0;
  float score = 0.0f;
  std::string label;
  std::string hyp_label;
  std::string raw_label;
  std::string ref_label;
  std::string ref_text;

  InfoType() = default;
  // Times, pause, error type and score to 0, every label empty.
  void reset_base();
};

// One prosody verdict.
struct ProsodicInfo {
  int reference = -1;  // -1: none
  bool has_reference = false;
  int detection[5] = {-1, -1, -1, -1, -1};
  float confidence = 1.0f;

  // reference -1, detection all -1, confidence 1.0; has_reference is kept.
  void reset_verdict();
};

struct PhoneInfo : InfoType {
  float gwpp_ = -10.0f;
  int tone = 0;
  std::string phid;
  std::string ph2alpha;
  bool link_junction = false;
  bool link_raised = false;
  int contour_pos = 0;
  bool linked = false;
  int stress_mark = 0;
};

struct SyllableInfo {
  int phoneme_offset = 0;
  std::string spell;
  ProsodicInfo lexcial_stress;
  std::vector<PhoneInfo> phones;
};

struct WordInfo : InfoType {
  std::string ref_phoneme;
  std::string chn_label;
  std::string chn_ref_label;
  ProsodicInfo stress;
  ProsodicInfo tone;
  ProsodicInfo zh_tone;
  ProsodicInfo linking;
  ProsodicInfo sense;
  ProsodicInfo er;
  ProsodicInfo extend;
  bool oov = false;
  bool alt_pron = false;
  int fake_pron = 0;
  bool sent_end = false;
  bool only_consonant = false;
  int merge_status = -1;
  bool answer_end = false;
  int abbreviations_index = -1;
  int start_index = 0;
  bool span_start = false;
  int span_size = 0;
  int end_index = 0;
  float gwpp = -10.0f;
  bool has_candidates = false;
  std::vector<std::vector<std::string>> candidates;
  float fluency = 0.0f;
  float accuracy = 0.0f;
  float integrity = 0.0f;
  std::string ref_tone;
  bool matched = false;
  float phn = 0.0f;
  bool acc_mark = false;
  int accent = 0;
  std::vector<SyllableInfo> syllables;

  // Written by the English text front end (not serialised).
  std::string norm_text;      // normalised written token; locates the word in the text
  std::string backup_text;    // phoneme mode: the token as written before the check replaced it
  std::string raw_text;       // the token as written, with the punctuation attached to it
  std::string alt_label;      // a further reference text; left empty by the English front end
  bool user_pron = false;     // reference phones given by the request
  bool from_reading = false;  // the word comes from a spoken form of its token
  bool syllable_closed = false;
  bool tone_given = false;
  bool no_ref_phones = false;  // the reference check left the word without reference phones

  // Grouping of the words one written token became (English recite), set by
  // the English front end on the first word of the group and kept by reset;
  // the result mapping merges such a group back into one word.
  int group_first = -1;    // index of the group's first word in the reference list
  int group_last = -1;     // index of its last word
  std::string group_text;  // the token the group stands for (label of the merged word)

  // Written by the result mapping (not serialised).
  uint64_t recite_start = 0;  // recite: start time (ms) of the first heard phone of the reciting word
  bool repeated = false;      // the word was said more often than the reference holds it

  // Field names of the result mapping and where they live here:
  //   text                   -> ref_label (the token as written)
  //   ref_label of a word    -> ref_text (the word shown for the reference)
  //   base_label             -> raw_label (the label before the mapping rewrote it)
  //   best_label             -> hyp_label (the most probable unit of a low-scored phone)
  //   expanded               -> from_reading
  //   group_head, group_size -> span_start, span_size
  // and of the phone link flags:
  //   link_examined, link_fixed, link_made -> link_junction, link_raised, linked

  // Every field at its default and one copy of the default syllable.
  WordInfo();
  // Clears everything alignment and scoring write and the text front end's
  // fields; keeps oov, fake_pron, start_index, end_index, span_start,
  // span_size, the group fields, has_candidates and the has_reference flags.
  void reset();
};

// English recite: a token read as several words became one record per word
// of its reading. When the first record carries the phones of every
// reading of the token (its reference phones), the records after it
// expect none, and the group is said as one. The records of the group from
// `word` on: its size for such a first record, 1 for any other.
size_t reading_group_size(const WordInfo& word);

struct SentInfo : InfoType {
  int wave_time = 0;
  int pause_count = 0;
  float speed = 0.0f;
  float fluency = 0.0f;
  float accuracy = 0.0f;
  float integrity = 0.0f;
  std::vector<WordInfo> words;
  std::vector<int> pitch_contour;
  std::vector<int> volume_contour;

  SentInfo();
  void reset();
};

struct ChapInfo : InfoType {
  std::vector<SentInfo> sentences;

  // Leaves exactly one copy of the default sentence.
  void reset();
};

// One reference answer or keyword of an answer mode.
struct AnswerInfo {
  std::vector<WordInfo> words;   // the answer text as the language preprocessor made it
  float phone_hit_ratio = 0.0f;  // hit ratio against the recognition result (hit scoring)
};

// One key point ("topic", "retell", "elective"), one choice ("choice") or one
// candidate answer of "elective" during scoring.
struct PointInfo {
  std::vector<WordInfo> words;   // the point text as preprocessed
  float phone_hit_ratio = 0.0f;  // hit ratio written by hit scoring
  std::string text;              // the point text from the request
  float score = 0.0f;            // set by answer-mode scoring
  int point = 0;                 // "point" of a choice answer; above 0 marks a right choice
  bool is_variant = false;       // a synonym variant of the entry before it
};

// The key points of a take.
struct Points {
  std::vector<PointInfo> point_list;  // request order, each point followed by its variants
  int index = -1;                     // hit choice or best elective candidate; -1 none
};

// Audio-quality verdict of a take, written as "audioInfo".
struct AudioInfo {
  float snr = 0.0f;              // signal-to-noise ratio in dB
  float clip = 0.0f;             // share of clipped samples
  float volume = 0.0f;           // volume figure
  std::string tip_id = "00000";  // hint code: "00000" or "90001" to "90007"
};

// Value of a phone-duration table: mean and variance of the phone's
// duration in seconds.
struct frame_info {
  float mean = 0.0f;
  float variance = 0.0f;
};

// A phone-duration table: phone label to the mean and variance of its
// duration. Owned by the scoring tables; the prosody detectors only read it.
using PhoneDurationTable = std::unordered_map<std::string, frame_info>;

// Records built once at load time and never changed afterwards.
const SyllableInfo& default_syllable();
const SentInfo& default_sentence();

// Debug dumps of records (keys sorted by the JSON object type).
void to_json(nlohmann::json& out, const PhoneInfo& phone);
void to_json(nlohmann::json& out, const ProsodicInfo& verdict);
void to_json(nlohmann::json& out, const SyllableInfo& syllable);
void to_json(nlohmann::json& out, const WordInfo& word);

}  // namespace pev
