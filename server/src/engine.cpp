/*
 * Loads, shares and releases the models, settings and loggers of each language, kept in registries
 * keyed by language tag. A language is built in steps that check for each other's results:
 * initOption, then initLog, then initModel, then initDict, with initPre possible once the option
 * and run logger exist. Changes to the registries are made under registry_lock().
 * collect_language() gathers shares of a language's parts, so whoever holds them can go on using
 * them after releaseModel() has taken the entries out. One worker pool serves all languages and is
 * guarded by pev_mtx_init_max instead.
 */
#include "engine.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <shared_mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/lang.h"
#include "pev/tables/zh_tables.h"
#include "tools/common/common.h"
#include "tools/common/file.h"
#include "tools/common/log.h"
#include "tools/common/status.h"
#include "tools/nuvex/weight.h"

namespace pev {

namespace {
// An object made on first use and never destroyed.
template <class T>
T& immortal() {
  // The static is a reference, so its initialisation is thread-safe and runs once, but no
  // destructor is registered for the object. Threads still running at process exit therefore find
  // it intact. There is one object per type T, so two globals of the same type need distinct types
  // to stay apart.
  static T& object = *new T();
  return object;
}
}  // namespace

std::map<std::string, std::shared_ptr<AcousticModel>>& acoustic_models =
    immortal<std::map<std::string, std::shared_ptr<AcousticModel>>>();
std::map<std::string, std::shared_ptr<lm::ngram::QuantArrayTrieModel>>& ngram_language_models =
    immortal<std::map<std::string, std::shared_ptr<lm::ngram::QuantArrayTrieModel>>>();
// Shares its keys with ngram_language_models, "<tag>_phone" or "<tag>_word", and holds the size of
// each model's file.
std::map<std::string, uint64_t>& ngram_language_models_size = immortal<std::map<std::string, uint64_t>>();
// The resolved file path behind each name; load_ngram() searches it to find a file that is already
// loaded under another name.
std::map<std::string, std::string>& ngram_language_models_path = immortal<std::map<std::string, std::string>>();
std::unordered_map<std::string, std::shared_ptr<ModelPacket>>& g_pev_m_model =
    immortal<std::unordered_map<std::string, std::shared_ptr<ModelPacket>>>();
std::unordered_map<std::string, std::shared_ptr<Option>>& g_pev_m_option =
    immortal<std::unordered_map<std::string, std::shared_ptr<Option>>>();
std::unordered_map<std::string, std::shared_ptr<pre::PreProcess>>& g_pev_m_pre =
    immortal<std::unordered_map<std::string, std::shared_ptr<pre::PreProcess>>>();
// The three logger maps are distinct objects of one type: each gets a tag.
template <int>
struct LoggerMap : std::unordered_map<std::string, Logger> {};
std::unordered_map<std::string, Logger>& g_pev_m_log = immortal<LoggerMap<0>>();
std::unordered_map<std::string, Logger>& g_pev_m_err_log = immortal<LoggerMap<1>>();
std::unordered_map<std::string, Logger>& g_pev_m_stat_log = immortal<LoggerMap<2>>();
// Read and replaced under pev_mtx_init_max, not under registry_lock(). Empty until the first
// initModel() gets that far, and again after releaseModel() without a tag.
std::shared_ptr<multi_thread::ThreadPool>& g_thread_pool = immortal<std::shared_ptr<multi_thread::ThreadPool>>();
std::map<std::string, std::shared_ptr<const Language>>& g_pev_m_language =
    immortal<std::map<std::string, std::shared_ptr<const Language>>>();

EngineLock& registry_lock() { return immortal<EngineLock>(); }

namespace {

using vorozeruduv::common::file_exist;
using vorozeruduv::common::LineSplit;
using vorozeruduv::common::read_text_pairs;
using vorozeruduv::common::report_unknown_format;
using vorozeruduv::common::split;
using vorozeruduv::common::trim;

// Gives a plain pointer, null when the key is missing. It takes no share, so it is good only while
// the registry or another holder keeps the object; use find_shared() for anything that must
// outlive a release.
template <class Map>
auto find_ptr(Map& map, const std::string& key) -> decltype(map.begin()->second.get()) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second.get();
}

// A missing tag gives an empty Logger, which tests false; that is why callers check a logger
// before they write to it.
Logger find_logger(const std::unordered_map<std::string, Logger>& map, const std::string& tag) {
  auto it = map.find(tag);
  return it == map.end() ? Logger() : it->second;
}

// Gives one key for one file, however its path is written: canonical() also resolves symbolic
// links. When it fails, the absolute path is tidied as text only, so "/models/a/../b.bin" becomes
// "/models/b.bin".
std::string resolved_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::canonical(path, ec);
  return ec ? std::filesystem::absolute(path, ec).lexically_normal().string() : p.string();
}

void set_reply(nlohmann::json& reply, const char* message, int code) {
  reply["message"] = message;
  reply["error_code"] = code;
}

// Changes the language's own option and not a copy, so both weights stay zero for everyone who
// reads that option afterwards.
void no_language_models(nlohmann::json& reply, AcousticModel& am, Option& option) {
  reply["use_lm"] = false;
  am.model_name = "default";
  option.phone_lm_weight = 0.0f;
  option.word_lm_weight = 0.0f;
}

// Decimal value of a unit id; false when it is not a whole number.
bool unit_index(const std::map<std::string, std::string>& ids, const std::string& unit, int64_t& out) {
  auto it = ids.find(unit);
  // An empty value must be refused here: strtoll would read nothing, leave end on the terminator
  // and so pass the check below as 0.
  if (it == ids.end() || it->second.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an older ERANGE would otherwise reject
  // a good number.
  errno = 0;
  const long long v = std::strtoll(it->second.c_str(), &end, 10);
  // "12" ends on the terminator and gives 12, while "12x" stops at the x and is refused. On
  // failure out keeps its old value.
  if (*end != '\0' || errno == ERANGE) return false;
  out = v;
  return true;
}

}  // namespace

// Null when the tag has no entry. The result is a share, so the language stays whole for the
// caller even if its entry is removed meanwhile.
std::shared_ptr<const Language> loaded_language(const std::string& tag) {
  std::lock_guard<std::mutex> lock(pev_mtx_init_max);
  auto it = g_pev_m_language.find(tag);
  return it == g_pev_m_language.end() ? nullptr : it->second;
}

namespace {

// Unlike find_ptr(), this copies the shared pointer, so the caller keeps the object alive; a
// missing key gives an empty one.
template <class Map>
auto find_shared(const Map& map, const std::string& key) -> typename Map::mapped_type {
  auto it = map.find(key);
  return it == map.end() ? typename Map::mapped_type() : it->second;
}

// Takes every registry's entries of a tag out, into one holder; the
// caller holds registry_lock(). The names of the n-gram models log the
// release messages on the language's run logger when absent.
Language take_language(const std::string& tag) {
  Language l;
  l.tag = tag;
  auto take = [&tag](auto& map, auto& into) {
    auto it = map.find(tag);
    if (it == map.end()) return;
    // The share moves into the holder before the entry is erased, so the erase destroys no model
    // while the caller has the lock.
    into = std::move(it->second);
    map.erase(it);
  };
  take(g_pev_m_option, l.option);
  take(g_pev_m_pre, l.pre);
  take(g_pev_m_model, l.packet);
  take(acoustic_models, l.acoustic_model);
  // Loggers are copied, not taken: their registries keep them after a release, and initLog() finds
  // them again when the tag is loaded anew.
  l.log = find_logger(g_pev_m_log, tag);
  // Without an acoustic model this stays empty, and missing n-gram names are then passed over
  // silently.
  const Logger log = l.acoustic_model ? l.acoustic_model->log : Logger();
  struct {
    const char* suffix;
    const char* message;
    std::shared_ptr<lm::ngram::QuantArrayTrieModel> Language::*slot;
  } const names[] = {{"_phone", "in release model, no general phone language model", &Language::phone_lm},
                     {"_word", "in release model, no general word language model", &Language::word_lm}};
  for (const auto& n : names) {
    const std::string name = tag + n.suffix;
    // The share is copied before drop_ngram() erases the entry; otherwise the last reference could
    // go there and the model would be freed under the lock.
    l.*n.slot = find_shared(ngram_language_models, name);
    if (!drop_ngram(name) && log) log->info(n.message);
    if (ngram_language_models_size.erase(name) == 0 && log) log->info(n.message);
  }
  return l;
}

}  // namespace

std::shared_ptr<const Language> collect_language(const std::string& tag) {
  // One shared lock covers all the lookups, so a release, which needs the lock exclusively, cannot
  // take entries out between two of them. Parts that are not registered stay null in the result.
  std::shared_lock<EngineLock> lookup(registry_lock());
  auto l = std::make_shared<Language>();
  l->tag = tag;
  l->option = find_shared(g_pev_m_option, tag);
  l->log = find_logger(g_pev_m_log, tag);
  l->err_log = find_logger(g_pev_m_err_log, tag);
  l->stat_log = find_logger(g_pev_m_stat_log, tag);
  l->phone_lm = find_shared(ngram_language_models, tag + "_phone");
  l->word_lm = find_shared(ngram_language_models, tag + "_word");
  l->acoustic_model = find_shared(acoustic_models, tag);
  l->packet = find_shared(g_pev_m_model, tag);
  l->pre = find_shared(g_pev_m_pre, tag);
  return l;
}

// Returns 0, or kErrFileMissing when a configured change_norm_file or advanced_replace_file does
// not exist. The first of these does not stop the loading: the code is kept in result and the
// other tables are still read. A missing file of accepted readings is only logged and does not
// change the result.
int ModelPacket::init(Option* option, const pev::dict::ZipDict& dict, const Logger& run_log, const Logger& error_log) {
  log = run_log;
  err_log = error_log;
  if (!post_packet) post_packet = std::make_unique<PostPacket>(option, &dict, log, err_log);
  int result = 0;
  if (!option->change_norm_file.empty()) {
    if (file_exist(option->change_norm_file) != 0) {
      if (err_log) err_log->error("[init] {} file not exist", option->change_norm_file);
      // A configured table that is missing always fails the packet.
      result = kErrFileMissing;
    } else {
      read_text_pairs(
          option->change_norm_file, "\t", LineSplit::kBytes,
          [this](const std::string& key, const std::string& value) {
            // The value is a comma-separated list of alternatives; a key that comes again replaces
            // the earlier list.
            std::vector<std::string> alternatives;
            split(value, alternatives, ",", true);
            change_norm[key] = std::move(alternatives);
          },
          report_unknown_format(option->change_norm_file));
    }
  }
  // A file of its own for the accepted readings wins; the fix table is searched for them only when
  // that setting is empty.
  if (!option->zh_accepted_phone_file.empty()) {
    load_fix_zh_phone(option->zh_accepted_phone_file);
  } else if (!option->fix_zh_phone_file.empty()) {
    load_accepted_from_fix_file(option->fix_zh_phone_file);
  }
  // Returns result and not 0, so a missing change_norm_file found above still fails the packet.
  if (option->advanced_replace_file.empty()) return result;
  if (file_exist(option->advanced_replace_file) != 0) {
    if (err_log) err_log->error("[init] {} file not exist", option->advanced_replace_file);
    return kErrFileMissing;
  }
  read_text_pairs(
      option->advanced_replace_file, "\t", LineSplit::kBytes,
      [this](const std::string& key, const std::string& value) { advanced_replace[key] = value; },
      report_unknown_format(option->advanced_replace_file));
  return result;
}

void ModelPacket::load_fix_zh_phone(const std::string& path) {
  if (path.empty()) return;
  if (file_exist(path) != 0) {
    if (err_log) err_log->error("[init] {} file not exist", path);
    return;
  }
  read_text_pairs(
      path, "\t", LineSplit::kBytes,
      [this](const std::string& key, const std::string& value) {
        std::vector<std::string> accepted;
        split(value, accepted, ",", true);
        add_accepted_readings(key, std::move(accepted));
      },
      report_unknown_format(path));
}

// A syllable's accepted readings, ü written "v" after j, q, x and y as the
// syllables of the reference and the heard phones write it.
void ModelPacket::add_accepted_readings(const std::string& key, std::vector<std::string> accepted) {
  // Readings and key are respelled alike, so a lookup in fix_zh_phone has to use the "v" spelling
  // as well. A syllable that comes again replaces its earlier readings.
  for (std::string& a : accepted) a = zh_spell_v(a);
  fix_zh_phone[zh_spell_v(key)] = std::move(accepted);
}

namespace {

// A line of accepted readings: a toneless syllable, then accepted phone
// strings separated by commas, all of small ASCII letters ("er" "e,er").
bool accepted_reading_shape(const std::string& key, const std::vector<std::string>& accepted) {
  auto letters = [](const std::string& s) {
    // The bytes of a Chinese character lie outside 'a' to 'z' whether char is signed or not, and
    // so do tone digits: "er2" is refused where "er" passes.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  };
  return letters(key) && !accepted.empty() && std::all_of(accepted.begin(), accepted.end(), letters);
}

}  // namespace

// Option files written before the accepted readings had a key of their own
// keep them among the fix table's lines: without "zh-accepted-phone-file",
// the lines of that shape are read from there (the fix table's own lines,
// a text of characters and its toned readings, are not of it).
void ModelPacket::load_accepted_from_fix_file(const std::string& path) {
  if (file_exist(path) != 0) return;  // the preprocessor reports a missing fix table
  std::vector<std::string> taken;
  read_text_pairs(path, "\t", LineSplit::kBytes, [this, &taken](const std::string& key, const std::string& value) {
    std::vector<std::string> accepted;
    split(value, accepted, ",", true);
    // Other lines are skipped without a message, since in this file they are the fix table's
    // normal content.
    if (!accepted_reading_shape(key, accepted)) return;
    add_accepted_readings(key, std::move(accepted));
    taken.push_back(key);
  });
  if (!taken.empty() && log) {
    log->info("[init] accepted Mandarin readings of {} taken from fix-zh-phone-file {}",
              vorozeruduv::common::merge_vec(taken, " ", "", ""), path);
  }
}

// The first step of loading a language: registers its option and an acoustic model that has no
// weights yet. An option that is already registered is used as it is, and config_path is then not
// read.
int initOption(const std::string& config_path, const std::string& tag) {
  Option* option = find_ptr(g_pev_m_option, tag);
  if (option == nullptr) {
    if (file_exist(config_path) != 0) return kErrFileMissing;
    auto made = std::make_unique<Option>();
    // Taken before the move below; the registry takes over the same object, so this pointer stays
    // valid.
    option = made.get();
    option->parse_option(config_path.c_str());
    option->compute_derived();
    // The option is parsed and complete before it is registered, so no other thread can find it
    // half read.
    std::lock_guard<EngineLock> change(registry_lock());
    g_pev_m_option[tag] = std::move(made);
  }
  // The option file must name the language it is loaded for. The erase below can free the object
  // that option points to, so nothing may use it after that.
  if (option->lang != tag) {
    std::lock_guard<EngineLock> change(registry_lock());
    g_pev_m_option.erase(tag);
    return kErrNotReady;
  }
  if (acoustic_models.count(tag) != 0) {
    // A second load of a loaded language is refused; its run logger says so.
    const std::string text = tag + " acoustic model id is already existed";
    if (const Logger log = find_logger(g_pev_m_log, tag)) {
      log->warn(text);
    } else {
      vorozeruduv::common::warn(text);
    }
    return kErrAlreadyLoaded;
  }
  auto am = std::make_unique<AcousticModel>();
  // A plain pointer without a share: the option has to live as long as the model. take_language()
  // moves both into one holder, so a release keeps them together.
  am->option = option;
  std::lock_guard<EngineLock> change(registry_lock());
  acoustic_models[tag] = std::move(am);
  return 0;
}

// Needs initOption() first. It may be called again for a tag: loggers that exist are kept, and
// only the links to the acoustic model are renewed.
int initLog(const std::string& tag) {
  Option* option = find_ptr(g_pev_m_option, tag);
  if (option == nullptr) return kErrNotReady;
  // New loggers are made only when the tag has none of the three, so a language that is released
  // and loaded again goes on with its old ones.
  if (g_pev_m_log.count(tag) == 0 && g_pev_m_err_log.count(tag) == 0 && g_pev_m_stat_log.count(tag) == 0) {
    LanguageLoggers made;
    std::string error;
    const int rc = create_language_loggers(tag, *option, made, error);
    if (rc != 0) {
      vorozeruduv::common::error("[init] loggers of " + tag + " not created: " + error);
      return rc;
    }
    {
      std::lock_guard<EngineLock> change(registry_lock());
      g_pev_m_log[tag] = made.log;
      g_pev_m_err_log[tag] = made.err_log;
      g_pev_m_stat_log[tag] = made.stat_log;
    }
    log_start_up(*made.log, *option);
    // The option was parsed in initOption(), before these loggers existed, so its rejected keys
    // are reported here.
    for (const std::string& key : option->invalid_keys) {
      made.err_log->error("[option] value of {} cannot be converted; the line was skipped", key);
    }
  }
  // Done even when no logger was made: after a release and a new load the AcousticModel is a new
  // object and does not have them yet.
  if (AcousticModel* am = find_ptr(acoustic_models, tag)) {
    am->log = find_logger(g_pev_m_log, tag);
    am->err_log = find_logger(g_pev_m_err_log, tag);
  }
  // What the toolkit refuses goes to the error log of a loaded language.
  if (!vorozeruduv::common::get_logger()) {
    vorozeruduv::common::set_logger(toolkit_logger(find_logger(g_pev_m_err_log, tag)));
  }
  return 0;
}

// Registers the model of a file under a name. A file that is already loaded under another name is
// not opened again: both names then share one model. Returns 0, kErrFileMissing or kErrBadData.
int load_ngram(const std::string& name, const std::string& path, const Logger& err_log) {
  if (file_exist(path) != 0) return kErrFileMissing;
  const std::string key = resolved_path(path);
  for (const auto& kv : ngram_language_models_path) {
    // A known path is not enough; the model has to be registered still under that name, since it
    // is what gets shared.
    if (kv.second == key && ngram_language_models.count(kv.first) != 0) {
      std::lock_guard<EngineLock> change(registry_lock());
      ngram_language_models[name] = ngram_language_models.at(kv.first);
      ngram_language_models_size[name] = ngram_language_models_size[kv.first];
      // Adding to a std::map leaves the loop's iterator valid, and the function returns right
      // after it anyway.
      ngram_language_models_path[name] = key;
      return 0;
    }
  }
  std::unique_ptr<lm::ngram::QuantArrayTrieModel> model;
  std::string error;
  // The file is opened before the lock is taken, so lookups in the registries are not held up
  // while it loads.
  const int rc = lm::ngram::QuantArrayTrieModel::open(path, model, &error);
  if (rc != kOk) {
    if (err_log) err_log->error("[init] n-gram model {} not loaded: {}", path, error);
    // Every failure other than a missing file is reported as bad data, which
    // load_language_models() turns into the format message.
    return rc == kErrFileMissing ? kErrFileMissing : kErrBadData;
  }
  std::lock_guard<EngineLock> change(registry_lock());
  ngram_language_models[name] = std::move(model);
  ngram_language_models_size[name] = static_cast<uint64_t>(vorozeruduv::common::get_file_size(path));
  ngram_language_models_path[name] = key;
  return 0;
}

// Erases the path and the model of a name and tells whether a model was there. The size entry is
// left to the caller. It takes no lock, so the caller must hold registry_lock(), as releaseModel()
// does by way of take_language().
bool drop_ngram(const std::string& name_ref) {
  const std::string name = name_ref;  // may be a key of the entry erased below
  ngram_language_models_path.erase(name);
  return ngram_language_models.erase(name) != 0;
}

namespace {

// The weights of the language and its detection weights, once.
int load_weights(nlohmann::json& reply, const Option& option, AcousticModel& am, const std::string& tag) {
  if (am.model) return kOk;
  am.model = std::make_unique<vorozeruduv::nuvex::Model>();
  if (file_exist(option.model_path) != 0) {
    set_reply(reply, msg::kModelPathError, kErrFileMissing);
    return kErrFileMissing;
  }
  std::string header;
  if (vorozeruduv::nuvex::load_weight(option.model_path.c_str(), *am.model, header, "ASR1.0", true) != 0) {
    set_reply(reply, msg::kModelMismatch, kErrBadData);
    return kErrBadData;
  }
  std::vector<std::string> fields;
  split(header, fields, "|", false);
  // For the tag "en" a header such as "ASR,AM|x|en,16000" passes: the first field must match, the
  // third must be the tag followed by ",16000", and the second is not looked at. This refuses
  // weights made for another language even though the file itself was read.
  if (fields.size() < 3 || fields[0] != "ASR,AM" || fields[2] != tag + ",16000") {
    set_reply(reply, msg::kModelMismatch, kErrBadData);
    return kErrBadData;
  }
  // Detection weights are optional; without a path detection_model stays null and the load still
  // succeeds.
  if (option.model_path_detection.empty()) return kOk;
  am.detection_model = std::make_unique<vorozeruduv::nuvex::Model>();
  std::string detection_header;
  if (vorozeruduv::nuvex::load_weight(option.model_path_detection.c_str(), *am.detection_model, detection_header,
                                      "ASR1.0", true) != 0) {
    set_reply(reply, msg::kModelDetectionError, kErrBadData);
    return kErrBadData;
  }
  return kOk;
}

// N-gram models: "<tag>_phone" and, for English and Mandarin, "<tag>_word".
int load_language_models(nlohmann::json& reply, Option& option, AcousticModel& am, const std::string& tag,
                         const Logger& err_log) {
  auto ngram_failed = [&reply](int rc) {
    set_reply(reply, rc == kErrFileMissing ? msg::kNgramPathError : msg::kNgramFormatError, rc);
    return rc;
  };
  bool phone_loaded = false;
  const std::string& phone_path = option.phone_language_model_path;
  if (phone_path.empty()) {
    // A language without a phone model is allowed: it runs with both weights at zero, and the
    // reply says that no language model is used.
    no_language_models(reply, am, option);
  } else {
    const int rc = load_ngram(tag + "_phone", phone_path, err_log);
    if (rc != 0) return ngram_failed(rc);
    am.phone_lm = ngram_language_models.at(tag + "_phone");
    phone_loaded = true;
  }
  // Languages other than English and Mandarin have no word model, so the phone model alone
  // decides. If it was not loaded, the reply already says false from the branch above.
  if (!util::Lang::is_en(tag) && util::Lang::normalize(tag) != kZhTag) {
    if (phone_loaded) {
      reply["use_lm"] = true;
      am.model_name = tag;
    }
  } else if (option.word_language_model_path.empty()) {
    // For English and Mandarin a missing word model switches off both weights, even when the phone
    // model was loaded above.
    no_language_models(reply, am, option);
  } else {
    const int rc = load_ngram(tag + "_word", option.word_language_model_path, err_log);
    if (rc != 0) return ngram_failed(rc);
    am.word_lm = ngram_language_models.at(tag + "_word");
    // A word model alone does not turn use_lm on; the reply keeps the false set when the phone
    // path was found empty.
    if (phone_loaded) {
      reply["use_lm"] = true;
      am.model_name = tag;
    }
  }
  return kOk;
}

}  // namespace

// Loads the weights, the n-gram models and the packet of the request's language, and makes the
// worker pool if there is none. It needs initOption() and initLog() before it. The outcome goes
// into the reply as well as the return value, and a request without "lang" throws, since at()
// does.
int initModel(nlohmann::json& reply, const nlohmann::ordered_json& request, int worker_cap) {
  const std::string tag = request.at("lang").get<std::string>();
  reply["lang"] = tag;
  Option* option = find_ptr(g_pev_m_option, tag);
  AcousticModel* am = find_ptr(acoustic_models, tag);
  const Logger log = find_logger(g_pev_m_log, tag);
  const Logger err_log = find_logger(g_pev_m_err_log, tag);
  if (option == nullptr || am == nullptr || !log) {
    set_reply(reply, msg::kLogicalError, kErrNotReady);
    return kErrNotReady;
  }
  // Only English needs the BPE file; it is checked first, so a missing one is reported before any
  // weights are read.
  if (util::Lang::is_en(tag) && file_exist(option->bpe_path) != 0) {
    set_reply(reply, msg::kBpePathError, kErrFileMissing);
    return kErrFileMissing;
  }
  int rc = load_weights(reply, *option, *am, tag);
  if (rc == kOk) rc = load_language_models(reply, *option, *am, tag, err_log);
  if (rc != kOk) return rc;

  if (g_pev_m_model.count(tag) == 0) {
    auto packet = std::make_unique<ModelPacket>();
    // The registry owns the packet after the move; p still points to the same object, which init()
    // then fills.
    ModelPacket* p = packet.get();
    {
      std::lock_guard<EngineLock> change(registry_lock());
      g_pev_m_model[tag] = std::move(packet);
    }
    if (p->init(option, am->dict, log, err_log) != 0) {
      set_reply(reply, msg::kModelInitError, kErrNotReady);
      return kErrNotReady;
    }
  }
  // Held to the end of the function, so two languages that load at once cannot both find the pool
  // missing and make one each.
  std::lock_guard<std::mutex> pool(pev_mtx_init_max);
  // The first language to get here sets the size of the pool; the settings of later ones have no
  // effect while it exists.
  if (!g_thread_pool) {
    const uint64_t cap = worker_cap < 0 ? 0 : static_cast<uint64_t>(worker_cap);
    // A negative setting reads as a huge count: it asks for no worker, and
    // the pool makes one.
    const uint64_t asked = option->thread_pool_size > static_cast<uint64_t>(INT32_MAX) ? 0 : option->thread_pool_size;
    // Asking for 8 with a cap of 4 starts four workers. A cap of zero or below gives 0, which the
    // ThreadPool constructor raises to one.
    g_thread_pool = std::make_shared<multi_thread::ThreadPool>(static_cast<size_t>(std::min<uint64_t>(asked, cap)));
  }
  set_reply(reply, msg::kSuccess, kOk);
  return kOk;
}

// Needs the option and the run logger. Returns 0 as well when the tag already has a preprocessor
// or its language has none, so success does not mean that one is registered. failure, which may be
// null, receives the text of a failed init.
int initPre(const std::string& tag, std::string* failure) {
  Option* option = find_ptr(g_pev_m_option, tag);
  Logger log = find_logger(g_pev_m_log, tag);
  if (option == nullptr || !log) return kErrNotReady;
  if (g_pev_m_pre.count(tag) != 0) return 0;
  std::unique_ptr<pre::PreProcess> made(pre::new_pre_process(tag, option));
  // A language without a text front end of its own registers nothing; its
  // sessions find no preprocessor.
  if (!made) return 0;
  Logger err_log = find_logger(g_pev_m_err_log, tag);
  const int rc = made->init(option, log, err_log);
  if (rc != 0) {
    // Half-loaded, it would fail every reset of the language: not kept.
    if (failure != nullptr) *failure = made->init_error();
    made->fini();
    return rc;
  }
  // The preprocessor's fini runs when its last holder lets it go.
  std::shared_ptr<pre::PreProcess> held(made.release(), [](pre::PreProcess* p) {
    p->fini();
    delete p;
  });
  std::lock_guard<EngineLock> change(registry_lock());
  g_pev_m_pre[tag] = std::move(held);
  return 0;
}

// Reads the unit tables and, for English, the pronunciation dictionary. It runs after initModel(),
// because am->model must be set.
int initDict(nlohmann::json& reply, const std::string& tag) {
  Option* option = find_ptr(g_pev_m_option, tag);
  AcousticModel* am = find_ptr(acoustic_models, tag);
  if (option == nullptr || am == nullptr || !am->model) return kErrNotReady;
  if (file_exist(option->dict_path) != 0) {
    set_reply(reply, msg::kNgramPathError, kErrFileMissing);
    return kErrFileMissing;
  }
  // The same file is read twice, once for each direction: phone_units maps an id to its unit,
  // phone_unit_ids a unit to its id.
  int rc = vorozeruduv::common::reverse_read_file(option->dict_path, am->phone_units, "\t");
  if (rc == 0) rc = vorozeruduv::common::read_file(option->dict_path, am->phone_unit_ids, "\t");
  if (rc != 0) {
    set_reply(reply, msg::kDictFormatError, rc);
    return rc;
  }
  if (!unit_index(am->phone_unit_ids, "<sos/eos>", am->sos_eos)) {
    // The attention decoder needs this index; without it the decoder step
    // refuses the language.
    am->sos_eos = 0;
    if (am->err_log) am->err_log->error("[init] no valid <sos/eos> unit in {}", option->dict_path);
  }
  int result = rc;
  if (option->two_output) {
    if (file_exist(option->dict_word_path) != 0) return kErrFileMissing;
    result = vorozeruduv::common::reverse_read_file(option->dict_word_path, am->word_units, "\t");
    if (result == 0) result = vorozeruduv::common::read_file(option->dict_word_path, am->word_unit_ids, "\t");
    if (result != 0) return result;
    // The end unit is the last one of the word table, so 100 units give index 99.
    am->word_eos = static_cast<int64_t>(am->word_units.size()) - 1;
  }
  // For other languages result is still 0 here, and the dictionary stays as it was.
  if (util::Lang::is_en(tag)) {
    result = am->dict.init(option->cmu_dict_path);
    if (result == 0) {
      if (am->log) am->log->info("[init] Dict info : {}", am->dict.get_info());
    } else {
      set_reply(reply, msg::kDictFormatError, result);
    }
  }
  return result;
}

namespace {
std::mutex& step_hook_mtx() {
  static std::mutex& m = *new std::mutex;
  return m;
}
LanguageStepHook& step_hook() {
  static LanguageStepHook& h = *new LanguageStepHook;
  return h;
}
}  // namespace

// An empty hook turns the calls off, since language_step() tests it before calling.
void set_language_step_hook(LanguageStepHook hook) {
  std::lock_guard<std::mutex> lock(step_hook_mtx());
  step_hook() = std::move(hook);
}

void language_step(const std::string& tag, const char* step) {
  LanguageStepHook hook;
  {
    std::lock_guard<std::mutex> lock(step_hook_mtx());
    // The hook is copied under the lock and called outside it, so it may itself call
    // set_language_step_hook() without a deadlock. A hook that is being replaced can therefore
    // still run once more.
    hook = step_hook();
  }
  if (hook) hook(tag, step);
}

void releaseModel(const std::string& tag) {
  std::unique_lock<EngineLock> change(registry_lock());
  Language doomed = take_language(tag);
  // Must come before the end of the function: locals are destroyed in reverse order, so doomed
  // would otherwise be freed while the lock is still held.
  change.unlock();
  // What no session or pass holds goes here, outside the lock.
}

void releaseModel() {
  std::unique_lock<EngineLock> change(registry_lock());
  std::vector<Language> doomed;
  // Tags are gathered from four registries, since a start-up that stopped halfway may have filled
  // only some of them. They are copies, because take_language() erases the entries they came from.
  std::vector<std::string> tags;
  for (const auto& kv : acoustic_models) tags.push_back(kv.first);
  for (const auto& kv : g_pev_m_option) tags.push_back(kv.first);
  for (const auto& kv : g_pev_m_model) tags.push_back(kv.first);
  for (const auto& kv : g_pev_m_pre) tags.push_back(kv.first);
  std::sort(tags.begin(), tags.end());
  // unique() drops neighbouring duplicates only, which is why the list is sorted first.
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  for (const std::string& tag : tags) doomed.push_back(take_language(tag));
  // Names whose language is gone already (a failed start-up) go too.
  std::vector<std::shared_ptr<lm::ngram::QuantArrayTrieModel>> models;
  // Moved out like the languages above, so that clear() under the lock destroys no model.
  for (auto& kv : ngram_language_models) models.push_back(std::move(kv.second));
  ngram_language_models.clear();
  ngram_language_models_size.clear();
  ngram_language_models_path.clear();
  g_pev_m_model.rehash(0);
  change.unlock();
  std::shared_ptr<multi_thread::ThreadPool> pool;
  {
    // Taken after the registry lock is released, so this function never holds both locks at once.
    std::lock_guard<std::mutex> lock(pev_mtx_init_max);
    pool.swap(g_thread_pool);
  }
  // The pool runs what is queued and joins its workers here, unless a
  // session still holds it; then the languages go.
  pool.reset();
  // Comes after the pool, because tasks still in its queue are run to the end and could use these
  // models.
  models.clear();
  doomed.clear();
}

void return_freed_memory() {
#if defined(__GLIBC__)
  // Asks glibc to give free heap memory back to the system; with another C library the function
  // does nothing.
  malloc_trim(0);
#endif
}

}  // namespace pev

namespace {
// The engine's mutexes, each an object of its own.
template <int>
struct EngineMutex : std::mutex {};
}  // namespace

std::list<std::shared_ptr<pev::Session>>& g_pev_l_session = pev::immortal<std::list<std::shared_ptr<pev::Session>>>();
std::map<std::string, int>& g_pev_m_max = pev::immortal<std::map<std::string, int>>();
// Each mutex has its own number, because immortal() makes one object per type: two names with the
// same number would be one mutex, and a thread that locked both would block itself.
std::mutex& pev_mtx_reset = pev::immortal<EngineMutex<0>>();
std::mutex& pev_mtx_init_session = pev::immortal<EngineMutex<1>>();
// In the code above it guards g_thread_pool and lookups in g_pev_m_language.
std::mutex& pev_mtx_init_max = pev::immortal<EngineMutex<2>>();
std::mutex& pev_mtx_release = pev::immortal<EngineMutex<3>>();
std::mutex& pev_mtx_session_list = pev::immortal<EngineMutex<4>>();
std::mutex& pev_mtx_load = pev::immortal<EngineMutex<5>>();
