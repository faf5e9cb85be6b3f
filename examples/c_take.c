/* A whole take through the engine's C interface (header server/src/pev_api.h,
 * library libpev): load a language, open a session, reset it for a sentence,
 * feed a 16 kHz 16-bit mono WAV file (44-byte header) in 20 ms packets, the
 * last one flagged, and print the result.
 *   usage: c_take <option file> <take.wav> <reference text> */
#include <stdio.h>

#include "pev_api.h"

/* Every reply but the result fits in 4 KiB; a result grows with its take
 * (the document of a 600 s "freedom" take reaches 700 to 850 KB). */
static char reply[1 << 20];

/* `text` as a JSON string: quotes and backslashes escaped. */
static const char* json_string(char* out, size_t size, const char* text) {
  size_t n = 0;
  out[n++] = '"';
  for (; *text && n + 3 < size; ++text) {
    if (*text == '"' || *text == '\\') out[n++] = '\\';
    out[n++] = *text;
  }
  out[n++] = '"';
  out[n] = '\0';
  return out;
}

int main(int argc, char** argv) {
  char request[8192], quoted[4096], pcm[640];
  if (argc != 4) return fprintf(stderr, "usage: c_take <option file> <take.wav> <reference text>\n"), 2;
  FILE* wav = fopen(argv[2], "rb");
  if (!wav || fseek(wav, 0, SEEK_END) != 0) return fprintf(stderr, "cannot read %s\n", argv[2]), 1;
  long left = ftell(wav) - 44;
  fseek(wav, 44, SEEK_SET);
  /* "sample_rate" is a string; "scale", "looseness" and "wav_data_size" are numbers. */
  snprintf(request, sizeof request, "{\"lang\":\"en-US\",\"sample_rate\":\"16000\",\"config_path\":%s}",
           json_string(quoted, sizeof quoted, argv[1]));
  int rc = pev_init_model(reply, sizeof reply, request);
  if (rc == 0)
    rc = pev_init_session(reply, sizeof reply, "{\"lang\":\"en-US\",\"sample_rate\":\"16000\",\"uuid\":\"s\"}");
  if (rc == 0) {
    snprintf(request, sizeof request,
             "{\"old_id\":\"s\",\"new_id\":\"take-1\",\"lang\":\"en-US\",\"sample_rate\":\"16000\",\"scale\":100,"
             "\"looseness\":4,\"params\":{\"mode\":\"sentence\",\"refText\":%s}}",
             json_string(quoted, sizeof quoted, argv[3]));
    rc = pev_reset_session(reply, sizeof reply, request);
  }
  while (rc == 0 && left > 0) {
    const size_t n = fread(pcm, 1, left < (long)sizeof pcm ? (size_t)left : sizeof pcm, wav);
    left = n == 0 ? 0 : left - (long)n;
    snprintf(request, sizeof request,
             "{\"lang\":\"en-US\",\"sample_rate\":\"16000\",\"uuid\":\"take-1\",\"bool_last_packet\":%s,"
             "\"wav_data_size\":%zu}",
             left == 0 ? "true" : "false", n);
    rc = pev_set_data(reply, sizeof reply, request, pcm);
  }
  if (rc == 0)
    rc = pev_get_result(reply, sizeof reply, "{\"lang\":\"en-US\",\"sample_rate\":\"16000\",\"uuid\":\"take-1\"}");
  printf("%s\n", reply); /* the result, or the reply of the call that failed */
  pev_release_all();
  fclose(wav);
  return rc == 0 ? 0 : 1;
}
