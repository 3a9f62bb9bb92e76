local list = {}
for i = 0, 999999 do list[#list + 1] = i end
local sum = 0
for _, i in ipairs(list) do sum = sum + i end
local j = 0
local count = 0
while j < 2000000 do
  count = count + j % 7
  j = j + 1
end
print(sum)
print(count)
