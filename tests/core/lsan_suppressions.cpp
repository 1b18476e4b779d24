// Leaks the leak checker of the sanitizer build is told to ignore: fontconfig
// keeps its configuration for the life of the process once the rasteriser
// first draws text.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\n";
}
