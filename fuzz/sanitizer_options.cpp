// The sanitizer's defaults for every fuzzer (ASAN_OPTIONS still overrides
// them).
//
// A quarantine of 16 MiB instead of 256 MiB: one input frees far less than
// that, so a use after free within an input is still reported, and freed
// memory comes back while it is still mapped and in the cache instead of
// every allocation touching fresh pages.
//
// Allocation and free stacks of 10 frames instead of 30: recording a stack
// for every host allocation was the largest single cost of the pool-heavy
// fuzzers (a quarter of their time went to unwinding and storing stacks),
// and 10 frames still reach past the simulated pool's own five (the boot
// services thunk down to the host allocation) into the code that asked for
// the block. Errors are reported exactly as before; for the whole stacks,
// run the crashing input again with ASAN_OPTIONS=malloc_context_size=30.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16:malloc_context_size=10";
}
