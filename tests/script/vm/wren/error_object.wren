// An error that is not a String is reported as an error object.
Fiber.abort(42)
