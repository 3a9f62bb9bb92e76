-- 10,000 16 x 16 image quads of one 16 x 16 image, at 1:1
-- (love.graphics.draw).
local Rand = require("rand")
local P = {}
local spots = {}
local image

function P.load()
  image = love.graphics.newImage("quad.png")
  local r = Rand.new(3)
  for i = 1, 10000 do spots[i] = {r:next() * 784, r:next() * 584} end
end

function P.draw()
  local g = love.graphics
  for i = 1, #spots do
    local s = spots[i]
    g.draw(image, s[1], s[2])
  end
end

return P
