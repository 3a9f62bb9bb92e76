-- 10,000 occurrences replaced in one text, 3,000 times over (a plain pattern).
local text = string.rep("abx", 10000)
local total = 0
for i = 1, 3000 do
  local replaced = string.gsub(text, "x", "yz")
  total = total + #replaced
end
print(total)
