local n = 1000000
local map = {}
local count = 0
for i = 1, n do map[i] = i; count = count + 1 end
local sum = 0
for i = 1, n do sum = sum + map[i] end
local removed = 0
local i = 3
while i <= n do
  if map[i] ~= nil then removed = removed + 1; count = count - 1 end
  map[i] = nil
  i = i + 3
end
local keySum = 0
local valueSum = 0
for key, value in pairs(map) do
  keySum = keySum + key
  valueSum = valueSum + map[key]
end
print(sum)
print(removed)
print(count)
print(keySum == valueSum)
print(keySum)
