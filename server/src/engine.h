// Process-wide engine state: per-language registries keyed by the language
// tag exactly as the caller gave it, the session list, the loaded-language
// map, the worker pool and the engine locks; plus the start-up and release
// steps of a language.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include <string>
#include <unordered_map>
#include <vector>
#include "engine_lock.h"

#include <nlohmann/json.hpp>

#include "asrpost/asr_post.h"
#include "core/logging.h"
#include "core/option.h"
#include "core/thread_pool.h"
#include "ngram/ngram.h"
#include "pev/dict/zipdict.h"
#include "pev/preprocess/preprocess.h"
#include "postprocess/scoring/post_packet.h"
#include "recogniser/ctc/ctc.h"
#include "recogniser/net/decoder.h"
#include "recogniser/net/detection.h"
#include "recogniser/net/encoder.h"
#include "recogniser/net/fbank.h"
#include "tools/nuvex/tensor.h"

namespace pev {

class Session;

// Recogniser resources of one language. Filled by the start-up steps, then
// only read: a loaded language's record is shared by its sessions and passes
// and goes with the last of them.
struct AcousticModel {
  std::unique_ptr<vorozeruduv::nuvex::Model> model;            // model-path
  std::unique_ptr<vorozeruduv::nuvex::Model> detection_model;  // model-path-detection
  std::vector<std::string> phone_units;                        // dict-path, file order
  std::map<std::string, std::string> phone_unit_ids;
  pev::dict::ZipDict dict;  // cmu-dict-path; English tags only, empty otherwise
  int64_t sos_eos = 0;
  std::vector<std::string> word_units;  // dict-word-path (two-output only)
  std::map<std::string, std::string> word_unit_ids;
  int64_t word_eos = 0;
  Option* option = nullptr;  // not owned; the language holds it for as long as this record
  // The language's n-gram models ("<tag>_phone", "<tag>_word"; null when the
  // options name none), shared with any language loaded from the same file.
  // The CTC search reaches them through its own copy of these pointers.
  std::shared_ptr<lm::ngram::QuantArrayTrieModel> phone_lm;
  std::shared_ptr<lm::ngram::QuantArrayTrieModel> word_lm;
  // Recogniser parts, read-only after start-up and shared by the sessions;
  // declared after the weight models, unit lists and n-gram models they point
  // into, so that they go first.
  std::unique_ptr<d2azer::TorchAudioFbank> fbank;
  std::unique_ptr<d2azer::Encoder> encoder;
  std::unique_ptr<d2azer::Profanity_detection> detection;  // only with model-path-detection
  std::unique_ptr<d2azer::Decoder> decoder;                // none without a decoder start/end unit
  std::unique_ptr<d2azer::CTC> ctc;                        // CTC prefix search (initCTC)
  std::unique_ptr<asr::offline::AsrPost> post;             // post-conf-path; null without a configuration
  std::string model_name;
  Logger log;
  Logger err_log;
};

// Scoring resources of one language.
struct ModelPacket {
  Logger log;
  Logger err_log;
  // Scoring tables, word lists and prosody detectors; made once, before the
  // dictionary it points to is filled.
  std::unique_ptr<PostPacket> post_packet;
  std::unordered_map<std::string, std::vector<std::string>> change_norm;
  std::unordered_map<std::string, std::string> advanced_replace;
  // A Mandarin word's toneless pinyin to the recognised phone strings that
  // count as a correct reading of it (zh-accepted-phone-file; without it, the
  // lines of that shape in fix-zh-phone-file, where older option files kept
  // them).
  std::unordered_map<std::string, std::vector<std::string>> fix_zh_phone;

  // Makes the scoring packet (when there is none yet) over the options and
  // the language's dictionary, then loads the change-norm, advanced-replace
  // and accepted-reading tables named by the options. 0, or kErrFileMissing when
  // the change-norm or advanced-replace file is missing (the other tables are
  // still loaded); a missing accepted-reading file is logged and leaves its
  // table empty.
  int init(Option* option, const pev::dict::ZipDict& dict, const Logger& run_log, const Logger& error_log);

 private:
  void load_fix_zh_phone(const std::string& path);
  void load_accepted_from_fix_file(const std::string& path);
  void add_accepted_readings(const std::string& key, std::vector<std::string> accepted);
};

// Registries (filled by start-up, emptied by release; the logger maps keep
// their entries for the life of the process). Every engine-wide object here
// is made on first use and never destroyed, so that a call still running on
// another thread while the process ends never meets a destroyed one.
// Only loading and releasing read or change them, one at a time (see
// pev_mtx_load), and changes are made under registry_lock(). Sessions and
// passes never look anything up here: they reach their language's objects
// through the Language they hold. Each registry holds one reference to its
// objects; an object goes when its last holder lets go.
extern std::map<std::string, std::shared_ptr<AcousticModel>>& acoustic_models;
// N-gram models by name; several names (of several languages) may hold one
// model loaded from one file.
extern std::map<std::string, std::shared_ptr<lm::ngram::QuantArrayTrieModel>>& ngram_language_models;
extern std::map<std::string, uint64_t>& ngram_language_models_size;
// Resolved file path of each named model: models are shared by identity of
// their file, not by its size.
extern std::map<std::string, std::string>& ngram_language_models_path;
extern std::unordered_map<std::string, std::shared_ptr<ModelPacket>>& g_pev_m_model;
extern std::unordered_map<std::string, std::shared_ptr<Option>>& g_pev_m_option;
// Text preprocessor of each language that has one; its fini runs when the
// last holder lets it go.
extern std::unordered_map<std::string, std::shared_ptr<pre::PreProcess>>& g_pev_m_pre;
extern std::unordered_map<std::string, Logger>& g_pev_m_log;
extern std::unordered_map<std::string, Logger>& g_pev_m_err_log;
extern std::unordered_map<std::string, Logger>& g_pev_m_stat_log;
// The worker pool (written under pev_mtx_init_max). Every session holds a
// share of the pool it was built with, so that a release of everything never
// destroys a pool a session's pass is queued on.
extern std::shared_ptr<multi_thread::ThreadPool>& g_thread_pool;
// Guards the shape of the registries: held while entries are added or
// removed, and by a reader outside a load or release.
EngineLock& registry_lock();

// One loaded language in one piece: what its sessions and their passes
// read, each object held in shared ownership. A successful load makes it
// from the registries and enters it in g_pev_m_language; every session holds
// it for its life and every pass for its own, so nothing of it is freed or
// changed while a call or pass reads it. A release takes it out of the map
// and ends the language's sessions; its objects go with their last holder.
// Members are destroyed in reverse order: the options last (everything
// points into them), the scoring packet before the dictionary it reads.
struct Language {
  std::string tag;
  std::shared_ptr<Option> option;
  Logger log;
  Logger err_log;
  Logger stat_log;
  std::shared_ptr<lm::ngram::QuantArrayTrieModel> phone_lm;  // "<tag>_phone"
  std::shared_ptr<lm::ngram::QuantArrayTrieModel> word_lm;   // "<tag>_word"
  std::shared_ptr<AcousticModel> acoustic_model;
  std::shared_ptr<ModelPacket> packet;
  std::shared_ptr<pre::PreProcess> pre;  // null for a language without a text front end
};

// Loaded languages by tag (guarded by pev_mtx_init_max, together with
// g_pev_m_max; the map holds one reference to each).
extern std::map<std::string, std::shared_ptr<const Language>>& g_pev_m_language;

// The loaded language of a tag (one more holder of it), or null.
std::shared_ptr<const Language> loaded_language(const std::string& tag);
// A language made from the registries' entries of a tag (null fields where a
// registry holds nothing); the caller holds pev_mtx_load.
std::shared_ptr<const Language> collect_language(const std::string& tag);

// Start-up steps of a language (run in this order by pev_init_model).
int initOption(const std::string& config_path, const std::string& tag);
int initLog(const std::string& tag);
// The worker pool, created by the first language loaded, gets that
// language's "thread_pool_size" workers, at least one and at most
// `worker_cap`.
int initModel(nlohmann::json& reply, const nlohmann::ordered_json& request, int worker_cap);
// The cap pev_init_model gives: a bound on threads a bogus setting could ask
// for, far above what a device runs side by side.
constexpr int kMaxPoolWorkers = 64;
// A preprocessor whose init fails is not registered; `failure` then gets the
// reason, naming the file.
int initPre(const std::string& tag, std::string* failure = nullptr);
int initDict(nlohmann::json& reply, const std::string& tag);
// Recogniser network steps (init_recogniser.cpp). Each keeps an object that
// exists; on failure `message` (when given) receives the reply message, which
// names a missing or misshapen tensor.
int initFbank(const std::string& tag, std::string* message = nullptr);
int initEncoder(const std::string& tag, std::string* message = nullptr);
int initDetection(const std::string& tag, std::string* message = nullptr);
int initDecoder(const std::string& tag, std::string* message = nullptr);
// Creates the language's CTC search: 0, or kErrNotReady without options or weights.
int initCTC(const std::string& tag);
// Builds the recognised-text post-processing chain from post-conf-path (none
// when the option is empty). 0; kErrNotReady without options or weights; kErrFileMissing
// when the configuration file is missing; kErrBadData when "max_seq_len" is
// missing or not a whole number of at least 2, or the punctuation weights
// are incomplete; -1 when the configuration names no known "lang". A
// failure sets the reply's "message".
int initPost(nlohmann::json& reply, const std::string& tag);

// Release steps: the registries let go of a language's objects (or of
// every language's, and of the worker pool); each object goes when its last
// holder, a session or pass of the language, lets go. The caller holds
// pev_mtx_load.
void releaseModel(const std::string& tag);
void releaseModel();
// Hands the free pages the allocator keeps back to the system (glibc keeps
// what a thread freed in its arena for reuse, and a release frees a
// language's weights and tables at once); elsewhere nothing.
void return_freed_memory();

// Called by the thread that loads or releases a language at the named step:
// "load" once its weights and scoring tables are in, "release" once its
// sessions are gone and before its objects are freed. Tests hold a load or
// release there; none is set otherwise.
using LanguageStepHook = std::function<void(const std::string& tag, const char* step)>;
void set_language_step_hook(LanguageStepHook hook);
void language_step(const std::string& tag, const char* step);

// Loads one n-gram model file under a registry name, reusing a model already
// loaded from the same file. 0, kErrFileMissing (missing) or kErrBadData (unreadable).
int load_ngram(const std::string& name, const std::string& path, const Logger& err_log);
// Removes a registry name (its model goes with its last holder). False when
// the name was not registered.
bool drop_ngram(const std::string& name);

}  // namespace pev

// Open sessions, oldest first. The list owns them; a call keeps its session
// alive through its own share while it works.
extern std::list<std::shared_ptr<pev::Session>>& g_pev_l_session;
// Loaded languages (value always 1).
extern std::map<std::string, int>& g_pev_m_max;

// The engine's locks; none is held for a whole call of a session.
// pev_mtx_init_max guards g_pev_m_max, pev::g_pev_m_language and
// pev::g_thread_pool.
// pev_mtx_init_session is held while a session is built and appended; a
// release takes it once after removing its languages from g_pev_m_max, so
// that no session of theirs is still being built when it ends their sessions.
// pev_mtx_reset: from a reset's lookup until the session took its new id.
// pev_mtx_release: from a session release's lookup until it is unlinked.
extern std::mutex& pev_mtx_reset;
extern std::mutex& pev_mtx_init_session;
extern std::mutex& pev_mtx_init_max;
extern std::mutex& pev_mtx_release;
// Guards every walk and change of g_pev_l_session.
extern std::mutex& pev_mtx_session_list;
// Loading and releasing languages, one at a time. Session calls never take
// it: they hold what they read.
extern std::mutex& pev_mtx_load;
