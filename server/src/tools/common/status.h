// Status codes of the engine, one name per number, and the reply messages
// that go with them. Every layer returns these (0 success, negative error);
// no code is written as a raw number anywhere else.
#pragma once

namespace pev {

enum Status : int {
  kOk = 0,
  kErrFailed = -1,  // a component's own failure code (unknown language, unreadable file, invalid text)

  // Files and resources.
  kErrFileMissing = -10000,  // a configured file or path does not exist or cannot be opened
  kErrWriteFailed = -10001,  // a file could not be written
  kErrNoRecord = -10005,     // a record or result that should be there is cut short or absent

  // Data and requests.
  kErrNotReady = -11000,            // nothing usable: language not loaded, start-up failed, empty content, no speech
  kErrBadData = -11001,             // malformed, truncated or mismatched file or data
  kErrBadRequest = -11002,          // request key missing, mistyped or out of range; unknown session; invalid text
  kErrTooLong = -11003,             // text or audio above its limit; wrong group count
  kErrInternal = -11004,            // failure inside the work of a call
  kErrAudioTooShort = -11007,       // the take is shorter than the shortest evaluable audio
  kErrSilenceSuffix = -11008,       // quiet audio after the last speech exceeds the suffix limit (no speech start)
  kErrSilencePrefix = -11009,       // quiet audio before speech exceeds the prefix limit
  kErrSilenceAfterSpeech = -11010,  // quiet audio after speech exceeds the suffix limit
  kErrAlreadyLoaded = -12000,       // the language is already loaded

  // Recogniser network.
  kErrNoLayerCache = -102,     // a subsampling cache was given without the layers' caches
  kErrBeamSize = -103,         // no hypothesis to rescore
  kErrUnsupported = -120,      // empty network input; a network setting the code does not support
  kErrBadProbability = -122,   // a probability (dropout rate) outside [0, 1)
  kErrDimMismatch = -20000,    // shapes do not match (dimension 0, or the shape as a whole)
  kErrCacheLength = -20001,    // a layer cache not shorter than the layer input
  kErrRankMismatch = -20002,   // dimensions that do not fit together (cache width, convolution history)
  kErrTooManyFrames = -20102,  // a sequence at or above the network's length limit

  // Tensor operations and networks.
  kErrBadShape = -20011,  // shapes do not fit, or a null tensor
  kErrNoMemory = -20099,  // an allocation failed
  kErrNoResult = -20100,  // no valid result (missing weight, unvoiced word, session not ready)
  kErrAllOov = -20101,    // every word is out of vocabulary; an empty or out-of-range index list

  // Prosody detection.
  kErrNoSupportVectors = -40000,  // a detector's support-vector model holds no support vectors

  // Reply rules of the exported functions.
  kErrBufferTooSmall = -32767,  // the reply does not fit the caller's buffer
  kErrNotSupported = -32768,    // mode or function not supported
};

// Reply messages (the system's own texts, written exactly).
namespace msg {
constexpr const char kSuccess[] = "Success.";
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
constexpr const char kDictFormatError[] = "Dict file format error.";
constexpr const char kSessionNotFound[] = "Cannot find the session corresponding to this uuid.";
constexpr const char kNoValidResult[] = "No valid result.";
constexpr const char kInternalError[] = "Internal error.";
// Start-up of the recogniser network; the tensor messages are followed by
// the tensor's name and the model's option key.
constexpr const char kCmvnMissing[] = "Global cmvn file not exist.";
constexpr const char kCmvnFormat[] = "Global cmvn file format error.";
constexpr const char kTensorMissing[] = "Model tensor missing: ";
constexpr const char kTensorShape[] = "Model tensor shape error: ";
constexpr const char kNetworkSetting[] = "Network setting error: ";
}  // namespace msg

}  // namespace pev
