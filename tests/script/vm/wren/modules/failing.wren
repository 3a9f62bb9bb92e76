Sys.print("failing body")
Fiber.abort("module failed")
