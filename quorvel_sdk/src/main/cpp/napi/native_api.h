// The platform's Node-API header under the name the module includes. On Linux
// the module is a Node.js addon, so this is the Node-API of the host process.
#pragma once

#include <node_api.h>
