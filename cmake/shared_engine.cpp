// The shared engine library is made of the engine's static libraries, taken
// whole; this file only gives the library target a source of its own.
