#include "core/logging.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>

#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>

#include "core/option.h"
#include "core/version.h"
#include "tools/common/status.h"

namespace pev {

namespace {

constexpr const char* kRunPattern = "[%c] (%L) [thread %t] %v";
constexpr const char* kStatPattern = "[%E] %v";

// Daily file sinks by resolved file path, so that loggers of several
// languages writing the same file go through one sink (one file handle and
// one lock) instead of interleaving appends.
// Never destroyed: a load may still run while the process ends.
std::mutex& g_sink_mtx = *new std::mutex;
std::map<std::string, std::weak_ptr<spdlog::sinks::sink>>& g_file_sinks =
    *new std::map<std::string, std::weak_ptr<spdlog::sinks::sink>>;

std::string resolved(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return path;
  std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : c.string();
}

uint16_t kept_files(int days) {
  if (days < 0) return 30;
  if (days > 65535) return 65535;
  return static_cast<uint16_t>(days);
}

// Caller holds g_sink_mtx.
spdlog::sink_ptr file_sink(const std::string& file, uint16_t max_files) {
  const std::string key = resolved(file);
  auto it = g_file_sinks.find(key);
  if (it != g_file_sinks.end()) {
    if (auto s = it->second.lock()) return s;
  }
  spdlog::sink_ptr s = std::make_shared<spdlog::sinks::daily_file_sink_mt>(file, 1, 0, false, max_files);
  g_file_sinks[key] = s;
  return s;
}

// The three file sinks of one log folder; throws when a file cannot be
// opened. Caller holds g_sink_mtx.
void folder_sinks(const std::string& folder, uint16_t max_files, spdlog::sink_ptr (&out)[3]) {
  static const char* const kFiles[3] = {"/info.log", "/err.log", "/stat.log"};
  for (int i = 0; i < 3; ++i) out[i] = file_sink(folder + kFiles[i], max_files);
}

// Where the logs go when log-path cannot be written (a model folder on
// read-only storage with the log folder beside it): a folder of the user's
// own in the system's temporary folder. Empty when there is none.
std::string fallback_log_folder() {
  std::error_code ec;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return std::string();
  return (tmp / ("pev-log-" + std::to_string(::getuid()))).string();
}

// Log levels of the option lines (spdlog's numbers).
constexpr int kLogDEBUG = 1;
constexpr int kLogINFO = 2;
constexpr int kLogNONE = -1;  // not logged

// One line of the option log: a heading, or a field with its name.
struct Entry {
  int rank;
  int level;
  const char* name;  // a key, the label of a keyless field, or a heading
  bool heading;
};

// The lines in log order, from the option table.
const std::vector<Entry>& log_order() {
  static const std::vector<Entry>& order = *new std::vector<Entry>([] {
    const std::vector<Entry> all = {
#define PEV_OPTION(type, key, field, def, log, rank) {rank, kLog##log, key, false},
#define PEV_OPTION_FIELD(type, field, def, label, log, rank) {rank, kLog##log, label, false},
#define PEV_OPTION_HEADING(text, rank) {rank, kLogINFO, text, true},
#include "core/option_keys.def"
    };
    // Copied rather than erased in place: GCC 12 misreads the in-place move
    // over this constant-sized list as out of bounds.
    std::vector<Entry> e;
    e.reserve(all.size());
    std::copy_if(all.begin(), all.end(), std::back_inserter(e), [](const Entry& x) { return x.level != kLogNONE; });
    std::stable_sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
    return e;
  }());
  return order;
}

std::string label_of(const std::string& key) {
  if (key == "thread_pool_size") return "threads pool size";
  if (key == "change-phone-phoneme-file") return "change-phone-phoneme-file_";
  if (key == "encoder-cache-forward-size") return "encoder-cache_forward-size";
  static const std::string& kEnc = *new std::string("encoder-");
  static const std::string& kDet = *new std::string("-detection");
  if (key.size() > kEnc.size() + kDet.size() && key.compare(0, kEnc.size(), kEnc) == 0 &&
      key.compare(key.size() - kDet.size(), kDet.size(), kDet) == 0) {
    std::string x = key.substr(kEnc.size(), key.size() - kEnc.size() - kDet.size());
    if (x == "cache-forward-size") x = "cache_forward-size";
    return "encoder-detection-" + x;
  }
  return key;
}

}  // namespace

std::string run_logger_name(const std::string& tag) { return "tarvek_pev_" + tag; }

Logger toolkit_logger(const Logger& err_log) {
  if (!err_log) return nullptr;
  auto made =
      std::make_shared<spdlog::logger>(err_log->name() + "_toolkit", err_log->sinks().begin(), err_log->sinks().end());
  made->set_level(spdlog::level::warn);
  return made;
}

int run_log_level(int log_level) { return static_cast<unsigned>(log_level) <= 6u ? log_level : 2; }

int create_language_loggers(const std::string& tag, const Option& option, LanguageLoggers& out, std::string& error) {
  const std::string names[3] = {run_logger_name(tag), run_logger_name(tag) + "_err", run_logger_name(tag) + "_stat"};
  try {
    Logger made[3];
    std::string unwritable;  // why log-path could not be written, when the fallback folder is used
    const std::string fallback = fallback_log_folder();
    if (option.log_rotate_days == 0) {
      for (int i = 0; i < 3; ++i) {
        auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic);
        made[i] = std::make_shared<spdlog::logger>(names[i], sink);
      }
    } else {
      const uint16_t keep = kept_files(option.log_rotate_days);
      std::lock_guard<std::mutex> lock(g_sink_mtx);
      spdlog::sink_ptr sinks[3];
      try {
        folder_sinks(option.log_path, keep, sinks);
      } catch (const std::exception& e) {
        // A language whose log folder cannot be made still loads: its logs go elsewhere.
        if (fallback.empty()) throw;
        unwritable = e.what();
        folder_sinks(fallback, keep, sinks);
      }
      for (int i = 0; i < 3; ++i) made[i] = std::make_shared<spdlog::logger>(names[i], sinks[i]);
    }
    made[0]->set_pattern(kRunPattern, spdlog::pattern_time_type::local);
    made[1]->set_pattern(kRunPattern, spdlog::pattern_time_type::local);
    made[2]->set_pattern(kStatPattern, spdlog::pattern_time_type::local);
    made[0]->set_level(static_cast<spdlog::level::level_enum>(run_log_level(option.log_level)));
    made[1]->set_level(spdlog::level::err);
    made[2]->set_level(spdlog::level::err);
    // spdlog's registry keeps them under their names as well.
    for (int i = 0; i < 3; ++i) {
      spdlog::drop(names[i]);
      spdlog::register_logger(made[i]);
    }
    if (!unwritable.empty()) {
      for (int i = 0; i < 2; ++i) {
        made[i]->error("[init] log folder {} cannot be written ({}); the logs of {} go to {}", option.log_path,
                       unwritable, tag, fallback);
      }
    }
    out.log = made[0];
    out.err_log = made[1];
    out.stat_log = made[2];
    return 0;
  } catch (const std::exception& e) {
    for (const std::string& n : names) spdlog::drop(n);
    error = e.what();
    return kErrWriteFailed;
  }
}

std::vector<OptionLogLine> option_log_lines(const Option& option) {
  std::vector<OptionLogLine> lines;
  for (const Entry& e : log_order()) {
    if (e.heading) {
      lines.push_back({e.level, std::string(e.name) + " : "});
    } else {
      lines.push_back({e.level, label_of(e.name) + " : " + option.format_value(e.name)});
    }
  }
  return lines;
}

void log_start_up(spdlog::logger& log, const Option& option) {
  log.info("[version] {}.{}.{}.{}_{} {}", kVersionMajor, kVersionMinor, kVersionPatch, kVersionBuild, build_date(),
           build_time());
  for (const OptionLogLine& l : option_log_lines(option)) {
    log.log(static_cast<spdlog::level::level_enum>(l.level), "[option] {}", l.text);
  }
}

}  // namespace pev
