/*
 * Runs whole recognition takes through the pev_* functions while languages and sessions are loaded
 * and released around them, and judges each JSON reply against what a release may cause. Run first
 * writes a model folder and synthesizes speech for both languages, then records the document each
 * take gives alone; these become the reference for the threaded shapes. Worker threads share the
 * release counters and the count of finished takes as atomics, but tally results in private
 * Reports that are merged after the join. The release counters decide whether an error code in a
 * take is excusable: only a release that overlapped the take can explain it. Memory is read before
 * the first load, after the final release and after a heap trim.
 */
#include "tests/bench/stress.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "pev_api.h"
#include "testkit/coded_audio.h"
#include "testkit/model_folder.h"

namespace pevstress {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using Fn = int (*)(char*, int, const char*);

constexpr const char* kTags[2] = {"en-US", "zh-cmn-Hans-CN"};
// 4 MiB for one reply; each calling thread allocates its buffers once and reuses them.
constexpr int kBuffer = 1 << 22;
// Counted in samples: 320 at 16000 per second is 20 ms, sent as 640 bytes.
constexpr size_t kPacket = 320;  // 20 ms
// Caps the stored descriptions only, in each thread's tally and again in the merged report; the
// unexpected count keeps rising past it.
constexpr size_t kKeptFailures = 20;

// The codes a caller meets when a release ends its session or language,
// with the messages that name them.
constexpr int kNotFound = -11002;
constexpr int kNotLoaded = -11000;
constexpr int kNoResult = -20100;
constexpr int kLoaded = -10000;
const char* expected_message(int code) {
  switch (code) {
    case kNotFound:
      return "Cannot find the session corresponding to this uuid.";
    case kNotLoaded:
      return "Model for this language is not loaded.";
    case kNoResult:
      return "No valid result.";
    case kLoaded:
      return "Config file not exist.";
    default:
      return "Success.";
  }
}

// statm reports pages, so they are scaled by the page size in KB. With 4096-byte pages, 1000
// resident and 300 shared pages give 4000 KB resident and 2800 KB anonymous. The live figure adds
// hblkhd because glibc counts blocks it mapped directly apart from uordblks.
Memory memory_now() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0, shared = 0;
  statm >> size >> resident >> shared;
  const long page_kb = sysconf(_SC_PAGESIZE) / 1024;
  const struct mallinfo2 m = mallinfo2();
  Memory now;
  now.resident = resident * page_kb;
  now.anonymous = (resident - shared) * page_kb;
  now.live = static_cast<long>((m.uordblks + m.hblkhd) / 1024);
  return now;
}

// One parsed answer. The result stays null when the reply carries none or is not a JSON object,
// and solo_documents relies on that to detect a missing document.
struct Reply {
  int rc = 0;
  std::string message;
  json result;
};

std::vector<int16_t> speech(int tag) {
  pev::testdata::CodedTake take;
  take.tail_frames = 60;
  if (tag == 0) {
    take.words = {pev::testdata::coded_word({"hh", "ax", "l", "ow"}, {"hello"}),
                  pev::testdata::coded_word({"g", "uh", "d"}, {"good"})};
  } else {
    take.words = {pev::testdata::coded_word({"n", "i2", "h", "ao3"}, {"你", "好"}),
                  pev::testdata::coded_word({"zh", "ong1", "g", "uo2"}, {"中", "国"})};
  }
  return pev::testdata::coded_take(kTags[tag], take).samples;
}

std::string write_folder(const std::string& dir, int tag) {
  pev::testdata::ModelFolderSpec spec;
  spec.tag = kTags[tag];
  spec.coded = true;
  spec.two_output = true;
  std::string config, error;
  // Throwing here ends the Run constructor, so no model is loaded when a folder could not be
  // written.
  if (pev::testdata::write_model_folder(dir, spec, config, error) != 0) {
    throw std::runtime_error("model folder not written: " + error);
  }
  return config;
}

class Run {
 public:
  explicit Run(const Options& o) : opt_(o), rng_seed_(o.seed) {
    for (int t = 0; t < 2; ++t) {
      config_[t] = write_folder(o.folder + "/" + kTags[t], t);
      samples_[t] = speech(t);
    }
  }

  // The order matters: the first reading must precede solo_documents, which does the first loads,
  // and the shapes need the reference documents it stores. The reading in `after` comes before
  // malloc_trim, so its gap to `trimmed` shows the memory the allocator was still holding.
  Report go() {
    report_.before = memory_now();
    solo_documents();
    switch (opt_.shape) {
      case Shape::kBeside:
        // Each language takes while the other loads and releases, for half
        // of the bounds each.
        beside(1, 0, 2);
        beside(0, 1, 2);
        break;
      case Shape::kSame:
        same();
        break;
      case Shape::kRandom:
        random_calls();
        break;
    }
    pev_release_all();
    report_.after = memory_now();
    const Clock::time_point trim = Clock::now();
    malloc_trim(0);
    report_.trim_ms = std::chrono::duration<double, std::milli>(Clock::now() - trim).count();
    report_.trimmed = memory_now();
    return report_;
  }

 private:
  // --- calls --------------------------------------------------------------
  Reply reply_of(Report& t, int rc, const std::vector<char>& out) {
    ++t.calls;
    ++t.codes[rc];
    Reply r;
    r.rc = rc;
    // Parsing with exceptions off yields a discarded value for malformed text, so a bad reply is
    // recorded as a failure and the thread goes on.
    const json body = json::parse(std::string(out.data()), nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      fail(t, "a reply that is not a JSON object: " + std::string(out.data()).substr(0, 200));
      return r;
    }
    r.message = body.value("message", std::string());
    // A reply with no error_code reads as 123456, which differs from a return value such as 0 and
    // is therefore reported too.
    if (body.value("error_code", 123456) != rc) fail(t, "a reply whose code differs from the return value");
    auto it = body.find("result");
    if (it != body.end()) r.result = *it;
    return r;
  }

  Reply call(Report& t, Fn fn, const json& request) {
    // One buffer per thread, so concurrent calls never write into each other's replies.
    thread_local std::vector<char> out(kBuffer);
    const int rc = fn(out.data(), kBuffer, request.dump().c_str());
    return reply_of(t, rc, out);
  }

  Reply data(Report& t, int tag, const std::string& id, size_t at, bool last) {
    thread_local std::vector<char> out(kBuffer);
    const std::vector<int16_t>& s = samples_[tag];
    // The last packet may be short: with 1000 samples and `at` 960, n is 40 and wav_data_size is
    // 80 bytes. `at` must be below the sample count, or the unsigned subtraction would wrap.
    const size_t n = std::min(kPacket, s.size() - at);
    const json req = {{"lang", kTags[tag]},
                      {"uuid", id},
                      {"sample_rate", "16000"},
                      {"bool_last_packet", last},
                      {"wav_data_size", n * 2}};
    const int rc = pev_set_data(out.data(), kBuffer, req.dump().c_str(), reinterpret_cast<const char*>(s.data() + at));
    return reply_of(t, rc, out);
  }

  static json session_request(int tag, const std::string& id) {
    return {{"lang", kTags[tag]}, {"sample_rate", "16000"}, {"uuid", id}};
  }

  // The reply must be success or one of the clear codes a release leaves.
  bool clear(Report& t, const char* what, const Reply& r, std::initializer_list<int> allowed) {
    if (r.rc == 0) return true;
    // Both halves must hold: the code has to be allowed for this particular call, and its text has
    // to be the one that belongs to the code.
    const bool known = std::find(allowed.begin(), allowed.end(), r.rc) != allowed.end();
    if (!known || r.message != expected_message(r.rc)) {
      fail(t, std::string(what) + " answered " + std::to_string(r.rc) + " \"" + r.message + "\"");
      return false;
    }
    return true;
  }

  void fail(Report& t, const std::string& what) {
    ++t.unexpected;
    if (t.failures.size() < kKeptFailures) t.failures.push_back(what);
  }

  bool load(Report& t, int tag) {
    const Reply r =
        call(t, pev_init_model, {{"lang", kTags[tag]}, {"sample_rate", "16000"}, {"config_path", config_[tag]}});
    // A load answered with kLoaded is accepted but not counted, since several threads may load the
    // same language.
    if (r.rc == 0) ++t.loads;
    return clear(t, "a load", r, {kLoaded});
  }

  // Releases of a language, or of one of its sessions, are counted when
  // they start and when they end: a take is untouched when none ran as it
  // started and none started until it ended.
  template <class Release>
  void touching(std::initializer_list<int> tags, Release release) {
    // The start is counted before the release begins, so a take that the release cuts short
    // already sees a changed counter when it looks for an excuse.
    for (int tag : tags) releases_started_[tag].fetch_add(1);
    release();
    for (int tag : tags) releases_ended_[tag].fetch_add(1);
  }

  // The count of releases started, or kBusy when one runs.
  static constexpr uint64_t kBusy = UINT64_MAX;
  // Starts never lag behind ends, so when the end count is read first and the two are equal, no
  // release was running at that first read. For example, 3 started and 2 ended gives kBusy, while
  // 3 and 3 gives the mark 3.
  uint64_t quiet_mark(int tag) const {
    const uint64_t ended = releases_ended_[tag].load();
    const uint64_t started = releases_started_[tag].load();
    return started == ended ? started : kBusy;
  }
  bool untouched_since(int tag, uint64_t mark) const { return mark != kBusy && releases_started_[tag].load() == mark; }

  void release_model(Report& t, int tag) {
    // The empty list means a language release has to succeed, even when the language is not
    // loaded.
    touching({tag}, [&] {
      clear(t, "a language release", call(t, pev_release_model, {{"lang", kTags[tag]}}), {});
      ++t.releases;
    });
  }

  void release_all(Report& t) {
    // Marks both languages, because takes of either may be cut off. This function fills no reply
    // buffer, so the call and its code are tallied here and not in reply_of.
    touching({0, 1}, [&] {
      ++t.calls;
      ++t.codes[pev_release_all()];
      ++t.releases;
    });
  }

  void release_session(Report& t, int tag, const std::string& id) {
    // Marks the whole language though one session goes, so takes on its other sessions also count
    // as touched. A missing session is acceptable, as the id may not have been opened yet.
    touching({tag}, [&] {
      clear(t, "a session release", call(t, pev_release_session, session_request(tag, id)), {kNotFound});
    });
  }

  // Opens the session; a language that is not loaded is loaded first when
  // the caller may. False when there is no session.
  bool open(Report& t, int tag, const std::string& id, bool may_load) {
    // Two attempts at most. The load's outcome is not checked here because another thread may have
    // loaded the language first, or may release it again before the second attempt; the second
    // start decides.
    Reply r = call(t, pev_init_session, session_request(tag, id));
    if (r.rc == 0) return true;
    clear(t, "a session start", r, {kNotLoaded});
    if (!may_load) return false;
    load(t, tag);
    r = call(t, pev_init_session, session_request(tag, id));
    if (r.rc == 0) return true;
    clear(t, "a session start", r, {kNotLoaded});
    return false;
  }

  // One whole take on the session (opened when it is gone). A take that no
  // release touched must give the document of the take alone; one that a
  // release ended must end with a clear code. False when no session could
  // be opened (the language is not loaded).
  bool take(Report& t, int tag, const std::string& id, bool realtime, bool may_load) {
    // Taken before the first call, so a release at any later point of the take is noticed.
    const uint64_t before = quiet_mark(tag);
    json reset = {{"old_id", id}, {"new_id", id},   {"lang", kTags[tag]},   {"sample_rate", "16000"},
                  {"scale", 100}, {"looseness", 4}, {"realtime", realtime}, {"params", {{"mode", "freedom"}}}};
    Reply r = call(t, pev_reset_session, reset);
    // Normal for the first take on an id and after a release removed the session: open it, then
    // repeat the same reset.
    if (r.rc == kNotFound && r.message == expected_message(kNotFound)) {
      if (!open(t, tag, id, may_load)) return false;
      r = call(t, pev_reset_session, reset);
    }
    // Sorts an error into three cases: a code or text not allowed here, already recorded by clear;
    // an allowed code with no release to explain it, which is a failure; and a take ended by a
    // release, which counts as done. It returns true in each case because a session was available.
    const auto ended = [&](const char* what, const Reply& reply, std::initializer_list<int> allowed) {
      if (!clear(t, what, reply, allowed)) return true;
      if (untouched_since(tag, before)) {
        fail(t, std::string(what) + " of a take no release touched answered " + std::to_string(reply.rc));
      } else {
        ++t.ended_by_release;
        takes_done_.fetch_add(1);
      }
      return true;
    };
    if (r.rc != 0) return ended("a reset", r, {kNotFound});
    const std::vector<int16_t>& s = samples_[tag];
    for (size_t at = 0; at < s.size(); at += kPacket) {
      r = data(t, tag, id, at, at + kPacket >= s.size());
      if (r.rc != 0) return ended("a data call", r, {kNotFound});
    }
    r = call(t, pev_get_result, session_request(tag, id));
    // Counted before the code is checked, so takes whose result call fails are included.
    ++t.takes;
    if (r.rc != 0) return ended("a result call", r, {kNotFound, kNoResult});
    takes_done_.fetch_add(1);
    const bool untouched = untouched_since(tag, before);
    // Checked even when a release overlapped: a take may end with an error then, but a success
    // must still carry the right document.
    if (r.result != expected_[tag][realtime ? 1 : 0]) {
      fail(t, std::string("a take of ") + kTags[tag] + (untouched ? "" : " beside a release") +
                  " answered success with another document: " + r.result.dump().substr(0, 300));
      return true;
    }
    if (untouched) {
      ++t.untouched;
      ++t.untouched_equal;
    }
    return true;
  }

  // --- shapes -------------------------------------------------------------
  bool stopping(uint64_t take_target, Clock::time_point deadline) const {
    // A zero bound is switched off. Workers ask only between rounds, so takes under way finish and
    // the total can pass the target.
    if (take_target > 0 && takes_done_.load() >= take_target) return true;
    return opt_.seconds > 0.0 && Clock::now() >= deadline;
  }

  // Runs `work(thread index, tally)` on `n` threads and merges the tallies.
  void on_threads(int n, const std::function<void(int, Report&)>& work) {
    // Sized before the threads start, so each worker's reference stays valid and no tally is
    // shared. Merging waits for the joins. An exception leaving `work` would terminate the
    // process.
    std::vector<Report> tallies(static_cast<size_t>(n));
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back([&, i] { work(i, tallies[static_cast<size_t>(i)]); });
    for (auto& th : threads) th.join();
    for (const Report& t : tallies) merge(t);
  }

  void merge(const Report& t) {
    std::lock_guard<std::mutex> lock(mtx_);
    report_.takes += t.takes;
    report_.untouched += t.untouched;
    report_.untouched_equal += t.untouched_equal;
    report_.ended_by_release += t.ended_by_release;
    report_.calls += t.calls;
    report_.loads += t.loads;
    report_.releases += t.releases;
    report_.unexpected += t.unexpected;
    for (const auto& kv : t.codes) report_.codes[kv.first] += kv.second;
    for (const std::string& f : t.failures) {
      if (report_.failures.size() < kKeptFailures) report_.failures.push_back(f);
    }
  }

  // The bounds of one of `parts` phases.
  Clock::time_point phase_deadline(int parts) const {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt_.seconds / parts));
  }

  // Four takers of `taking` while one thread loads and releases `cycled`.
  void beside(int taking, int cycled, int parts) {
    Report setup;
    // The takers run with may_load false, so their language must be present beforehand.
    load(setup, taking);
    merge(setup);
    const Clock::time_point deadline = phase_deadline(parts);
    // takes_done_ runs on across phases, so the target is relative: with takes 100, a second phase
    // starting at 52 stops at 102. The minimum of 1 keeps takes = 1 from halving to 0, which in
    // the first phase would mean no bound.
    const uint64_t target = opt_.takes == 0 ? 0 : takes_done_.load() + std::max<uint64_t>(1, opt_.takes / 2);
    // Only `cycled` is marked as released here, so takes of the other language have no excuse for
    // an error code.
    on_threads(5, [&](int i, Report& t) {
      if (i == 0) {
        while (!stopping(target, deadline)) {
          load(t, cycled);
          release_model(t, cycled);
        }
        return;
      }
      const std::string id = "beside-" + std::to_string(i);
      for (bool realtime = false; !stopping(target, deadline); realtime = !realtime)
        take(t, taking, id, realtime, false);
    });
    // All threads have joined, so this needs no marking; the next phase starts with nothing
    // loaded.
    pev_release_all();
  }

  // Three English takers and one Mandarin taker while English is released
  // and loaded again in a loop.
  void same() {
    Report setup;
    load(setup, 0);
    load(setup, 1);
    merge(setup);
    const Clock::time_point deadline = phase_deadline(1);
    on_threads(5, [&](int i, Report& t) {
      if (i == 0) {
        std::mt19937_64 rng(opt_.seed);
        // Releasing first and loading second leaves English present at the end of each round, for
        // a pause of 0 to 99 ms.
        while (!stopping(opt_.takes, deadline)) {
          release_model(t, 0);
          load(t, 0);
          std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 100));
        }
        return;
      }
      // Thread 4 takes Mandarin, which this shape does not release, so its takes must all match
      // the reference.
      const int tag = i == 4 ? 1 : 0;
      const std::string id = "same-" + std::to_string(i);
      for (bool realtime = false; !stopping(opt_.takes, deadline); realtime = !realtime) {
        // While the language is away, the taker waits for it to come back.
        if (!take(t, tag, id, realtime, false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  // Every thread: mostly whole takes of either language on its own
  // sessions, and now and then a load, a release of another thread's
  // session, of a language, or of everything.
  void random_calls() {
    const Clock::time_point deadline = phase_deadline(1);
    const int n = std::max(1, opt_.threads);
    on_threads(n, [&](int i, Report& t) {
      // Each thread has its own sequence: seed 1 gives 1, 7920 and 15839 for the first three. The
      // same seed repeats the draws, not how the threads interleave.
      std::mt19937_64 rng(rng_seed_ + static_cast<uint64_t>(i) * 7919);
      auto id_of = [](int thread, int tag) { return "random-" + std::to_string(thread) + "-" + std::to_string(tag); };
      while (!stopping(opt_.takes, deadline)) {
        const int tag = static_cast<int>(rng() % 2);
        const int pick = static_cast<int>(rng() % 100);
        // Out of 100 draws, 90 are takes, 4 loads, 3 session releases, 2 language releases and 1
        // releases everything.
        if (pick < 90) {
          take(t, tag, id_of(i, tag), rng() % 2 == 0, true);
        } else if (pick < 94) {
          load(t, tag);
        } else if (pick < 97) {
          // The index is drawn from all threads, so it can also be this thread's own session, idle
          // at that moment.
          release_session(t, tag, id_of(static_cast<int>(rng() % static_cast<uint64_t>(n)), tag));
        } else if (pick < 99) {
          release_model(t, tag);
        } else {
          release_all(t);
        }
      }
    });
  }

  // The document of each language's take alone, real-time and not.
  void solo_documents() {
    // This tally is not merged, so the report's counts cover the shapes alone; any unexpected
    // reply here aborts the run instead.
    Report t;
    for (int tag = 0; tag < 2; ++tag) {
      load(t, tag);
      for (int realtime = 0; realtime < 2; ++realtime) {
        const std::string id = "solo";
        open(t, tag, id, false);
        json reset = {{"old_id", id}, {"new_id", id},   {"lang", kTags[tag]},        {"sample_rate", "16000"},
                      {"scale", 100}, {"looseness", 4}, {"realtime", realtime == 1}, {"params", {{"mode", "freedom"}}}};
        call(t, pev_reset_session, reset);
        const std::vector<int16_t>& s = samples_[tag];
        for (size_t at = 0; at < s.size(); at += kPacket) data(t, tag, id, at, at + kPacket >= s.size());
        const Reply r = call(t, pev_get_result, session_request(tag, id));
        if (r.rc != 0 || r.result.is_null()) throw std::runtime_error("the take alone failed: " + r.message);
        expected_[tag][realtime] = r.result;
        // Both modes use the id "solo", so the session is removed to let the next one start fresh.
        call(t, pev_release_session, session_request(tag, id));
      }
    }
    pev_release_all();
    if (t.unexpected != 0) throw std::runtime_error("the takes alone failed: " + t.failures.front());
  }

  const Options opt_;
  const uint64_t rng_seed_;
  std::string config_[2];
  std::vector<int16_t> samples_[2];
  // Written by solo_documents before any worker starts and only read afterwards, so the workers
  // need no lock.
  json expected_[2][2];  // [language][real-time]
  // Indexed by language; raised only through touching, and compared by quiet_mark and
  // untouched_since.
  std::atomic<uint64_t> releases_started_[2] = {{0}, {0}};
  std::atomic<uint64_t> releases_ended_[2] = {{0}, {0}};
  std::atomic<uint64_t> takes_done_{0};
  std::mutex mtx_;
  Report report_;
};

}  // namespace

// Compares against shape_name, so the two cannot disagree; `shape` is left unchanged when nothing
// matches.
bool shape_named(const std::string& name, Shape& shape) {
  for (Shape s : {Shape::kBeside, Shape::kSame, Shape::kRandom}) {
    if (name == shape_name(s)) {
      shape = s;
      return true;
    }
  }
  return false;
}

const char* shape_name(Shape shape) {
  switch (shape) {
    case Shape::kBeside:
      return "beside";
    case Shape::kSame:
      return "same";
    case Shape::kRandom:
      return "random";
  }
  return "?";
}

// Lets exceptions from the setup or the solo takes reach the caller.
Report run(const Options& options) { return Run(options).go(); }

// Memory figures are divided by 1024 to turn KB into MB. Codes come out in ascending order, most
// negative first, as `code:count`. Failure texts are not included.
std::string describe(const Report& r) {
  std::ostringstream o;
  o << "takes " << r.takes << ", untouched " << r.untouched << " (equal to alone " << r.untouched_equal
    << "), ended by a release " << r.ended_by_release << ", calls " << r.calls << ", loads " << r.loads << ", releases "
    << r.releases << ", unexpected " << r.unexpected << ", codes";
  for (const auto& kv : r.codes) o << " " << kv.first << ":" << kv.second;
  const auto mb = [&o](const char* what, const Memory& m) {
    o << ", " << what << " resident " << m.resident / 1024.0 << " MB (not file-backed " << m.anonymous / 1024.0
      << " MB, live " << m.live / 1024.0 << " MB)";
  };
  mb("before the first load", r.before);
  mb("after release_all", r.after);
  mb("after a trim of the program's own", r.trimmed);
  o << " (the trim " << r.trim_ms << " ms)";
  return o.str();
}

}  // namespace pevstress
