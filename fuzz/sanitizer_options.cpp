// The sanitizer's defaults for every fuzzer (ASAN_OPTIONS still overrides
// them). A quarantine of 16 MiB instead of 256 MiB: one input frees far
// less than that, so a use after free within an input is still reported,
// and freed memory comes back while it is still mapped and in the cache
// instead of every allocation touching fresh pages.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}
