import "greeter" for Greeter
var viaNested = Greeter.greet("nested")
