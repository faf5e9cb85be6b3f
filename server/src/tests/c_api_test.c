/* The header of the exported functions compiled as C, and the engine called
 * from C through it: a host written in C sees only plain C declarations. */
#include <stdio.h>
#include <string.h>

#include "pev_api.h"

static int expect(int ok, const char* what, const char* reply) {
  if (!ok) fprintf(stderr, "%s: %s\n", what, reply);
  return ok ? 0 : 1;
}

int main(void) {
  char reply[512];
  int failures = 0;
  memset(reply, 0x5A, sizeof(reply));
  failures += expect(pev_get_version(reply, (int)sizeof(reply), NULL) == 0, "version", reply);
  failures += expect(strstr(reply, "\"error_code\":0") != NULL, "version reply", reply);

  /* A session of a language that is not loaded is refused, with a reply. */
  const char* request = "{\"lang\":\"en-US\",\"sample_rate\":\"16000\",\"uuid\":\"c-host\"}";
  failures += expect(pev_init_session(reply, (int)sizeof(reply), request) < 0, "session refused", reply);
  failures += expect(strstr(reply, "\"uuid\":\"c-host\"") != NULL, "session reply", reply);

  /* A buffer too small for any reply stays all zero. */
  char tiny[8];
  memset(tiny, 0x5A, sizeof(tiny));
  failures += expect(pev_get_version(tiny, (int)sizeof(tiny), NULL) < 0, "tiny buffer", "");
  for (size_t i = 0; i < sizeof(tiny); ++i) failures += expect(tiny[i] == 0, "tiny buffer zeroed", "");

  failures += expect(pev_release_all() == 0, "release", "");
  return failures == 0 ? 0 : 1;
}
