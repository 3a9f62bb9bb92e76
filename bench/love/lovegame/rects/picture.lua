-- 10,000 filled rectangles of 4 to 20 points, each its own colour
-- (love.graphics.rectangle).
local Rand = require("rand")
local P = {}
local rects = {}

function P.load()
  local r = Rand.new(1)
  for i = 1, 10000 do
    rects[i] = {r:next() * 780, r:next() * 580, 4 + r:next() * 16, 4 + r:next() * 16, r:next(), r:next(), r:next()}
  end
end

function P.draw()
  local g = love.graphics
  for i = 1, #rects do
    local q = rects[i]
    g.setColor(q[5], q[6], q[7], 1)
    g.rectangle("fill", q[1], q[2], q[3], q[4])
  end
end

return P
