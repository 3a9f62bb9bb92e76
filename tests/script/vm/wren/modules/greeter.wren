Sys.print("greeter body runs")
var greeting = "hello from %(This)"
class Greeter {
  static greet(name) { "hi %(name)" }
}
