-- 1,000 open polylines of 8 points, 2 points wide, miter joins, each its own
-- colour (love.graphics.line). LÖVE has no miter limit: the sharpest turns
-- draw long spikes where vexa (limit 8) bevels, a few more pixels for LÖVE.
local Rand = require("rand")
local P = {}
local lines = {}

function P.load()
  local r = Rand.new(2)
  for i = 1, 1000 do
    local x = 20 + r:next() * 760
    local y = 20 + r:next() * 560
    local points = {}
    for p = 1, 8 do
      points[#points + 1] = x
      points[#points + 1] = y
      x = x + r:next() * 40 - 20
      y = y + r:next() * 40 - 20
    end
    lines[i] = {points, r:next(), r:next(), r:next()}
  end
end

function P.draw()
  local g = love.graphics
  g.setLineWidth(2)
  g.setLineJoin("miter")
  for i = 1, #lines do
    local l = lines[i]
    g.setColor(l[2], l[3], l[4], 1)
    g.line(l[1])
  end
end

return P
