/* A library without the plug-in export, for the registry's tests. */
__attribute__((visibility("default"))) int not_a_plugin(void) { return 1; }
