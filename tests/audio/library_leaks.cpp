// libsndfile leaks its Vorbis decoder's info block when a damaged Ogg stream
// fails to open (a leak inside libvorbis's allocation, freed by no caller); it
// is the library's own, so the leak checker passes over it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis.so\n"; }
