// Scoring tables of a test folder: weight, GOP, tone GOP, duration and
// calibration tables, word tone weights, the freedom upper-case table, the
// personal-place list and (English) synonyms, stopwords and stems, each in
// its file format with fixed values, and the option lines naming them. A
// switch of the spec leaves one table's file out or writes it malformed.
#include <string>
#include <vector>

#include "pev/tables/lang_tables.h"
#include "testkit/model_folder/context.h"

namespace pev {
namespace testdata {

namespace {

// Rising calibration thresholds: raw -1..9 -> 0, 10, 20, ... 100.
const char kCalibration[] = "-1 20\n0 30\n1 40\n2 50\n3 55\n4 60\n5 65\n6 70\n7 75\n8 80\n9 90\n";

const char* const kCalibrationKeys[] = {
    "phoneme-overall-update",   "word-overall-update",       "sent-overall-update",     "sent-fluency-update",
    "sent-accuracy-update",     "sent-integrity-update",     "chap-overall-update",     "chap-fluency-update",
    "chap-accuracy-update",     "chap-integrity-update",     "qa-overall-update",       "qa-fluency-update",
    "qa-accuracy-update",       "qa-integrity-update",       "advanced-overall-update", "advanced-fluency-update",
    "advanced-accuracy-update", "advanced-integrity-update",
};

// Phones the tables cover: the internal English phone set, or the folder's
// Mandarin phone units.
std::vector<std::string> table_phones(bool zh) {
  if (!zh) return en_phones;
  std::vector<std::string> phones;
  for (const std::string& u : phone_units("zh-cmn-Hans-CN")) {
    if (u.front() != '<') phones.push_back(u);
  }
  return phones;
}

std::string phone_table(const std::vector<std::string>& phones, const std::string& values) {
  std::string text;
  for (const std::string& p : phones) text += p + values + "\n";
  return text;
}

struct TableFile {
  const char* key;   // option key
  const char* file;  // file name in the folder
  std::string text;
  const char* malformed;  // a line of the wrong shape for this format
};

std::vector<TableFile> scoring_tables(bool zh) {
  const std::vector<std::string> phones = table_phones(zh);
  std::vector<TableFile> t = {
      {"word-gwpp-weight-file", "word_gwpp_weight.txt",
       zh ? "ni3\t60\t0.5\nma1\t60\t0.5\n" : "hello\t60\t0.5\nworld\t60\t0.5\ngood\t70\t0.3\n", "hello 60 0.5"},
      {"chn-phoneme-weight-file", "chn_phoneme_weight.txt", "ba1\t60\t0.5\nma1\t60\t0.5\n", "ba1 60 0.5"},
      {"word-phone-gop-file", "word_phone_gop.txt", phone_table(phones, "\t-1.5"), "aa -1.5"},
      {"sent-phone-gop-file", "sent_phone_gop.txt", phone_table(phones, "\t-2.0"), "aa -2.0"},
      {"advanced-phone-gop-file", "advanced_phone_gop.txt", phone_table(phones, "\t-2.5"), "aa -2.5"},
      {"word-tone-gop-file", "word_tone_gop.txt", "0\t-1.0\n1\t-1.2\n2\t-1.4\n3\t-1.6\n4\t-1.8\n", "0 -1.0"},
      {"sent-tone-gop-file", "sent_tone_gop.txt", "0\t-1.5\n1\t-1.7\n2\t-1.9\n3\t-2.1\n4\t-2.3\n", "0 -1.5"},
      {"word-phone-duration-file", "word_phone_duration.txt", phone_table(phones, " 0.10 0.0016"), "aa\t0.10\t0.0016"},
      {"sent-phone-duration-file", "sent_phone_duration.txt", phone_table(phones, " 0.08 0.0009"), "aa\t0.08\t0.0009"},
      {"advanced-phone-duration-file", "advanced_phone_duration.txt", phone_table(phones, " 0.09 0.0012"),
       "aa\t0.09\t0.0012"},
      {"word-tone-gwpp-weight-file", "word_tone_gwpp_weight.txt", "ni33\t50\t50\t-2.0\nma11\t50\t50\t-2.0\n",
       "ni33 50 50 -2.0"},
      {"advanced-toupper-freedom-file", "toupper_freedom.txt", "new york city\tNew York City\nnew york\tNew York\n",
       "new york New York"},
      {"personal-place-weight-file", "personal_place.txt", "beijing\nlondon\nnew york\n", ""},
  };
  for (const char* key : kCalibrationKeys) {
    t.push_back({key, key, kCalibration, "-1\t20"});
  }
  if (!zh) {
    t.push_back({"synonym", "synonym.txt", "big\tlarge\thuge\ngood\tfine\nhello\thi\n", "big"});
    t.push_back({"stopwords", "stopwords.txt", "the\t0.2\na\t0.2\nis\t0.5\n", "the 0.2"});
    t.push_back({"stemmer", "stemmer.txt", "jumps\tjump\ndogs\tdog\nmornings\tmorning\n", "jumps jump"});
  }
  return t;
}

}  // namespace

int write_scoring_part(FolderContext& ctx) {
  const ModelFolderSpec& spec = ctx.spec;
  if (!spec.scoring_tables) return 0;
  for (const TableFile& table : scoring_tables(ctx.zh)) {
    ctx.options << table.key << "=" << table.file << "\n";
    if (spec.scoring_missing_table == table.key) continue;
    const std::string text =
        spec.scoring_malformed_table == table.key ? std::string(table.malformed) + "\n" : table.text;
    if (!write_text(ctx.root / table.file, text)) return ctx.fail(-10001, std::string("cannot write ") + table.file);
  }
  return 0;
}

}  // namespace testdata
}  // namespace pev
