#include "core/logging.h"

#include <filesystem>
#include <map>
#include <mutex>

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
std::mutex g_sink_mtx;
std::map<std::string, std::weak_ptr<spdlog::sinks::sink>> g_file_sinks;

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

enum Level { kTrace = 0, kDebug = 1, kInfo = 2 };

struct Entry {
  Level level;
  const char* text;  // a key, or a heading when `heading` is set
  bool heading;
};

std::vector<Entry> log_order() {
  std::vector<Entry> e;
  auto keys = [&e](Level lv, std::initializer_list<const char*> ks) {
    for (const char* k : ks) e.push_back({lv, k, false});
  };
  auto heading = [&e](const char* h) { e.push_back({kInfo, h, true}); };
  heading("Option");
  heading("ASR");
  keys(kInfo, {"lang", "log-path", "log-level", "log-rotate-days"});
  keys(kDebug, {"thread_pool_size"});
  keys(kInfo, {"word-gwpp-weight-file", "personal-place-weight-file", "chn-phoneme-weight-file", "word-phone-gop-file",
               "sent-phone-gop-file", "advanced-phone-gop-file", "word-tone-gop-file", "sent-tone-gop-file",
               "word-phone-duration-file", "sent-phone-duration-file", "vad-threshold", "simi-threshold"});
  keys(kDebug, {"phoneme-overall-update",
                "word-overall-update",
                "sent-overall-update",
                "sent-fluency-update",
                "sent-accuracy-update",
                "sent-integrity-update",
                "chap-overall-update",
                "chap-fluency-update",
                "chap-accuracy-update",
                "chap-integrity-update",
                "qa-overall-update",
                "qa-fluency-update",
                "qa-accuracy-update",
                "qa-integrity-update",
                "advanced-overall-update",
                "advanced-fluency-update",
                "advanced-accuracy-update",
                "advanced-integrity-update",
                "char-phone-file",
                "char-phoneme-file",
                "char-specify-file",
                "change-norm-file",
                "advanced-replace-file",
                "choice-binary-threshold",
                "change-phone-phoneme-file",
                "choice-by-binary",
                "extchoice-binary-threshold",
                "extchoice-by-binary",
                "stopwords",
                "answer-phone-threshold",
                "keyword-phone-threshold",
                "answer-phone-weight",
                "keyword-phone-weight",
                "keyword-weight",
                "stemmer",
                "synonym",
                "distractor-bias",
                "elective-score-threshold",
                "choice-miss-threshold",
                "rhythm-weight",
                "rhythm-er-dur",
                "flu-alpha",
                "flu-sigma",
                "flu-zero-score",
                "flu-sil-count_exp",
                "flu-sil-dur-exp",
                "flu-const0",
                "in-sil-len",
                "pause-sil-len",
                "word-inte-thres",
                "sent-inte-thres",
                "calculate-integrity-by-phone",
                "use-filter",
                "use-reject",
                "min-valid-ph-score",
                "min-continuous-valid-ph-cnt",
                "max-invalid-ph-wrd-ratio",
                "min-norm-rec-words-ratio",
                "min-norm-ref-words-ratio",
                "max-rec-ref-words-ratio"});
  static const char* const kDetectorSuffixes[] = {"-fealist", "-svmmodel", "-svmnorm", "-threshold", "-reverse"};
  static const std::vector<std::string> kDetectorKeys = [] {
    std::vector<std::string> v;
    for (const char* d : {"tone", "linking", "lexical-stress", "stress", "sense", "zh-tone", "extend"}) {
      for (const char* s : kDetectorSuffixes) v.push_back(std::string(d) + s);
    }
    return v;
  }();
  for (const std::string& k : kDetectorKeys) e.push_back({kDebug, k.c_str(), false});
  keys(kDebug, {"gop-json-file", "gop-module-file", "poly-file"});
  heading("TTS");
  keys(kDebug,
       {"anno-single-word-file", "anno-word-dict-file", "anno-poly-dict-file", "anno-punc-dict-file", "cws-model"});
  keys(kInfo, {"tn-file", "tn-forced-replacement-file"});
  heading("ASR");
  keys(kInfo, {"model-path", "phone-language-model-path", "word-language-model-path", "dict-path", "dict-word-path",
               "cmu-dict-path", "vad-conf-path", "global-cmvn"});
  keys(kDebug, {"bpe-path", "pre-bpe-path"});
  keys(kInfo, {"vad-max-len", "decoding-chunk-size"});
  keys(kDebug, {"stack-frames", "skip-frames", "decoder-attention-heads", "decoder-dropout-rate",
                "decoder-phone-num-blocks", "decoder-word-num-blocks", "decoder-positional-dropout-rate",
                "decoder-self-attention-dropout-rate", "decoder-src-attention-dropout-rate", "decoder-max-len"});
  static const std::vector<std::string> kEncoderKeys = [] {
    std::vector<std::string> v;
    const char* settings[] = {"subsampling",
                              "subsampling-right-context",
                              "attention-dropout-rate",
                              "attention-heads",
                              "dropout-rate",
                              "num-blocks",
                              "positional-dropout-rate",
                              "max-len",
                              "output-size",
                              "cache-forward-size"};
    for (const char* s : settings) v.push_back(std::string("encoder-") + s);
    for (const char* s : settings) v.push_back(std::string("encoder-") + s + "-detection");
    return v;
  }();
  for (const std::string& k : kEncoderKeys) e.push_back({kDebug, k.c_str(), false});
  keys(kDebug, {"ctc-skip_frame-threshold"});
  keys(kInfo, {"asr-ctc-weight-path", "asr-er-ctc-weight-path"});
  keys(kDebug, {"endpoint-threshold"});
  keys(kInfo, {"two-output", "model-ctc-weight", "model-phoneme-ctc-weight", "decoder-reverse-weight",
               "phone-lm-weight", "phone-phoneme-lm-weight", "word-lm-weight"});
  keys(kDebug, {"nn-lm-weight", "hotwords-weight", "use-phone-hotwords", "phone-hotwords-plus-1",
                "phone-hotwords-plus-2", "phone-hotwords-mul-1", "phone-hotwords-mul-2",
                "phone-phoneme-hotwords-plus-1", "phone-phoneme-hotwords-plus-2", "phone-phoneme-hotwords-mul-1",
                "phone-phoneme-hotwords-mul-2", "use-word-hotwords", "word-hotwords-plus-1", "word-hotwords-plus-2",
                "word-hotwords-mul-1", "word-hotwords-mul-2"});
  keys(kInfo, {"model-beam-size", "max-sentence-silence"});
  return e;
}

std::string label_of(const std::string& key) {
  if (key == "thread_pool_size") return "threads pool size";
  if (key == "change-phone-phoneme-file") return "change-phone-phoneme-file_";
  if (key == "encoder-cache-forward-size") return "encoder-cache_forward-size";
  static const std::string kEnc = "encoder-", kDet = "-detection";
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

int run_log_level(int log_level) { return static_cast<unsigned>(log_level) <= 6u ? log_level : 2; }

int create_language_loggers(const std::string& tag, const Option& option, LanguageLoggers& out, std::string& error) {
  const std::string names[3] = {run_logger_name(tag), run_logger_name(tag) + "_err", run_logger_name(tag) + "_stat"};
  try {
    Logger made[3];
    if (option.log_rotate_days == 0) {
      for (int i = 0; i < 3; ++i) {
        auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic);
        made[i] = std::make_shared<spdlog::logger>(names[i], sink);
      }
    } else {
      static const char* const kFiles[3] = {"/info.log", "/err.log", "/stat.log"};
      const uint16_t keep = kept_files(option.log_rotate_days);
      std::lock_guard<std::mutex> lock(g_sink_mtx);
      for (int i = 0; i < 3; ++i) {
        made[i] = std::make_shared<spdlog::logger>(names[i], file_sink(option.log_path + kFiles[i], keep));
      }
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
      lines.push_back({e.level, std::string(e.text) + " : "});
    } else {
      lines.push_back({e.level, label_of(e.text) + " : " + option.format_value(e.text)});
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
