// Defaults the sanitizer runtime reads at the start of every program of a sanitizer
// build; ASAN_OPTIONS in the environment adds to them and overrides them.
//
// The probes run with libkesttrace.so preloaded (LD_PRELOAD), so the runtime is not the
// first library loaded; that is sound here, as the tracer only forwards calls.
extern "C" const char *__asan_default_options() { return "verify_asan_link_order=0"; }
