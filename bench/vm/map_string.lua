local map = {}
local count = 0
for i = 1, 100000 do map["key" .. i] = i; count = count + 1 end
local sum = 0
for i = 1, 100000 do sum = sum + map["key" .. i] end
for i = 1, 1000 do
  local key = "key" .. (i * 7)
  if map[key] ~= nil then count = count - 1 end
  map[key] = nil
end
local parts = {}
for i = 0, 99999 do parts[#parts + 1] = tostring(i) end
local text = table.concat(parts, ",")
print(sum)
print(count)
print(#text > 0)
