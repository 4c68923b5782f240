// Linked into every program of the window tests that runs under the leak checker.
//
// The font library keeps its caches until the process ends; they are not the program's leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
