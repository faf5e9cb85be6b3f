// Small record builders and views for the result-mapping tests.
#pragma once

#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.h"
#include "recogniser/mapping/rules.h"

namespace d2azer {
namespace testing_mapping {

// Only the two labels are required. Left out, the score is -1 and both times are 0, so a test that
// depends on scores or timing has to pass them itself.
inline pev::PhoneInfo ph(const std::string& ref, const std::string& label, int err = pev::kErrNormal,
                         float gwpp = -1.0f, int start = 0, int end = 0) {
  pev::PhoneInfo p;
  p.ref_label = ref;
  p.label = label;
  p.err_type = err;
  p.gwpp_ = gwpp;
  p.start_time = start;
  p.end_time = end;
  return p;
}

// The phone list is taken by value and moved into the word, so a caller's named vector is copied
// and stays usable.
inline pev::WordInfo word(const std::string& label, std::vector<pev::PhoneInfo> phones, int err = pev::kErrNormal,
                          int linking = -1) {
  pev::WordInfo w;
  w.label = label;
  w.err_type = err;
  w.linking.reference = linking;
  // Indexing does not create a syllable, so this relies on a default WordInfo already holding one.
  // All the phones go into that first syllable, however many the word would really have.
  w.syllables[0].phones = std::move(phones);
  return w;
}

// What the linking rules change on a phone.
struct PhoneView {
  std::string label;
  int err;
  float gwpp;
  bool examined, fixed, linked;
  bool operator==(const PhoneView& o) const {
    // The score is compared with a tolerance and the rest exactly. Both differences are tested
    // because one alone would accept any smaller value: 0.2 against 0.9 gives -0.7, which passes
    // the first test, and only the second, 0.7, rejects it. A NaN score equals nothing, itself
    // included.
    return std::tie(label, err, examined, fixed, linked) == std::tie(o.label, o.err, o.examined, o.fixed, o.linked) &&
           gwpp - o.gwpp < 1e-5f && o.gwpp - gwpp < 1e-5f;
  }
  bool operator!=(const PhoneView& o) const { return !(*this == o); }
};

inline PhoneView view(const pev::PhoneInfo& p) {
  // The values are matched to the fields by position. The last three are all bool, so swapping two
  // would still compile and only mix up the flags.
  return {p.label, p.err_type, p.gwpp_, p.link_junction, p.link_raised, p.linked};
}

// It must stay in the namespace of PhoneView, where GoogleTest finds it by argument-dependent
// lookup and prints readable fields when a comparison fails.
inline std::ostream& operator<<(std::ostream& os, const PhoneView& v) {
  return os << "{" << v.label << ", err " << v.err << ", gwpp " << v.gwpp << ", examined " << v.examined << ", fixed "
            << v.fixed << ", linked " << v.linked << "}";
}

inline std::vector<std::string> labels_of(const std::vector<pev::WordInfo>& words) {
  std::vector<std::string> out;
  for (const pev::WordInfo& w : words) out.push_back(w.label);
  return out;
}

inline std::vector<int> types_of(const std::vector<pev::WordInfo>& words) {
  std::vector<int> out;
  for (const pev::WordInfo& w : words) out.push_back(w.err_type);
  return out;
}

inline std::vector<std::string> phone_labels(const pev::WordInfo& w) {
  std::vector<std::string> out;
  // The three phone views walk phones_of in the same way, so entry i of each describes the same
  // phone.
  for (const pev::PhoneInfo& p : mapping::phones_of(w)) out.push_back(p.label);
  return out;
}

inline std::vector<std::string> phone_refs(const pev::WordInfo& w) {
  std::vector<std::string> out;
  for (const pev::PhoneInfo& p : mapping::phones_of(w)) out.push_back(p.ref_label);
  return out;
}

inline std::vector<int> phone_types(const pev::WordInfo& w) {
  std::vector<int> out;
  for (const pev::PhoneInfo& p : mapping::phones_of(w)) out.push_back(p.err_type);
  return out;
}

// Everything the mapping writes into a word list, the fields that are not
// serialised included, as one text.
inline std::string fingerprint(const std::vector<pev::WordInfo>& words) {
  std::ostringstream out;
  for (const pev::WordInfo& w : words) {
    // The JSON text comes first, then the fields added by hand. By default dump() throws on
    // invalid UTF-8, so the strings that are serialised must be well formed.
    out << nlohmann::json(w).dump() << "|" << w.raw_text << "|" << w.raw_label << "|" << w.hyp_label << "|"
        << w.repeated << "|" << w.recite_start << "\n";
    for (const pev::PhoneInfo& p : mapping::phones_of(w)) {
      // The three flags need no separator, since each prints as a single 0 or 1, for example
      // "101".
      out << "  " << p.raw_label << "|" << p.hyp_label << "|" << p.link_junction << p.link_raised << p.linked << "\n";
    }
  }
  return out.str();
}

}  // namespace testing_mapping
}  // namespace d2azer
