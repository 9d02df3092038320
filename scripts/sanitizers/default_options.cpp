// Run-time defaults of the sanitizers, compiled into every executable of a
// sanitized build (LRM_SANITIZE); ASAN_OPTIONS, UBSAN_OPTIONS and
// LSAN_OPTIONS still override them.
//
// Every report aborts the process (status 134), so that a test expecting a
// program to fail with status 1 on bad input cannot mistake a sanitizer
// report for that failure. allocator_may_return_null keeps a request the
// heap cannot meet a std::bad_alloc, as in a plain build.

extern "C" {

const char* __asan_default_options() {
  return "abort_on_error=1:allocator_may_return_null=1:detect_leaks=1:"
         "strict_string_checks=1:check_initialization_order=1";
}

const char* __ubsan_default_options() {
  return "abort_on_error=1:halt_on_error=1:print_stacktrace=1:"
         "suppressions=" LRM_SANITIZER_DIR "/ubsan.supp";
}

const char* __lsan_default_options() {
  return "print_suppressions=0:suppressions=" LRM_SANITIZER_DIR "/lsan.supp";
}

}
