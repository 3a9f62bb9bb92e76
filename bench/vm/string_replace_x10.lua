-- Ten times the work of string_replace: 100,000 occurrences, 3,000 times over
-- (a plain pattern).
local text = string.rep("abx", 100000)
local total = 0
for i = 1, 3000 do
  local replaced = string.gsub(text, "x", "yz")
  total = total + #replaced
end
print(total)
