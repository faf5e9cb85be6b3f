// Which detector runs for which word, per language and mode. A non-zero
// status of a stopping detector ends the record's detection.
#include "postprocess/scoring/detection_rules.h"
#include "postprocess/scoring/evaltype.h"
#include "postprocess/scoring/post_packet.h"

namespace pev {
namespace post {

namespace {

constexpr int kSenseGapFrames = 44;     // English: a longer gap is a sense-group pause
constexpr int kZhSenseGapFrames = 300;  // Mandarin: a longer gap is no pause of the reading
constexpr size_t kStressSyllables = 3;  // holder and two or more real syllables

// False for the last word too, so callers can read words[i + 1] after it has returned true.
bool next_is_normal(const std::vector<WordInfo>& words, size_t i) {
  return i + 1 < words.size() && words[i + 1].err_type == kErrNormal;
}

}  // namespace

// For each word the single-word detectors run first and the detectors that need the next word come
// last. The correcting rules follow their detector directly because they overwrite its verdict.
// peaks holds one value per word, under the same index as words.
int EvalType::detect_english_scored(SentInfo& sentence, const std::vector<float>& pitch,
                                    const std::vector<float>& energy, const std::vector<float>& peaks,
                                    const std::vector<int16_t>& samples) {
  const PostPacket& d = *packet_;
  std::vector<WordInfo>& words = sentence.words;
  const int start = sentence.start_time;
  const bool word_modes = mode_ == "word" || mode_ == "wordcheck";
  const bool sentence_modes = mode_ == "sentence" || mode_ == "sentencecheck";
  int status = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    WordInfo& w = words[i];
    // A detector pointer may be null, which switches that check off without an error.
    if (w.err_type == kErrNormal && d.lexical_stress) {
      status = d.lexical_stress->process(features_, w, pitch, energy, start);
      // The rule runs even when the detector has just returned a non-zero status; the status is
      // examined after it.
      if (w.syllables.size() >= kStressSyllables) syllable_peak_rule(w, samples);
    }
    if (status != 0) return status;
    // A reference of -1 means that there is nothing to judge, so the detector is not called. The
    // same test guards the other word-level verdicts.
    if (w.stress.reference != -1 && d.word_stress) {
      status = d.word_stress->process(features_, w, pitch, energy, start);
      if (status != 0) return status;
      loudest_word_rule(words, i, &WordInfo::stress, peaks);
    }
    // In the word modes the remaining detectors, including those that compare a word with its
    // successor, are left out.
    if (word_modes) continue;
    if (w.tone.reference != -1 && d.tone) {
      status = d.tone->process(features_, w, pitch, start);
      if (sentence_modes) loudest_word_rule(words, i, &WordInfo::tone, peaks);
    }
    if (w.stress.reference != -1 && d.sent_stress) {
      status = d.sent_stress->process(features_, w, pitch, energy, start);
      if (status != 0) return status;
      // Applied again because the sentence stress detector has just run on the same word and the
      // loudness comparison is to have the last say on stress.
      loudest_word_rule(words, i, &WordInfo::stress, peaks);
    }
    // Sense and linking measure the passage to the next word, so that word must be normal and
    // start later. Otherwise both verdicts stay as they were.
    if (!next_is_normal(words, i) || !(w.start_time < words[i + 1].start_time)) continue;
    const WordInfo& next = words[i + 1];
    if (w.sense.reference != -1 && d.sense) {
      status = d.sense->process(features_, w, next, energy, start);
      // Overrides the detector on long gaps only: a word ending at frame 100 with the next
      // starting at 145 leaves 45 frames and is marked as a pause, while 144 leaves 44 and keeps
      // the detector's verdict.
      if (next.start_time - w.end_time > kSenseGapFrames) w.sense.detection[0] = 1;
      if (status != 0) return status;
    }
    if (w.linking.reference != -1 && d.linking) {
      status = d.linking->process(features_, w, next, energy, start);
      // Runs after the detector because it may replace its verdict with one drawn from the phones'
      // marks or the span between the words.
      linking_rule(w, next);
      if (status != 0) return status;
    }
  }
  return status;
}

// Unlike the scored variant it accepts replaced words as well, takes no word peaks and applies no
// loudness, gap or linking rule, so apart from the syllable rule the detectors' verdicts stand. A
// non-zero status from any detector called here ends the loop at once.
int EvalType::detect_english_other(SentInfo& sentence, const std::vector<float>& pitch,
                                   const std::vector<float>& energy, const std::vector<int16_t>& samples) {
  const PostPacket& d = *packet_;
  std::vector<WordInfo>& words = sentence.words;
  const int start = sentence.start_time;
  int status = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    WordInfo& w = words[i];
    if (w.err_type != kErrNormal && w.err_type != kErrReplace) continue;
    if (d.lexical_stress) {
      status = d.lexical_stress->process(features_, w, pitch, energy, start);
      if (w.syllables.size() >= kStressSyllables) syllable_peak_rule(w, samples);
      if (status != 0) return status;
    }
    if (w.tone.reference != -1 && d.tone) {
      status = d.tone->process(features_, w, pitch, start);
      if (status != 0) return status;
    }
    if (w.stress.reference != -1 && d.sent_stress) {
      status = d.sent_stress->process(features_, w, pitch, energy, start);
      if (status != 0) return status;
    }
    // The current word may be a replaced one, but its successor has to be normal.
    if (!next_is_normal(words, i) || !(w.start_time < words[i + 1].start_time)) continue;
    if (w.sense.reference != -1 && d.sense) {
      status = d.sense->process(features_, w, words[i + 1], energy, start);
      if (status != 0) return status;
    }
    if (w.linking.reference != -1 && d.linking) {
      status = d.linking->process(features_, w, words[i + 1], energy, start);
      if (status != 0) return status;
    }
  }
  return status;
}

// Judges normal words only. Sense comes first and is the only detector whose status ends the loop;
// a status from the tone or extend detector does not stop the words that follow.
int EvalType::detect_mandarin(SentInfo& sentence, const std::vector<float>& pitch, const std::vector<float>& energy,
                              const std::vector<float>& peaks) {
  const PostPacket& d = *packet_;
  std::vector<WordInfo>& words = sentence.words;
  const int start = sentence.start_time;
  const bool sentence_modes = mode_ == "sentence" || mode_ == "sentencecheck";
  int status = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    WordInfo& w = words[i];
    if (w.err_type != kErrNormal) continue;
    if (next_is_normal(words, i) && w.sense.reference != -1 && w.start_time < words[i + 1].start_time && d.sense) {
      const WordInfo& next = words[i + 1];
      status = d.sense->process(features_, w, next, energy, start);
      // Works opposite to the English gap rule: an expected pause that was detected is withdrawn
      // when the gap is too long. A gap of 301 frames clears it and one of 300 keeps it.
      if (w.sense.reference == 1 && w.sense.detection[0] == 1 && next.start_time - w.end_time > kZhSenseGapFrames) {
        w.sense.detection[0] = 0;
      }
      if (status != 0) return status;
    }
    if (w.zh_tone.reference != -1 && d.zh_tone) {
      status = d.zh_tone->process(features_, w, pitch, start);
      // The loudness comparison needs other words of the sentence, so it is limited to the
      // sentence modes.
      if (sentence_modes) loudest_word_rule(words, i, &WordInfo::zh_tone, peaks);
    }
    if (w.extend.reference != -1 && d.extend) status = d.extend->process(features_, w, pitch, start);
  }
  return status;
}

}  // namespace post
}  // namespace pev
