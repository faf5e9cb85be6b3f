// Status codes of the engine, one name per number, and the reply messages
// that go with them. Every layer returns these (0 success, negative error);
// no code is written as a raw number anywhere else. The table sits in the
// toolkit, the lowest layer, so that every layer can use it.
#pragma once

#include <cstddef>
#include <string>

namespace pev {

constexpr int kOk = 0;

// A component's own failure: a call of a C-style component (audio front end,
// CPU tensor kit, settings reader) with a bad argument, bad settings or no
// room; an unknown language, unreadable file or invalid text in a stage of
// its own.
constexpr int kErrFailed = -1;

// Files and resources.
constexpr int kErrFileMissing = -10000;  // a configured file or path does not exist or cannot be opened
constexpr int kErrWriteFailed = -10001;  // a file could not be written
constexpr int kErrNoRecord = -10005;     // a record or result that should be there is cut short or absent

// Data and requests.
// Nothing usable: language not loaded, start-up failed, empty content, no speech.
constexpr int kErrNotReady = -11000;
// Malformed, truncated or mismatched file or data.
constexpr int kErrBadData = -11001;
// Input that breaks its rules: a request key missing, mistyped or out of
// range; an unknown session; text that is not valid UTF-8; a file line
// missing or out of order.
constexpr int kErrBadInput = -11002;
// Text or audio above its limit; a split into another number of groups than expected.
constexpr int kErrTooLong = -11003;
constexpr int kErrInternal = -11004;  // failure inside the work of a call
// A word of the reference is outside the pronunciation dictionary.
constexpr int kErrWordOutOfVocabulary = -11006;
constexpr int kErrAudioTooShort = -11007;  // the take is shorter than the shortest evaluable audio
// Quiet audio after the last speech exceeds the suffix limit (no speech start).
constexpr int kErrSilenceSuffix = -11008;
constexpr int kErrSilencePrefix = -11009;       // quiet audio before speech exceeds the prefix limit
constexpr int kErrSilenceAfterSpeech = -11010;  // quiet audio after speech exceeds the suffix limit
constexpr int kErrAlreadyLoaded = -12000;       // the language is already loaded

// Result mapping of the recogniser driver.
constexpr int kErrWordPhoneCount = -40;  // recognised words and their phone lists differ in number

// Tensor operations and networks. Besides these fixed codes the operations
// compute codes from a position (rank_error, axis_error, dim_error below);
// a computed code may share its number with a fixed one.
constexpr int kErrNoLayerCache = -102;    // a subsampling cache was given without the layers' caches
constexpr int kErrBeamSize = -103;        // no hypothesis to rescore
constexpr int kErrUnsupported = -120;     // empty network input; a network setting the code does not support
constexpr int kErrBadProbability = -122;  // a probability (dropout rate) outside [0, 1)
constexpr int kErrBadAxis = -123;         // an axis not below the ranks of the operands
constexpr int kErrOutOfRange = -124;      // a row, column or range outside a tensor
constexpr int kErrDimMismatch = -20000;   // shapes do not match (dimension 0, or the shape as a whole)
constexpr int kErrCacheLength = -20001;   // a layer cache not shorter than the layer input
// The operands' ranks or dimensions do not fit together (cache width, convolution history).
constexpr int kErrRankMismatch = -20002;
constexpr int kErrBadShape = -20011;       // shapes do not fit, or a null tensor
constexpr int kErrNoMemory = -20099;       // an allocation failed
constexpr int kErrNoResult = -20100;       // no valid result (missing weight, unvoiced word, session not ready)
constexpr int kErrAllOov = -20101;         // every word is out of vocabulary; an empty or out-of-range index list
constexpr int kErrTooManyFrames = -20102;  // a sequence at or above the network's length limit

// Prosody detection.
constexpr int kErrNoSupportVectors = -40000;  // a detector's support-vector model holds no support vectors

// Reply rules of the exported functions.
constexpr int kErrBufferTooSmall = -32767;  // the reply does not fit the caller's buffer
constexpr int kErrNotSupported = -32768;    // mode or function not supported; a tensor of more than four dimensions

// Codes of the tensor operations computed from a position.
// -100 - r: a tensor of rank r that the operation does not take.
constexpr int rank_error(size_t rank) { return -100 - static_cast<int>(rank); }
// -120 - k: the k-th axis (or leading dimension) is out of range.
constexpr int axis_error(size_t k) { return -120 - static_cast<int>(k); }
// -20000 - i: dimension i (or, where an operation says so, the rank i) does not fit.
constexpr int dim_error(size_t i) { return kErrDimMismatch - static_cast<int>(i); }

// Reply messages (the system's own texts, written exactly).
namespace msg {
constexpr const char kSuccess[] = "Success.";
constexpr const char kVersionSuccess[] = "Success";  // pev_get_version only
constexpr const char kBufferTooSmall[] = "Insufficient buffer size.";
constexpr const char kModeNotSupported[] = "Mode not supported.";
constexpr const char kFunctionNotImplemented[] = "Function not implement.";
constexpr const char kAllWordsOov[] = "All words are OOV.";
constexpr const char kTextTooLong[] = "The input text exceeds the maximum length limit.";
constexpr const char kContentEmpty[] = "Content after normalization is empty.";
constexpr const char kLogicalError[] = "Logical error.";
constexpr const char kLanguageNotLoaded[] = "Model for this language is not loaded.";
constexpr const char kModelInitError[] = "Model init error.";
constexpr const char kModelMismatch[] = "Model mismatch error.";
constexpr const char kModelDetectionError[] = "Model detection error.";
constexpr const char kConfigMissing[] = "Config file not exist.";
constexpr const char kBpePathError[] = "BPE file path error";
constexpr const char kModelPathError[] = "Model path error";
constexpr const char kNgramPathError[] = "Ngram lauguage model path error.";
constexpr const char kNgramFormatError[] = "Ngram lauguage model format error.";
constexpr const char kDictFormatError[] = "Dict file format error.";
constexpr const char kPreprocessorInitError[] = "Preprocessor init error.";
constexpr const char kWordUnitFileError[] = "Word unit file error.";
constexpr const char kPostInitError[] = "Post-processing init error: ";                 // followed by the reason
constexpr const char kPostConfigMissing[] = "Post-processing config file not exist: ";  // followed by the path
constexpr const char kPostMaxSeqLen[] =
    "Post-processing config error: \"max_seq_len\" must be a whole number of at least 2.";
constexpr const char kSessionNotFound[] = "Cannot find the session corresponding to this uuid.";
// A reset to an id that another open session of the same language and rate
// holds (with kErrBadInput; the session keeps its id and take).
constexpr const char kSessionIdInUse[] = "The keyword \"new_id\" is already held by another session.";
constexpr const char kNoValidResult[] = "No valid result.";
// Sessions: reset, audio intake and the final result.
constexpr const char kResetError[] = "Reset session error.";
constexpr const char kPreprocessError[] = "Preprocess error.";
constexpr const char kSampleRateNotSupported[] = "Sample rate not supported.";
constexpr const char kAudioTooLong[] = "Audio exceeds maximum length limit.";
constexpr const char kSilenceBegin[] = "exceed max silence begin";
constexpr const char kSilenceEnd[] = "end exceed max silence time";
constexpr const char kProcessDataFailed[] = "Failed to process data.";
constexpr const char kAudioEmpty[] = "Audio content is empty.";
constexpr const char kAudioTooShort[] = "Audio length is too short.";
constexpr const char kModelFileWrong[] = "Model file content is wrong.";
constexpr const char kPostprocessError[] = "Postprocess error.";
constexpr const char kInternalError[] = "Internal error.";
// Start-up of the recogniser network; the tensor messages are followed by
// the tensor's name and the model's option key.
constexpr const char kCmvnMissing[] = "Global cmvn file not exist.";
constexpr const char kCmvnFormat[] = "Global cmvn file format error.";
constexpr const char kTensorMissing[] = "Model tensor missing: ";
constexpr const char kTensorShape[] = "Model tensor shape error: ";
constexpr const char kNetworkSetting[] = "Network setting error: ";
constexpr const char kRequestNotJson[] = "The request is not valid JSON.";
constexpr const char kRequestUnreadable[] = "The request could not be read.";
constexpr const char kReplyNotUtf8[] = "The reply cannot be written as UTF-8.";
constexpr const char kRequestTooDeep[] = "The request is nested too deeply.";
constexpr const char kRequestHasNul[] = "The request holds a NUL character.";

// "The keyword "<key>" could not be found."
inline std::string keyword_missing(const std::string& key) { return "The keyword \"" + key + "\" could not be found."; }
// "The keyword "<key>" out of range."
inline std::string keyword_out_of_range(const std::string& key) { return "The keyword \"" + key + "\" out of range."; }
// "The keyword "<key>" has a wrong type."
inline std::string keyword_wrong_type(const std::string& key) {
  return "The keyword \"" + key + "\" has a wrong type.";
}
// "The keyword "<key>" is nested too deeply."
inline std::string keyword_too_deep(const std::string& key) {
  return "The keyword \"" + key + "\" is nested too deeply.";
}
// "The keyword "<key>" holds a NUL character."
inline std::string keyword_has_nul(const std::string& key) {
  return "The keyword \"" + key + "\" holds a NUL character.";
}
}  // namespace msg

}  // namespace pev
