-- A 16-byte text repeated 2,000 times, 60,000 times over.
local total = 0
for i = 1, 60000 do
  local text = string.rep("abcdefghijklmnop", 2000)
  total = total + #text
end
print(total)
