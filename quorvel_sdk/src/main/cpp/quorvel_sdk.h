// The native script module over the engine library: seven script methods
// that build the engine's JSON requests, keep each language's current session
// id and hand the engine's replies back as text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "napi/native_api.h"

#define QUORVEL_EXPORT __attribute__((visibility("default")))

// Current session id of every language (tag -> the engine's id of the
// session) of the first script environment that set up the module; every
// other environment (a worker thread) keeps the ids of its own sessions
// apart (sessions.h). Read and written on that environment's thread only.
extern QUORVEL_EXPORT std::map<std::string, std::string> sessionIdMap;

// A copy of an ArrayBuffer's bytes; throws "Failed to retrieve ArrayBuffer
// data" and returns an empty vector when the value is not an ArrayBuffer.
QUORVEL_EXPORT std::vector<uint8_t> GetByteArrayFromNapi(napi_env env, napi_value value);

// The text of a string value up to its first NUL; "" for any other value.
// (The script methods refuse a string holding a NUL instead.)
std::string GetStringFromNapi(napi_env env, napi_value value);

extern "C" QUORVEL_EXPORT void RegisterQuorvel_sdkModule(void);
