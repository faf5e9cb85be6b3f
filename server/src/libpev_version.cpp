// Version tag embedded in libpev so the library is never empty.
extern "C" __attribute__((visibility("default"))) const char pev_library_version[] = "0.1.0";
