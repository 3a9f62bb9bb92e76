// Linked into the engine executable of the sanitized build only: the leak
// checker passes over what Mesa's software driver keeps past its own end, so
// a leak report from a game run always means a leak of the engine's.
#include "bind/gl_driver_leaks.inc"
