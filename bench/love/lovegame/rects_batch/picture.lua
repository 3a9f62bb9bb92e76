-- 10,000 filled rectangles of 4 to 20 points, each its own colour, as sprites
-- of a 1 x 1 white image in a SpriteBatch refilled every frame.
local Rand = require("rand")
local P = {}
local rects = {}
local batch

function P.load()
  local r = Rand.new(1)
  for i = 1, 10000 do
    rects[i] = {r:next() * 780, r:next() * 580, 4 + r:next() * 16, 4 + r:next() * 16, r:next(), r:next(), r:next()}
  end
  local data = love.image.newImageData(1, 1)
  data:setPixel(0, 0, 1, 1, 1, 1)
  batch = love.graphics.newSpriteBatch(love.graphics.newImage(data), 10000, "stream")
end

function P.draw()
  batch:clear()
  for i = 1, #rects do
    local q = rects[i]
    batch:setColor(q[5], q[6], q[7], 1)
    batch:add(q[1], q[2], 0, q[3], q[4])
  end
  love.graphics.draw(batch)
end

return P
