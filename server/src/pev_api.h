/* The engine's exported functions: JSON request text in, JSON reply text
 * out into a caller-owned buffer of `len` bytes, int status back (0 success,
 * negative error; the reply's "error_code" always equals it). A reply that
 * does not fit leaves the 59-byte insufficient-buffer reply (or, when even
 * that does not fit, an all-zero buffer) and returns -32767.
 * Requests nested deeper than 64 levels below their top level, or holding a
 * NUL character in a string, are refused with -11002 before they are read. */
#ifndef PEV_API_H
#define PEV_API_H

#if defined(__GNUC__)
#define PEV_EXPORT __attribute__((visibility("default")))
#else
#define PEV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

PEV_EXPORT int pev_get_version(char* out, int len, const char* request);
PEV_EXPORT int pev_init_model(char* out, int len, const char* request);
PEV_EXPORT int pev_init_session(char* out, int len, const char* request);
PEV_EXPORT int pev_reset_session(char* out, int len, const char* request);
/* `data` holds "wav_data_size" bytes of 16-bit little-endian mono PCM. The
 * engine cannot see the buffer's true size: the count must be true. A count
 * that would take the take over its mode's length limit (or any packet over
 * 600 s) is refused with -11003 before a byte is read. A packet may end in
 * half a sample: its last byte is kept for the next packet of the take. */
PEV_EXPORT int pev_set_data(char* out, int len, const char* request, const char* data);
PEV_EXPORT int pev_get_result(char* out, int len, const char* request);
PEV_EXPORT int pev_release_session(char* out, int len, const char* request);
PEV_EXPORT int pev_release_model(char* out, int len, const char* request);
PEV_EXPORT int pev_release_all(void);

#ifdef __cplusplus
}
#endif

#endif /* PEV_API_H */
