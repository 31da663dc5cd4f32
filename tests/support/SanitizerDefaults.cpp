// Sanitizer defaults of every unit-test binary (an ASAN_OPTIONS setting in the environment still wins).
//
// The engine links FFmpeg, whose libraries bring many modules with thread-local storage, and GL tests then
// load Mesa's driver with dlopen on top of them. The leak checker's tracking of dynamic thread-local blocks
// then reads a stale table while it stops the world at exit and crashes the test instead of checking it.
// Without that tracking the check runs as before; only dynamic thread-local storage is not scanned for
// pointers.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
