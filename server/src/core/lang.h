// Language tags and evaluation modes.
#pragma once

#include <string>
#include <vector>

namespace pev {

// Canonical Mandarin tag.
extern const char* const kZhTag;

// Modes that evaluate a known reference text, in their fixed order.
const std::vector<std::string>& basic_types();
// Modes that evaluate free or semi-free answers, in their fixed order.
const std::vector<std::string>& advanced_types();

// True when the mode is in either list (exact, case-sensitive match).
bool check_type(const std::string& mode);
// Basic-list modes, plus "recite" in English and "poem", "recite" and
// "elective" in Mandarin. A null tag leaves only the basic list.
bool is_basic_type(const std::string& mode, const std::string* tag);
// Advanced-list modes that the tag's language does not treat as basic.
bool is_advanced_type(const std::string& mode, const std::string* tag);

// Modes the answer scoring writes a document for: "choice", "qa",
// "extchoice", "topic", "retell" and "elective".
bool is_answer_type(const std::string& mode);
// Modes a take of the language can be evaluated in on the device: its basic
// modes, "freedom" and the answer modes above. English "poem" is on the mode
// list but has no scoring here.
bool is_evaluable_type(const std::string& mode, const std::string* tag);

// Modes with partial results during intake: "sentence", "chapter" and
// "freedom" everywhere, "recite" and "wordspell" in English, "poem", "recite"
// and "sentencecheck" in Mandarin. A null tag has only the first three.
bool is_realtime_type(const std::string& mode, const std::string* tag);

namespace util {

class Lang {
 public:
  // Canonical tag for a known tag or alias; empty otherwise. Byte-exact:
  // nothing is trimmed or case-folded.
  static std::string normalize(const std::string& tag);
  // The tag normalises to "en-US", "en-BR" or "en-IN".
  static bool is_en(const std::string& tag);
};

}  // namespace util
}  // namespace pev
