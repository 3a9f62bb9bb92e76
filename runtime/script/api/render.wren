// vexa: render — the scripts' renderer interface. Importing the module brings
// the engine's render system up; its declarations join here with the render
// script module.
class Render {
}
