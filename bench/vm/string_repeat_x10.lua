-- Ten times the work of string_repeat: 20,000 repeats, 60,000 times over.
local total = 0
for i = 1, 60000 do
  local text = string.rep("abcdefghijklmnop", 20000)
  total = total + #text
end
print(total)
