-- The same generator as the vexa programs' rand.wren (x * 16807 mod 2^31 - 1).
local Rand = {}
Rand.__index = Rand

function Rand.new(seed) return setmetatable({s = seed}, Rand) end

function Rand:next()
  self.s = (self.s * 16807) % 2147483647
  return self.s / 2147483647
end

return Rand
