// The host kit's public header.
#pragma once

#include "Base/Common/ErrorCodes.h"
#include "Base/Common/Protocols.h"
#include "Base/Common/SDKParams.h"
#include "Base/Common/SpeechEvaluation.h"
#include "Platform/Platform.h"

namespace sprevian {

// Registers the client classes of this build ("OfflineEvaluate" and
// "OnlineEvaluation"). Call once before the first start-up.
void registerKitClasses();

}  // namespace sprevian
