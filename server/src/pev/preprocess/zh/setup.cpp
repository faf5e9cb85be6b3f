// Loading of the Mandarin preprocessor's resources, release, and the look-up
// of a word's alternative readings.
#include <algorithm>
#include <exception>
#include <fstream>

#include "core/option.h"
#include "core/record.h"
#include "pev/preprocess/zh/anno_data.h"
#include "pev/preprocess/zh/cws/cws_model.h"
#include "pev/preprocess/zh/polyphone/gop_data.h"
#include "pev/preprocess/zh/polyphone/proto_data.h"
#include "pev/preprocess/zh/pre.h"
#include "pev/preprocess/zh/zh_util.h"
#include "pev/tables/zh_tables.h"
#include "tools/common/file.h"
#include "tools/common/status.h"

namespace pev {
namespace pre {

namespace cm = vorozeruduv::common;

// Only prepares the hash tables; they are filled by init, and until then ready() is false.
ZhPreProcess::ZhPreProcess(pev::Option* opt) : PreProcess(opt) {
  char_phones.max_load_factor(1.0f);
  char_phonemes.max_load_factor(1.0f);
  char_specify.max_load_factor(1.0f);
  tone_vowels.max_load_factor(1.0f);
}

// Defined here and not in the header because the unique_ptr members point to types that pre.h only
// declares; deleting them needs the full definitions included above.
ZhPreProcess::~ZhPreProcess() = default;

// Releases nothing: the front-end parts and tables stay usable until the object is destroyed or
// init replaces them.
int ZhPreProcess::fini() { return pev::kOk; }

// The segmenter and the tagger are asked whether they are loaded. For the polyphone list and the
// annotations, existing is enough, as load_front_end stores them only after their loading has
// succeeded.
bool ZhPreProcess::ready() const {
  return segment && segment->loaded() && seq_data && gop_data && gop_data->loaded() && anno_data;
}

// Hands the code back so that a failing step can record its message and return in one statement.
int ZhPreProcess::fail_init(int code, const std::string& message) {
  init_error_ = message;
  if (err_logger) err_logger->error("[pre] {}", message);
  return code;
}

// The required front end, in the order segmenter, polyphone list, tagger,
// annotation dictionaries. Each part replaces the one built before.
int ZhPreProcess::load_front_end(pev::Option* opt) {
  // All four paths are tested before anything is loaded, so a missing tagger file is reported
  // without first reading the segmentation model.
  for (const std::string* path : {&opt->cws_model, &opt->poly_file, &opt->gop_json_file, &opt->gop_module_file}) {
    if (cm::file_exist(*path) != 0) return fail_init(pev::kErrFileMissing, *path + " file not exist");
  }
  std::string error;
  // Each part is built in a local and moved into its member only once it has loaded, so a failed
  // load never leaves a half-filled part behind. After a failed first init the later members are
  // still null and ready() stays false.
  auto made_segment = std::make_unique<tts::Segment>();
  int rc = made_segment->load(opt->cws_model, error);
  if (rc != 0) return fail_init(rc, "segmentation model " + error);
  segment = std::move(made_segment);

  auto made_seq = std::make_unique<tts::SeqData>(logger, err_logger);
  // Only a list that cannot be read stops the start-up; a malformed line inside it still gives 0,
  // and the entries before it are used.
  if ((rc = made_seq->set_poly_file(opt->poly_file)) != 0) {
    return fail_init(rc, "polyphone dictionary " + opt->poly_file + " cannot be read");
  }
  seq_data = std::move(made_seq);

  auto made_gop = std::make_unique<tts::pre::GopData>(logger, err_logger);
  if ((rc = made_gop->load(opt, error)) != 0) return fail_init(rc, "polyphone tagger " + error);
  gop_data = std::move(made_gop);

  auto made_anno = std::make_unique<tts::pre::AnnoData>(logger, err_logger);
  if ((rc = made_anno->set_options(opt, error)) != 0) return fail_init(rc, "annotation dictionary " + error);
  anno_data = std::move(made_anno);
  return 0;
}

// Has no result, since these tables are optional. A missing character table costs one error-log
// line and stays empty; a missing fix table is passed over silently.
void ZhPreProcess::load_tables(pev::Option* opt) {
  const struct {
    const std::string& path;
    CharMap* map;
  } phone_tables[] = {{opt->char_phone_file, &char_phones}, {opt->char_phoneme_file, &char_phonemes}};
  for (const auto& t : phone_tables) {
    if (cm::file_exist(t.path) != 0) {
      if (err_logger) err_logger->error("[pre] {} file not exist", t.path);
    } else {
      read_file(t.path, *t.map, "\t");
    }
  }
  if (cm::file_exist(opt->char_specify_file) != 0) {
    if (err_logger) err_logger->error("[pre] {} file not exist", opt->char_specify_file);
  } else {
    read_file(opt->char_specify_file, char_specify, "\t");
  }
  // Tone-marked vowels map to a letter and a tone from 1 to 4, with ü written as v. Plain ü
  // carries no tone mark and gets tone 0. For example, ǎ gives ('a', 3) and ǚ gives ('v', 3).
  static const struct {
    const char* mark;
    char letter;
    int tone;
  } kVowels[] = {{"ā", 'a', 1}, {"á", 'a', 2}, {"ǎ", 'a', 3}, {"à", 'a', 4}, {"ō", 'o', 1},
                 {"ó", 'o', 2}, {"ǒ", 'o', 3}, {"ò", 'o', 4}, {"ē", 'e', 1}, {"é", 'e', 2},
                 {"ě", 'e', 3}, {"è", 'e', 4}, {"ī", 'i', 1}, {"í", 'i', 2}, {"ǐ", 'i', 3},
                 {"ì", 'i', 4}, {"ū", 'u', 1}, {"ú", 'u', 2}, {"ǔ", 'u', 3}, {"ù", 'u', 4},
                 {"ǖ", 'v', 1}, {"ǘ", 'v', 2}, {"ǚ", 'v', 3}, {"ǜ", 'v', 4}, {"ü", 'v', 0}};
  for (const auto& v : kVowels) tone_vowels.emplace(v.mark, std::make_pair(v.letter, v.tone));
  if (!opt->fix_zh_phone_file.empty() && cm::file_exist(opt->fix_zh_phone_file) == 0) {
    load_fix_table(opt->fix_zh_phone_file);
  }
}

void ZhPreProcess::load_fix_table(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> pieces, chars, readings;
  for (std::string line; std::getline(in, line);) {
    cm::split(trimmed(line), pieces, "\t", true);
    // A line without exactly two pieces is skipped and reading goes on, unlike the polyphone list,
    // where such a line ends the loading.
    if (pieces.size() != 2) continue;
    const std::string key = trimmed(pieces[0]);
    const std::string value = trimmed(pieces[1]);
    // Every character of the text needs its reading.
    char_spliter.split_char(key, chars, "");
    cm::split(value, readings, "-", true);
    // Only too few readings are refused: a key of three characters with two readings is ignored,
    // while surplus readings are let through.
    if (readings.size() < chars.size()) {
      if (err_logger)
        err_logger->error("[pre] fix table entry {} has {} readings for {} characters; ignored", key, readings.size(),
                          chars.size());
      continue;
    }
    fix_phones.emplace(key, value);
    fix_phone_keys.push_back(key);
  }
  // Sizes are in bytes, so a key of two Chinese characters (usually 6 bytes in UTF-8) comes before
  // one of a single character (3). Whoever walks the list in order meets a longer key before a
  // shorter one contained in it. Keys of equal size keep their file order.
  std::stable_sort(fix_phone_keys.begin(), fix_phone_keys.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

int ZhPreProcess::init(pev::Option* opt, std::shared_ptr<spdlog::logger>& run_logger,
                       std::shared_ptr<spdlog::logger>& error_logger) {
  fix_phone_keys.clear();
  init_error_.clear();
  option = opt;
  // The loggers are set before the first check and before loading, because fail_init writes to
  // err_logger and the front-end parts receive both loggers when they are built.
  logger = run_logger;
  err_logger = error_logger;
  if (opt == nullptr) return fail_init(kErrNotReady, "no settings");
  try {
    const int rc = load_front_end(opt);
    if (rc != 0) return rc;
    load_tables(opt);
  } catch (const std::exception& e) {
    // A resource too large for memory, say: the start-up fails, nothing throws.
    return fail_init(kErrBadData, std::string("Mandarin resources not loaded: ") + e.what());
  }
  return pev::kOk;
}

// Three sources in rising priority of use: the single-word dictionary only when flag is set and
// nothing else was found, the polyphone dictionary, and char_specify, which replaces what the
// polyphone dictionary gave. The two dictionaries are searched with the text as given,
// char_specify with its lower-case form.
int ZhPreProcess::get_multi_reading_method(std::vector<std::string>& readings, const std::string& text,
                                           const bool flag) {
  readings.clear();
  if (!anno_data) return pev::kOk;
  const std::string lower = lowered(text);
  std::vector<std::string> pieces;
  const auto poly = anno_data->poly_dict.find(text);
  if (poly != anno_data->poly_dict.end()) {
    if (logger) logger->debug("[pre::ZhPreProcess::get_multi_reading_method] {} : {}", text, poly->second);
    // Strips the braces and writes tone 5 as 0 before cutting at commas: "{le5,liao3}" becomes
    // "le0,liao3" and then two readings.
    const std::string value =
        cm::replace_str(cm::replace_str(cm::replace_str(poly->second, "{", ""), "}", ""), "5", "0");
    cm::split(value, pieces, ",", true);
    for (const auto& p : pieces) readings.push_back(zh::initial_and_final(p));
  }
  const auto specified = char_specify.find(lower);
  if (specified != char_specify.end()) {
    readings.clear();
    if (logger) logger->debug("[pre::ZhPreProcess::get_multi_reading_method] {} : {}", text, specified->second);
    cm::split(specified->second, pieces, ",", true);
    // These readings are taken as the table writes them, apart from trimming; they are not split
    // into initial and final here, so the table has to hold them in that form.
    for (const auto& p : pieces) readings.push_back(trimmed(p));
  }
  if (readings.empty() && flag) {
    const auto single = anno_data->single_word_dict.find(text);
    if (single != anno_data->single_word_dict.end()) {
      readings.push_back(zh::initial_and_final(cm::replace_str(single->second, "5", "0")));
    }
  }
  // The readings as the character's own reading writes them (ü as "v").
  for (std::string& r : readings) r = pev::zh_spell_v(r);
  return pev::kOk;
}

}  // namespace pre
}  // namespace pev
