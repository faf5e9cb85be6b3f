/*
 * Turns a code text such as "11008" into its Chinese or English message. A single constant list
 * holds both texts of a code, and each language's map is built from it on the first call that
 * needs that map, then kept. The lookup picks a map by language and searches it by code. Because
 * both maps come from the same rows, a code is found in both or in neither.
 */
#include "Base/Common/ErrorCodes.h"

namespace sprevian {
namespace {

// The pointers refer to string literals, which last as long as the program, so a row owns nothing
// and the list can be constexpr. Rows are filled by position: swapping zh and en here would swap
// the languages without a compile error.
struct Row {
  const char* code;
  const char* zh;
  const char* en;
};

// One row per code; four English entries carry the Chinese text as shipped.
constexpr Row kRows[] = {
    {"11002", "没有可用次数", "No available times"},
    {"11003", "并发错误", "Concurrency error"},
    {"11004", "appId过期", "Language expired"},
    {"11005", "默认的内部调用错误", "Default internal call error"},
    {"11006", "JSON序列化失败", "JSON serialization failure"},
    {"11008", "token错误", "Token error"},
    {"11009", "sdk版本错误", "SDK version error"},
    {"11010", "获取token超时", "Token retrieval timeout"},
    {"11011", "signature错误", "Signature error"},
    {"11012", "appid不可用", "AppId not available"},
    {"11013", "appid不存在", "AppId does not exist"},
    {"11014", "生成token错误", "Token generation error"},
    {"11015", "非法的当前时间", "Illegal current time"},
    {"11016", "内部并发错误", "Internal concurrency error"},
    {"11019", "不支持的语种", "Unsupported language"},
    {"12103", "离线模型未初始化", "Offline model not initialized"},
    {"12140", "模型加载超过上限", "模型加载超过上限"},
    {"12141", "模型文件错误", "Model file error"},
    {"12150", "资源文件不存在", "Resource file does not exist"},
    {"12151", "初始化失败", "Initialization failed"},
    {"12152", "初始化失败", "Initialization failed"},
    {"12153", "销毁失败", "Destruction failed"},
    {"12180", "内存不足", "Insufficient memory"},
    {"12181", "存储空间不足", "Insufficient storage space"},
    {"13000", "缺少录音权限", "Missing recording permission"},
    {"13001", "录音占用", "Recording in use"},
    {"13002", "启动录音失败", "Failed to start recording"},
    {"13010", "缺少网络权限", "Missing network permission"},
    {"13011", "无网络连接", "No network connection"},
    {"23100", "音频格式与参数不匹配", "Audio format does not match parameters"},
    {"23101", "音频长度为0", "Audio length is 0"},
    {"23102", "音频长度超限", "Audio length exceeds limit"},
    {"23103", "音频长度过短", "Audio length too short"},
    {"23104", "音频音量过低", "Audio volume too low"},
    {"23108", "句尾静音长度超过阈值", "Sentence end silence exceeds threshold"},
    {"23110", "连接超时", "Connection timeout"},
    {"23111", "连接失败", "Connection lost"},
    {"23112", "返回结果超时", "Return result timeout"},
    {"23113", "调用顺序错误", "Call sequence error"},
    {"23114", "读取客户端数据超时", "Reading client data timeout"},
    {"23120", "参数类型错误", "XX parameter type error"},
    {"23121", "参数缺失", "XX parameter missing"},
    {"23122", "参数错误", "XX parameter error"},
    {"23123", "refText长度为0", "Evaluation text content error"},
    {"23124", "refText长度超限", "Evaluation text length exceeds limit"},
    {"23126", "读音频文件错误", "Reading audio file error"},
    {"23130", "评分失败", "评分失败"},
    {"23201", "音频长度为0", "Audio length is 0"},
    {"23202", "音频长度超限", "Audio length exceeds limit"},
    {"23203", "音频长度过短", "Audio length too short"},
    {"23204", "音频音量过低", "Audio volume too low"},
    {"23208", "句尾静音长度超过阈值", "句尾静音长度超过阈值"},
    {"23209", "句首静音长度超过阈值", "exceed max silence begin"},
    {"23212", "返回结果超时", "Return result timeout"},
    {"23213", "调用顺序错误", "Call sequence error"},
    {"23220", "参数类型错误", "XX parameter type error"},
    {"23221", "参数缺失", "XX parameter missing"},
    {"23222", "参数错误", "XX parameter error"},
    {"23223", "测评文本内容错误", "Evaluation text content error"},
    {"23224", "测评文本长度超限", "Evaluation text length exceeds limit"},
    {"23225", "保存音频路径错误", "Incorrect audio save path"},
    {"23226", "读音频文件错误", "Reading audio file error"},
    {"23301", "在线服务处理超时", "在线服务处理超时"},
};

std::map<std::string, std::string> build(bool chinese) {
  std::map<std::string, std::string> m;
  // Assigning through operator[] means a code listed twice would silently keep the text of its
  // later row. For the row "23111", build(true) stores "连接失败" and build(false) stores "Connection
  // lost".
  for (const Row& r : kRows) m[r.code] = chinese ? r.zh : r.en;
  return m;
}

}  // namespace

// The tables live as long as the process: kit threads may look codes up
// until the exit handler has stopped them, after static objects are gone.
const std::map<std::string, std::string>& ErrorCodes::errdic() {
  // Initialisation of a local static runs once even if two threads arrive together; afterwards the
  // map is only read, so lookups need no lock.
  static const auto* m = new std::map<std::string, std::string>(build(true));
  return *m;
}

const std::map<std::string, std::string>& ErrorCodes::enErrdic() {
  static const auto* m = new std::map<std::string, std::string>(build(false));
  return *m;
}

std::optional<std::string> ErrorCodes::message(const std::string& code, const std::string& i18n) {
  // The comparison is exact: "zh" selects Chinese, while "ZH" or "zh-CN" selects English.
  const auto& table = i18n == "zh" ? errdic() : enErrdic();
  auto it = table.find(code);
  // Codes without a row end here, among them "00000", "10001" and "11111" from the header, so
  // callers need their own text for those.
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace sprevian
