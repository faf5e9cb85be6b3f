// The service's replies: one handler per message name, and the tables of
// what each error and warning status does.
#include <map>

#include "Base/Tool/LogTools.h"
#include "Base/Tool/PrecisionJSONSerialization.h"
#include "Base/Tool/ServiceJson.h"
#include "Online/Code/OnlineEvaluate.h"

namespace sprevian {

using nlohmann::json;

namespace {

OptString textOf(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  return std::nullopt;
}

bool serialisable(const json& v) { return v.is_object() || v.is_array(); }

// One step of the reaction to an error or warning status.
struct Step {
  enum Kind { kRecord, kReport, kWarn, kRefresh, kEnd } kind;
  const char* code = nullptr;  // kReport: the code sent instead of the status
  const char* mode = "other";  // kRecord: the mode text of the line
  enum Task { kTaskId, kNoTask, kEmptyTask } task = kTaskId;
  const char* endMessage = nullptr;  // kEnd: the table message of this code; null: the status text
};

struct Row {
  std::vector<const char*> statuses;
  std::vector<Step> steps;
};

const Step kRecordOther{Step::kRecord};
const Step kRecordError{Step::kRecord, nullptr, "error"};
const Step kReport{Step::kReport};
const Step kWarn{Step::kWarn};
const Step kRefresh{Step::kRefresh};

// "EvaluationError" statuses (any other status is reported as it is).
// The tables below live as long as the process: the cloud loop reads them
// until the exit handler has stopped it, after static objects are gone.
const std::vector<Row>& errorRows() {
  static const auto* rows = new std::vector<Row>{
      {{"11002"}, {{Step::kRecord, nullptr, "other", Step::kNoTask}, kReport, kRefresh}},
      {{"11003", "11006", "11009", "11012", "11013", "11016"}, {kRecordOther, kReport}},
      {{"11004", "11019"}, {kRecordOther, kReport, kRefresh}},
      {{"11005"}, {kReport}},
      {{"11007", "11018"}, {kRefresh, {Step::kReport, "11018", "other", Step::kEmptyTask}}},
      {{"11008"}, {kRefresh, {Step::kEnd, nullptr, "other", Step::kTaskId, "11008"}, kRecordOther, kReport}},
      {{"23100", "23114", "23120", "23121"}, {kReport, kRecordError}},
      {{"23122", "23123"}, {kRecordError, kReport}},
      {{"23101", "23124"}, {kReport}},
      {{"23112"}, {{Step::kReport, "23301"}}},
      {{"23102"}, {{Step::kEnd, nullptr, "other", Step::kTaskId, "23102"}, kWarn}},
      {{"23103", "23104"}, {kWarn}},
  };
  return *rows;
}

// "EvaluationWarning" statuses (any other status is passed on as a warning).
const std::vector<Row>& warningRows() {
  static const auto* rows = new std::vector<Row>{
      {{"23113"}, {kWarn}},
      {{"23108"}, {kWarn, {Step::kEnd, nullptr, "other", Step::kTaskId, "23108"}}},
      {{"23102"}, {kWarn, {Step::kEnd}}},
  };
  return *rows;
}

const std::vector<Step>& stepsFor(const std::vector<Row>& rows, const std::string& status,
                                  const std::vector<Step>& otherwise) {
  for (const Row& r : rows) {
    for (const char* s : r.statuses) {
      if (status == s) return r.steps;
    }
  }
  return otherwise;
}

}  // namespace

ServiceMessage parseServiceMessage(const std::string& text) {
  ServiceMessage m;
  const json j = parseServiceJson(text);
  if (!j.is_object()) return m;
  const json header = j.value("header", json());
  if (!header.is_object()) return m;
  m.json = true;
  const json name = header.value("name", json());
  m.name = name.is_string() ? name.get<std::string>() : std::string();
  m.status = textOf(header.value("status", json()));
  m.statusText = textOf(header.value("statusText", json()));
  m.taskId = textOf(header.value("taskId", json()));
  m.payload = j.value("payload", json());
  return m;
}

// Runs the steps of an error or warning status (outside the client's lock).
struct ReplyTables {
  static void run(OnlineEvaluation& c, const std::vector<Step>& steps, const ServiceMessage& m) {
    const std::string status = m.status.value_or("");
    for (const Step& s : steps) {
      const OptString task = s.task == Step::kNoTask      ? OptString()
                             : s.task == Step::kEmptyTask ? OptString(std::string())
                                                          : m.taskId;
      switch (s.kind) {
        case Step::kRecord:
          c.recordLine(task, s.mode, status, m.statusText);
          break;
        case Step::kReport: {
          const std::string code = s.code ? s.code : status;
          c.tell([&](EvalListener& l) { l.onError(code, m.statusText, task); });
          break;
        }
        case Step::kWarn:
          c.tell([&](EvalListener& l) { l.onWarning(status, m.statusText, task); });
          break;
        case Step::kRefresh:
          c.requestTokenInBackground();
          break;
        case Step::kEnd:
          if (auto d = c.delegate()) {
            d->endOnlineSpeechEvaluationWith(s.endMessage ? ErrorCodes::zh(s.endMessage).value_or("")
                                                          : m.statusText.value_or(""));
          }
          break;
      }
    }
  }
};

void OnlineEvaluation::webSocketManagerDidReceiveMessageWithString(const std::string& text) {
  using Handler = void (OnlineEvaluation::*)(const ServiceMessage&);
  static const auto* kHandlers = new std::map<std::string, Handler>{
      {"EvaluationResult", &OnlineEvaluation::onEvaluationResult},
      {"EvaluationStarted", &OnlineEvaluation::onEvaluationStarted},
      {"EvaluationError", &OnlineEvaluation::onEvaluationError},
      {"EvaluationWarning", &OnlineEvaluation::onEvaluationWarning},
      {"EvaluationCompleted", &OnlineEvaluation::onEvaluationCompleted},
      {"EvaluationRealtimeResult", &OnlineEvaluation::onEvaluationRealtimeResult},
  };
  const ServiceMessage m = parseServiceMessage(text);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taskId_ = m.taskId;  // also from an unknown message; none from a text that is not JSON
  }
  // Text that is not JSON (or nested past the bound) is ignored, also after
  // the stop: a stray line may come before the result. A result that never
  // comes ends the take at the response time-out (stopTimeEvent).
  if (!m.json) return;
  const auto it = kHandlers->find(m.name);
  if (it != kHandlers->end()) (this->*(it->second))(m);
}

void OnlineEvaluation::onEvaluationResult(const ServiceMessage& m) {
  if (m.status.value_or("") != code::kSuccess) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    concluded_ = true;
  }
  stopEvaluateTimer_.stop();
  if (!serialisable(m.payload)) {
    // A result without a payload cannot be handed on: the evaluation failed.
    tell([&](EvalListener& l) { l.onError("23130", errText("23130"), m.taskId); });
    deinitOnlineEvaluate();
    return;
  }
  LogTools::writeLogWith("web-deinitOnlineEvaluate-EvaluationResult");
  const std::string text = PrecisionJSONSerialization::compactDataWithJSONObject(m.payload, 2);
  tell([&](EvalListener& l) { l.onResult(text, true); });
}

void OnlineEvaluation::onEvaluationStarted(const ServiceMessage& m) {
  LogTools::writeLogWith("accept-EvaluationStarted");
  tell([&](EvalListener& l) { l.onwsStart(m.taskId.value_or("")); });
  startEvaluateTimer_.stop();
  onlineCanStartRecord();
}

void OnlineEvaluation::onEvaluationError(const ServiceMessage& m) {
  const std::string status = m.status.value_or("");
  LogTools::writeLogWith("accept-EvaluationError-code:" + status);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    concluded_ = true;
  }
  deinitOnlineEvaluate();
  LogTools::writeLogWith("web-deinitOnlineEvaluate-Error");
  if (auto d = delegate()) d->endOnlineSpeechEvaluationWith("");
  stopEvaluateTimer_.stop();
  static const auto* kOtherwise = new std::vector<Step>{kReport};
  ReplyTables::run(*this, stepsFor(errorRows(), status, *kOtherwise), m);
}

void OnlineEvaluation::onEvaluationWarning(const ServiceMessage& m) {
  LogTools::writeLogWith("accept-EvaluationWarning");
  static const auto* kOtherwise = new std::vector<Step>{kWarn};
  ReplyTables::run(*this, stepsFor(warningRows(), m.status.value_or(""), *kOtherwise), m);
}

void OnlineEvaluation::onEvaluationCompleted(const ServiceMessage& /*m*/) {
  LogTools::writeLogWith("accept-EvaluationCompleted");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    concluded_ = true;
  }
  deinitOnlineEvaluate();
  if (auto d = delegate()) d->stopRecordAction();
}

void OnlineEvaluation::onEvaluationRealtimeResult(const ServiceMessage& m) {
  if (!serialisable(m.payload)) return;  // nothing to pass on
  const std::string text = m.payload.dump();
  tell([&](EvalListener& l) { l.onRealtimeResult(text); });
}

}  // namespace sprevian
