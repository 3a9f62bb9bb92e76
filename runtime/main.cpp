#include "vexa.runtime.h"

int main(int argc, char** argv) { return vexa::runtime::run(argc, argv); }
