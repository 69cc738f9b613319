// A shared object with no plug-in entry points.
extern "C" __attribute__((visibility("default"))) int notAPlugIn() { return 0; }
