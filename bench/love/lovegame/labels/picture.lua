-- 2,000 text labels ("label N"), DejaVu Sans at 12 points, white
-- (love.graphics.print).
local Rand = require("rand")
local P = {}
local labels = {}
local font

function P.load()
  font = love.graphics.newFont("DejaVuSans.ttf", 12)
  local r = Rand.new(4)
  for i = 1, 2000 do labels[i] = {r:next() * 740, r:next() * 584, "label " .. (i - 1)} end
end

function P.draw()
  local g = love.graphics
  g.setFont(font)
  g.setColor(1, 1, 1, 1)
  for i = 1, #labels do
    local l = labels[i]
    g.print(l[3], l[1], l[2])
  end
end

return P
