// This program opens OpenGL contexts: pass over the software driver's own leaks.
#include "bind/gl_driver_leaks.inc"
