// vexa: input — the scripts' input state and events. Importing the module
// brings the engine's input system up; its declarations join here with the
// input script module.
class Input {
}
