-- Chains of coroutines, each resuming the next one from inside its own run.
local depth = 100
local chains = 1000
local total = 0
for c = 1, chains do
  local nextFiber = coroutine.create(function() return c end)
  for i = 1, depth do
    local callee = nextFiber
    nextFiber = coroutine.create(function()
      local ok, value = coroutine.resume(callee)
      return value + 1
    end)
  end
  local ok, value = coroutine.resume(nextFiber)
  total = total + value
end
print(total)
