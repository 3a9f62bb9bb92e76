-- 10,000 16 x 16 image quads of one 16 x 16 image, at 1:1, in a SpriteBatch
-- refilled every frame.
local Rand = require("rand")
local P = {}
local spots = {}
local batch

function P.load()
  batch = love.graphics.newSpriteBatch(love.graphics.newImage("quad.png"), 10000, "stream")
  local r = Rand.new(3)
  for i = 1, 10000 do spots[i] = {r:next() * 784, r:next() * 584} end
end

function P.draw()
  batch:clear()
  for i = 1, #spots do
    local s = spots[i]
    batch:add(s[1], s[2])
  end
  love.graphics.draw(batch)
end

return P
