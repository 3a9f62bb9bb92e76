-- A game's heap: about 80 MB of small lists, strings and maps kept alive (the
-- lists of the last 50 frames) while each frame makes 5,000 more.
local keep = {}
for n = 0, 2399 do
  local l = {}
  for i = 0, 4999 do l[#l + 1] = {i, "s" .. i, {k = i}} end
  keep[n % 50 + 1] = l
end
local total = 0
for _, l in ipairs(keep) do total = total + #l + l[5000][3].k end
print("kept " .. total)
