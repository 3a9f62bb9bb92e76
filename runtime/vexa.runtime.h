#pragma once

namespace vexa::runtime {
// Process entry: memory, joined arguments, start-up, frame loop, destruction.
int run(int argc, char** argv);
}
