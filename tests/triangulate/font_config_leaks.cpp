// The font configuration that text in SVG images loads (fontconfig, under
// librsvg's text layout) is kept for the process and never freed: the leak
// checker passes over fontconfig's own allocations.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
