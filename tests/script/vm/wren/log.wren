// Log levels and the caller position of logged lines.
Sys.print(Log.level)
Log.info("info line")
Log.debug("hidden at INFO")
Log.level = Log.ERROR
Sys.print(Log.info("hidden"))
Log.error("error line")
Log.level = Log.TRACE
Log.trace("trace line")
Log.debug([1, 2])
Log.level = Log.NONE
Log.error("hidden at NONE")
Sys.print(Log.log(0, "logged at zero"))
Sys.print(Log.log(1, "not logged"))
Log.level = Log.INFO
class Logger {
  static go() {
    Log.print("from a method")
  }
}
Logger.go()
Sys.print([Log.NONE, Log.ERROR, Log.INFO, Log.DEBUG, Log.TRACE])
